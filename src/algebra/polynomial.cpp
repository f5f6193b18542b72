/*
 * Integer polynomials held as dense coefficient lists, constant term first. Parsing splits text
 * into signed terms and adds each term's coefficient into the slot for its power. Formatting
 * writes coefficients back through sign-and-digit records. Arithmetic goes through checked 64-bit
 * helpers that throw ArithmeticOverflow instead of wrapping. Results are trimmed of trailing
 * zeros, and equality and hashing read only the trimmed prefix, so an untrimmed list compares and
 * hashes like its trimmed form. Exact division and the fraction-free elimination share
 * multiply_into, subtract_in_place and divide_into, which fill buffers owned by the caller.
 */
#include "algebra/polynomial.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <utility>

#include "base/text.hpp"

namespace morvane {

namespace {

using Coeffs = std::vector<std::int64_t>;

// Powers above this would make the dense list larger than any knot table or
// Alexander polynomial needs, and a typo could otherwise ask for exabytes.
constexpr std::uint64_t max_power = 100000;

[[noreturn]] void overflow() {
    throw ArithmeticOverflow("arithmetic overflow in polynomial arithmetic");
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) overflow();
    return r;
}

std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) overflow();
    return r;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) overflow();
    return r;
}

// Length without trailing zeros; comparison and hashing go through it so that stored trailing
// zeros never matter.
std::size_t trimmed_size(const Coeffs& c) {
    std::size_t n = c.size();
    while (n > 0 && c[n - 1] == 0) --n;
    return n;
}

void trim(Coeffs& c) { c.resize(trimmed_size(c)); }

// 24 characters hold any 64-bit value with its sign, so to_chars cannot run out of room.
void append_decimal(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_decimal(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Reasons a number fails to read, worded as the table-file tools report them.
constexpr const char* reason_empty = "cannot parse integer from empty string";
constexpr const char* reason_invalid = "invalid digit found in string";
constexpr const char* reason_too_large = "number too large to fit in target type";
constexpr const char* reason_too_small = "number too small to fit in target type";

// Reads digits from the left; the first character that fails decides.
const char* read_signed(std::string_view text, std::int64_t& value) {
    if (text.empty()) return reason_empty;
    bool negative = false;
    // A lone sign with no digits is an invalid digit, not an empty string.
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (text.empty()) return reason_invalid;
    }
    std::int64_t result = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return reason_invalid;
        const int digit = c - '0';
        // Each step is checked before the next digit, so 9223372036854775808 fails as too large
        // while -9223372036854775808 is read exactly.
        if (__builtin_mul_overflow(result, 10, &result)) {
            return negative ? reason_too_small : reason_too_large;
        }
        // Negative numbers are gathered below zero so that the most negative
        // value is reachable.
        const bool failed = negative ? __builtin_sub_overflow(result, digit, &result)
                                     : __builtin_add_overflow(result, digit, &result);
        if (failed) return negative ? reason_too_small : reason_too_large;
    }
    value = result;
    return nullptr;
}

// Like read_signed but without a sign: a leading '+' or '-' is an invalid digit here.
const char* read_unsigned(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return reason_empty;
    std::uint64_t result = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return reason_invalid;
        if (__builtin_mul_overflow(result, std::uint64_t{10}, &result) ||
            __builtin_add_overflow(result, static_cast<std::uint64_t>(c - '0'), &result)) {
            return reason_too_large;
        }
    }
    value = result;
    return nullptr;
}

KnotError parse_error(std::string message) { return KnotError::polynomial_parse(std::move(message)); }

std::string quoted_failure(const char* what, std::string_view text, const char* reason) {
    std::string message = what;
    message += " '";
    message += text;
    message += "': ";
    message += reason;
    return message;
}

