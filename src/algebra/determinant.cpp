#include "algebra/determinant.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "base/memory_limit.hpp"

namespace morvane {

namespace {

// ---------------------------------------------------------------------------
// Arithmetic modulo a prime p < 2^31, values held reduced in 32 bits.
//
// The hot loops multiply many values by one fixed w; Shoup's precomputed
// quotient wp = floor(w * 2^32 / p) turns each product into two 32x32->64
// multiplications and no division, which the compiler vectorises.

using u32 = std::uint32_t;
using u64 = std::uint64_t;

u32 mul_mod(u32 a, u32 b, u32 p) { return static_cast<u32>(static_cast<u64>(a) * b % p); }

u32 sub_mod(u32 a, u32 b, u32 p) { return a >= b ? a - b : a + (p - b); }

u32 add_mod(u32 a, u32 b, u32 p) {
    u32 s = a + b;  // a, b < p < 2^31: no wrap
    return s >= p ? s - p : s;
}

u32 neg_mod(u32 a, u32 p) { return a == 0 ? 0 : p - a; }

u32 pow_mod(u32 a, u64 e, u32 p) {
    u32 r = 1;
    while (e != 0) {
        if (e & 1) r = mul_mod(r, a, p);
        a = mul_mod(a, a, p);
        e >>= 1;
    }
    return r;
}

u32 inv_mod(u32 a, u32 p) {
    // Extended Euclid on signed 64-bit values; a is non-zero and p prime.
    std::int64_t r0 = p, r1 = a, s0 = 0, s1 = 1;
    while (r1 != 0) {
        std::int64_t q = r0 / r1;
        std::int64_t r2 = r0 - q * r1;
        r0 = r1;
        r1 = r2;
        std::int64_t s2 = s0 - q * s1;
        s0 = s1;
        s1 = s2;
    }
    if (r0 != 1) throw InternalFault("modular inverse of a non-unit");
    return static_cast<u32>(s0 < 0 ? s0 + p : s0);
}

u32 shoup(u32 w, u32 p) { return static_cast<u32>((static_cast<u64>(w) << 32) / p); }

u32 reduce_i64(std::int64_t x, u32 p) {
    std::int64_t r = x % static_cast<std::int64_t>(p);
    return static_cast<u32>(r < 0 ? r + p : r);
}

// The loops below are plain 32-bit lane arithmetic: they are built for AVX2
// beside the baseline, chosen at load time, and vectorised (GCC's -O2 cost
// model would leave them scalar).
// Not under ThreadSanitizer: the clones' resolver runs while the program is
// being relocated, before the sanitizer's runtime that its instrumentation
// calls, and the program would crash as it loads.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define MORVANE_KERNEL __attribute__((target_clones("avx2", "default"), optimize("O3")))
#elif defined(__GNUC__) && !defined(__clang__)
#define MORVANE_KERNEL __attribute__((optimize("O3")))
#else
#define MORVANE_KERNEL
#endif

// x[j] = x[j] - w * y[j] mod p.
MORVANE_KERNEL void row_sub(u32* __restrict x, const u32* __restrict y, std::size_t len, u32 w,
                            u32 wp, u32 p) {
    for (std::size_t j = 0; j < len; ++j) {
        u32 q = static_cast<u32>((static_cast<u64>(wp) * y[j]) >> 32);
        u32 r = w * y[j] - q * p;  // in [0, 2p), computed modulo 2^32
        r -= (r >= p) ? p : 0;
        u32 d = x[j] - r;
        d += (x[j] < r) ? p : 0;
        x[j] = d;
    }
}

// x[j] = w * x[j] mod p.
MORVANE_KERNEL void row_scale(u32* __restrict x, std::size_t len, u32 w, u32 wp, u32 p) {
    for (std::size_t j = 0; j < len; ++j) {
        u32 q = static_cast<u32>((static_cast<u64>(wp) * x[j]) >> 32);
        u32 r = w * x[j] - q * p;
        r -= (r >= p) ? p : 0;
        x[j] = r;
    }
}

// Sum of x[j] * w[j] modulo p. Each product is split into its 32-bit halves,
// summed apart, so that fewer than 2^32 terms cannot overflow.
MORVANE_KERNEL u32 dot_mod(const u32* __restrict x, const u32* __restrict w, std::size_t len, u32 p) {
    u64 lo = 0, hi = 0;
    for (std::size_t j = 0; j < len; ++j) {
        u64 prod = static_cast<u64>(x[j]) * w[j];
        lo += static_cast<u32>(prod);
        hi += prod >> 32;
    }
    const u64 two32 = (static_cast<u64>(1) << 32) % p;
    return static_cast<u32>(((hi % p) * two32 + lo % p) % p);
}

// ---------------------------------------------------------------------------
// Primes just below 2^31, found by a Miller-Rabin test whose bases 2, 7 and
// 61 are a proof of primality for every number below 4,759,123,141.

bool is_prime_u32(u32 n) {
    if (n < 2) return false;
    for (u32 small : {2u, 3u, 5u, 7u, 11u, 13u, 61u}) {
        if (n % small == 0) return n == small;
    }
    u32 d = n - 1;
    int s = 0;
    while ((d & 1) == 0) {
        d >>= 1;
        ++s;
    }
    for (u32 a : {2u, 7u, 61u}) {
        u32 x = pow_mod(a % n, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int r = 1; r < s; ++r) {
            x = mul_mod(x, x, n);
            if (x == n - 1) {
                composite = false;
                break;
            }
        }
        if (composite) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// A signed big integer, only as much as the Chinese remaindering needs.

struct BigInt {
    bool negative = false;
    std::vector<u32> mag;  // little-endian limbs, no leading zero limb

    bool is_zero() const { return mag.empty(); }

    void mul_add_small(u32 m, u32 a) {
        u64 carry = a;
        for (u32& limb : mag) {
            u64 v = static_cast<u64>(limb) * m + carry;
            limb = static_cast<u32>(v);
            carry = v >> 32;
        }
        if (carry != 0) mag.push_back(static_cast<u32>(carry));
        trim();
    }

    void trim() {
        while (!mag.empty() && mag.back() == 0) mag.pop_back();
        if (mag.empty()) negative = false;
    }

    std::optional<std::int64_t> to_int64() const {
        if (mag.size() > 2) return std::nullopt;
        u64 m = 0;
        if (!mag.empty()) m = mag[0];
        if (mag.size() == 2) m |= static_cast<u64>(mag[1]) << 32;
        if (!negative) {
            if (m > static_cast<u64>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(m);
        }
        if (m > (static_cast<u64>(1) << 63)) return std::nullopt;
        return static_cast<std::int64_t>(~m + 1);
    }

    // The decimal digits of the magnitude, without sign.
    std::string magnitude_decimal() const {
        if (mag.empty()) return "0";
        std::vector<u32> work = mag;
        std::vector<u32> chunks;  // base 10^9, least significant first
        while (!work.empty()) {
            u64 rem = 0;
            for (std::size_t i = work.size(); i-- > 0;) {
                u64 cur = (rem << 32) | work[i];
                work[i] = static_cast<u32>(cur / 1000000000u);
                rem = cur % 1000000000u;
            }
            while (!work.empty() && work.back() == 0) work.pop_back();
            chunks.push_back(static_cast<u32>(rem));
        }
        std::string out = std::to_string(chunks.back());
        for (std::size_t i = chunks.size() - 1; i-- > 0;) {
            std::string part = std::to_string(chunks[i]);
            out.append(9 - part.size(), '0');
            out += part;
        }
        return out;
    }
};

int compare_magnitude(const std::vector<u32>& a, const std::vector<u32>& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// a - b for magnitudes with a >= b.
std::vector<u32> subtract_magnitude(const std::vector<u32>& a, const std::vector<u32>& b) {
    std::vector<u32> out(a.size());
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int64_t v = static_cast<std::int64_t>(a[i]) - borrow -
                         (i < b.size() ? static_cast<std::int64_t>(b[i]) : 0);
        borrow = v < 0 ? 1 : 0;
        out[i] = static_cast<u32>(v + (borrow << 32));
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

// ---------------------------------------------------------------------------
// Sizes from the input: every allocation that grows with the pencil is
// checked against the memory left before it is made.

// n * n, or std::bad_alloc when that cannot be counted.
std::size_t square_count(std::size_t n) {
    if (n != 0 && n > std::numeric_limits<std::size_t>::max() / n) throw std::bad_alloc();
    return n * n;
}

template <class T>
void guarded_assign(std::vector<T>& v, std::size_t count, const T& value) {
    check_allocation(count, sizeof(T));
    v.assign(count, value);
}

template <class T>
void guarded_resize(std::vector<T>& v, std::size_t count) {
    check_allocation(count, sizeof(T));
    v.resize(count);
}

// ---------------------------------------------------------------------------
// Checked 64-bit arithmetic for the fraction-free elimination, failing as the
// polynomial arithmetic does, so that the caller can retry on the exact path.

[[noreturn]] void polynomial_overflow() { throw ArithmeticOverflow("arithmetic overflow in polynomial arithmetic"); }

std::int64_t add_checked(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(x, y, &out)) polynomial_overflow();
    return out;
}

std::int64_t sub_checked(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(x, y, &out)) polynomial_overflow();
    return out;
}

std::int64_t mul_checked(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(x, y, &out)) polynomial_overflow();
    return out;
}

// A sparse pencil made by hand must still describe a square matrix: the
// algorithms below index by its columns without further tests.
void check_shape(const SparsePencil& pen) {
    if (pen.row_start.empty() || pen.row_start.size() - 1 != pen.size || pen.row_start.front() != 0 ||
        pen.row_start.back() != pen.entries.size())
        throw InternalFault("malformed sparse pencil");
    for (std::size_t i = 0; i < pen.size; ++i) {
        const std::size_t begin = pen.row_start[i], end = pen.row_start[i + 1];
        if (begin > end || end > pen.entries.size()) throw InternalFault("malformed sparse pencil");
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t column = pen.entries[k].column;
            if (column >= pen.size || (k > begin && column <= pen.entries[k - 1].column))
                throw InternalFault("malformed sparse pencil");
        }
    }
}

// ---------------------------------------------------------------------------
// The fraction-free (Bareiss) elimination of bareiss_determinant for
// pencils, on cells held side by side instead of one list each. After step c
// an entry is a minor of order c + 2 of the pencil, so no cell ever needs
// more than n + 1 coefficients; the products before each division need at
// most 2n + 1.

class FractionFree {
public:
    explicit FractionFree(const SparsePencil& pen)
        : n_(pen.size),
          stride_(pen.size + 1),
          cells_(square_count(pen.size) * (pen.size + 1), 0),
          lengths_(square_count(pen.size), 0) {
        for (std::size_t i = 0; i < n_; ++i) {
            for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
                const PencilEntry& e = pen.entries[k];
                std::int64_t* cell = at(i, e.column);
                cell[0] = e.a;
                cell[1] = e.b;
                length(i, e.column) = e.b != 0 ? 2 : e.a != 0 ? 1 : 0;
            }
        }
    }

    // det(A + tB), constant term first, trimmed.
    std::vector<std::int64_t> determinant() {
        if (n_ == 0) return {1};
        std::vector<std::int64_t> prev{1};
        std::vector<std::int64_t> first(2 * stride_), second(2 * stride_), pivot;
        bool negative = false;
        for (std::size_t c = 0; c < n_; ++c) {
            std::size_t r = c;
            while (r < n_ && length(r, c) == 0) ++r;
            if (r == n_) return {};
            if (r != c) {
                std::swap_ranges(at(r, 0), at(r, 0) + n_ * stride_, at(c, 0));
                std::swap_ranges(&length(r, 0), &length(r, 0) + n_, &length(c, 0));
                negative = !negative;
            }
            if (c + 1 == n_) break;
            pivot.assign(at(c, c), at(c, c) + length(c, c));
            for (std::size_t i = c + 1; i < n_; ++i) {
                const std::int64_t* below = at(i, c);
                const std::size_t below_length = length(i, c);
                for (std::size_t j = c + 1; j < n_; ++j) {
                    const std::size_t entry_length = length(i, j);
                    const std::size_t right_length = length(c, j);
                    // Zero products are common in the sparse matrices this
                    // is used on, and leave the exact result unchanged.
                    if (below_length == 0 || right_length == 0) {
                        if (entry_length == 0) continue;
                        const std::size_t len = multiply(first, pivot.data(), pivot.size(), at(i, j), entry_length);
                        store(i, j, first, len, prev);
                    } else {
                        std::size_t len = multiply(first, pivot.data(), pivot.size(), at(i, j), entry_length);
                        const std::size_t len2 = multiply(second, below, below_length, at(c, j), right_length);
                        if (len2 > len) std::fill(first.begin() + static_cast<std::ptrdiff_t>(len),
                                                  first.begin() + static_cast<std::ptrdiff_t>(len2), 0);
                        for (std::size_t k = 0; k < len2; ++k) first[k] = sub_checked(first[k], second[k]);
                        len = std::max(len, len2);
                        while (len > 0 && first[len - 1] == 0) --len;
                        store(i, j, first, len, prev);
                    }
                }
                std::fill_n(at(i, c), length(i, c), 0);
                length(i, c) = 0;
            }
            prev = pivot;
        }
        const std::int64_t* last = at(n_ - 1, n_ - 1);
        std::vector<std::int64_t> result(last, last + length(n_ - 1, n_ - 1));
        if (negative)
            for (std::int64_t& v : result) v = sub_checked(0, v);
        return result;
    }

private:
    std::int64_t* at(std::size_t i, std::size_t j) { return &cells_[(i * n_ + j) * stride_]; }
    // The trimmed length of cell (i, j).
    std::size_t& length(std::size_t i, std::size_t j) { return lengths_[i * n_ + j]; }

    // out = x * y; the trimmed length of the product.
    static std::size_t multiply(std::vector<std::int64_t>& out, const std::int64_t* x, std::size_t lx,
                                const std::int64_t* y, std::size_t ly) {
        if (lx == 0 || ly == 0) return 0;
        const std::size_t len = lx + ly - 1;
        std::fill_n(out.begin(), len, 0);
        for (std::size_t i = 0; i < lx; ++i) {
            if (x[i] == 0) continue;
            for (std::size_t j = 0; j < ly; ++j) out[i + j] = add_checked(out[i + j], mul_checked(x[i], y[j]));
        }
        std::size_t trimmed = len;
        while (trimmed > 0 && out[trimmed - 1] == 0) --trimmed;
        return trimmed;
    }

    // Cell (i, j) = w / d, exactly; w (trimmed length len) is used up.
    void store(std::size_t i, std::size_t j, std::vector<std::int64_t>& w, std::size_t len,
               const std::vector<std::int64_t>& d) {
        std::int64_t* entry = at(i, j);
        std::fill_n(entry, length(i, j), 0);
        length(i, j) = 0;
        if (len == 0) return;
        const std::size_t ld = d.size();
        if (len < ld || len - ld + 1 > stride_) throw InternalFault("non-exact polynomial division");
        const std::int64_t lead = d[ld - 1];
        for (std::size_t k = len - ld + 1; k-- > 0;) {
            const std::int64_t x = w[k + ld - 1];
            std::int64_t q = 0;
            if (lead == -1) {
                q = sub_checked(0, x);
            } else {
                if (x % lead != 0) throw InternalFault("non-exact polynomial division");
                q = x / lead;
            }
            entry[k] = q;
            if (q == 0) continue;
            for (std::size_t m = 0; m < ld; ++m) w[k + m] = sub_checked(w[k + m], mul_checked(q, d[m]));
        }
        std::size_t trimmed = len - ld + 1;
        while (trimmed > 0 && entry[trimmed - 1] == 0) --trimmed;
        length(i, j) = trimmed;
    }

    std::size_t n_;
    std::size_t stride_;
    std::vector<std::int64_t> cells_;
    std::vector<std::size_t> lengths_;
};

// ---------------------------------------------------------------------------
// Exact deflation before the modular work.
//
// Only the determinant up to sign and a power of t matters here, since the
// normal form removes both. Integer column operations and row operations with
// constant integer multipliers keep every entry of degree at most 1 and the
// determinant unchanged. If v is the indicator vector of a set K of columns
// with Bv = 0, adding the other columns of K into one of them makes that
// column constant; with an entry +-1 in it, row operations clear the rest of
// the column, and that row and column go with a factor +-1. Likewise Av = 0
// leaves a column that is t times a constant one, and a factor +-t. Such sets
// are cheap to find: the rows of B (or A) of the form c (x_u - x_v) are the
// edges of a graph on the columns, and a connected component of it on which
// every other row sums to zero is one. The rows of an Alexander matrix read
// (1 - t) x_o - x_m + t x_p, one such edge in A and one in B, so this takes
// out about half of the minor of a long chain for a few passes over it, and
// the modular work after it shrinks with the cube of the size.
//
// All of it works on the rows' non-zero entries: a pass costs the number of
// entries, not the square of the size, and only the core that is left is
// ever made dense.

enum class Deflated { Reduced, Zero };

struct Overflow {};

std::int64_t checked_sub_mul(std::int64_t x, std::int64_t f, std::int64_t y) {
    std::int64_t prod = 0, out = 0;
    if (__builtin_mul_overflow(f, y, &prod) || __builtin_sub_overflow(x, prod, &out)) throw Overflow{};
    return out;
}

std::int64_t checked_add(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(x, y, &out)) throw Overflow{};
    return out;
}

struct UnionFind {
    std::vector<std::size_t> parent;
    explicit UnionFind(std::size_t n) {
        guarded_resize(parent, n);
        for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    }
    std::size_t find(std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(std::size_t x, std::size_t y) { parent[find(x)] = find(y); }
};

constexpr std::size_t none = static_cast<std::size_t>(-1);

SparsePencil transposed(const SparsePencil& pen) {
    SparsePencil out;
    out.size = pen.size;
    guarded_assign(out.row_start, pen.size + 1, std::size_t{0});
    for (const PencilEntry& e : pen.entries) ++out.row_start[e.column + 1];
    for (std::size_t j = 0; j < pen.size; ++j) out.row_start[j + 1] += out.row_start[j];
    guarded_resize(out.entries, pen.entries.size());
    std::vector<std::size_t> fill;
    guarded_assign(fill, pen.size, std::size_t{0});
    std::copy_n(out.row_start.begin(), pen.size, fill.begin());
    // Rows are taken in ascending order, so every new row comes out sorted.
    for (std::size_t i = 0; i < pen.size; ++i) {
        for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
            const PencilEntry& e = pen.entries[k];
            out.entries[fill[e.column]++] = PencilEntry{i, e.a, e.b};
        }
    }
    return out;
}

class Deflator {
public:
    explicit Deflator(const SparsePencil& pen) : n_(pen.size) {
        guarded_resize(rows_, n_);
        guarded_assign(row_alive_, n_, char{1});
        guarded_assign(col_alive_, n_, char{1});
        for (std::size_t i = 0; i < n_; ++i) {
            rows_[i].reserve(pen.row_start[i + 1] - pen.row_start[i]);
            for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
                if (pen.entries[k].a != 0 || pen.entries[k].b != 0) rows_[i].push_back(pen.entries[k]);
            }
            entry_count_ += rows_[i].size();
        }
        checked_count_ = entry_count_;
    }

