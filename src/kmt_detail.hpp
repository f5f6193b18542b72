// Internals of the KMT reduction, open to the tests: which segments a
// triangle test has to see, and the reductions with the triangle test as a
// parameter.
#pragma once

#include "chain.hpp"
#include "kmt.hpp"
#include "segment_index.hpp"

namespace morvane::detail {

// Largest parameter overshoot that a triangle test may accept at an edge of
// the triangle or an end of the segment.
inline constexpr double parameter_margin = 1.0 / 1073741824.0;  // 2^-30

// The box a segment occupies in the index: its bounding box widened on each
// axis by parameter_margin times its extent there, which covers the points
// just past its ends; infinite when a coordinate is not finite, because such
// a segment may hit any triangle.
Box segment_box(const Point& p, const Point& q);

// The box that every segment able to hit the triangle (a, b, c) meets: the
// triangle's bounding box widened by the reach of the test beyond the
// triangle. longest_segment bounds the length of every finite segment tested
// against it, largest_magnitude the absolute value of every finite coordinate.
// Infinite when the triangle has a non-finite corner or when the rounding of
// the test cannot be bounded at this size.
Box candidate_box(const Point& a, const Point& b, const Point& c, double longest_segment,
                  double largest_magnitude);

// Whether the test of the triangle (a, b, c) must see the segment p-q.
inline bool segment_may_hit(const Box& candidates, const Box& segment) {
    return boxes_meet(candidates, segment);
}

using HitTest = bool (*)(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane,
                         const Point& p, const Point& q);

// kmt_open and kmt_ring with hit in place of segment_hits_triangle; hit is
// only asked about the segments that segment_may_hit lets through.
void kmt_open_with(Chain& chain, HitTest hit);
void kmt_ring_with(Chain& chain, HitTest hit);

}  // namespace morvane::detail
