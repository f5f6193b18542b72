// Fixed-capacity signed integers for the exact path of the geometric
// predicates: sign and magnitude, the magnitude in 64-bit limbs, least
// significant first. Nothing is allocated: a value lives in an array whose
// size is a template argument, and a product's capacity is the sum of its
// factors' capacities, so the capacity of every intermediate follows from the
// degree of the polynomial being evaluated. Only the limbs in use are read or
// written, which keeps small values (lattice points) cheap.
//
// Addition and subtraction assume that the result fits the capacity; the
// predicates size their types so that it provably does (see predicates.cpp).
// A carry past the last limb is dropped rather than written out of bounds.
//
// Modular<L> is the cheaper middle way: arithmetic modulo 2^(64 L) in L
// limbs, two's complement, without signs or branches. Intermediates may wrap;
// the final value is still exact whenever it is known to lie within
// (-2^(64 L - 1), 2^(64 L - 1)), because the ring of integers modulo 2^(64 L)
// keeps every sum and product exact up to multiples of the modulus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::exact {

template <std::size_t N>
struct Integer {
    static constexpr std::size_t capacity = N;
    std::uint64_t limb[N];  // limbs at index `used` and above are not read
    std::size_t used = 0;   // the top limb in use is nonzero; 0 for the value 0
    bool negative = false;  // never set on 0

    Integer() = default;
    // Copies carry the limbs in use only: a copy of a small value stays
    // cheap, and limbs that were never written are never read.
    Integer(const Integer& other) : used(other.used), negative(other.negative) {
        for (std::size_t i = 0; i < used; ++i) limb[i] = other.limb[i];
    }
    Integer& operator=(const Integer& other) {
        used = other.used;
        negative = other.negative;
        for (std::size_t i = 0; i < used; ++i) limb[i] = other.limb[i];
        return *this;
    }

    int sign() const { return used == 0 ? 0 : (negative ? -1 : 1); }

    // magnitude * 2^shift, negated when `minus`; magnitude < 2^64 and the
    // result must fit the capacity.
    static Integer shifted(std::uint64_t magnitude, unsigned shift, bool minus) {
        Integer r;
        if (magnitude == 0) return r;
        const std::size_t low = shift / 64;
        const unsigned bit = shift % 64;
        for (std::size_t i = 0; i < low && i < N; ++i) r.limb[i] = 0;
        if (low >= N) return r;  // unreachable for sized callers; keeps the access in bounds
        r.limb[low] = magnitude << bit;
        const std::uint64_t high = bit == 0 ? 0 : magnitude >> (64 - bit);
        r.used = low + 1;
        if (high != 0 && low + 1 < N) {
            r.limb[low + 1] = high;
            r.used = low + 2;
        }
        r.negative = minus;
        return r;
    }

    template <std::size_t M>
    static Integer widened(const Integer<M>& x) {
        static_assert(M <= N);
        Integer r;
        for (std::size_t i = 0; i < x.used; ++i) r.limb[i] = x.limb[i];
        r.used = x.used;
        r.negative = x.negative;
        return r;
    }
};