    // Returns false when a column of the pencil is found to be zero.
    bool run() {
        bool progress = true;
        while (progress) {
            progress = false;
            for (bool null_of_b : {true, false}) {
                std::size_t removed = 0;
                if (!phase(null_of_b, removed)) return false;
                progress = progress || removed > 0;
            }
        }
        return true;
    }

    // The rows and columns left, renumbered in their order.
    SparsePencil compact() const {
        std::vector<std::size_t> new_column;
        guarded_assign(new_column, n_, none);
        std::size_t count = 0;
        for (std::size_t j = 0; j < n_; ++j) {
            if (col_alive_[j]) new_column[j] = count++;
        }
        SparsePencil out;
        out.size = count;
        out.row_start.clear();
        check_allocation(count + 1, sizeof(std::size_t));
        out.row_start.reserve(count + 1);
        out.row_start.push_back(0);
        check_allocation(entry_count_, sizeof(PencilEntry));
        out.entries.reserve(entry_count_);
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            for (const PencilEntry& e : rows_[i]) {
                if (new_column[e.column] == none) throw InternalFault("deflation left an entry in a removed column");
                out.entries.push_back(PencilEntry{new_column[e.column], e.a, e.b});
            }
            out.row_start.push_back(out.entries.size());
        }
        if (out.row_start.size() != count + 1) throw InternalFault("deflation removed unequal rows and columns");
        return out;
    }

