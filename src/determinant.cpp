#include "determinant.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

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

    std::string to_decimal() const {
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
        std::string out = negative ? "-" : "";
        out += std::to_string(chunks.back());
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
// The pencil A + tB, dense, row-major.

struct Pencil {
    std::size_t n = 0;
    std::vector<std::int64_t> a;  // constant terms
    std::vector<std::int64_t> b;  // coefficients of t
};

Pencil split_pencil(const PolynomialMatrix& m) {
    Pencil pen;
    pen.n = m.size();
    pen.a.assign(pen.n * pen.n, 0);
    pen.b.assign(pen.n * pen.n, 0);
    for (std::size_t i = 0; i < pen.n; ++i) {
        if (m[i].size() != pen.n) throw InternalFault("determinant of a non-square matrix");
        for (std::size_t j = 0; j < pen.n; ++j) {
            const auto& c = m[i][j].coeffs;
            for (std::size_t k = 2; k < c.size(); ++k) {
                if (c[k] != 0) throw InternalFault("determinant entry of degree above 1");
            }
            if (!c.empty()) pen.a[i * pen.n + j] = c[0];
            if (c.size() > 1) pen.b[i * pen.n + j] = c[1];
        }
    }
    return pen;
}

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
    explicit UnionFind(std::size_t n) : parent(n) {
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

class Deflator {
public:
    explicit Deflator(Pencil& pen) : pen_(pen), n_(pen.n), row_alive_(n_, 1), col_alive_(n_, 1) {}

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

    Pencil compact() const {
        std::vector<std::size_t> rows, cols;
        for (std::size_t i = 0; i < n_; ++i) {
            if (row_alive_[i]) rows.push_back(i);
            if (col_alive_[i]) cols.push_back(i);
        }
        Pencil out;
        out.n = rows.size();
        out.a.resize(out.n * out.n);
        out.b.resize(out.n * out.n);
        for (std::size_t i = 0; i < out.n; ++i) {
            for (std::size_t j = 0; j < out.n; ++j) {
                out.a[i * out.n + j] = pen_.a[rows[i] * n_ + cols[j]];
                out.b[i * out.n + j] = pen_.b[rows[i] * n_ + cols[j]];
            }
        }
        return out;
    }

private:
    std::int64_t& at(std::vector<std::int64_t>& m, std::size_t i, std::size_t j) { return m[i * n_ + j]; }

    bool phase(bool null_of_b, std::size_t& removed) {
        std::vector<std::int64_t>& x = null_of_b ? pen_.b : pen_.a;  // has the null vectors
        std::vector<std::int64_t>& y = null_of_b ? pen_.a : pen_.b;  // holds the pivot
        UnionFind uf(n_);
        std::vector<std::vector<std::pair<std::size_t, std::int64_t>>> other_rows;
        std::vector<std::pair<std::size_t, std::int64_t>> nz;
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            nz.clear();
            for (std::size_t j = 0; j < n_; ++j) {
                if (col_alive_[j] && at(x, i, j) != 0) nz.push_back({j, at(x, i, j)});
            }
            if (nz.empty()) continue;
            if (nz.size() == 2 && static_cast<__int128>(nz[0].second) + nz[1].second == 0) {
                uf.unite(nz[0].first, nz[1].first);
            } else {
                other_rows.push_back(nz);
            }
        }
        std::vector<char> usable(n_, 1);
        std::vector<__int128> sum(n_, 0);
        std::vector<std::size_t> touched;
        for (const auto& row : other_rows) {
            touched.clear();
            for (const auto& [j, v] : row) {
                std::size_t root = uf.find(j);
                if (sum[root] == 0) touched.push_back(root);
                sum[root] += v;
            }
            for (std::size_t root : touched) {
                if (sum[root] != 0) usable[root] = 0;
                sum[root] = 0;
            }
        }
        std::vector<std::vector<std::size_t>> members(n_);
        for (std::size_t j = 0; j < n_; ++j) {
            if (col_alive_[j]) members[uf.find(j)].push_back(j);
        }
        std::vector<std::size_t> alive_rows;
        for (std::size_t i = 0; i < n_; ++i) {
            if (row_alive_[i]) alive_rows.push_back(i);
        }
        for (std::size_t root = 0; root < n_; ++root) {
            const std::vector<std::size_t>& k = members[root];
            if (k.empty() || !usable[root]) continue;
            const std::size_t r = k.front();
            for (std::size_t idx = 1; idx < k.size(); ++idx) {
                for (std::size_t i : alive_rows) {
                    if (!row_alive_[i]) continue;
                    at(pen_.a, i, r) = checked_add(at(pen_.a, i, r), at(pen_.a, i, k[idx]));
                    at(pen_.b, i, r) = checked_add(at(pen_.b, i, r), at(pen_.b, i, k[idx]));
                }
            }
            // Column r now lies in y alone; pivot on a +-1 of the sparsest row.
            std::size_t pivot = n_, pivot_weight = 0;
            bool column_nonzero = false;
            for (std::size_t i : alive_rows) {
                if (!row_alive_[i]) continue;
                if (at(x, i, r) != 0) throw InternalFault("deflation lost its null vector");
                std::int64_t c = at(y, i, r);
                if (c == 0) continue;
                column_nonzero = true;
                if (c != 1 && c != -1) continue;
                std::size_t weight = 0;
                for (std::size_t j = 0; j < n_; ++j) {
                    weight += col_alive_[j] && (at(pen_.a, i, j) != 0 || at(pen_.b, i, j) != 0);
                }
                if (pivot == n_ || weight < pivot_weight) {
                    pivot = i;
                    pivot_weight = weight;
                }
            }
            if (!column_nonzero) return false;
            if (pivot == n_) continue;
            const std::int64_t cp = at(y, pivot, r);
            std::vector<std::size_t> pivot_cols;
            for (std::size_t j = 0; j < n_; ++j) {
                if (col_alive_[j] && (at(pen_.a, pivot, j) != 0 || at(pen_.b, pivot, j) != 0)) {
                    pivot_cols.push_back(j);
                }
            }
            for (std::size_t i : alive_rows) {
                if (!row_alive_[i] || i == pivot) continue;
                std::int64_t c = at(y, i, r);
                if (c == 0) continue;
                std::int64_t f = 0;  // c / cp, as cp is +-1
                if (__builtin_mul_overflow(c, cp, &f)) throw Overflow{};
                for (std::size_t j : pivot_cols) {
                    at(pen_.a, i, j) = checked_sub_mul(at(pen_.a, i, j), f, at(pen_.a, pivot, j));
                    at(pen_.b, i, j) = checked_sub_mul(at(pen_.b, i, j), f, at(pen_.b, pivot, j));
                }
            }
            row_alive_[pivot] = 0;
            col_alive_[r] = 0;
            ++removed;
        }
        return true;
    }

    Pencil& pen_;
    std::size_t n_;
    std::vector<char> row_alive_, col_alive_;
};

void transpose(Pencil& pen) {
    const std::size_t n = pen.n;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            std::swap(pen.a[i * n + j], pen.a[j * n + i]);
            std::swap(pen.b[i * n + j], pen.b[j * n + i]);
        }
    }
}

