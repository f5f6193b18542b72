// KMT reduction: vertices whose triangle no other segment pierces are removed,
// in place, without changing the knot type. The reductions index the
// chain's segments in memory of their own, O(n), and throw std::bad_alloc
// when that cannot be had.
#pragma once

#include "chain.hpp"

namespace morvane {

struct TrianglePlane {
    double nx = 0.0, ny = 0.0, nz = 0.0;  // unit normal
    double d = 0.0;                       // n . x + d = 0 on the plane
};

bool segment_hits_triangle(const Point& a, const Point& b, const Point& c,
                           const TrianglePlane& plane, const Point& p, const Point& q);
void kmt_open(Chain& chain);
void kmt_ring(Chain& chain);

}  // namespace morvane
