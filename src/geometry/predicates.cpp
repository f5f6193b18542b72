// Exact geometric predicates: a floating-point filter with a proven bound,
// and integer arithmetic behind it.
//
// Rounding model. u = 2^-53. For doubles x, y and an operation whose result
// does not overflow:
//   fl(x +- y) = (x +- y)(1 + d),               |d| <= u
//   fl(x * y)  = x y (1 + d) + h,  fl(x / y) = (x / y)(1 + d) + h,
//                                               |d| <= u, |h| <= 2^-1075.
// A sum has no absolute term: x and y are multiples of 2^-1074, so a sum
// small enough to be subnormal is exact. The absolute term h is what
// underflow can lose in a product or quotient. No FMA contraction happens
// (-ffp-contract=off), so every product is rounded on its own as modelled.
// Below, g_k = k u / (1 - k u) bounds |prod of k factors (1 + d_i) - 1|, and
// F = 2^-1000 is the absolute part of every bound: it dwarfs the few 2^-1075
// terms underflow can contribute, and being a normal number it keeps the
// filter off subnormal arithmetic (slow on common hardware) in ordinary use.
//
// Overflow. The value v and its bound B are built from the inputs with
// + - * / and fabs only. Once an intermediate is infinite or NaN, every later
// result is infinite or NaN, so a finite v means v itself never overflowed,
// and |v| > B is false when B overflowed (B is then inf or NaN). A filter
// decides only when |v| > B and |v| <= DBL_MAX; otherwise, non-finite inputs
// included, it falls through to the exact path, which answers 0 for a
// non-finite coordinate. Everything below therefore assumes no overflow.
//
// 2-D cross product (orient2d, and Ns, D of the crossing parameters).
// v = fl(fl(x1 y2) - fl(y1 x2)) with x1 = fl(X1) etc. computed differences.
// Each of the two monomials X1 Y2, Y1 X2 of the exact value V picks up four
// rounding factors (two differences, the product, the subtraction), and each
// product an absolute h, so |v - V| <= g_4 P + 2^-1074 (1 + u), where
// P = |X1 Y2| + |Y1 X2|. The computed permanent p = fl(|t1| + |t2|), t the
// computed products, satisfies P <= p / (1 - u)^4 + 2^-1074 / (1 - u)^3.
// Hence |v - V| <= 4.01 u p + 2^-1072. The code uses
//   B = fl(fl(6u p) + F) >= (6u p (1 - u) - 2^-1075 + F)(1 - u),
// which exceeds that with half again as much as needed.
//
// 3-D orientation and PlaneSide. With U = b - a, V = c - a, the normal is
// n_i = fl(fl(u_j v_k) - fl(u_k v_j)) ((i, j, k) cyclic) and its permanent
// q_i = fl(|u_j v_k| + |u_k v_j|) (the computed products). As above,
// |n_i - N_i| <= g_4 q_i / (1 - u)^4 + 2^-1073 =: e_i, with N_i exact. For a
// point x, W = x - a, w_i = fl(W_i), and
//   s = fl(fl(fl(w_0 n_0) + fl(w_1 n_1)) + fl(w_2 n_2)).
// Each term w_i n_i carries at most four factors (its difference, its
// product, two additions) and one h, and n_i = N_i + (n_i - N_i), so
//   |s - S| <= sum_i |W_i| (g_4 |n_i| + e_i) + 3 * 2^-1075 (1 + g_2)
// with S = sum_i W_i N_i the exact value. Using |W_i| <= |w_i| / (1 - u)
// and |n_i| <= q_i (1 + u) / (1 - u):
//   |s - S| <= sum_i |w_i| (8.01 u q_i + 2^-1072) + 2^-1073.
// The per-axis bounds are computed once as beta_i = fl(fl(12u q_i) + F) and
// the point's bound as B = fl(fl(sum_i fl(|w_i| beta_i)) + F). Every
// rounding in beta_i and B lowers them by at most a factor (1 - u) and an
// absolute 2^-1075 per product, and 12u (1 - u)^6 > 8.01u,
// F (1 - u)^2 - 2^-1074 > 2^-1072: so B >= |s - S|. orient3d runs the same
// computation with x = d, so it shares this proof; a bound from the
// monomials' permanent would be a little tighter, but one proof for both is
// worth more than that.
//
// Boxes. For X in the box, S(X) = S(c) + sum_i N_i (X_i - c_i) for any
// double point c. The code takes c_i = fl(fl(lo_i / 2) + fl(hi_i / 2)) and
// h_i = max(fl|hi_i - c_i|, fl|c_i - lo_i|), so |X_i - c_i| <= h_i / (1 - u)
// over the box (any c works; only h_i must cover). With s, B the side filter
// at c, and |N_i| <= |n_i| + e_i <= |n_i| + beta_i,
//   |S(X) - s| <= B + R,  R = sum_i (|n_i| + beta_i) h_i / (1 - u).
// The code computes r = fl(sum fl(fl(|n_i| + beta_i) h_i)) (at most five
// factors (1 - u) low, plus 3 * 2^-1075) and T = fl(fl(fl(B + r) K) + F) with
// K = 1 + 2^-40; K (1 - u)^8 > 1 and F covers the absolute terms, so T >= B +
// R, and |s| > T puts the whole box strictly on the side of sign(s).
//
// Crossing parameters. For each segment, Ns and D are 2-D cross products with
// computed bounds eN, eD (as above: |Ns_c - Ns| <= eN, |D_c - D| <= eD). The
// filter needs |D_c| > 2 eD, so D != 0, sign D = sign D_c and
// |D| >= |D_c| / 2. With s' = Ns_c / D_c exactly and s = fl(s'),
//   |Ns / D - s'| = |(Ns - Ns_c) D_c + Ns_c (D_c - D)| / |D D_c|
//                 <= (eN + |s'| eD) / |D| <= 2 (eN + |s'| eD) / |D_c|,
//   |s - s'| <= u |s'| + 2^-1075,  |s'| <= (|s| + 2^-1075) / (1 - u).
// The code takes E = fl(fl(3 fl(fl(eN + fl(|s| eD)) / |D_c|)) + fl(4u |s|)) + F.
// The factor 3 covers 2 and the roundings of the quotient (eN >= F makes the
// underflow of |s| eD relative to it); 4u |s| covers u |s'| and the rounding
// of the comparison below; F the rest. So S_k lies within E_k of s_k. Then
// d = fl(s1 - s2) = (s1 - s2)(1 + delta) and, if |d| > fl(E1 + E2), the
// exact s1 - s2 exceeds (E1 + E2)(1 - 2u) in size, which the slack in E_k
// turns into |s1 - s2| > |S1 - s1| + |S2 - s2|: sign(S1 - S2) = sign(d).
//
// Small integers. When every coordinate is an integer of size at most 2^25
// (orient2d) or 2^15 (orient3d, PlaneSide), the double evaluation makes no
// rounding at all. In the plane, differences are integers of at most 2^26,
// products at most 2^52, the value at most 2^53; in space, differences at
// most 2^16, normal components at most 2^33, terms at most 2^49, the value
// at most 3 2^49; and every integer up to 2^53 is a double. The sign of the
// double value, 0 included, is then the exact sign. Lattice chains, whose
// coplanar points are exact ties that no filter can decide, are answered so
// without the integer arithmetic below.
//
// Exact path. A finite double is m 2^e with m a 53-bit integer (trailing
// zero bits moved into e); 2^-1074 <= |x| < 2^1024, so with e_min the least
// exponent among the coordinates of one call, every coordinate is the integer
// m 2^(e - e_min) < 2^2098 times 2^e_min. The predicates are homogeneous
// polynomials in coordinate differences, so dropping the common factor
// 2^e_min keeps the sign. Bit counts, for integers below 2^2098:
// differences < 2^2099 (33 limbs hold 2112 bits); 2-D cross products
// < 2^4199 (66 limbs: 4224); the 3-D determinant < 2^6300 (99 limbs: 6336);
// Ns1 D2 - Ns2 D1 < 2^8399 (132 limbs: 8448). Smaller integers take
// cheaper ways. Below 2^k, differences are below 2^(k+1), and the values are
// at most 2^(2k+3) (orient2d: two products), 6 2^(3k+3) < 2^(3k+6)
// (orient3d: six), 2^(4k+7) (Ns1 D2 - Ns2 D1: two products of two sums of
// two). With k = 62, 40, 30 for the three, every intermediate and the value
// fit the 127 bits of __int128 (large or scaled lattices, and the crossing
// test on lattice points). With k = 126, 83, 62 the value lies within +-2^255, and the
// formulas run modulo 2^256 in four limbs: intermediates may wrap, but a
// value known to lie in that range is recovered exactly from its residue.
// Ordinary doubles whose exponents differ by a few dozen take that way.
#include "geometry/predicates.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "geometry/exact_integer.hpp"