// Deflates pen in place, by columns and by rows (on the transpose, whose
// determinant is the same) in turn, until neither removes anything more. A
// round that would leave 64 bits is dropped, and pen stays as the rounds
// before it left it.
Deflated deflate(Pencil& pen) {
    int idle = 0;
    for (bool transposed = false; idle < 2 && pen.n > 0; transposed = !transposed) {
        Pencil work = pen;
        if (transposed) transpose(work);
        try {
            Deflator d(work);
            if (!d.run()) return Deflated::Zero;
            work = d.compact();
        } catch (const Overflow&) {
            return Deflated::Reduced;
        }
        if (transposed) transpose(work);
        idle = work.n < pen.n ? 0 : idle + 1;
        pen = std::move(work);
    }
    return Deflated::Reduced;
}

// Whether the pattern of non-zero entries admits a perfect matching of rows
// to columns; without one every term of the Leibniz expansion vanishes.
bool has_perfect_matching(const Pencil& pen) {
    const std::size_t n = pen.n;
    std::vector<std::vector<std::size_t>> adj(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (pen.a[i * n + j] != 0 || pen.b[i * n + j] != 0) adj[i].push_back(j);
        }
    }
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> match_col(n, none);
    std::vector<std::size_t> seen(n, none);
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
            if (next == adj[row].size()) {
                stack.pop_back();
                continue;
            }
            ++stack.back().second;
            const std::size_t col = adj[row][next];
            if (seen[col] == root) continue;
            seen[col] = root;
            if (match_col[col] == none) {
                for (const auto& [r, k] : stack) match_col[adj[r][k - 1]] = r;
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
double coefficient_bound_log2(const Pencil& pen) {
    const std::size_t n = pen.n;
    double row_bits = 0.0, col_bits = 0.0;
    std::vector<long double> caa(n, 0), cbb(n, 0), cab(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        long double raa = 0, rbb = 0, rab = 0;
        for (std::size_t j = 0; j < n; ++j) {
            long double x = static_cast<long double>(pen.a[i * n + j]);
            long double y = static_cast<long double>(pen.b[i * n + j]);
            raa += x * x;
            rbb += y * y;
            rab += x * y;
            caa[j] += x * x;
            cbb[j] += y * y;
            cab[j] += x * y;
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
// from a Hessenberg form of C, and a Taylor shift takes s back to t.

struct Workspace {
    std::vector<u32> lu;         // n x n: M, then its LU factors
    std::vector<std::size_t> perm;  // row i of the factors is row perm[i] of M
    std::vector<u32> inv_diag;   // inverses of U's diagonal, with Shoup quotients
    std::vector<u32> inv_diag_shoup;
    std::vector<u32> h;     // n x n: a matrix similar to M^-1 B, reduced to Hessenberg form
    std::vector<u32> row;   // one row being solved
    std::vector<u32> mult;  // elimination multipliers and their Shoup quotients
    std::vector<u32> mult_shoup;
    std::vector<u32> chain;  // characteristic polynomials of the leading blocks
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

// ws.h = B M^-1, which has the characteristic polynomial of M^-1 B (the two
// are similar). Row by row, y U = b from the left, then z L = y from the
// right, then the columns are put back in the order of M's rows. The rows of
// B are sparse, so the first solve skips its leading zeros.
void right_divide(const std::vector<u32>& bm, Workspace& ws, std::size_t n, u32 p) {
    const std::vector<u32>& w = ws.lu;
    ws.h.resize(n * n);
    ws.row.resize(n);
    u32* r = ws.row.data();
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(&bm[i * n], n, r);
        for (std::size_t j = 0; j < n; ++j) {
            if (r[j] == 0) continue;
            const u32 iv = ws.inv_diag[j], ivs = ws.inv_diag_shoup[j];
            u32 y = iv * r[j] - static_cast<u32>((static_cast<u64>(ivs) * r[j]) >> 32) * p;
            y -= (y >= p) ? p : 0;
            r[j] = y;
            if (j + 1 < n) row_sub(r + j + 1, &w[j * n + j + 1], n - j - 1, y, shoup(y, p), p);
        }
        for (std::size_t j = n; j-- > 1;) {
            const u32 z = r[j];
            if (z == 0) continue;
            row_sub(r, &w[j * n], j, z, shoup(z, p), p);
        }
        u32* out = &ws.h[i * n];
        for (std::size_t k = 0; k < n; ++k) out[ws.perm[k]] = r[k];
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
    ws.chain.assign(offset(n + 1), 0);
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

std::vector<u32> determinant_mod(const Pencil& pen, u32 p, Workspace& ws) {
    const std::size_t n = pen.n;
    std::vector<u32> am(n * n), bm(n * n);
    for (std::size_t k = 0; k < n * n; ++k) {
        am[k] = reduce_i64(pen.a[k], p);
        bm[k] = reduce_i64(pen.b[k], p);
    }
    // Candidate shifts 1, -1, 2, 3, ..., n: n + 1 distinct values, as p > n + 1.
    // det(A + tB) has degree at most n, so if M is singular at all of them
    // the determinant vanishes identically modulo p. An Alexander minor is
    // invertible at t = 1 already (its determinant there is +-1).
    for (std::size_t attempt = 0; attempt <= n; ++attempt) {
        u32 t0 = attempt == 0 ? 1 : attempt == 1 ? p - 1 : static_cast<u32>(attempt);
        ws.lu.resize(n * n);
        const u32 t0s = shoup(t0, p);
        for (std::size_t k = 0; k < n * n; ++k) {
            const u32 bv = bm[k];
            const u32 q = static_cast<u32>((static_cast<u64>(t0s) * bv) >> 32);
            u32 r = t0 * bv - q * p;
            r -= (r >= p) ? p : 0;
            ws.lu[k] = add_mod(am[k], r, p);
        }
        u32 det_m = 0;
        if (!factor_lu(ws, n, p, det_m)) continue;
        right_divide(bm, ws, n, p);
        reduce_hessenberg(ws.h, n, p, ws);
        std::vector<u32> chi = hessenberg_charpoly(ws.h, n, p, ws);
        // q_k = (-1)^k chi_{n-k}: det(I + sC) in powers of s.
        std::vector<u32> q(n + 1);
        for (std::size_t k = 0; k <= n; ++k) {
            q[k] = (k % 2 == 0) ? chi[n - k] : neg_mod(chi[n - k], p);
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

AlexanderDeterminant finish(std::vector<BigInt> coeffs) {
    // Normal form: divide by the highest power of t that divides, trim, make
    // the highest coefficient positive.
    std::size_t low = 0;
    while (low < coeffs.size() && coeffs[low].is_zero()) ++low;
    coeffs.erase(coeffs.begin(), coeffs.begin() + static_cast<std::ptrdiff_t>(low));
    while (!coeffs.empty() && coeffs.back().is_zero()) coeffs.pop_back();
    if (!coeffs.empty() && coeffs.back().negative) {
        for (BigInt& c : coeffs) {
            if (!c.is_zero()) c.negative = !c.negative;
        }
    }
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
    if (coeffs.empty()) {
        out.text.push_back('0');
        return out;
    }
    bool first = true;
    for (std::size_t power = 0; power < coeffs.size(); ++power) {
        const BigInt& c = coeffs[power];
        if (c.is_zero()) continue;
        if (!first && !c.negative) out.text += '+';
        first = false;
        bool unit = c.mag.size() == 1 && c.mag[0] == 1;
        if (power == 0) {
            out.text += c.to_decimal();
            continue;
        }
        if (unit) {
            if (c.negative) out.text += '-';
        } else {
            out.text += c.to_decimal();
            out.text += '*';
        }
        out.text += 't';
        if (power >= 2) {
            out.text += '^';
            out.text += std::to_string(power);
        }
    }
    return out;
}

}  // namespace

AlexanderDeterminant exact_pencil_determinant(const PolynomialMatrix& minor) {
    Pencil pen = split_pencil(minor);
    if (deflate(pen) == Deflated::Zero) return finish({});
    const std::size_t n = pen.n;
    if (n == 0) return finish({BigInt{false, {1}}});
    if (!has_perfect_matching(pen)) return finish({});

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
    std::vector<std::vector<u32>> residues(np);
    Workspace ws;
    for (std::size_t i = 0; i < np; ++i) residues[i] = determinant_mod(pen, primes[i], ws);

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

AlexanderDeterminant alexander_determinant(const PolynomialMatrix& minor) {
    bool pencil = true;
    for (const auto& row : minor) {
        if (row.size() != minor.size()) pencil = false;
        for (const Polynomial& e : row) {
            for (std::size_t k = 2; k < e.coeffs.size(); ++k) pencil = pencil && e.coeffs[k] == 0;
        }
    }
    if (!pencil || minor.size() < exact_determinant_min_size) {
        try {
            Polynomial p = normalize_polynomial(bareiss_determinant(minor));
            std::string text = format_polynomial(p);
            return {std::move(p), std::move(text)};
        } catch (const ArithmeticOverflow&) {
            if (!pencil) throw;
        }
    }
    return exact_pencil_determinant(minor);
}

}  // namespace morvane
