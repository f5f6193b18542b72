// Internals of the KMT reduction, open to the tests: which segments a
// triangle test has to see, and the reductions with the triangle test as a
// parameter.
#pragma once

#include <cmath>
#include <limits>

#include "chain.hpp"
#include "kmt.hpp"
#include "segment_tree.hpp"

namespace morvane::detail {

// Largest parameter overshoot that a triangle test may accept at an edge of
// the triangle or an end of the segment.
inline constexpr double parameter_margin = 1.0 / 1073741824.0;  // 2^-30

// The box a segment occupies in the index: its bounding box widened on each
// axis by parameter_margin times its extent there, which covers the points
// just past its ends; infinite when a coordinate is not finite, because such
// a segment may hit any triangle.
Box segment_box(const Point& p, const Point& q);

// How far from the triangle (a, b, c) a segment may be and still hit it.
// Near the triangle: its box widened by the in-plane tolerance, the
// parameter overshoot at its edges and bounds on the rounding of the test,
// which grow with the segment's length. The bound on the rounding of the
// crossing point fails for a long enough segment nearly parallel to the
// plane, whose crossing may come out anywhere; but a hit always needs the
// segment to come near the plane (the same-side test), so such a segment is
// a candidate when it meets a thin slab around the plane. largest_magnitude
// bounds the absolute value of every finite coordinate. A triangle with a
// non-finite corner, degenerate, too large for the bounds or with a normal
// whose length overflows reaches everywhere.
struct TriangleReach {
    Box box;                                                 // the triangle's bounding box
    double fixed = std::numeric_limits<double>::infinity();  // reach whatever the segment
    double per_length = 0.0;                                 // rounding grows with the segment's length
    double twice_edge = 0.0;
    double bounded_reach = 0.0;  // the reach of the longest segment whose rounding is bounded
    TrianglePlane plane;         // the plane the test is given
    double slab = 0.0;           // half-width of the slab around it
};
TriangleReach triangle_reach(const Point& a, const Point& b, const Point& c, double largest_magnitude);

// The crossing parameters divide by a determinant that the test accepts down
// to 1e-7; kappa bounds its relative rounding error, and past 1/8 the
// computed crossing may lie anywhere.
inline constexpr double bounded_kappa = 0.125;

// The reach of the triangle around its box for a segment of the given length
// (infinite when the rounding has no bound, or the length is not a number);
// it grows with the length.
inline double reach(const TriangleReach& triangle, double segment_length) {
    const double kappa = triangle.per_length * segment_length;
    if (!(kappa <= bounded_kappa)) return std::numeric_limits<double>::infinity();
    return triangle.fixed + 9.0 * kappa * (triangle.twice_edge + segment_length);
}

inline bool box_within(const Box& triangle, const Box& box, double r) {
    for (int axis = 0; axis < 3; ++axis)
        if (!(triangle.lo[axis] - r <= box.hi[axis] && box.lo[axis] <= triangle.hi[axis] + r)) return false;
    return true;
}

// Whether the box meets the slab |n . x + d| <= slab (an infinite box does).
inline bool box_meets_slab(const TriangleReach& triangle, const Box& box) {
    const double n[3] = {triangle.plane.nx, triangle.plane.ny, triangle.plane.nz};
    double low = triangle.plane.d, high = triangle.plane.d;
    for (int axis = 0; axis < 3; ++axis) {
        if (n[axis] > 0.0) {
            low += n[axis] * box.lo[axis];
            high += n[axis] * box.hi[axis];
        } else if (n[axis] < 0.0) {
            low += n[axis] * box.hi[axis];
            high += n[axis] * box.lo[axis];
        }
    }
    return !(low > triangle.slab) && !(high < -triangle.slab);
}

// The candidate rule: whether a segment with this box (from segment_box) and
// length may hit the triangle. It holds for every box and length that
// contain or exceed one for which it holds, so it also decides whether a
// group of segments with a common box and longest length has a candidate.
inline bool box_within_reach(const TriangleReach& triangle, const Box& box, double segment_length) {
    const double r = reach(triangle, segment_length);
    if (r < std::numeric_limits<double>::infinity()) return box_within(triangle.box, box, r);
    if (!(triangle.fixed < std::numeric_limits<double>::infinity())) return true;
    return box_within(triangle.box, box, triangle.bounded_reach) || box_meets_slab(triangle, box);
}

inline double segment_length(const Point& p, const Point& q) {
    const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline bool segment_may_hit(const TriangleReach& triangle, const Point& p, const Point& q) {
    return box_within_reach(triangle, segment_box(p, q), segment_length(p, q));
}

using HitTest = bool (*)(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane,
                         const Point& p, const Point& q);

// The reductions of kmt_open and kmt_ring with hit in place of
// segment_hits_triangle, in the chain's units as given (no scaling); hit is
// only asked about the segments that segment_may_hit lets through, for the
// largest magnitude of the chain's finite coordinates.
void kmt_open_with(Chain& chain, HitTest hit);
void kmt_ring_with(Chain& chain, HitTest hit);

}  // namespace morvane::detail