private:
    using Row = std::vector<PencilEntry>;

    static const PencilEntry* find_entry(const Row& row, std::size_t column) {
        const auto it = std::lower_bound(row.begin(), row.end(), column,
                                         [](const PencilEntry& e, std::size_t c) { return e.column < c; });
        return it != row.end() && it->column == column ? &*it : nullptr;
    }

    // The rows may fill in as they are combined; their total is checked
    // against the memory left each time it doubles.
    void count_entries(std::size_t before, std::size_t after) {
        entry_count_ = entry_count_ - before + after;
        if (entry_count_ > 2 * checked_count_) {
            check_allocation(entry_count_, 2 * sizeof(PencilEntry));
            checked_count_ = entry_count_;
        }
    }

    // Sorts a row by column and adds up the entries of equal column; zeros go.
    void merge_columns(Row& row) {
        std::sort(row.begin(), row.end(),
                  [](const PencilEntry& x, const PencilEntry& y) { return x.column < y.column; });
        std::size_t write = 0;
        for (std::size_t k = 0; k < row.size();) {
            PencilEntry e = row[k++];
            while (k < row.size() && row[k].column == e.column) {
                e.a = checked_add(e.a, row[k].a);
                e.b = checked_add(e.b, row[k].b);
                ++k;
            }
            if (e.a != 0 || e.b != 0) row[write++] = e;
        }
        row.resize(write);
    }

    // target -= f * pivot_row; new_column(j) for every column the target gains.
    template <class NewColumn>
    void subtract_row(Row& target, const Row& pivot_row, std::int64_t f, NewColumn new_column) {
        scratch_.clear();
        std::size_t x = 0, y = 0;
        while (x < target.size() || y < pivot_row.size()) {
            if (y == pivot_row.size() || (x < target.size() && target[x].column < pivot_row[y].column)) {
                scratch_.push_back(target[x++]);
                continue;
            }
            const PencilEntry& p = pivot_row[y++];
            PencilEntry e{p.column, 0, 0};
            const bool fresh = x == target.size() || target[x].column != p.column;
            if (!fresh) e = target[x++];
            e.a = checked_sub_mul(e.a, f, p.a);
            e.b = checked_sub_mul(e.b, f, p.b);
            if (e.a == 0 && e.b == 0) continue;
            if (fresh) new_column(e.column);
            scratch_.push_back(e);
        }
        const std::size_t before = target.size();
        target.swap(scratch_);
        count_entries(before, target.size());
    }

    bool phase(bool null_of_b, std::size_t& removed) {
        const auto x_of = [null_of_b](const PencilEntry& e) { return null_of_b ? e.b : e.a; };  // null vectors
        const auto y_of = [null_of_b](const PencilEntry& e) { return null_of_b ? e.a : e.b; };  // the pivot
        UnionFind uf(n_);
        std::vector<std::size_t> other_rows;
        check_allocation(n_, sizeof(std::size_t));
        other_rows.reserve(n_);
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            std::size_t count = 0;
            const PencilEntry* ends[2] = {nullptr, nullptr};
            for (const PencilEntry& e : rows_[i]) {
                if (x_of(e) == 0) continue;
                if (count < 2) ends[count] = &e;
                ++count;
            }
            if (count == 0) continue;
            if (count == 2 && static_cast<__int128>(x_of(*ends[0])) + x_of(*ends[1]) == 0) {
                uf.unite(ends[0]->column, ends[1]->column);
            } else {
                other_rows.push_back(i);
            }
        }
        std::vector<char> usable;
        guarded_assign(usable, n_, char{1});
        std::vector<__int128> sum;
        guarded_assign(sum, n_, __int128{0});
        std::vector<std::size_t> touched;
        for (std::size_t i : other_rows) {
            touched.clear();
            for (const PencilEntry& e : rows_[i]) {
                if (x_of(e) == 0) continue;
                const std::size_t root = uf.find(e.column);
                if (sum[root] == 0) touched.push_back(root);
                sum[root] += x_of(e);
            }
            for (std::size_t root : touched) {
                if (sum[root] != 0) usable[root] = 0;
                sum[root] = 0;
            }
        }
        // Each usable component is gathered into its lowest column.
        std::vector<std::size_t> representative;
        guarded_assign(representative, n_, none);
        std::vector<std::size_t> pivot_columns;
        for (std::size_t j = 0; j < n_; ++j) {
            if (!col_alive_[j]) continue;
            const std::size_t root = uf.find(j);
            if (!usable[root]) continue;
            if (representative[root] == none) {
                representative[root] = j;
                pivot_columns.push_back(j);
            }
        }
        if (pivot_columns.empty()) return true;
        // Column r of a component K becomes the sum of K's columns, a column
        // operation; the other columns of K stay as they are.
        std::vector<std::size_t> target;
        guarded_assign(target, n_, none);
        std::vector<std::size_t> members;
        guarded_assign(members, n_, std::size_t{0});
        for (std::size_t j = 0; j < n_; ++j) {
            if (col_alive_[j] && usable[uf.find(j)]) ++members[uf.find(j)];
        }
        for (std::size_t j = 0; j < n_; ++j) {
            if (col_alive_[j] && usable[uf.find(j)] && members[uf.find(j)] > 1) target[j] = representative[uf.find(j)];
        }
        Row sums;
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            sums.clear();
            for (const PencilEntry& e : rows_[i]) {
                if (target[e.column] != none) sums.push_back(PencilEntry{target[e.column], e.a, e.b});
            }
            if (sums.empty()) continue;
            merge_columns(sums);
            // The row with its entries at the gathering columns replaced.
            scratch_.clear();
            std::size_t y = 0;
            for (const PencilEntry& e : rows_[i]) {
                while (y < sums.size() && sums[y].column < e.column) scratch_.push_back(sums[y++]);
                if (y < sums.size() && sums[y].column == e.column) {
                    scratch_.push_back(sums[y++]);
                    continue;
                }
                if (target[e.column] == e.column) continue;  // its component's sum is zero in this row
                scratch_.push_back(e);
            }
            while (y < sums.size()) scratch_.push_back(sums[y++]);
            const std::size_t before = rows_[i].size();
            rows_[i].swap(scratch_);
            count_entries(before, rows_[i].size());
        }

        // The rows that hold each pivot column, kept up to date as rows fill
        // in; an entry may be stale or repeated, and is checked when read.
        std::vector<std::size_t> slot;
        guarded_assign(slot, n_, none);
        for (std::size_t s = 0; s < pivot_columns.size(); ++s) slot[pivot_columns[s]] = s;
        check_allocation(pivot_columns.size(), sizeof(std::vector<std::size_t>));
        std::vector<std::vector<std::size_t>> holders(pivot_columns.size());
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            for (const PencilEntry& e : rows_[i]) {
                if (slot[e.column] != none) holders[slot[e.column]].push_back(i);
            }
        }
        std::vector<std::size_t> seen;
        guarded_assign(seen, n_, none);
        std::vector<std::size_t> rows_here;
        for (std::size_t s = 0; s < pivot_columns.size(); ++s) {
            const std::size_t r = pivot_columns[s];
            // Column r now lies in y alone; pivot on a +-1 of the sparsest row.
            rows_here.clear();
            std::size_t pivot = none, pivot_weight = 0;
            for (std::size_t i : holders[s]) {
                if (seen[i] == s || !row_alive_[i]) continue;
                seen[i] = s;
                const PencilEntry* e = find_entry(rows_[i], r);
                if (e == nullptr) continue;
                if (x_of(*e) != 0) throw InternalFault("deflation lost its null vector");
                rows_here.push_back(i);
                const std::int64_t c = y_of(*e);
                if (c != 1 && c != -1) continue;
                const std::size_t weight = rows_[i].size();
                if (pivot == none || weight < pivot_weight || (weight == pivot_weight && i < pivot)) {
                    pivot = i;
                    pivot_weight = weight;
                }
            }
            if (rows_here.empty()) return false;
            if (pivot == none) continue;
            const Row& pivot_row = rows_[pivot];
            const std::int64_t cp = y_of(*find_entry(pivot_row, r));
            for (std::size_t i : rows_here) {
                if (i == pivot) continue;
                std::int64_t f = 0;  // c / cp, as cp is +-1
                if (__builtin_mul_overflow(y_of(*find_entry(rows_[i], r)), cp, &f)) throw Overflow{};
                subtract_row(rows_[i], pivot_row, f, [&](std::size_t column) {
                    if (slot[column] != none) holders[slot[column]].push_back(i);
                });
            }
            count_entries(rows_[pivot].size(), 0);
            Row().swap(rows_[pivot]);
            row_alive_[pivot] = 0;
            col_alive_[r] = 0;
            ++removed;
        }
        return true;
    }

    std::size_t n_;
    std::vector<Row> rows_;
    std::vector<char> row_alive_, col_alive_;
    std::size_t entry_count_ = 0;
    std::size_t checked_count_ = 0;
    Row scratch_;
};

