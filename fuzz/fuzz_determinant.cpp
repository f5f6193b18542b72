// The exact Alexander determinant on square pencils A + tB decoded from the
// input (small, Alexander-like or full 64-bit entries, up to 40 x 40), given
// as the sparse rows that the knot type step builds, with the contributions
// of a cell gathered by the PencilBuilder. The checked fraction-free path and
// the multimodular one must agree wherever the first stays in range, and the
// text is held against det(A + tB) of the dense matrix computed
// independently modulo the prime 2^61 - 1 (by elimination at n + 1 points
// and interpolation), normalised there; and, for small sizes, against the
// fraction-free determinant of the dense matrix of polynomial cells. No
// exception may escape.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "algebra/determinant.hpp"
#include "algebra/polynomial.hpp"
#include "base/error.hpp"
#include "fuzz_support.hpp"

using namespace morvane;

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u64 prime = (u64{1} << 61) - 1;
constexpr std::size_t max_size = 40;

u64 mul(u64 a, u64 b) {
    const u128 x = static_cast<u128>(a) * b;
    u64 r = static_cast<u64>(x & prime) + static_cast<u64>(x >> 61);
    return r >= prime ? r - prime : r;
}
u64 add(u64 a, u64 b) { return (a + b) % prime; }
u64 sub(u64 a, u64 b) { return (a + prime - b) % prime; }
u64 power(u64 a, u64 e) {
    u64 r = 1;
    for (; e != 0; e >>= 1, a = mul(a, a)) {
        if (e & 1) r = mul(r, a);
    }
    return r;
}
u64 inverse(u64 a) { return power(a, prime - 2); }
u64 reduce(std::int64_t v) {
    const u64 m = static_cast<u64>(v < 0 ? -(static_cast<__int128>(v)) : v) % prime;
    return v < 0 ? sub(0, m) : m;
}

// det(A + t0 B) mod p by Gaussian elimination.
u64 det_at(const std::vector<std::vector<Polynomial>>& m, u64 t0) {
    const std::size_t n = m.size();
    std::vector<std::vector<u64>> a(n, std::vector<u64>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const auto& c = m[i][j].coeffs;
            const u64 c0 = c.size() > 0 ? reduce(c[0]) : 0;
            const u64 c1 = c.size() > 1 ? reduce(c[1]) : 0;
            a[i][j] = add(c0, mul(c1, t0));
        }
    }
    u64 det = 1;
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        while (pivot < n && a[pivot][col] == 0) ++pivot;
        if (pivot == n) return 0;
        if (pivot != col) {
            std::swap(a[pivot], a[col]);
            det = sub(0, det);
        }
        det = mul(det, a[col][col]);
        const u64 inv = inverse(a[col][col]);
        for (std::size_t r = col + 1; r < n; ++r) {
            if (a[r][col] == 0) continue;
            const u64 f = mul(a[r][col], inv);
            for (std::size_t k = col; k < n; ++k) a[r][k] = sub(a[r][k], mul(f, a[col][k]));
        }
    }
    return det;
}

// Coefficients of the polynomial of degree at most n through (x_k, y_k).
std::vector<u64> interpolate(const std::vector<u64>& xs, const std::vector<u64>& ys) {
    const std::size_t count = xs.size();
    std::vector<u64> result(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
        // Basis polynomial prod_{j != k} (t - x_j) / (x_k - x_j).
        std::vector<u64> basis{1};
        u64 denominator = 1;
        for (std::size_t j = 0; j < count; ++j) {
            if (j == k) continue;
            std::vector<u64> next(basis.size() + 1, 0);
            for (std::size_t i = 0; i < basis.size(); ++i) {
                next[i + 1] = add(next[i + 1], basis[i]);
                next[i] = sub(next[i], mul(basis[i], xs[j]));
            }
            basis = std::move(next);
            denominator = mul(denominator, sub(xs[k], xs[j]));
        }
        const u64 scale = mul(ys[k], inverse(denominator));
        for (std::size_t i = 0; i < count; ++i) result[i] = add(result[i], mul(basis[i], scale));
    }
    return result;
}

// The table notation read modulo p; coefficients may exceed 64 bits.
std::vector<u64> text_mod_p(const std::string& text) {
    std::vector<u64> c;
    if (text == "0") return c;
    std::size_t i = 0;
    while (i < text.size()) {
        bool negative = false;
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        u64 value = 0;
        bool digits = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = add(mul(value, 10), static_cast<u64>(text[i++] - '0'));
            digits = true;
        }
        if (!digits) value = 1;
        u64 power_of_t = 0;
        if (i < text.size() && text[i] == '*') ++i;
        if (i < text.size() && text[i] == 't') {
            ++i;
            power_of_t = 1;
            if (i < text.size() && text[i] == '^') {
                ++i;
                power_of_t = 0;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') power_of_t = power_of_t * 10 + (text[i++] - '0');
            }
        } else if (!digits) {
            fuzz::fail("determinant text has an empty term", text);
        }
        if (power_of_t > 4 * max_size) fuzz::fail("determinant text has too high a power", text);
        if (c.size() <= power_of_t) c.resize(power_of_t + 1, 0);
        c[power_of_t] = add(c[power_of_t], negative ? sub(0, value) : value);
    }
    return c;
}