namespace morvane {

namespace {

constexpr double u = detail::unit_roundoff;
constexpr double floor_bound = detail::filter_floor;
constexpr double largest = std::numeric_limits<double>::max();

constexpr double cross2_factor = 6 * u;
constexpr double normal_factor = 12 * u;
constexpr double box_factor = 1 + 0x1p-40;

// ---------------------------------------------------------------------------
// Exact path

// The coordinates of one evaluation as m 2^e, m odd (or 0 for a zero), held
// as separate arrays: the loops below read what they just wrote, and plain
// arrays keep those reads straight from the stores.
template <std::size_t K>
struct Split {
    std::uint64_t m[K];
    int e[K];
    bool negative[K];
};

int sign_of(__int128 v) { return (v > 0) - (v < 0); }

template <std::size_t N>
int sign_of(const exact::Integer<N>& v) {
    return v.sign();
}

using Coordinate = exact::Integer<33>;
using Residue = exact::Modular<4>;

int sign_of(const Residue& v) { return v.sign(); }

// The polynomial on integers below 2^small_bits, in __int128.
template <std::size_t K, class Eval>
[[gnu::noinline]] int small_sign(const Split<K>& parts, int e_min, Eval eval) {
    __int128 values[K];
    for (std::size_t i = 0; i < K; ++i) {
        // A zero carries no exponent of its own: it is not shifted. Written
        // without branches, which random signs and zeros would mispredict.
        const int shift = parts.m[i] == 0 ? 0 : parts.e[i] - e_min;
        const __int128 magnitude = static_cast<__int128>(parts.m[i]) << shift;
        const __int128 minus = -static_cast<__int128>(parts.negative[i]);
        values[i] = (magnitude ^ minus) - minus;
    }
    return eval(values);
}

// The polynomial modulo 2^256, for values known to lie within +-2^255.
template <std::size_t K, class Eval>
[[gnu::noinline]] int modular_sign(const Split<K>& parts, int e_min, Eval eval) {
    Residue values[K];
    for (std::size_t i = 0; i < K; ++i) {
        values[i] = Residue::shifted(parts.m[i], static_cast<unsigned>(parts.m[i] == 0 ? 0 : parts.e[i] - e_min),
                                     parts.negative[i]);
    }
    return eval(values);
}

// The polynomial on integers of any size, in fixed-capacity integers.
template <std::size_t K, class Eval>
[[gnu::noinline]] int wide_sign(const Split<K>& parts, int e_min, Eval eval) {
    Coordinate values[K];
    for (std::size_t i = 0; i < K; ++i) {
        if (parts.m[i] != 0) {
            values[i] = Coordinate::shifted(parts.m[i], static_cast<unsigned>(parts.e[i] - e_min), parts.negative[i]);
        }
    }
    return eval(values);
}

// The sign of eval(integers) where the integers are the K coordinates scaled
// by a common power of two. Below 2^small_bits every integer may be held in a
// 64-bit value and the polynomial evaluated in __int128; below 2^modular_bits
// the value lies within +-2^255. Non-finite coordinates answer 0.
template <std::size_t K, class Eval>
[[gnu::noinline]] int exact_sign(const double (&coordinates)[K], int small_bits, int modular_bits, Eval eval) {
    Split<K> parts;
    int e_min = INT_MAX;
    for (std::size_t i = 0; i < K; ++i) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(coordinates[i]);
        const int biased = static_cast<int>((bits >> 52) & 0x7ff);
        if (biased == 0x7ff) return 0;  // infinite or NaN
        std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
        int e = -1074;
        if (biased != 0) {
            m |= std::uint64_t{1} << 52;
            e = biased - 1075;
        }
        // Trailing zero bits move into the exponent, which keeps the
        // integers of lattice coordinates small.
        const int zeros = m == 0 ? 0 : std::countr_zero(m);
        parts.m[i] = m >> zeros;
        parts.e[i] = e + zeros;
        parts.negative[i] = m != 0 && (bits >> 63) != 0;
        e_min = std::min(e_min, m == 0 ? INT_MAX : e + zeros);
    }
    if (e_min == INT_MAX) return 0;  // all zero
    int top = 0;
    for (std::size_t i = 0; i < K; ++i) {
        // bit_width(0) is 0, so a zero counts for nothing.
        const int width = static_cast<int>(std::bit_width(parts.m[i]));
        top = std::max(top, width == 0 ? 0 : width + (parts.e[i] - e_min));
    }
    if (top <= small_bits) return small_sign(parts, e_min, eval);
    if (top <= modular_bits) return modular_sign(parts, e_min, eval);
    return wide_sign(parts, e_min, eval);
}

// (x0, y0), (x1, y1), (x2, y2) at indices 0..5.
int orient2d_exact(const double (&c)[6]) {
    return exact_sign(c, 62, 126, [](const auto* v) {
        return sign_of((v[2] - v[0]) * (v[5] - v[1]) - (v[3] - v[1]) * (v[4] - v[0]));
    });
}

// a, b, c, d as (x, y, z) at indices 0..11.
int orient3d_exact(const double (&c)[12]) {
    return exact_sign(c, 40, 83, [](const auto* v) {
        const auto ux = v[3] - v[0], uy = v[4] - v[1], uz = v[5] - v[2];
        const auto vx = v[6] - v[0], vy = v[7] - v[1], vz = v[8] - v[2];
        const auto wx = v[9] - v[0], wy = v[10] - v[1], wz = v[11] - v[2];
        const auto nx = uy * vz - uz * vy;
        const auto ny = uz * vx - ux * vz;
        const auto nz = ux * vy - uy * vx;
        return sign_of((nx * wx + ny * wy) + nz * wz);
    });
}

int orient3d_exact(const Point& a, const Point& b, const Point& c, const Point& d) {
    const double coordinates[12] = {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, d.x, d.y, d.z};
    return orient3d_exact(coordinates);
}

// a, b, p1, q1, p2, q2 as (x, y) at indices 0..11.
int crossing_exact(const double (&c)[12]) {
    return exact_sign(c, 30, 62, [](const auto* v) {
        const auto gx = v[2] - v[0], gy = v[3] - v[1];
        const auto rx1 = v[4] - v[0], ry1 = v[5] - v[1];
        const auto ex1 = v[6] - v[4], ey1 = v[7] - v[5];
        const auto rx2 = v[8] - v[0], ry2 = v[9] - v[1];
        const auto ex2 = v[10] - v[8], ey2 = v[11] - v[9];
        const auto ns1 = rx1 * ey1 - ry1 * ex1;
        const auto d1 = gx * ey1 - gy * ex1;
        const auto ns2 = rx2 * ey2 - ry2 * ex2;
        const auto d2 = gx * ey2 - gy * ex2;
        return sign_of(ns1 * d2 - ns2 * d1) * sign_of(d1) * sign_of(d2);
    });
}

// ---------------------------------------------------------------------------
// Filters

// The 2-D cross product x1 y2 - y1 x2 of computed differences, and the bound
// on its distance from the exact one (see the top of the file).
struct Cross {
    double value;
    double bound;
};

inline Cross cross2(double x1, double y1, double x2, double y2) {
    const double t1 = x1 * y2;
    const double t2 = y1 * x2;
    return {t1 - t2, cross2_factor * (std::fabs(t1) + std::fabs(t2)) + floor_bound};
}

inline bool decided(double value, double bound) {
    const double m = std::fabs(value);
    return m > bound && m <= largest;
}

inline int sign_of(double v) { return (v > 0) - (v < 0); }

constexpr double planar_integer_limit = 0x1p25;
constexpr double spatial_integer_limit = 0x1p15;

// An integer of size at most `limit` (at most 2^25 here); false for NaN.
inline bool small_integer(double x, double limit) {
    return std::fabs(x) <= limit && static_cast<double>(static_cast<std::int64_t>(x)) == x;
}

inline bool small_integers(const Point& p, double limit) {
    return small_integer(p.x, limit) && small_integer(p.y, limit) && small_integer(p.z, limit);
}

int orient2d_xy(double ax, double ay, double bx, double by, double cx, double cy) {
    const Cross c = cross2(bx - ax, by - ay, cx - ax, cy - ay);
    if (decided(c.value, c.bound)) return sign_of(c.value);
    constexpr double limit = planar_integer_limit;
    if (small_integer(ax, limit) && small_integer(ay, limit) && small_integer(bx, limit) && small_integer(by, limit) &&
        small_integer(cx, limit) && small_integer(cy, limit)) {
        return sign_of(c.value);  // computed without rounding
    }
    const double coordinates[6] = {ax, ay, bx, by, cx, cy};
    return orient2d_exact(coordinates);
}

// The computed normal (b - a) x (c - a) and the per-axis bounds beta_i; false
// when any of them is not finite.
bool normal_with_bounds(const Point& a, const Point& b, const Point& c, double n[3], double beta[3]) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double p[3][2] = {{uy * vz, uz * vy}, {uz * vx, ux * vz}, {ux * vy, uy * vx}};
    bool finite = true;
    for (int i = 0; i < 3; ++i) {
        n[i] = p[i][0] - p[i][1];
        beta[i] = normal_factor * (std::fabs(p[i][0]) + std::fabs(p[i][1])) + floor_bound;
        finite = finite && std::isfinite(n[i]) && std::isfinite(beta[i]);
    }
    return finite;
}

}  // namespace