// Deflates pen in place, by columns and by rows (on the transpose, whose
// determinant is the same) in turn, until neither removes anything more. A
// round that would leave 64 bits is dropped, and pen stays as the rounds
// before it left it.
Deflated deflate(SparsePencil& pen) {
    int idle = 0;
    for (bool transpose = false; idle < 2 && pen.size > 0; transpose = !transpose) {
        SparsePencil work;
        try {
            Deflator d(transpose ? transposed(pen) : pen);
            if (!d.run()) return Deflated::Zero;
            work = d.compact();
        } catch (const Overflow&) {
            return Deflated::Reduced;
        }
        if (transpose) work = transposed(work);
        idle = work.size < pen.size ? 0 : idle + 1;
        pen = std::move(work);
    }
    return Deflated::Reduced;
}

// Whether the pattern of non-zero entries admits a perfect matching of rows
// to columns; without one every term of the Leibniz expansion vanishes.
bool has_perfect_matching(const SparsePencil& pen) {
    const std::size_t n = pen.size;
    const auto column = [&pen](std::size_t row, std::size_t k) { return pen.entries[pen.row_start[row] + k].column; };
    const auto degree = [&pen](std::size_t row) { return pen.row_start[row + 1] - pen.row_start[row]; };
    std::vector<std::size_t> match_col, seen;
    guarded_assign(match_col, n, none);
    guarded_assign(seen, n, none);
    // Depth-first search for an augmenting path with an explicit stack, so a
    // long path cannot exhaust the call stack. Each frame is a row and the
    // index of the next column to try; the frames on the stack are the path.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    for (std::size_t root = 0; root < n; ++root) {
        bool found = false;
        stack.assign(1, {root, 0});
        while (!stack.empty()) {
            const std::size_t row = stack.back().first;
            const std::size_t next = stack.back().second;
            if (next == degree(row)) {
                stack.pop_back();
                continue;
            }
            ++stack.back().second;
            const std::size_t col = column(row, next);
            if (seen[col] == root) continue;
            seen[col] = root;
            if (match_col[col] == none) {
                for (const auto& [r, k] : stack) match_col[column(r, k - 1)] = r;
                found = true;
                break;
            }
            stack.push_back({match_col[col], 0});
        }
        if (!found) return false;
    }
    return true;
}