std::vector<u64> normalized_mod_p(std::vector<u64> c) {
    std::size_t low = 0;
    while (low < c.size() && c[low] == 0) ++low;
    c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(low));
    while (!c.empty() && c.back() == 0) c.pop_back();
    return c;
}

std::int64_t take_i64(const std::uint8_t*& data, std::size_t& size) {
    std::uint8_t bytes[8] = {};
    const std::size_t n = size < 8 ? size : 8;
    std::memcpy(bytes, data, n);
    data += n;
    size -= n;
    std::int64_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

std::uint8_t take_byte(const std::uint8_t*& data, std::size_t& size) {
    if (size == 0) return 0;
    --size;
    return *data++;
}

Polynomial entry(std::int64_t c0, std::int64_t c1) {
    Polynomial p{c0, c1};
    while (!p.coeffs.empty() && p.coeffs.back() == 0) p.coeffs.pop_back();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t n = data[0] % (max_size + 1);
    const unsigned mode = data[1] % 3;
    data += 2;
    size -= 2;

    PolynomialMatrix m(n, std::vector<Polynomial>(n));
    PencilBuilder builder(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (mode == 0) {  // small coefficients
                const auto c0 = static_cast<std::int8_t>(take_byte(data, size));
                const auto c1 = static_cast<std::int8_t>(take_byte(data, size));
                m[i][j] = entry(c0, c1);
                builder.add(i, j, c0, c1);
            } else if (mode == 1) {  // what the Alexander matrix adds up: 1 - t, -1, t
                static const std::int64_t terms[8][2] = {{0, 0}, {1, -1}, {-1, 0}, {0, 1}, {-1, 1}, {2, -2}, {0, 0}, {0, 0}};
                const std::uint8_t b = take_byte(data, size);
                const std::int64_t* first = terms[b & 7];
                const std::int64_t* second = terms[(b >> 3) & 7];
                m[i][j] = entry(first[0] + second[0], first[1] + second[1]);
                builder.add(i, j, first[0], first[1]);
                builder.add(i, j, second[0], second[1]);
            } else {  // any 64-bit coefficients
                const std::int64_t c0 = take_i64(data, size);
                const std::int64_t c1 = take_i64(data, size);
                m[i][j] = entry(c0, c1);
                builder.add(i, j, c0, c1);
            }
        }
    }

    AlexanderDeterminant got;
    try {
        const SparsePencil pencil = std::move(builder).build();
        got = alexander_determinant(pencil);
        const AlexanderDeterminant exact = exact_pencil_determinant(pencil);
        fuzz::check(exact.text == got.text && exact.normalized == got.normalized,
                    "the multimodular path differs from the routed one", got.text);
        // Beyond this size the cubic cells of the fraction-free path would
        // slow the fuzzing down more than they find.
        if (n <= 24) {
            if (const std::optional<AlexanderDeterminant> checked = fraction_free_pencil_determinant(pencil)) {
                fuzz::check(checked->text == exact.text && checked->normalized == exact.normalized,
                            "the fraction-free path differs from the multimodular one", checked->text);
            }
        }
        fuzz::check(alexander_determinant(m).text == got.text, "the matrix of cells gives another determinant",
                    got.text);
    } catch (const std::exception& fault) {
        fuzz::fail("the determinant threw", fault.what());
    }
    if (got.normalized) {
        fuzz::check(format_polynomial(*got.normalized) == got.text, "normalized and text disagree", got.text);
    }

    // Independent value modulo p.
    std::vector<u64> xs, ys;
    for (std::size_t k = 0; k <= n; ++k) {
        xs.push_back(k + 2);
        ys.push_back(det_at(m, k + 2));
    }
    const std::vector<u64> want = normalized_mod_p(interpolate(xs, ys));
    const std::vector<u64> have = text_mod_p(got.text);
    std::vector<u64> negated = have;
    for (u64& c : negated) c = sub(0, c);
    fuzz::check(want == have || want == negated, "determinant differs modulo 2^61 - 1", got.text);

    // Exactly, wherever the checked fraction-free elimination stays in range.
    if (n <= 12) {
        try {
            const Polynomial bareiss = normalize_polynomial(bareiss_determinant(m));
            fuzz::check(got.normalized.has_value() && *got.normalized == bareiss,
                        "determinant differs from the fraction-free one", got.text);
        } catch (const ArithmeticOverflow&) {
        }
    }
    return 0;
}
