// A slow, plain and independent exact evaluation of the geometric predicates,
// to hold the library's predicates against: every double becomes the exact
// dyadic number M 2^E (M from frexp, an integer of at most 53 bits), and the
// predicates are evaluated on those with a schoolbook integer of 32-bit
// digits in a std::vector. Nothing here shares code or representation with
// the library (which scales by a common power of two and uses fixed arrays of
// 64-bit limbs): every sum aligns its two operands' exponents on its own.
// The 3-D determinant is expanded along its first row, where the library
// takes a cross product and a dot product.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/chain.hpp"

namespace morvane::reference {

// Sign and magnitude; digits base 2^32, least significant first, no leading
// zero digit; zero is the empty vector and never negative.
struct Big {
    std::vector<std::uint32_t> digits;
    bool negative = false;

    int sign() const { return digits.empty() ? 0 : (negative ? -1 : 1); }
};

inline void trim(std::vector<std::uint32_t>& d) {
    while (!d.empty() && d.back() == 0) d.pop_back();
}

inline int compare_magnitude(const std::vector<std::uint32_t>& x, const std::vector<std::uint32_t>& y) {
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    for (std::size_t i = x.size(); i-- > 0;) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

inline std::vector<std::uint32_t> add_magnitude(const std::vector<std::uint32_t>& x,
                                                const std::vector<std::uint32_t>& y) {
    std::vector<std::uint32_t> r(std::max(x.size(), y.size()) + 1, 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        std::uint64_t s = carry;
        if (i < x.size()) s += x[i];
        if (i < y.size()) s += y[i];
        r[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
    trim(r);
    return r;
}

// |x| - |y| for |x| >= |y|.
inline std::vector<std::uint32_t> subtract_magnitude(const std::vector<std::uint32_t>& x,
                                                     const std::vector<std::uint32_t>& y) {
    std::vector<std::uint32_t> r(x.size(), 0);
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::int64_t yi = i < y.size() ? static_cast<std::int64_t>(y[i]) : 0;
        std::int64_t d = static_cast<std::int64_t>(x[i]) - borrow - yi;
        borrow = 0;
        if (d < 0) {
            d += std::int64_t{1} << 32;
            borrow = 1;
        }
        r[i] = static_cast<std::uint32_t>(d);
    }
    trim(r);
    return r;
}

inline Big operator+(const Big& x, const Big& y) {
    if (x.sign() == 0) return y;
    if (y.sign() == 0) return x;
    Big r;
    if (x.negative == y.negative) {
        r.digits = add_magnitude(x.digits, y.digits);
        r.negative = x.negative;
        return r;
    }
    const int c = compare_magnitude(x.digits, y.digits);
    if (c == 0) return r;
    const Big& big = c > 0 ? x : y;
    const Big& small = c > 0 ? y : x;
    r.digits = subtract_magnitude(big.digits, small.digits);
    r.negative = big.negative;
    return r;
}

inline Big operator-(const Big& x) {
    Big r = x;
    if (!r.digits.empty()) r.negative = !r.negative;
    return r;
}

inline Big operator-(const Big& x, const Big& y) { return x + (-y); }

inline Big operator*(const Big& x, const Big& y) {
    Big r;
    if (x.sign() == 0 || y.sign() == 0) return r;
    std::vector<std::uint64_t> acc(x.digits.size() + y.digits.size() + 1, 0);
    for (std::size_t i = 0; i < x.digits.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < y.digits.size(); ++j) {
            const std::uint64_t t = acc[i + j] + static_cast<std::uint64_t>(x.digits[i]) * y.digits[j] + carry;
            acc[i + j] = t & 0xffffffffu;
            carry = t >> 32;
        }
        std::size_t k = i + y.digits.size();
        while (carry != 0) {
            const std::uint64_t t = acc[k] + carry;
            acc[k] = t & 0xffffffffu;
            carry = t >> 32;
            ++k;
        }
    }
    r.digits.assign(acc.begin(), acc.end());
    trim(r.digits);
    r.negative = x.negative != y.negative;
    return r;
}

// x * 2^bits.
inline Big shifted(const Big& x, long bits) {
    Big r;
    if (x.sign() == 0) return r;
    const std::size_t whole = static_cast<std::size_t>(bits / 32);
    const unsigned part = static_cast<unsigned>(bits % 32);
    r.digits.assign(whole, 0);
    std::uint32_t carry = 0;
    for (const std::uint32_t d : x.digits) {
        r.digits.push_back(part == 0 ? d : (d << part) | carry);
        carry = part == 0 ? 0 : d >> (32 - part);
    }
    if (carry != 0) r.digits.push_back(carry);
    r.negative = x.negative;
    return r;
}

// The exact value mantissa * 2^exponent.
struct Dyadic {
    Big mantissa;
    long exponent = 0;

    int sign() const { return mantissa.sign(); }
};

// A finite double, exactly.
inline Dyadic exact(double x) {
    Dyadic r;
    if (x == 0) return r;
    int e = 0;
    const double f = std::frexp(std::fabs(x), &e);  // f in [1/2, 1)
    // f has at most 53 significant bits, so f 2^53 is an integer.
    std::uint64_t m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    r.mantissa.digits = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)};
    trim(r.mantissa.digits);
    r.mantissa.negative = x < 0;
    r.exponent = static_cast<long>(e) - 53;
    return r;
}