// log2 of a bound H on every coefficient of det(A + tB), rounded up.
//
// Each coefficient is c_k = (1 / 2 pi i) * contour integral of
// det(A + zB) z^(-k-1) dz over |z| = 1, so |c_k| <= max over |z| = 1 of
// |det(A + zB)|. By Hadamard's inequality for complex matrices that is at
// most the product of the row norms of A + zB, and also of its column norms;
// for real vectors a, b and |z| = 1, |a + zb|^2 = |a|^2 + |b|^2 +
// 2 Re(z) a.b <= |a|^2 + |b|^2 + 2|a.b|, which no longer depends on z. The
// smaller of the row and column products is H; it never exceeds the product
// of (|a_i| + |b_i|) over the rows.
double coefficient_bound_log2(const SparsePencil& pen) {
    const std::size_t n = pen.size;
    double row_bits = 0.0, col_bits = 0.0;
    std::vector<long double> caa, cbb, cab;
    guarded_assign(caa, n, 0.0L);
    guarded_assign(cbb, n, 0.0L);
    guarded_assign(cab, n, 0.0L);
    for (std::size_t i = 0; i < n; ++i) {
        long double raa = 0, rbb = 0, rab = 0;
        for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
            const PencilEntry& e = pen.entries[k];
            long double x = static_cast<long double>(e.a);
            long double y = static_cast<long double>(e.b);
            raa += x * x;
            rbb += y * y;
            rab += x * y;
            caa[e.column] += x * x;
            cbb[e.column] += y * y;
            cab[e.column] += x * y;
        }
        row_bits += 0.5 * static_cast<double>(std::log2(raa + rbb + 2 * std::fabs(rab)));
    }
    for (std::size_t j = 0; j < n; ++j) {
        col_bits += 0.5 * static_cast<double>(std::log2(caa[j] + cbb[j] + 2 * std::fabs(cab[j])));
    }
    double bits = std::min(row_bits, col_bits);
    // The sums of squares are exact up to a relative error far below 1e-9
    // per entry (64-bit mantissa), and so is each log2; the margin covers
    // them with room to spare.
    return bits * (1.0 + 1e-9) + 1e-6 * static_cast<double>(n) + 1.0;
}

// ---------------------------------------------------------------------------
// det(A + tB) modulo one prime, as n + 1 coefficients.
//
// With M = A + t0 B invertible and C = M^-1 B,
//   det(A + tB) = det(M + (t - t0) B) = det(M) det(I + s C),  s = t - t0,
// and det(I + sC) = sum_k e_k s^k, where e_k are the elementary symmetric
// functions of the eigenvalues of C; the characteristic polynomial
// det(xI - C) = sum_k (-1)^k e_k x^(n-k) gives them. That polynomial comes
// from a Hessenberg form of C, and a Taylor shift takes s back to t. Only the
// eigenvalues other than 0 count: the Hessenberg work is done on a matrix of
// the size of B's rank with the same ones, and the eigenvalue 1/t0 that A's
// rank deficiency brings is taken out of it before (see below).

struct FactorEntry {
    u32 row;  // of B
    u32 value;
};

struct Workspace {
    std::vector<u32> lu;         // n x n: M, then its LU factors
    std::vector<std::size_t> perm;  // row i of the factors is row perm[i] of M
    std::vector<u32> inv_diag;   // inverses of U's diagonal, with Shoup quotients
    std::vector<u32> inv_diag_shoup;
    std::vector<u32> echelon;  // n x n: B reduced to row echelon form U, r rows not zero
    std::vector<std::size_t> echelon_row;  // row i of U is row echelon_row[i] of B
    // B = L U with L n x r: the non-zero entries of column j of L (the rows
    // of B that pivot row j of U enters, with their multipliers) are
    // factor[factor_start[j]] up to factor[factor_start[j + 1]].
    std::vector<std::size_t> factor_start;
    std::vector<FactorEntry> factor;
    std::vector<u32> yt;    // n x m: the kept rows of U M^-1, transposed
    std::vector<u32> augmented;  // n x 2n: [A | I] on its way to row echelon form
    std::vector<u32> null_a;     // q x n: rows u with u A = 0, independent
    std::size_t null_count = 0;
    std::vector<u32> eigen;      // q x r: their images, eigenvectors of the r x r matrix
    std::vector<std::size_t> pivots;  // the rows and columns that the deflation takes out
    std::vector<std::size_t> kept;    // and those it keeps
    std::vector<u32> deflated;      // m x m: the block left, reduced to Hessenberg form
    std::vector<u32> h;     // r x m: the kept columns of an r x r matrix with the non-zero eigenvalues of M^-1 B
    std::vector<u32> row;   // the rows being solved
    std::vector<u32> mult;  // elimination multipliers and their Shoup quotients
    std::vector<u32> mult_shoup;
    std::vector<u32> chain;  // characteristic polynomials of the leading blocks
    std::vector<u32> bm;     // n x n: B
};

// LU factorisation of ws.lu in place with row exchanges: P M = L U, L unit
// lower triangular (stored below the diagonal), U upper. Returns false when
// M is singular; det_m is det(M) otherwise.
bool factor_lu(Workspace& ws, std::size_t n, u32 p, u32& det_m) {
    std::vector<u32>& w = ws.lu;
    ws.perm.resize(n);
    for (std::size_t i = 0; i < n; ++i) ws.perm[i] = i;
    ws.inv_diag.resize(n);
    ws.inv_diag_shoup.resize(n);
    u32 det = 1;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t r = k;
        while (r < n && w[r * n + k] == 0) ++r;
        if (r == n) return false;
        if (r != k) {
            std::swap_ranges(w.begin() + static_cast<std::ptrdiff_t>(r * n),
                             w.begin() + static_cast<std::ptrdiff_t>((r + 1) * n),
                             w.begin() + static_cast<std::ptrdiff_t>(k * n));
            std::swap(ws.perm[r], ws.perm[k]);
            det = neg_mod(det, p);
        }
        const u32* pivot_row = &w[k * n];
        const u32 pivot = pivot_row[k];
        det = mul_mod(det, pivot, p);
        const u32 inv = inv_mod(pivot, p);
        ws.inv_diag[k] = inv;
        ws.inv_diag_shoup[k] = shoup(inv, p);
        for (std::size_t i = k + 1; i < n; ++i) {
            u32* row = &w[i * n];
            if (row[k] == 0) continue;
            const u32 f = mul_mod(row[k], inv, p);
            row[k] = f;
            row_sub(row + k + 1, pivot_row + k + 1, n - k - 1, f, shoup(f, p), p);
        }
    }
    det_m = det;
    return true;
}

// Row echelon form, modulo p, of the n rows of w (each width entries long)
// over their first n columns, in place: rows are exchanged, and below each
// pivot the rows lose multiples of it, zero multipliers skipped (the rows of
// an Alexander pencil are sparse and so is the elimination). The caller hears
// of each exchange, each pivot row and each multiplier; returns the rank.
template <class OnSwap, class OnPivot, class OnMultiplier>
std::size_t row_echelon(std::vector<u32>& w, std::size_t n, std::size_t width, u32 p, OnSwap on_swap,
                        OnPivot on_pivot, OnMultiplier on_multiplier) {
    std::size_t r = 0;
    for (std::size_t col = 0; col < n && r < n; ++col) {
        std::size_t k = r;
        while (k < n && w[k * width + col] == 0) ++k;
        if (k == n) continue;
        if (k != r) {
            std::swap_ranges(w.begin() + static_cast<std::ptrdiff_t>(k * width),
                             w.begin() + static_cast<std::ptrdiff_t>((k + 1) * width),
                             w.begin() + static_cast<std::ptrdiff_t>(r * width));
            on_swap(k, r);
        }
        on_pivot(r);
        const u32* pivot_row = &w[r * width];
        const u32 inv = inv_mod(pivot_row[col], p);
        for (std::size_t i = r + 1; i < n; ++i) {
            u32* row = &w[i * width];
            if (row[col] == 0) continue;
            const u32 f = mul_mod(row[col], inv, p);
            on_multiplier(i, f);
            row_sub(row + col, pivot_row + col, width - col, f, shoup(f, p), p);
        }
        ++r;
    }
    return r;
}

// Row echelon form of B modulo p, in place in ws.echelon: B = L U with U the
// r rows that are not zero and L the multipliers (unit at each pivot row).
// Returns r.
std::size_t factor_echelon(Workspace& ws, std::size_t n, u32 p) {
    ws.echelon_row.resize(n);
    for (std::size_t i = 0; i < n; ++i) ws.echelon_row[i] = i;
    ws.factor.clear();
    ws.factor_start.clear();
    auto record = [&ws](std::size_t row, u32 value) {
        if (ws.factor.size() == ws.factor.capacity())
            check_allocation(2 * ws.factor.capacity() + 64, sizeof(FactorEntry));
        ws.factor.push_back({static_cast<u32>(row), value});
    };
    const std::size_t r = row_echelon(
        ws.echelon, n, n, p, [&](std::size_t x, std::size_t y) { std::swap(ws.echelon_row[x], ws.echelon_row[y]); },
        [&](std::size_t pivot) {
            ws.factor_start.push_back(ws.factor.size());
            record(ws.echelon_row[pivot], 1);
        },
        [&](std::size_t row, u32 f) { record(ws.echelon_row[row], f); });
    ws.factor_start.push_back(ws.factor.size());
    return r;
}