namespace detail {

// -1, 0, +1 as |x| <, =, > |y|.
template <std::size_t N>
int compare_magnitude(const Integer<N>& x, const Integer<N>& y) {
    if (x.used != y.used) return x.used < y.used ? -1 : 1;
    for (std::size_t i = x.used; i-- > 0;) {
        if (x.limb[i] != y.limb[i]) return x.limb[i] < y.limb[i] ? -1 : 1;
    }
    return 0;
}

// |x| + |y| into r (r may alias neither).
template <std::size_t N>
void add_magnitude(const Integer<N>& x, const Integer<N>& y, Integer<N>& r) {
    const Integer<N>& big = x.used >= y.used ? x : y;
    const Integer<N>& small = x.used >= y.used ? y : x;
    std::uint64_t carry = 0;
    std::size_t i = 0;
    for (; i < small.used; ++i) {
        const unsigned __int128 s = static_cast<unsigned __int128>(big.limb[i]) + small.limb[i] + carry;
        r.limb[i] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
    for (; i < big.used; ++i) {
        const std::uint64_t s = big.limb[i] + carry;
        carry = (carry != 0 && s == 0) ? 1 : 0;
        r.limb[i] = s;
    }
    r.used = big.used;
    if (carry != 0 && r.used < N) r.limb[r.used++] = carry;
}

// |x| - |y| into r, given |x| >= |y|.
template <std::size_t N>
void subtract_magnitude(const Integer<N>& x, const Integer<N>& y, Integer<N>& r) {
    std::uint64_t borrow = 0;
    std::size_t i = 0;
    for (; i < y.used; ++i) {
        const std::uint64_t xi = x.limb[i];
        const std::uint64_t d = xi - y.limb[i] - borrow;
        borrow = (xi < y.limb[i] || (xi == y.limb[i] && borrow != 0)) ? 1 : 0;
        r.limb[i] = d;
    }
    for (; i < x.used; ++i) {
        const std::uint64_t xi = x.limb[i];
        r.limb[i] = xi - borrow;
        borrow = (borrow != 0 && xi == 0) ? 1 : 0;
    }
    std::size_t used = x.used;
    while (used > 0 && r.limb[used - 1] == 0) --used;
    r.used = used;
}

// x + (y negated when `flip`).
template <std::size_t N>
Integer<N> signed_sum(const Integer<N>& x, const Integer<N>& y, bool flip) {
    Integer<N> r;
    const bool y_negative = (y.used != 0) && (y.negative != flip);
    if (y.used == 0) return x;
    if (x.used == 0) {
        r = y;
        r.negative = y_negative;
        return r;
    }
    if (x.negative == y_negative) {
        add_magnitude(x, y, r);
        r.negative = x.negative;
        return r;
    }
    const int c = compare_magnitude(x, y);
    if (c == 0) return r;
    if (c > 0) {
        subtract_magnitude(x, y, r);
        r.negative = x.negative;
    } else {
        subtract_magnitude(y, x, r);
        r.negative = y_negative;
    }
    return r;
}

}  // namespace detail

template <std::size_t N>
Integer<N> operator+(const Integer<N>& x, const Integer<N>& y) {
    return detail::signed_sum(x, y, false);
}

template <std::size_t N>
Integer<N> operator-(const Integer<N>& x, const Integer<N>& y) {
    return detail::signed_sum(x, y, true);
}

// The product's capacity is the sum of the factors', so it always fits.
template <std::size_t N, std::size_t M>
Integer<N + M> operator*(const Integer<N>& x, const Integer<M>& y) {
    Integer<N + M> r;
    if (x.used == 0 || y.used == 0) return r;
    const std::size_t n = x.used + y.used;
    for (std::size_t i = 0; i < n; ++i) r.limb[i] = 0;
    for (std::size_t i = 0; i < x.used; ++i) {
        std::uint64_t carry = 0;
        const unsigned __int128 xi = x.limb[i];
        for (std::size_t j = 0; j < y.used; ++j) {
            const unsigned __int128 t = xi * y.limb[j] + r.limb[i + j] + carry;
            r.limb[i + j] = static_cast<std::uint64_t>(t);
            carry = static_cast<std::uint64_t>(t >> 64);
        }
        r.limb[i + y.used] = carry;
    }
    r.used = r.limb[n - 1] == 0 ? n - 1 : n;
    r.negative = x.negative != y.negative;
    return r;
}

template <std::size_t L>
struct Modular {
    std::uint64_t limb[L];

    // magnitude * 2^shift, negated when `minus`, modulo 2^(64 L).
    static Modular shifted(std::uint64_t magnitude, unsigned shift, bool minus) {
        Modular r;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < L; ++i) r.limb[i] = 0;
        const std::size_t low = shift / 64;
        const unsigned bit = shift % 64;
        if (magnitude != 0 && low < L) {
            r.limb[low] = magnitude << bit;
            if (bit != 0 && low + 1 < L) r.limb[low + 1] = magnitude >> (64 - bit);
        }
        return minus ? Modular{} - r : r;
    }

    // The sign of the value read as an integer in (-2^(64 L - 1), 2^(64 L - 1)).
    int sign() const {
        if (limb[L - 1] >> 63) return -1;
        std::uint64_t any = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < L; ++i) any |= limb[i];
        return any != 0 ? 1 : 0;
    }

    friend Modular operator+(const Modular& x, const Modular& y) {
        Modular r;
        std::uint64_t carry = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < L; ++i) {
            const unsigned __int128 s = static_cast<unsigned __int128>(x.limb[i]) + y.limb[i] + carry;
            r.limb[i] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
        return r;
    }

    friend Modular operator-(const Modular& x, const Modular& y) {
        Modular r;
        std::uint64_t borrow = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < L; ++i) {
            const unsigned __int128 d = static_cast<unsigned __int128>(x.limb[i]) - y.limb[i] - borrow;
            r.limb[i] = static_cast<std::uint64_t>(d);
            borrow = static_cast<std::uint64_t>(d >> 64) & 1;
        }
        return r;
    }

    // The product modulo 2^(64 L): limbs past the last are never formed.
    friend Modular operator*(const Modular& x, const Modular& y) {
        Modular r;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < L; ++i) r.limb[i] = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < L; ++i) {
            std::uint64_t carry = 0;
#pragma GCC unroll 8
            for (std::size_t j = 0; i + j < L; ++j) {
                const unsigned __int128 t =
                    static_cast<unsigned __int128>(x.limb[i]) * y.limb[j] + r.limb[i + j] + carry;
                r.limb[i + j] = static_cast<std::uint64_t>(t);
                carry = static_cast<std::uint64_t>(t >> 64);
            }
        }
        return r;
    }
};

}  // namespace morvane::exact
