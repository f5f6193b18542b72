// KMT reduction: vertices whose triangle no other segment meets are removed,
// in place, without changing the knot type. From a few hundred points on
// the reductions index the chain's segments in memory of their own, O(n),
// and throw std::bad_alloc, the chain unchanged, when that cannot be had.
#pragma once

#include "base/chain.hpp"

namespace morvane {

// Whether the segment p-q blocks the removal of b from the triangle (a, b, c):
// it meets the closed triangle (interior, edges or corners, a segment in the
// triangle's plane included), decided exactly on the doubles, or it has a
// coordinate that is not finite. A segment that touches the triangle only at
// the corner a or c, where it joins the chain (an end bit for bit equal to
// that corner), does not block: the chain passes there anyway. Only the
// segment itself and the triangle decide. A triangle with a non-finite corner
// is blocked by every segment.
bool segment_hits_triangle(const Point& a, const Point& b, const Point& c, const Point& p, const Point& q);

// Whether a, b and c lie exactly on one line (coincident points included):
// then b is removed without a test.
bool triangle_degenerate(const Point& a, const Point& b, const Point& c);

// The survivors are input points, bit for bit, in input order. Every decision
// is exact, so the result does not depend on the chain's units or position
// beyond what the geometry itself says.
void kmt_open(Chain& chain);
void kmt_ring(Chain& chain);

}  // namespace morvane