// ws.h = the columns ws.kept of (U M^-1 L) transposed, r x m. With B = L U,
// B M^-1 = L (U M^-1), and for any n x r and r x n factors
// det(I + s X Y) = det(I + s Y X), so U M^-1 L has the non-zero eigenvalues
// of B M^-1, with their multiplicities, and so has its transpose. Each kept
// row of U is solved as a row of B below; the solutions are written as
// columns, so that row j of the result is a sum of rows of the transposed
// solution, one per entry of column j of L.
void right_divide_echelon(Workspace& ws, std::size_t n, std::size_t r, u32 p) {
    const std::vector<u32>& w = ws.lu;
    const std::size_t m = ws.kept.size();
    guarded_resize(ws.yt, n * m);
    // A few rows at a time, so that each row of the factors is read from
    // memory once for all of them.
    constexpr std::size_t block = 8;
    guarded_resize(ws.row, block * n);
    for (std::size_t first = 0; first < m; first += block) {
        const std::size_t count = std::min(block, m - first);
        for (std::size_t b = 0; b < count; ++b)
            std::copy_n(&ws.echelon[ws.kept[first + b] * n], n, &ws.row[b * n]);
        for (std::size_t j = 0; j < n; ++j) {
            const u32 iv = ws.inv_diag[j], ivs = ws.inv_diag_shoup[j];
            for (std::size_t b = 0; b < count; ++b) {
                u32* x = &ws.row[b * n];
                if (x[j] == 0) continue;
                u32 y = iv * x[j] - static_cast<u32>((static_cast<u64>(ivs) * x[j]) >> 32) * p;
                y -= (y >= p) ? p : 0;
                x[j] = y;
                if (j + 1 < n) row_sub(x + j + 1, &w[j * n + j + 1], n - j - 1, y, shoup(y, p), p);
            }
        }
        for (std::size_t j = n; j-- > 1;) {
            for (std::size_t b = 0; b < count; ++b) {
                u32* x = &ws.row[b * n];
                const u32 z = x[j];
                if (z == 0) continue;
                row_sub(x, &w[j * n], j, z, shoup(z, p), p);
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            u32* out = &ws.yt[ws.perm[k] * m + first];
            for (std::size_t b = 0; b < count; ++b) out[b] = ws.row[b * n + k];
        }
    }
    guarded_assign(ws.h, r * m, u32{0});
    for (std::size_t j = 0; j < r; ++j) {
        u32* out = ws.h.data() + j * m;
        for (std::size_t e = ws.factor_start[j]; e < ws.factor_start[j + 1]; ++e) {
            const FactorEntry& entry = ws.factor[e];
            // out += f * yt[i], as out - (p - f) * yt[i].
            const u32 g = neg_mod(entry.value, p);
            row_sub(out, ws.yt.data() + static_cast<std::size_t>(entry.row) * m, m, g, shoup(g, p), p);
        }
    }
}

// Rows u with u A = 0 modulo p, as many as A's rank falls short of n: the
// identity carried along the row echelon form of A records, for each row
// that ends as zero, the combination of A's rows that gave it. A's rows are
// sparse and so is the elimination.
void left_null_vectors(const SparsePencil& pen, Workspace& ws, std::size_t n, u32 p) {
    const std::size_t width = 2 * n;
    guarded_assign(ws.augmented, square_count(n) * 2, u32{0});
    std::vector<u32>& w = ws.augmented;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k)
            w[i * width + pen.entries[k].column] = reduce_i64(pen.entries[k].a, p);
        w[i * width + n + i] = 1;
    }
    const std::size_t r = row_echelon(
        w, n, width, p, [](std::size_t, std::size_t) {}, [](std::size_t) {}, [](std::size_t, u32) {});
    ws.null_count = n - r;
    guarded_resize(ws.null_a, ws.null_count * n);
    for (std::size_t j = 0; j < ws.null_count; ++j)
        std::copy_n(&w[(r + j) * width + n], n, &ws.null_a[j * n]);
    std::vector<u32>().swap(ws.augmented);
}

// Every u with u A = 0 is a left eigenvector of C = B M^-1 for 1/t0 (u M =
// t0 u B), whatever t0; with B = L U, u L is one of U M^-1 L, so a column
// of the transposed matrix H, r x r, is an eigenvector of H for 1/t0. With
// V the independent ones (r x q, its rows P where it is invertible first),
// the change of basis S = [[I, 0], [G, I]], G = V_Q V_P^-1, turns H into
// [[I / t0, *], [0, H22 - G H12]]: the characteristic polynomial is
// (x - 1/t0)^q times that of the block left, of size m = r - q.
//
// eigen_basis finds V's reduced row echelon form (of its transpose: the
// pivot column of each row holds 1 and the other columns of the row are a
// column of G) and the rows Q it keeps (ws.kept); then only the columns Q of
// H are needed, and deflate_eigenvalue builds the block left in ws.deflated.
void eigen_basis(Workspace& ws, std::size_t n, std::size_t r, u32 p) {
    const std::size_t q = ws.null_count;
    guarded_assign(ws.eigen, q * r, u32{0});
    for (std::size_t v = 0; v < q; ++v) {
        const u32* u = &ws.null_a[v * n];
        u32* out = ws.eigen.data() + v * r;
        for (std::size_t j = 0; j < r; ++j) {
            u32 sum = 0;
            for (std::size_t e = ws.factor_start[j]; e < ws.factor_start[j + 1]; ++e)
                sum = add_mod(sum, mul_mod(u[ws.factor[e].row], ws.factor[e].value, p), p);
            out[j] = sum;
        }
    }
    ws.pivots.clear();
    std::vector<char> is_pivot(r, 0);
    for (std::size_t col = 0; col < r && ws.pivots.size() < q; ++col) {
        const std::size_t rank = ws.pivots.size();
        std::size_t k = rank;
        while (k < q && ws.eigen[k * r + col] == 0) ++k;
        if (k == q) continue;
        if (k != rank)
            std::swap_ranges(ws.eigen.begin() + static_cast<std::ptrdiff_t>(k * r),
                             ws.eigen.begin() + static_cast<std::ptrdiff_t>((k + 1) * r),
                             ws.eigen.begin() + static_cast<std::ptrdiff_t>(rank * r));
        u32* pivot_row = &ws.eigen[rank * r];
        const u32 inv = inv_mod(pivot_row[col], p);
        row_scale(pivot_row, r, inv, shoup(inv, p), p);
        for (std::size_t i = 0; i < q; ++i) {
            if (i == rank) continue;
            u32* row = &ws.eigen[i * r];
            const u32 f = row[col];
            if (f != 0) row_sub(row, pivot_row, r, f, shoup(f, p), p);
        }
        ws.pivots.push_back(col);
        is_pivot[col] = 1;
    }
    ws.kept.clear();
    for (std::size_t j = 0; j < r; ++j)
        if (!is_pivot[j]) ws.kept.push_back(j);
}

// H22 - G H12 from the columns Q of H (ws.h, r x m): row i of the block
// loses g_iv times row P_v, g_iv = eigen[v][Q_i].
void deflate_eigenvalue(Workspace& ws, std::size_t r, u32 p) {
    const std::size_t m = ws.kept.size();
    guarded_resize(ws.deflated, m * m);
    for (std::size_t i = 0; i < m; ++i) {
        u32* out = &ws.deflated[i * m];
        std::copy_n(&ws.h[ws.kept[i] * m], m, out);
        for (std::size_t v = 0; v < ws.pivots.size(); ++v) {
            const u32 g = ws.eigen[v * r + ws.kept[i]];
            if (g != 0) row_sub(out, &ws.h[ws.pivots[v] * m], m, g, shoup(g, p), p);
        }
    }
}

