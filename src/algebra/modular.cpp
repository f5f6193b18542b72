#include "algebra/modular.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "algebra/pencil.hpp"

namespace morvane::detail {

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

std::vector<u32> primes_for_bound(double bound_bits, std::size_t n) {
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
    return primes;
}

std::vector<BigInt> crt_coefficients(const std::vector<u32>& primes, const std::vector<std::vector<u32>>& residues,
                                     std::size_t n) {
    const std::size_t np = primes.size();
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
    return coeffs;
}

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

}  // namespace morvane::detail