int orient2d(const Point& a, const Point& b, const Point& c) { return orient2d_xy(a.x, a.y, b.x, b.y, c.x, c.y); }

int orient2d_dropping(const Point& a, const Point& b, const Point& c, int dropped) {
    switch (dropped) {
        case 0:
            return orient2d_xy(a.y, a.z, b.y, b.z, c.y, c.z);
        case 1:
            return orient2d_xy(a.z, a.x, b.z, b.x, c.z, c.x);
        case 2:
            return orient2d_xy(a.x, a.y, b.x, b.y, c.x, c.y);
        default:
            return 0;  // no such axis
    }
}

int orient3d(const Point& a, const Point& b, const Point& c, const Point& d) {
    double n[3], beta[3];
    if (normal_with_bounds(a, b, c, n, beta)) {
        const double w0 = d.x - a.x, w1 = d.y - a.y, w2 = d.z - a.z;
        const double s = (w0 * n[0] + w1 * n[1]) + w2 * n[2];
        const double bound =
            ((std::fabs(w0) * beta[0] + std::fabs(w1) * beta[1]) + std::fabs(w2) * beta[2]) + floor_bound;
        if (decided(s, bound)) return sign_of(s);
        constexpr double limit = spatial_integer_limit;
        if (small_integers(a, limit) && small_integers(b, limit) && small_integers(c, limit) &&
            small_integers(d, limit)) {
            return sign_of(s);  // computed without rounding
        }
    }
    return orient3d_exact(a, b, c, d);
}

