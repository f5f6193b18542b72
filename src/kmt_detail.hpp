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
// Every hit but that of a non-finite segment needs the segment to touch a
// thin slab around the triangle's plane (the same-side test), and near the
// triangle: its box widened by the in-plane tolerance, the parameter
// overshoot at its edges and bounds on the rounding of the test, which grow
// with the segment's length. The bound on the rounding of the crossing point
// fails for a long enough segment nearly parallel to the plane, whose
// crossing may come out anywhere, and such a segment is a candidate wherever
// it touches the slab; but a box so close to the plane that both ends lie in
// it holds only segments that the test decides in the plane, near the
// triangle, whatever their length. largest_magnitude bounds the absolute
// value of every finite coordinate. A triangle with a non-finite corner,
// degenerate, too large for the bounds or with a normal whose length
// overflows reaches everywhere.
struct TriangleReach {
    Box box;                                                 // the triangle's bounding box
    double fixed = std::numeric_limits<double>::infinity();  // reach whatever the segment
    double in_plane_per_length = 0.0;  // rounding of the in-plane test, per length
    double per_length = 0.0;           // kappa, the crossing's rounding, per length
    double twice_edge = 0.0;
    TrianglePlane plane;          // the plane the test is given
    double slab = 0.0;            // half-width of the slab around it
    double in_plane_slab = -1.0;  // a box within it holds segments in the plane only (none if negative)
};
TriangleReach triangle_reach(const Point& a, const Point& b, const Point& c, double largest_magnitude);
// The same, with the triangle's plane already found (triangle_plane held).
TriangleReach triangle_reach(const Point& a, const Point& b, const Point& c, const TrianglePlane* plane,
                             double largest_magnitude);

// The crossing parameters divide by a determinant that the test accepts down
// to 1e-7; kappa bounds its relative rounding error, and past 1/8 the
// computed crossing may lie anywhere.
inline constexpr double bounded_kappa = 0.125;

// The reach of the triangle around its box for a segment in its plane of the
// given length; it grows with the length.
inline double in_plane_reach(const TriangleReach& triangle, double segment_length) {
    return triangle.fixed + triangle.in_plane_per_length * segment_length;
}

// The reach for any segment of the given length, at least the in-plane one
// (infinite when the rounding has no bound, or the length is not a number);
// it grows with the length.
inline double reach(const TriangleReach& triangle, double segment_length) {
    const double kappa = triangle.per_length * segment_length;
    if (!(kappa <= bounded_kappa)) return std::numeric_limits<double>::infinity();
    return in_plane_reach(triangle, segment_length) + 9.0 * kappa * (triangle.twice_edge + segment_length);
}

inline bool box_within(const Box& triangle, const Box& box, double r) {
    for (int axis = 0; axis < 3; ++axis)
        if (!(triangle.lo[axis] - r <= box.hi[axis] && box.lo[axis] <= triangle.hi[axis] + r)) return false;
    return true;
}

// The range of n . x + d over the box, from its centre and half-extents,
// without a branch; NaN for an infinite box, which every test below lets
// through.
struct PlaneRange {
    double low, high;
};

inline PlaneRange plane_range(const TrianglePlane& plane, const Box& box) {
    const double n[3] = {plane.nx, plane.ny, plane.nz};
    double middle = plane.d, spread = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        middle += n[axis] * (0.5 * (box.lo[axis] + box.hi[axis]));
        spread += std::fabs(n[axis]) * (0.5 * (box.hi[axis] - box.lo[axis]));
    }
    return {middle - spread, middle + spread};
}

// The candidate rule: whether a segment with this box (from segment_box) and
// length may hit the triangle. It holds for every box and length that
// contain or exceed one for which it holds, so it also decides whether a
// group of segments with a common box and longest length has a candidate.
[[gnu::always_inline]] inline bool box_within_reach(const TriangleReach& triangle, const Box& box, double segment_length) {
    if (!(triangle.fixed < std::numeric_limits<double>::infinity())) return true;
    // The box test first: it is the cheaper, and rules out most.
    const double r = reach(triangle, segment_length);
    if (r < std::numeric_limits<double>::infinity() && !box_within(triangle.box, box, r)) return false;
    const PlaneRange range = plane_range(triangle.plane, box);
    if (range.low > triangle.slab || range.high < -triangle.slab) return false;  // NaN goes on
    if (-triangle.in_plane_slab < range.low && range.high < triangle.in_plane_slab)
        return box_within(triangle.box, box, in_plane_reach(triangle, segment_length));
    return true;
}

// A first test for many boxes against one triangle: the triangle's box
// widened by the reach of the longest of them. A box that misses it fails
// box_within_reach for any length up to that one (the reach grows with the
// length); one that meets it is asked in full.
struct ReachBox {
    ReachBox(const TriangleReach& triangle, double longest) {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        const double r = longest >= 0.0 ? reach(triangle, longest) : infinity;
        const bool bounded = triangle.fixed < infinity && r < infinity;
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = bounded ? triangle.box.lo[axis] - r : -infinity;
            hi[axis] = bounded ? triangle.box.hi[axis] + r : infinity;
        }
    }
    bool may_reach(const Box& box) const {
        return lo[0] <= box.hi[0] && box.lo[0] <= hi[0] && lo[1] <= box.hi[1] && box.lo[1] <= hi[1] &&
               lo[2] <= box.hi[2] && box.lo[2] <= hi[2];
    }
    double lo[3], hi[3];
};

inline double segment_length(const Point& p, const Point& q) {
    const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline bool segment_may_hit(const TriangleReach& triangle, const Point& p, const Point& q) {
    return box_within_reach(triangle, segment_box(p, q), segment_length(p, q));
}

using HitTest = bool (*)(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane,
                         const Point& p, const Point& q);

// The reductions of kmt_open and kmt_ring over the segment tree, whatever
// the chain's length, with hit in place of segment_hits_triangle, in the
// chain's units as given (no scaling); hit is
// only asked about the segments that segment_may_hit lets through, for the
// largest magnitude of the chain's finite coordinates.
// The reductions of kmt_open and kmt_ring without their change of units,
// for a caller whose chain is already in its own units.
void reduce_open_as_given(Chain& chain);
void reduce_ring_as_given(Chain& chain);
void kmt_open_with(Chain& chain, HitTest hit);
void kmt_ring_with(Chain& chain, HitTest hit);

}  // namespace morvane::detail