// Adds one term into the sum; a failure is the error text.
KnotResult<void> read_term(std::string_view term, Coeffs& sum) {
    std::int64_t coefficient = 0;
    std::uint64_t power = 0;
    // Text before the first t is the coefficient and text after it the exponent; a term with no t
    // is a constant of power 0.
    const std::size_t t = term.find('t');
    if (t == std::string_view::npos) {
        if (const char* reason = read_signed(term, coefficient)) {
            return std::unexpected(parse_error(quoted_failure("bad constant", term, reason)));
        }
    } else {
        std::string_view coefficient_text = term.substr(0, t);
        // Trailing '*' is stripped, so 3*t and 3t both read coefficient 3.
        while (!coefficient_text.empty() && coefficient_text.back() == '*') {
            coefficient_text.remove_suffix(1);
        }
        // The term keeps its sign, so a bare t reads 1 and '-t^2' reads -1 at power 2.
        if (coefficient_text.empty() || coefficient_text == "+") {
            coefficient = 1;
        } else if (coefficient_text == "-") {
            coefficient = -1;
        } else if (const char* reason = read_signed(coefficient_text, coefficient)) {
            return std::unexpected(
                parse_error(quoted_failure("bad coefficient", coefficient_text, reason)));
        }
        const std::string_view after = term.substr(t + 1);
        // A t with nothing after it is power 1; anything after t other than '^' is rejected.
        if (after.empty()) {
            power = 1;
        } else if (after[0] != '^') {
            std::string message = "unexpected after t: '";
            message += after;
            message += "'";
            return std::unexpected(parse_error(std::move(message)));
        } else if (const char* reason = read_unsigned(after.substr(1), power)) {
            return std::unexpected(parse_error(std::string("bad exponent: ") + reason));
        } else if (power > max_power) {
            std::string message = "bad exponent: power ";
            append_decimal(message, power);
            message += " exceeds the limit of ";
            append_decimal(message, max_power);
            return std::unexpected(parse_error(std::move(message)));
        }
    }
    const auto index = static_cast<std::size_t>(power);
    // The list grows with zeros to reach the power; repeated powers add, so 't+2t' gives 3 at
    // power 1.
    if (sum.size() <= index) sum.resize(index + 1, 0);
    // A text is user input: a sum out of range is its error, not a fault.
    if (__builtin_add_overflow(sum[index], coefficient, &sum[index])) {
        std::string message = "arithmetic overflow adding up the terms of power ";
        append_decimal(message, power);
        return std::unexpected(parse_error(std::move(message)));
    }
    return {};
}

// out = a * b, trimmed; a and b must not alias out.
void multiply_into(Coeffs& out, const Coeffs& a, const Coeffs& b) {
    const std::size_t la = trimmed_size(a);
    const std::size_t lb = trimmed_size(b);
    out.clear();
    // A zero factor gives the empty list; otherwise lengths la and lb give la + lb - 1 slots.
    if (la == 0 || lb == 0) return;
    out.assign(la + lb - 1, 0);
    for (std::size_t i = 0; i < la; ++i) {
        // A zero coefficient of a skips its inner pass.
        if (a[i] == 0) continue;
        for (std::size_t j = 0; j < lb; ++j) {
            out[i + j] = checked_add(out[i + j], checked_mul(a[i], b[j]));
        }
    }
    trim(out);
}

// a -= b in place, trimmed.
void subtract_in_place(Coeffs& a, const Coeffs& b) {
    const std::size_t lb = trimmed_size(b);
    // a is widened with zeros when b is longer, and trimmed because equal leading terms cancel.
    if (a.size() < lb) a.resize(lb, 0);
    for (std::size_t k = 0; k < lb; ++k) a[k] = checked_sub(a[k], b[k]);
    trim(a);
}

std::string division_fault_text(std::size_t top, const Coeffs& w, std::int64_t lead) {
    std::string message = "non-exact polynomial division at degree ";
    append_decimal(message, static_cast<std::uint64_t>(top));
    message += ": [";
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (k != 0) message += ", ";
        append_decimal(message, w[k]);
    }
    message += "] / ";
    append_decimal(message, lead);
    return message;
}

// q = w / d, where w is a trimmed working copy that the division uses up.
void divide_into(Coeffs& q, Coeffs& w, const Coeffs& d) {
    const std::size_t ld = trimmed_size(d);
    if (ld == 0) throw InternalFault("polynomial division by zero");
    q.clear();
    const std::size_t la = w.size();
    if (la == 0) return;
    // A nonzero dividend shorter than the divisor cannot divide exactly.
    if (la < ld) throw InternalFault("non-exact polynomial division");
    const std::int64_t lead = d[ld - 1];
    q.assign(la - ld + 1, 0);
    // Long division from the top: each step takes the quotient's t^k coefficient from w's current
    // top term and subtracts quotient times d shifted by k. For w = [-1, 0, 1] and d = [-1, 1]: k
    // = 1 gives 1 and leaves [-1, 1, 0]; k = 0 gives 1 and leaves zeros; q = [1, 1].
    for (std::size_t k = la - ld + 1; k-- > 0;) {
        const std::size_t top = k + ld - 1;
        const std::int64_t x = w[top];
        std::int64_t quotient;
        if (lead == -1) {
            // x % -1 and x / -1 are undefined for the most negative x.
            quotient = checked_sub(0, x);
        } else {
            // A top term that the lead does not divide means the division is not exact; the
            // message carries w as it stands at that step.
            if (x % lead != 0) throw InternalFault(division_fault_text(top, w, lead));
            quotient = x / lead;
        }
        q[k] = quotient;
        if (quotient == 0) continue;
        for (std::size_t j = 0; j < ld; ++j) {
            w[k + j] = checked_sub(w[k + j], checked_mul(quotient, d[j]));
        }
    }
    trim(q);
}