namespace {

// The parameter s = Ns / D of one segment and the bound E on its distance
// from the exact parameter; false when the filter cannot place it.
bool crossing_parameter(const Point& a, double gx, double gy, const Point& p, const Point& q, double& s, double& e) {
    const double ex = q.x - p.x, ey = q.y - p.y;
    const Cross ns = cross2(p.x - a.x, p.y - a.y, ex, ey);
    const Cross d = cross2(gx, gy, ex, ey);
    const double size = std::fabs(d.value);
    if (!(size > 2 * d.bound) || !(size <= largest)) return false;
    s = ns.value / d.value;
    const double m = std::fabs(s);
    e = (3 * ((ns.bound + m * d.bound) / size) + 4 * u * m) + floor_bound;
    return std::isfinite(s);
}

}  // namespace

int compare_crossing_parameters(const Point& a, const Point& b, const Point& p1, const Point& q1, const Point& p2,
                                const Point& q2) {
    const double gx = b.x - a.x, gy = b.y - a.y;
    double s1, e1, s2, e2;
    if (crossing_parameter(a, gx, gy, p1, q1, s1, e1) && crossing_parameter(a, gx, gy, p2, q2, s2, e2)) {
        const double d = s1 - s2;
        if (decided(d, e1 + e2)) return sign_of(d);
    }
    const double coordinates[12] = {a.x, a.y, b.x, b.y, p1.x, p1.y, q1.x, q1.y, p2.x, p2.y, q2.x, q2.y};
    return crossing_exact(coordinates);
}

