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

// How far beyond the triangle (a, b, c) a segment may be and still hit it,
// as far as the triangle fixes it: the in-plane tolerance, the parameter
// overshoot at its edges, and bounds on the rounding of the test.
// largest_magnitude bounds the absolute value of every finite coordinate.
// A triangle with a non-finite corner, or too large for the bounds, reaches
// everywhere.
struct TriangleReach {
    Box box;                                                 // the triangle's bounding box
    double fixed = std::numeric_limits<double>::infinity();  // reach whatever the segment
    double per_length = 0.0;                                 // rounding grows with the segment's length
    double twice_edge = 0.0;
};
TriangleReach triangle_reach(const Point& a, const Point& b, const Point& c, double largest_magnitude);

// The reach of the triangle for a segment of the given length (a length
// that is not a number reaches everywhere); it grows with the length.
double reach(const TriangleReach& triangle, double segment_length);

inline double segment_length(const Point& p, const Point& q) {
    const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The candidate rule: whether a segment with this box (from segment_box) and
// length can hit the triangle. A hit needs a point of the segment within the
// triangle's reach of the triangle, so the triangle's box widened by the
// reach must meet the segment's box. It holds for every box and length that
// contain or exceed one for which it holds.
inline bool box_within_reach(const TriangleReach& triangle, const Box& box, double segment_length) {
    const double r = reach(triangle, segment_length);
    for (int axis = 0; axis < 3; ++axis)
        if (!(triangle.box.lo[axis] - r <= box.hi[axis] && box.lo[axis] <= triangle.box.hi[axis] + r)) return false;
    return true;
}

inline bool segment_may_hit(const TriangleReach& triangle, const Point& p, const Point& q) {
    return box_within_reach(triangle, segment_box(p, q), segment_length(p, q));
}

using HitTest = bool (*)(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane,
                         const Point& p, const Point& q);

// kmt_open and kmt_ring with hit in place of segment_hits_triangle; hit is
// only asked about the segments that segment_may_hit lets through, for the
// largest magnitude of the chain's finite coordinates.
void kmt_open_with(Chain& chain, HitTest hit);
void kmt_ring_with(Chain& chain, HitTest hit);

}  // namespace morvane::detail