bool is_one(const Coeffs& c) { return trimmed_size(c) == 1 && c[0] == 1; }

}  // namespace

bool Polynomial::is_zero() const { return trimmed_size(coeffs) == 0; }

// Only trimmed prefixes are compared, so [1, 2] equals [1, 2, 0].
bool operator==(const Polynomial& a, const Polynomial& b) {
    const std::size_t n = trimmed_size(a.coeffs);
    if (n != trimmed_size(b.coeffs)) return false;
    return std::equal(a.coeffs.begin(), a.coeffs.begin() + static_cast<std::ptrdiff_t>(n),
                      b.coeffs.begin());
}

// SipHash-1-3 over 64-bit words: the table's keys can come from a file, and a
// keyed hash keeps crafted rows from piling up in one bucket.
std::uint64_t hash_polynomial(std::uint64_t seed, const Polynomial& p) {
    const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    const std::uint64_t k0 = seed;
    const std::uint64_t k1 = seed ^ 0x9e3779b97f4a7c15ULL;
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const auto absorb = [&](std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    };
    // Only the trimmed coefficients are absorbed, with their count first, so lists that compare
    // equal also hash alike.
    const std::size_t n = trimmed_size(p.coeffs);
    absorb(static_cast<std::uint64_t>(n));
    for (std::size_t k = 0; k < n; ++k) absorb(static_cast<std::uint64_t>(p.coeffs[k]));
    // The top byte takes (n + 1) * 8; for n = 2 this is 24 << 56.
    const std::uint64_t length_word = static_cast<std::uint64_t>((n + 1) * 8) << 56;
    absorb(length_word);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The trimmed text is cut before each '+' or '-' after the piece's first character, so every term
// keeps its sign: '1-2*t+t^3' gives '1', '-2*t' and '+t^3'. Empty text yields the zero polynomial,
// and the first failing term's error is returned.
KnotResult<Polynomial> parse_polynomial(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    Coeffs sum;
    // Terms come in order of power, each growing the sum by one: room for a
    // table row's polynomial from the start spares a reallocation per term.
    sum.reserve(16);
    std::size_t start = 0;
    while (start < trimmed.size()) {
        std::size_t cut = start + 1;
        while (cut < trimmed.size() && trimmed[cut] != '+' && trimmed[cut] != '-') ++cut;
        const std::string_view term = trim_white_space(trimmed.substr(start, cut - start));
        if (!term.empty()) {
            if (auto added = read_term(term, sum); !added) {
                return std::unexpected(std::move(added.error()));
            }
        }
        start = cut;
    }
    trim(sum);
    return Polynomial(std::move(sum));
}

// Terms are written from the constant upward, skipping coefficients with no digits. A '+' goes
// only before later positive terms, the digits 1 are left out before t, and '^' appears only from
// power 2. For example, -1, 0, 3 gives '-1+3*t^2'.
std::string format_coefficient_digits(std::span<const CoefficientDigits> coefficients) {
    std::string out;
    bool first = true;
    for (std::size_t power = 0; power < coefficients.size(); ++power) {
        const CoefficientDigits& c = coefficients[power];
        if (c.digits.empty()) continue;
        if (!first && !c.negative) out.push_back('+');
        first = false;
        if (c.negative) out.push_back('-');
        if (power == 0) {
            out += c.digits;
            continue;
        }
        if (c.digits != "1") {
            out += c.digits;
            out.push_back('*');
        }
        out.push_back('t');
        if (power >= 2) {
            out.push_back('^');
            append_decimal(out, static_cast<std::uint64_t>(power));
        }
    }
    // Nothing written: the zero polynomial.
    if (first) out.push_back('0');
    return out;
}

std::string format_polynomial(const Polynomial& p) {
    // One record per coefficient; a zero keeps empty digits and is skipped by the formatter.
    std::vector<CoefficientDigits> digits(p.coeffs.size());
    for (std::size_t k = 0; k < p.coeffs.size(); ++k) {
        const std::int64_t c = p.coeffs[k];
        if (c == 0) continue;
        digits[k].negative = c < 0;
        // The magnitude in unsigned arithmetic, which also holds that of the
        // most negative value.
        const std::uint64_t magnitude = c < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(c)
                                              : static_cast<std::uint64_t>(c);
        append_decimal(digits[k].digits, magnitude);
    }
    return format_coefficient_digits(digits);
}

// Negating the most negative coefficient throws rather than wrapping.
Polynomial negate_polynomial(Polynomial p) {
    for (std::int64_t& c : p.coeffs) c = checked_sub(0, c);
    return p;
}

// The shorter operand counts as zero beyond its end; the sum is trimmed because leading terms may
// cancel.
Polynomial add_polynomials(const Polynomial& a, const Polynomial& b) {
    Coeffs sum(std::max(a.coeffs.size(), b.coeffs.size()), 0);
    for (std::size_t k = 0; k < sum.size(); ++k) {
        const std::int64_t x = k < a.coeffs.size() ? a.coeffs[k] : 0;
        const std::int64_t y = k < b.coeffs.size() ? b.coeffs[k] : 0;
        sum[k] = checked_add(x, y);
    }
    trim(sum);
    return Polynomial(std::move(sum));
}

Polynomial subtract_polynomials(const Polynomial& a, const Polynomial& b) {
    Coeffs difference(std::max(a.coeffs.size(), b.coeffs.size()), 0);
    for (std::size_t k = 0; k < difference.size(); ++k) {
        const std::int64_t x = k < a.coeffs.size() ? a.coeffs[k] : 0;
        const std::int64_t y = k < b.coeffs.size() ? b.coeffs[k] : 0;
        difference[k] = checked_sub(x, y);
    }
    trim(difference);
    return Polynomial(std::move(difference));
}

Polynomial multiply_polynomials(const Polynomial& a, const Polynomial& b) {
    Coeffs product;
    multiply_into(product, a.coeffs, b.coeffs);
    return Polynomial(std::move(product));
}

// Works on a trimmed copy because divide_into uses up its working list and reads its last element
// as the top term.
Polynomial exact_divide(const Polynomial& a, const Polynomial& d) {
    if (trimmed_size(d.coeffs) == 0) throw InternalFault("polynomial division by zero");
    Coeffs w(a.coeffs.begin(),
             a.coeffs.begin() + static_cast<std::ptrdiff_t>(trimmed_size(a.coeffs)));
    Coeffs q;
    divide_into(q, w, d.coeffs);
    return Polynomial(std::move(q));
}

// Fraction-free elimination: at step c, each entry below and right of the pivot becomes (pivot *
// entry - below * right) / prev, where prev is the previous pivot and starts at 1. The last
// diagonal entry is the determinant, so [[a, b], [c, d]] gives (a*d - c*b) / 1.
Polynomial bareiss_determinant(const PolynomialMatrix& m) {
    const std::size_t n = m.size();
    for (const auto& row : m) {
        if (row.size() != n) throw InternalFault("bareiss_determinant needs a square matrix");
    }
    // The empty matrix has determinant 1, and a 1 by 1 matrix is its own entry.
    if (n == 0) return Polynomial{1};
    if (n == 1) return m[0][0];

    PolynomialMatrix w = m;
    Coeffs prev{1};
    bool negative = false;
    Coeffs first;
    Coeffs second;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t r = c;
        while (r < n && w[r][c].is_zero()) ++r;
        if (r == n) return Polynomial();
        if (r != c) {
            std::swap(w[r], w[c]);
            negative = !negative;
        }
        const Coeffs& pivot = w[c][c].coeffs;
        for (std::size_t i = c + 1; i < n; ++i) {
            const Coeffs& below = w[i][c].coeffs;
            const bool below_zero = trimmed_size(below) == 0;
            for (std::size_t j = c + 1; j < n; ++j) {
                Coeffs& entry = w[i][j].coeffs;
                const Coeffs& right = w[c][j].coeffs;
                // Zero products are common in the sparse matrices this is
                // used on, and leave the exact result unchanged.
                if (below_zero || trimmed_size(right) == 0) {
                    // With a zero product the update is pivot * entry / prev, and a zero entry
                    // stays zero with no work.
                    if (trimmed_size(entry) == 0) {
                        entry.clear();
                        continue;
                    }
                    multiply_into(first, pivot, entry);
                } else {
                    multiply_into(first, pivot, entry);
                    multiply_into(second, below, right);
                    subtract_in_place(first, second);
                }
                // prev is 1 at the first step, so the division is skipped and the product is taken
                // as is.
                if (is_one(prev)) {
                    entry.swap(first);
                } else {
                    // divide_into uses up first as its working list and writes the quotient into
                    // entry.
                    divide_into(entry, first, prev);
                }
            }
            // Entries below the pivot are no longer read after this step, so they are cleared.
            w[i][c].coeffs.clear();
        }
        prev = pivot;
    }
    Polynomial result = std::move(w[n - 1][n - 1]);
    return negative ? negate_polynomial(std::move(result)) : result;
}

// Uses the shared normal form with checked negation, so negating a most negative coefficient
// throws.
Polynomial normalize_polynomial(Polynomial p) {
    normalize_coefficients(
        p.coeffs, [](std::int64_t c) { return c == 0; }, [](std::int64_t c) { return c < 0; },
        [](std::int64_t& c) { c = checked_sub(0, c); });
    return p;
}

}  // namespace morvane