// ---------------------------------------------------------------------------
// PlaneSide

PlaneSide::PlaneSide(const Point& a, const Point& b, const Point& c) : a_(a), b_(b), c_(c) {
    const bool finite = is_finite(a) && is_finite(b) && is_finite(c);
    usable_ = normal_with_bounds(a, b, c, n_, bound_) && finite;
    small_integers_ = usable_ && small_integers(a, spatial_integer_limit) && small_integers(b, spatial_integer_limit) &&
                      small_integers(c, spatial_integer_limit);
    if (!usable_) {
        // NaN fails every comparison, so side() goes to the exact path
        // without a test of its own.
        for (double& beta : bound_) beta = std::numeric_limits<double>::quiet_NaN();
    }
    // Collinear points give the zero normal, and every side is 0; tell that
    // once here rather than through the exact path at every point. A
    // component that clears its bound is not 0, which settles it cheaply.
    degenerate_ = true;
    for (int i = 0; i < 3 && degenerate_ && finite; ++i) {
        if (usable_ && std::fabs(n_[i]) > bound_[i]) {
            degenerate_ = false;
        } else if (orient2d_dropping(a, b, c, i) != 0) {
            degenerate_ = false;
        }
    }
}

int PlaneSide::side_exact(const Point& x, double s) const {
    if (degenerate_) return 0;
    if (small_integers_ && small_integers(x, spatial_integer_limit)) return sign_of(s);  // computed without rounding
    return orient3d_exact(a_, b_, c_, x);
}

