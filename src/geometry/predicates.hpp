// Exact geometric predicates on double coordinates.
//
// Every geometric decision of the reduction and of the crossing test is the
// sign of a polynomial in the input coordinates. Each predicate is first
// evaluated in double arithmetic together with a proven bound on its rounding
// error; only when the value does not clear that bound is it evaluated again
// exactly, in integer arithmetic on the doubles' mantissas and exponents.
// The answer is therefore the sign of the exact value, whatever the units,
// the magnitudes (any finite double, subnormals included) or the rounding.
//
// The coordinates must be finite; what a non-finite coordinate means is the
// caller's decision, made before asking. (Given one anyway, a predicate
// answers 0 and does not fail.)
#pragma once

#include <cmath>
#include <limits>

#include "base/chain.hpp"

namespace morvane {

// The sign (+1, 0, -1) of (b - a) x (c - a) in the plane of x and y: +1 when
// a, b, c turn counter-clockwise. The z coordinates are not read.
int orient2d(const Point& a, const Point& b, const Point& c);

// The sign of det[b - a; c - a; d - a] = ((b - a) x (c - a)) . (d - a): +1
// when d lies on the side of the plane through a, b, c that the normal
// (b - a) x (c - a) points to, 0 when the four points are coplanar.
int orient3d(const Point& a, const Point& b, const Point& c, const Point& d);

// The same sign for the coordinates of the plane (x, y), (y, z) or (z, x)
// when `dropped` is 2, 0 or 1: the orientation of the triangle's shadow
// along that axis. orient2d_dropping(a, b, c, 2) == orient2d(a, b, c).
int orient2d_dropping(const Point& a, const Point& b, const Point& c, int dropped);

// Two segments p1-q1 and p2-q2 that each cross the line of segment a-b in
// the plane of x and y (their cross products with b - a are not 0) meet it
// at the parameters s1 and s2, with s = cross(p - a, q - p) / cross(b - a, q - p)
// (0 at a, 1 at b). The sign of s1 - s2. (Should a segment not cross the
// line after all, its cross product being 0, the answer is 0.)
int compare_crossing_parameters(const Point& a, const Point& b, const Point& p1, const Point& q1,
                                const Point& p2, const Point& q2);

namespace detail {
// The unit roundoff of double arithmetic: every rounding bound is a multiple.
inline constexpr double unit_roundoff = 0x1p-53;
// The absolute part of every rounding bound: it covers what underflow to
// subnormal numbers can lose, and it is itself a normal number, so that the
// filter never computes on subnormals for ordinary coordinates.
inline constexpr double filter_floor = 0x1p-1000;
}  // namespace detail

// orient3d(a, b, c, x) for one triangle against many points: the normal and
// the bound on its rounding are worked out once, and a point costs one dot
// product and a comparison unless it lies too close to the plane to tell.
class PlaneSide {
public:
    PlaneSide(const Point& a, const Point& b, const Point& c);
    // orient3d(a, b, c, x), exact.
    int side(const Point& x) const {
        // The proof that `bound` covers every rounding of `s` is at the top
        // of predicates.cpp; bound_ is NaN when the filter cannot be trusted,
        // which fails the comparison.
        const double w0 = x.x - a_.x;
        const double w1 = x.y - a_.y;
        const double w2 = x.z - a_.z;
        const double s = (w0 * n_[0] + w1 * n_[1]) + w2 * n_[2];
        const double bound = ((std::fabs(w0) * bound_[0] + std::fabs(w1) * bound_[1]) + std::fabs(w2) * bound_[2]) +
                             detail::filter_floor;
        const double m = std::fabs(s);
        if (m > bound && m <= std::numeric_limits<double>::max()) return s > 0 ? 1 : -1;
        return side_exact(x, s);
    }
    // +1 or -1 when every point of the box [lo, hi] lies strictly on that
    // side of the plane (proven, with the rounding bounded); 0 when the
    // filter cannot tell, which says nothing. The box must be finite.
    int box_side(const double lo[3], const double hi[3]) const;
    // The floating normal (b - a) x (c - a), as computed.
    double nx() const { return n_[0]; }
    double ny() const { return n_[1]; }
    double nz() const { return n_[2]; }

private:
    // The answer when the filter cannot give it; s is the filter's value.
    int side_exact(const Point& x, double s) const;

    Point a_, b_, c_;
    double n_[3];      // the computed normal
    double bound_[3];  // per axis: a bound on the normal's rounding plus the normal's size; NaN when !usable_
    bool usable_;      // false when the filter cannot be trusted at all (non-finite, overflow)
    bool degenerate_;  // a, b, c collinear (exactly) or not finite: every side is 0
    bool small_integers_;  // a, b, c small integers: for such a point the filter's value is exact
};

}  // namespace morvane