// Reduces h (n x n) to upper Hessenberg form by similarity transformations.
void reduce_hessenberg(std::vector<u32>& h, std::size_t n, u32 p, Workspace& ws) {
    ws.mult.assign(n, 0);
    ws.mult_shoup.assign(n, 0);
    for (std::size_t k = 0; k + 2 < n; ++k) {
        std::size_t r = k + 1;
        while (r < n && h[r * n + k] == 0) ++r;
        if (r == n) continue;
        if (r != k + 1) {
            std::swap_ranges(h.begin() + static_cast<std::ptrdiff_t>(r * n),
                             h.begin() + static_cast<std::ptrdiff_t>((r + 1) * n),
                             h.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
            for (std::size_t i = 0; i < n; ++i) std::swap(h[i * n + r], h[i * n + k + 1]);
        }
        const u32* pivot_row = &h[(k + 1) * n];
        u32 inv = inv_mod(pivot_row[k], p);
        bool any = false;
        for (std::size_t i = k + 2; i < n; ++i) {
            u32* row = &h[i * n];
            u32 m = mul_mod(row[k], inv, p);
            ws.mult[i] = m;
            ws.mult_shoup[i] = shoup(m, p);
            if (m == 0) continue;
            any = true;
            row_sub(row + k + 1, pivot_row + k + 1, n - k - 1, m, ws.mult_shoup[i], p);
            row[k] = 0;
        }
        if (!any) continue;
        // The inverse transformation on the columns: column k+1 gains
        // m_i times column i for every eliminated row i.
        const std::size_t len = n - (k + 2);
        for (std::size_t i = 0; i < n; ++i) {
            u32* row = &h[i * n];
            row[k + 1] = add_mod(row[k + 1], dot_mod(row + k + 2, &ws.mult[k + 2], len, p), p);
        }
    }
}

// Characteristic polynomial det(xI - H) of an upper Hessenberg matrix, n + 1
// coefficients, constant term first.
std::vector<u32> hessenberg_charpoly(const std::vector<u32>& h, std::size_t n, u32 p,
                                     Workspace& ws) {
    auto offset = [](std::size_t m) { return m * (m + 1) / 2; };
    guarded_assign(ws.chain, offset(n + 1), u32{0});
    u32* chain = ws.chain.data();
    chain[0] = 1;
    for (std::size_t m = 1; m <= n; ++m) {
        u32* pm = chain + offset(m);
        const u32* prev = chain + offset(m - 1);
        u32 d = h[(m - 1) * n + (m - 1)];
        // (x - d) p_{m-1}
        for (std::size_t j = 0; j < m; ++j) pm[j + 1] = prev[j];
        pm[0] = 0;
        if (d != 0) row_sub(pm, prev, m, d, shoup(d, p), p);
        u32 prod = 1;
        for (std::size_t i = m - 1; i-- > 0;) {
            prod = mul_mod(prod, h[(i + 1) * n + i], p);
            if (prod == 0) break;
            u32 c = mul_mod(h[i * n + (m - 1)], prod, p);
            if (c == 0) continue;
            row_sub(pm, chain + offset(i), i + 1, c, shoup(c, p), p);
        }
    }
    return std::vector<u32>(chain + offset(n), chain + offset(n) + n + 1);
}

std::vector<u32> determinant_mod(const SparsePencil& pen, u32 p, Workspace& ws) {
    const std::size_t n = pen.size;
    const std::size_t cells = square_count(n);
    guarded_assign(ws.bm, cells, u32{0});
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
            ws.bm[i * n + pen.entries[k].column] = reduce_i64(pen.entries[k].b, p);
        }
    }
    std::ptrdiff_t rank = -1;  // of B modulo p, once factored
    // Candidate shifts 1, -1, 2, 3, ..., n: n + 1 distinct values, as p > n + 1.
    // det(A + tB) has degree at most n, so if M is singular at all of them
    // the determinant vanishes identically modulo p. An Alexander minor is
    // invertible at t = 1 already (its determinant there is +-1).
    for (std::size_t attempt = 0; attempt <= n; ++attempt) {
        u32 t0 = attempt == 0 ? 1 : attempt == 1 ? p - 1 : static_cast<u32>(attempt);
        guarded_assign(ws.lu, cells, u32{0});
        const u32 t0s = shoup(t0, p);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
                const std::size_t cell = i * n + pen.entries[k].column;
                const u32 bv = ws.bm[cell];
                const u32 q = static_cast<u32>((static_cast<u64>(t0s) * bv) >> 32);
                u32 r = t0 * bv - q * p;
                r -= (r >= p) ? p : 0;
                ws.lu[cell] = add_mod(reduce_i64(pen.entries[k].a, p), r, p);
            }
        }
        u32 det_m = 0;
        if (!factor_lu(ws, n, p, det_m)) continue;
        // The eigenvalues 0 of C = B M^-1 add nothing to det(I + sC): the
        // Hessenberg work, the cube of the size, is done on r = rank B rows.
        if (rank < 0) {
            left_null_vectors(pen, ws, n, p);
            ws.echelon = ws.bm;
            rank = static_cast<std::ptrdiff_t>(factor_echelon(ws, n, p));
            eigen_basis(ws, n, static_cast<std::size_t>(rank), p);
        }
        const std::size_t r = static_cast<std::size_t>(rank);
        right_divide_echelon(ws, n, r, p);
        // A's rank deficiency is the eigenvalue 1/t0, known with its
        // eigenvectors: it leaves the Hessenberg work too.
        deflate_eigenvalue(ws, r, p);
        const std::size_t m = ws.kept.size();
        reduce_hessenberg(ws.deflated, m, p, ws);
        std::vector<u32> chi = hessenberg_charpoly(ws.deflated, m, p, ws);
        // Times (x - lambda) for each eigenvector taken out.
        const u32 lambda = inv_mod(t0, p);
        chi.resize(r + 1, 0);
        for (std::size_t d = m; d < r; ++d) {
            // chi <- (x - lambda) chi, chi of degree d.
            for (std::size_t k = d + 2; k-- > 0;) {
                const u32 lower = k == 0 ? 0 : chi[k - 1];
                chi[k] = sub_mod(lower, mul_mod(lambda, chi[k], p), p);
            }
        }
        // q_k = (-1)^k chi_{r-k}: det(I + sC) in powers of s, degree r.
        std::vector<u32> q(n + 1, 0);
        for (std::size_t k = 0; k <= r; ++k) {
            q[k] = (k % 2 == 0) ? chi[r - k] : neg_mod(chi[r - k], p);
        }
        // Taylor shift: sum_k q_k (t - t0)^k by Horner's rule,
        // r <- r (t - t0) + q_k.
        std::vector<u32> result(n + 1, 0), next(n + 1, 0);
        for (std::size_t k = n + 1, len = 0; k-- > 0; ++len) {
            next[0] = 0;
            std::copy_n(result.begin(), len, next.begin() + 1);
            row_sub(next.data(), result.data(), len, t0, t0s, p);
            next[0] = add_mod(next[0], q[k], p);
            std::swap(result, next);
        }
        u32 dms = shoup(det_m, p);
        row_scale(result.data(), n + 1, det_m, dms, p);
        return result;
    }
    return std::vector<u32>(n + 1, 0);
}

// ---------------------------------------------------------------------------

// The normal form and the table notation of the polynomial library, on
// coefficients that may exceed 64 bits.
AlexanderDeterminant finish(std::vector<BigInt> coeffs) {
    normalize_coefficients(
        coeffs, [](const BigInt& c) { return c.is_zero(); }, [](const BigInt& c) { return c.negative; },
        [](BigInt& c) { c.negative = !c.is_zero() && !c.negative; });
    AlexanderDeterminant out;
    Polynomial poly;
    bool fits = true;
    for (const BigInt& c : coeffs) {
        std::optional<std::int64_t> v = c.to_int64();
        if (!v) {
            fits = false;
            break;
        }
        poly.coeffs.push_back(*v);
    }
    if (fits) out.normalized = std::move(poly);
    std::vector<CoefficientDigits> digits;
    guarded_resize(digits, coeffs.size());
    for (std::size_t k = 0; k < coeffs.size(); ++k) {
        if (coeffs[k].is_zero()) continue;
        digits[k].negative = coeffs[k].negative;
        digits[k].digits = coeffs[k].magnitude_decimal();
    }
    out.text = format_coefficient_digits(digits);
    return out;
}

}  // namespace

PencilBuilder::PencilBuilder(std::size_t size) : size_(size) {}

void PencilBuilder::reserve(std::size_t contributions) {
    check_allocation(contributions, sizeof(Contribution));
    contributions_.reserve(contributions);
}