int PlaneSide::box_side(const double lo[3], const double hi[3]) const {
    if (!usable_ || degenerate_) return 0;
    double w[3], h[3];
    const double a[3] = {a_.x, a_.y, a_.z};
    for (int i = 0; i < 3; ++i) {
        const double centre = 0.5 * lo[i] + 0.5 * hi[i];
        h[i] = std::max(std::fabs(hi[i] - centre), std::fabs(centre - lo[i]));
        w[i] = centre - a[i];
    }
    const double s = (w[0] * n_[0] + w[1] * n_[1]) + w[2] * n_[2];
    // A box that the plane plainly runs through: 0 is always a true answer,
    // so the rounding need not be bounded to give it.
    if (std::fabs(s) <= (std::fabs(n_[0]) * h[0] + std::fabs(n_[1]) * h[1]) + std::fabs(n_[2]) * h[2]) return 0;
    const double bound =
        ((std::fabs(w[0]) * bound_[0] + std::fabs(w[1]) * bound_[1]) + std::fabs(w[2]) * bound_[2]) + floor_bound;
    const double reach = ((std::fabs(n_[0]) + bound_[0]) * h[0] + (std::fabs(n_[1]) + bound_[1]) * h[1]) +
                         (std::fabs(n_[2]) + bound_[2]) * h[2];
    const double total = (bound + reach) * box_factor + floor_bound;
    // A NaN anywhere (a non-finite box) fails the comparison.
    if (decided(s, total)) return sign_of(s);
    return 0;
}

}  // namespace morvane
