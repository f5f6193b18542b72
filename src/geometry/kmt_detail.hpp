// Internals of the KMT reduction, open to the tests: which segments a
// triangle test has to see, and the reductions with the triangle test as a
// parameter.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "base/chain.hpp"
#include "geometry/kmt.hpp"
#include "geometry/predicates.hpp"
#include "geometry/segment_tree.hpp"

namespace morvane::detail {

// The box a segment occupies in the index: the bounding box of its ends;
// infinite when a coordinate is not finite, because such a segment blocks
// every triangle.
Box segment_box(const Point& p, const Point& q);

inline bool boxes_meet(const Box& u, const Box& w) {
    return u.lo[0] <= w.hi[0] && w.lo[0] <= u.hi[0] && u.lo[1] <= w.hi[1] && w.lo[1] <= u.hi[1] &&
           u.lo[2] <= w.hi[2] && w.lo[2] <= u.hi[2];
}

// The candidate rule of the index. A segment that meets the closed triangle
// has a point in the triangle's bounding box and a point in its plane, so its
// box meets that box and does not lie strictly on one side of the plane:
// exact statements about doubles (the side through a proven bound on its
// rounding), which leave out no segment that the exact test would count, in
// any units. The rule holds for every box that contains one for which it
// holds, so it also decides whether a node of the tree may hold a candidate.
// A node of a long chain often reaches across the triangle's box while lying
// wholly on one side of its plane.
class TriangleCandidates {
public:
    TriangleCandidates(const Point& a, const Point& b, const Point& c);
    // With the plane of a, b, c already at hand; it must outlive this.
    TriangleCandidates(const Point& a, const Point& b, const Point& c, const PlaneSide& plane);
    // span: how many segments the box may hold. The plane is only asked of
    // boxes of many: for a few the exact tests of their segments cost about
    // as much.
    bool may_hit(const Box& box, std::size_t span = plane_span) const {
        if (everywhere_) return true;
        if (!boxes_meet(box_, box)) return false;
        if (span < plane_span) return true;
        for (int axis = 0; axis < 3; ++axis)
            if (!(box.hi[axis] - box.lo[axis] <= std::numeric_limits<double>::max())) return true;
        return plane_->box_side(box.lo.data(), box.hi.data()) == 0;
    }

    static constexpr std::size_t plane_span = 16;

private:
    Box box_;
    std::optional<PlaneSide> own_;
    const PlaneSide* plane_ = nullptr;
    bool everywhere_ = false;  // a non-finite corner: every segment is a candidate
};

using HitTest = bool (*)(const Point& a, const Point& b, const Point& c, const Point& p, const Point& q);

// The reductions of kmt_open and kmt_ring without their change of units, for
// a caller whose chain is already in its own units. The ring may hold points
// that stay whatever their triangles: the first fixed_head and the last
// fixed_tail points (the far points and the closing path of a closed open
// chain); they are obstacles like every other point.
void reduce_open_as_given(Chain& chain);
void reduce_ring_as_given(Chain& chain, std::size_t fixed_head = 0, std::size_t fixed_tail = 0);
// The reductions over the segment tree, whatever the chain's length, with hit
// in place of segment_hits_triangle; hit is only asked about the segments
// that TriangleCandidates lets through.
void kmt_open_with(Chain& chain, HitTest hit);
void kmt_ring_with(Chain& chain, HitTest hit);

}  // namespace morvane::detail
