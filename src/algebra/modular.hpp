// Exact integer work modulo primes below 2^31 for the multimodular
// determinant: residue arithmetic and its vectorised row kernels, the primes,
// the coefficient bound that says how many of them are needed, and the
// Chinese remaindering back to big integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "algebra/determinant.hpp"
#include "base/error.hpp"

namespace morvane::detail {

// Arithmetic modulo a prime p < 2^31, values held reduced in 32 bits.
//
// The hot loops multiply many values by one fixed w; Shoup's precomputed
// quotient wp = floor(w * 2^32 / p) turns each product into two 32x32->64
// multiplications and no division, which the compiler vectorises.

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Defined here so that every hot loop inlines them.
inline u32 mul_mod(u32 a, u32 b, u32 p) { return static_cast<u32>(static_cast<u64>(a) * b % p); }

inline u32 sub_mod(u32 a, u32 b, u32 p) { return a >= b ? a - b : a + (p - b); }

inline u32 add_mod(u32 a, u32 b, u32 p) {
    u32 s = a + b;  // a, b < p < 2^31: no wrap
    return s >= p ? s - p : s;
}

inline u32 neg_mod(u32 a, u32 p) { return a == 0 ? 0 : p - a; }

inline u32 pow_mod(u32 a, u64 e, u32 p) {
    u32 r = 1;
    while (e != 0) {
        if (e & 1) r = mul_mod(r, a, p);
        a = mul_mod(a, a, p);
        e >>= 1;
    }
    return r;
}

inline u32 inv_mod(u32 a, u32 p) {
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

inline u32 shoup(u32 w, u32 p) { return static_cast<u32>((static_cast<u64>(w) << 32) / p); }

inline u32 reduce_i64(std::int64_t x, u32 p) {
    std::int64_t r = x % static_cast<std::int64_t>(p);
    return static_cast<u32>(r < 0 ? r + p : r);
}

// x[j] = x[j] - w * y[j] mod p, wp = shoup(w, p).
void row_sub(u32* __restrict x, const u32* __restrict y, std::size_t len, u32 w, u32 wp, u32 p);

// x[j] = w * x[j] mod p, wp = shoup(w, p).
void row_scale(u32* __restrict x, std::size_t len, u32 w, u32 wp, u32 p);

// Sum of x[j] * w[j] modulo p, for len < 2^32.
u32 dot_mod(const u32* __restrict x, const u32* __restrict w, std::size_t len, u32 p);

// Whether n is prime (deterministic for every 32-bit n).
bool is_prime_u32(u32 n);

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

int compare_magnitude(const std::vector<u32>& a, const std::vector<u32>& b);

// a - b for magnitudes with a >= b.
std::vector<u32> subtract_magnitude(const std::vector<u32>& a, const std::vector<u32>& b);

// log2 of a bound H on every coefficient of det(A + tB), rounded up.
double coefficient_bound_log2(const SparsePencil& pen);

// Primes below 2^31, descending, whose product exceeds 2H + 1 for
// log2 H = bound_bits; each above 2 (n + 2), so that the n + 1 shifts the
// modular determinant of an n x n pencil tries are distinct.
std::vector<u32> primes_for_bound(double bound_bits, std::size_t n);

// The n + 1 coefficients whose residues modulo primes[i] are residues[i],
// each the symmetric residue modulo the product of the primes.
std::vector<BigInt> crt_coefficients(const std::vector<u32>& primes, const std::vector<std::vector<u32>>& residues,
                                     std::size_t n);

// The normal form and the table notation of the polynomial library, on
// coefficients that may exceed 64 bits.
AlexanderDeterminant finish(std::vector<BigInt> coeffs);

}  // namespace morvane::detail
