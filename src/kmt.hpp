// KMT reduction: vertices whose triangle no other segment pierces are removed,
// in place, without changing the knot type. From a few hundred points on
// the reductions index the chain's segments in memory of their own, O(n),
// and throw std::bad_alloc, the chain unchanged, when that cannot be had.
#pragma once

#include "chain.hpp"

namespace morvane {

struct TrianglePlane {
    double nx = 0.0, ny = 0.0, nz = 0.0;  // unit normal
    double d = 0.0;                       // n . x + d = 0 on the plane
};

// Whether the segment p-q blocks the removal of b from the triangle (a, b, c)
// of that plane: it meets the closed triangle (edges and corners included,
// within a small margin in the parameters of triangle and segment), or it
// has a coordinate that is not finite. A segment that ends at a or at c
// (the same bits) and lies in the plane blocks only when it runs from that
// corner into the triangle or along one of its edges; one that leaves the
// plane meets the triangle at that corner alone, and the rounding of the
// strict crossing test decides, as for a crossing exactly on the boundary.
// Only the segment itself and the triangle decide.
bool segment_hits_triangle(const Point& a, const Point& b, const Point& c,
                           const TrianglePlane& plane, const Point& p, const Point& q);
// The chain is reduced in units of its own segment length (a power-of-two
// scaling, undone exactly), so the result does not depend on its units.
// The survivors are input points, bit for bit, in input order.
void kmt_open(Chain& chain);
void kmt_ring(Chain& chain);

}  // namespace morvane