inline Dyadic operator+(const Dyadic& x, const Dyadic& y) {
    if (x.sign() == 0) return y;
    if (y.sign() == 0) return x;
    const long e = std::min(x.exponent, y.exponent);
    return {shifted(x.mantissa, x.exponent - e) + shifted(y.mantissa, y.exponent - e), e};
}

inline Dyadic operator-(const Dyadic& x) { return {-x.mantissa, x.exponent}; }
inline Dyadic operator-(const Dyadic& x, const Dyadic& y) { return x + (-y); }
inline Dyadic operator*(const Dyadic& x, const Dyadic& y) {
    return {x.mantissa * y.mantissa, x.exponent + y.exponent};
}

struct ExactPoint {
    Dyadic x, y, z;
};

inline ExactPoint exact(const Point& p) { return {exact(p.x), exact(p.y), exact(p.z)}; }

// (b - a) x (c - a) in the plane of x and y, exactly.
inline Dyadic cross2(const Dyadic& ax, const Dyadic& ay, const Dyadic& bx, const Dyadic& by, const Dyadic& cx,
                     const Dyadic& cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

inline int orient2d(const Point& a, const Point& b, const Point& c) {
    return cross2(exact(a.x), exact(a.y), exact(b.x), exact(b.y), exact(c.x), exact(c.y)).sign();
}

// The shadow along axis `dropped` (0, 1, 2 for x, y, z), in the coordinate
// order (y, z), (z, x), (x, y).
inline int orient2d_dropping(const Point& a, const Point& b, const Point& c, int dropped) {
    auto first = [dropped](const Point& p) { return dropped == 0 ? p.y : dropped == 1 ? p.z : p.x; };
    auto second = [dropped](const Point& p) { return dropped == 0 ? p.z : dropped == 1 ? p.x : p.y; };
    return cross2(exact(first(a)), exact(second(a)), exact(first(b)), exact(second(b)), exact(first(c)),
                  exact(second(c)))
        .sign();
}

// det[b - a; c - a; d - a], expanded along the first row.
inline int orient3d(const Point& a, const Point& b, const Point& c, const Point& d) {
    const ExactPoint ea = exact(a), eb = exact(b), ec = exact(c), ed = exact(d);
    const Dyadic r0[3] = {eb.x - ea.x, eb.y - ea.y, eb.z - ea.z};
    const Dyadic r1[3] = {ec.x - ea.x, ec.y - ea.y, ec.z - ea.z};
    const Dyadic r2[3] = {ed.x - ea.x, ed.y - ea.y, ed.z - ea.z};
    const Dyadic det = r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
                       r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
    return det.sign();
}

// The crossing parameters as fractions with positive denominators, compared
// by cross-multiplication. A zero denominator (no crossing) gives 0.
inline int compare_crossing_parameters(const Point& a, const Point& b, const Point& p1, const Point& q1,
                                       const Point& p2, const Point& q2) {
    // Only x and y are read: the heights may be anything, even not finite.
    const auto flat = [](const Point& p) { return exact(Point{p.x, p.y, 0.0}); };
    const ExactPoint ea = flat(a), eb = flat(b);
    auto fraction = [&](const Point& p, const Point& q, Dyadic& numerator, Dyadic& denominator) {
        const ExactPoint ep = flat(p), eq = flat(q);
        const Dyadic ex = eq.x - ep.x, ey = eq.y - ep.y;
        numerator = (ep.x - ea.x) * ey - (ep.y - ea.y) * ex;
        denominator = (eb.x - ea.x) * ey - (eb.y - ea.y) * ex;
        if (denominator.sign() < 0) {
            numerator = -numerator;
            denominator = -denominator;
        }
    };
    Dyadic n1, d1, n2, d2;
    fraction(p1, q1, n1, d1);
    fraction(p2, q2, n2, d2);
    if (d1.sign() == 0 || d2.sign() == 0) return 0;
    return (n1 * d2 - n2 * d1).sign();
}

}  // namespace morvane::reference