void PencilBuilder::add(std::size_t row, std::size_t column, std::int64_t a, std::int64_t b) {
    if (row >= size_ || column >= size_) throw InternalFault("pencil entry outside the matrix");
    if (a == 0 && b == 0) return;
    if (contributions_.size() == contributions_.capacity()) {
        const std::size_t grown = std::max<std::size_t>(16, contributions_.size());
        if (contributions_.size() > std::numeric_limits<std::size_t>::max() - grown) throw std::bad_alloc();
        reserve(contributions_.size() + grown);
    }
    contributions_.push_back(Contribution{row, PencilEntry{column, a, b}});
}

SparsePencil PencilBuilder::build() && {
    if (size_ == std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    SparsePencil out;
    out.size = size_;
    guarded_assign(out.row_start, size_ + 1, std::size_t{0});
    for (const Contribution& c : contributions_) ++out.row_start[c.row + 1];
    for (std::size_t i = 0; i < size_; ++i) out.row_start[i + 1] += out.row_start[i];
    std::vector<std::size_t> fill;
    guarded_assign(fill, size_, std::size_t{0});
    std::copy_n(out.row_start.begin(), size_, fill.begin());
    guarded_resize(out.entries, contributions_.size());
    for (const Contribution& c : contributions_) out.entries[fill[c.row]++] = c.entry;
    std::vector<Contribution>().swap(contributions_);
    std::vector<std::size_t>().swap(fill);
    // Each row sorted by column, the entries of one cell added up, zeros left
    // out; rows only shrink, so this compacts in place.
    std::size_t write = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        const std::size_t begin = out.row_start[i], end = out.row_start[i + 1];
        out.row_start[i] = write;
        std::sort(out.entries.begin() + static_cast<std::ptrdiff_t>(begin),
                  out.entries.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const PencilEntry& x, const PencilEntry& y) { return x.column < y.column; });
        for (std::size_t k = begin; k < end;) {
            PencilEntry e = out.entries[k++];
            while (k < end && out.entries[k].column == e.column) {
                e.a = add_checked(e.a, out.entries[k].a);
                e.b = add_checked(e.b, out.entries[k].b);
                ++k;
            }
            if (e.a != 0 || e.b != 0) out.entries[write++] = e;
        }
    }
    out.row_start[size_] = write;
    out.entries.resize(write);
    return out;
}

AlexanderDeterminant exact_pencil_determinant(const SparsePencil& input) {
    check_shape(input);
    check_allocation(input.entries.size(), sizeof(PencilEntry));
    check_allocation(input.row_start.size(), sizeof(std::size_t));
    SparsePencil pen = input;
    if (deflate(pen) == Deflated::Zero) return finish({});
    const std::size_t n = pen.size;
    if (n == 0) return finish({BigInt{false, {1}}});
    if (!has_perfect_matching(pen)) return finish({});
    // The dense core: B, its echelon form, M with its factors, the solved
    // rows, the Hessenberg matrix and the characteristic polynomials of its
    // leading blocks, about half a matrix.
    check_allocation(square_count(n), 7 * sizeof(u32));

    const double bound_bits = coefficient_bound_log2(pen);
    // Primes below 2^31, descending, until their product exceeds 2H + 1.
    std::vector<u32> primes;
    double prime_bits = 0.0;
    for (u32 candidate = 0x7fffffffu; prime_bits <= bound_bits + 2.0; candidate -= 2) {
        if (candidate <= 2 * (n + 2)) throw InternalFault("determinant too large for its primes");
        if (!is_prime_u32(candidate)) continue;
        primes.push_back(candidate);
        // Rounded down a little, so that the sum never overstates the product.
        prime_bits += std::log2(static_cast<double>(candidate)) - 1e-9;
    }

    const std::size_t np = primes.size();
    // One residue per prime and coefficient, and as many limbs again for the
    // coefficients recombined from them.
    check_allocation(np, 2 * (n + 1) * sizeof(u32));
    std::vector<std::vector<u32>> residues(np);
    Workspace ws;
    for (std::size_t i = 0; i < np; ++i) residues[i] = determinant_mod(pen, primes[i], ws);
    ws = Workspace{};

    // Garner: mixed-radix digits v_i with x = v_0 + v_1 p_0 + v_2 p_0 p_1 + ...
    std::vector<u32> inv_prefix(np, 1);  // (p_0 ... p_{i-1})^-1 mod p_i
    for (std::size_t i = 1; i < np; ++i) {
        u32 prod = 1;
        for (std::size_t j = 0; j < i; ++j) prod = mul_mod(prod, primes[j] % primes[i], primes[i]);
        inv_prefix[i] = inv_mod(prod, primes[i]);
    }
    BigInt modulus{false, {1}};
    for (u32 q : primes) modulus.mul_add_small(q, 0);

    std::vector<BigInt> coeffs(n + 1);
    std::vector<u32> digit(np);
    for (std::size_t k = 0; k <= n; ++k) {
        bool all_zero = true;
        for (std::size_t i = 0; i < np; ++i) all_zero = all_zero && residues[i][k] == 0;
        if (all_zero) continue;
        for (std::size_t i = 0; i < np; ++i) {
            u32 pi = primes[i];
            u32 acc = 0;
            for (std::size_t j = i; j-- > 0;) {
                acc = add_mod(mul_mod(acc, primes[j] % pi, pi), digit[j] % pi, pi);
            }
            digit[i] = mul_mod(sub_mod(residues[i][k], acc, pi), inv_prefix[i], pi);
        }
        BigInt x;
        for (std::size_t i = np; i-- > 0;) x.mul_add_small(primes[i], digit[i]);
        // Symmetric residue: x > Q/2 stands for x - Q.
        BigInt twice = x;
        twice.mul_add_small(2, 0);
        if (compare_magnitude(twice.mag, modulus.mag) > 0) {
            x.mag = subtract_magnitude(modulus.mag, x.mag);
            x.negative = true;
            x.trim();
        }
        coeffs[k] = std::move(x);
    }
    return finish(std::move(coeffs));
}

std::optional<AlexanderDeterminant> fraction_free_pencil_determinant(const SparsePencil& pencil) {
    check_shape(pencil);
    check_allocation(square_count(pencil.size), (pencil.size + 1) * sizeof(std::int64_t));
    try {
        Polynomial p = normalize_polynomial(Polynomial(FractionFree(pencil).determinant()));
        std::string text = format_polynomial(p);
        return AlexanderDeterminant{std::move(p), std::move(text)};
    } catch (const ArithmeticOverflow&) {
        return std::nullopt;
    }
}

AlexanderDeterminant alexander_determinant(const SparsePencil& pencil) {
    if (pencil.size < exact_determinant_min_size) {
        if (std::optional<AlexanderDeterminant> d = fraction_free_pencil_determinant(pencil)) return std::move(*d);
    }
    return exact_pencil_determinant(pencil);
}

SparsePencil sparse_pencil(const PolynomialMatrix& minor) {
    PencilBuilder builder(minor.size());
    for (std::size_t i = 0; i < minor.size(); ++i) {
        if (minor[i].size() != minor.size()) throw InternalFault("determinant of a non-square matrix");
        for (std::size_t j = 0; j < minor.size(); ++j) {
            const auto& c = minor[i][j].coeffs;
            for (std::size_t k = 2; k < c.size(); ++k) {
                if (c[k] != 0) throw InternalFault("determinant entry of degree above 1");
            }
            builder.add(i, j, c.empty() ? 0 : c[0], c.size() > 1 ? c[1] : 0);
        }
    }
    return std::move(builder).build();
}

AlexanderDeterminant exact_pencil_determinant(const PolynomialMatrix& minor) {
    return exact_pencil_determinant(sparse_pencil(minor));
}

AlexanderDeterminant alexander_determinant(const PolynomialMatrix& minor) {
    bool pencil = true;
    for (const auto& row : minor) {
        if (row.size() != minor.size()) pencil = false;
        for (const Polynomial& e : row) {
            for (std::size_t k = 2; k < e.coeffs.size(); ++k) pencil = pencil && e.coeffs[k] == 0;
        }
    }
    if (pencil) return alexander_determinant(sparse_pencil(minor));
    // Entries of higher degree are left to the fraction-free elimination.
    Polynomial p = normalize_polynomial(bareiss_determinant(minor));
    std::string text = format_polynomial(p);
    return {std::move(p), std::move(text)};
}

}  // namespace morvane
