#include "kmt.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "kmt_detail.hpp"
#include "memory_limit.hpp"

namespace morvane {

namespace {

constexpr double tolerance = 1e-7;

struct Vec {
    double x, y, z;
};

Vec minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec cross(const Vec& u, const Vec& w) {
    return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

double dot(const Vec& u, const Vec& w) { return u.x * w.x + u.y * w.y + u.z * w.z; }

double signed_distance(const TrianglePlane& plane, const Point& p) {
    return plane.nx * p.x + plane.ny * p.y + plane.nz * p.z + plane.d;
}

// False when the triangle (a, b, c) is degenerate, which removes b outright.
bool triangle_plane(const Point& a, const Point& b, const Point& c, TrianglePlane& plane) {
    const Vec normal = cross(minus(b, a), minus(c, a));
    const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    // A NaN length is not less: a triangle with a NaN corner is kept for testing.
    if (length < tolerance) return false;
    plane.nx = normal.x / length;
    plane.ny = normal.y / length;
    plane.nz = normal.z / length;
    plane.d = -(plane.nx * a.x + plane.ny * a.y + plane.nz * a.z);
    return true;
}

}  // namespace

bool segment_hits_triangle(const Point& a, const Point& b, const Point& c,
                           const TrianglePlane& plane, const Point& p, const Point& q) {
    const double dp = signed_distance(plane, p);
    const double dq = signed_distance(plane, q);
    if (dp * dq > tolerance) return false;
    // A segment lying in the plane may thread the triangle anywhere: it blocks.
    if (std::fabs(dp) < tolerance && std::fabs(dq) < tolerance) return true;

    const Vec e1 = minus(b, a);
    const Vec e2 = minus(c, a);
    const Vec dir = minus(q, p);
    const Vec h = cross(dir, e2);
    const double det = dot(e1, h);
    if (std::fabs(det) < tolerance) return false;

    const Vec s = minus(p, a);
    const double u = dot(s, h) / det;
    const Vec r = cross(s, e1);
    const double v = dot(dir, r) / det;
    const double t = dot(e2, r) / det;
    // Each test is negated so that a NaN passes it: an undecidable case blocks
    // the removal rather than risk changing the knot.
    return !(t <= 0.0) && !(t >= 1.0) && !(u <= 0.0) && !(v <= 0.0) && !(u + v >= 1.0);
}

namespace detail {

Box segment_box(const Point& p, const Point& q) {
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(q.x) &&
          std::isfinite(q.y) && std::isfinite(q.z)))
        return everywhere();
    const double from[3] = {p.x, p.y, p.z};
    const double to[3] = {q.x, q.y, q.z};
    Box box;
    for (int axis = 0; axis < 3; ++axis) {
        const double lo = std::min(from[axis], to[axis]);
        const double hi = std::max(from[axis], to[axis]);
        const double reach = parameter_margin * (hi - lo);
        box.lo[axis] = lo - reach;
        box.hi[axis] = hi + reach;
    }
    return box;
}

TriangleReach triangle_reach(const Point& a, const Point& b, const Point& c, double largest_magnitude) {
    TriangleReach t;
    const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
    for (int axis = 0; axis < 3; ++axis) {
        t.box.lo[axis] = std::min({pa[axis], pb[axis], pc[axis]});
        t.box.hi[axis] = std::max({pa[axis], pb[axis], pc[axis]});
    }
    if (!(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) && std::isfinite(b.x) &&
          std::isfinite(b.y) && std::isfinite(b.z) && std::isfinite(c.x) && std::isfinite(c.y) &&
          std::isfinite(c.z))) {
        t.box = everywhere();
        return t;
    }
    // Below this no product or sum in the test can overflow into a NaN, which
    // would make a hit anywhere.
    if (!(largest_magnitude <= 1e100)) return t;
    if (!triangle_plane(a, b, c, t.plane)) return t;
    constexpr double roundoff = 0x1p-53;
    const Vec e1 = minus(b, a), e2 = minus(c, a), e3 = minus(c, b);
    const double edge = std::sqrt(std::max({dot(e1, e1), dot(e2, e2), dot(e3, e3)}));
    const Vec normal = cross(e1, e2);
    const double twice_area = std::sqrt(dot(normal, normal));
    t.fixed = 2.0 * tolerance  // an in-plane segment's distance from the plane, along an axis up to sqrt(3) times it
              + 4.0 * parameter_margin * edge                      // overshoot past an edge or a corner
              + 64.0 * roundoff * edge * edge * edge / twice_area  // rounding of the normal, over the triangle
              + 1e-12 * largest_magnitude;                         // rounding of distances, boxes and coordinates
    // A determinant error of 32 roundoffs times the product of the three
    // lengths covers the rounding of the differences, the cross product and
    // the dot product; divided by the smallest determinant accepted it bounds
    // kappa. The crossing point then moves by at most 9 kappa (2 edge + length).
    t.per_length = 32.0 * roundoff * edge * edge / tolerance;
    t.twice_edge = 2.0 * edge;
    t.bounded_reach = t.fixed + 9.0 * bounded_kappa * (t.twice_edge + bounded_kappa / t.per_length);
    // Ends both farther than sqrt(1e-7) from the plane, on one side, make no
    // hit; the rest is the rounding of the distances.
    t.slab = 3.17e-4 + 1e-12 * largest_magnitude;
    return t;
}

}  // namespace detail

namespace {

using detail::SegmentTree;
using Id = SegmentTree::Id;

// The points that are still there, as a doubly linked list over their input
// positions (cyclic for a ring), and a tree of the segments, each keyed by
// the point it starts from. A removal relinks two entries and replaces two
// segments by one; the chain itself is compacted once at the end.
class LiveChain {
public:
    LiveChain(const Chain& points, bool ring)
        : points_(points), ring_(ring), count_(id_count(points.size())), tree_(points.size()) {
        const std::size_t n = points.size();
        const std::size_t segments = ring ? n : n - 1;
        check_allocation(n, 2 * sizeof(Id) + sizeof(detail::Box) + sizeof(double));
        prev_.resize(n);
        next_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            prev_[i] = static_cast<Id>(i == 0 ? n - 1 : i - 1);
            next_[i] = static_cast<Id>(i + 1 == n ? 0 : i + 1);
        }
        std::vector<detail::Box> boxes(segments);
        std::vector<double> lengths(segments);
        for (std::size_t k = 0; k < segments; ++k) {
            boxes[k] = detail::segment_box(points[k], points[next_[k]]);
            lengths[k] = detail::segment_length(points[k], points[next_[k]]);
        }
        tree_.set_all(boxes, lengths);
        for (const Point& p : points)
            for (const double v : {p.x, p.y, p.z})
                if (std::isfinite(v)) largest_ = std::fmax(largest_, std::fabs(v));
    }

    std::size_t count() const { return count_; }
    Id next(Id i) const { return next_[i]; }

    // Whether a segment that the variant tests blocks the removal of b. The
    // two segments at b are never tested; in a ring neither is the one that
    // leaves c. The order of the candidates does not matter: the answer is
    // whether any of them hits.
    template <class Hit>
    bool blocked(Id b, Hit& hit) const {
        const Id a = prev_[b], c = next_[b];
        const Point& pa = points_[a];
        const Point& pb = points_[b];
        const Point& pc = points_[c];
        TrianglePlane plane;
        if (!triangle_plane(pa, pb, pc, plane)) return false;
        const detail::TriangleReach reach = detail::triangle_reach(pa, pb, pc, largest_);
        return tree_.any(
            [&](const detail::Box& box, double length) { return detail::box_within_reach(reach, box, length); },
            [&](Id k) {
                if (k == a || k == b || (ring_ && k == c)) return false;
                return hit(pa, pb, pc, plane, points_[k], points_[next_[k]]);
            });
    }

    void remove(Id b) {
        const Id a = prev_[b], c = next_[b];
        next_[a] = c;
        prev_[c] = a;
        tree_.clear_and_set(b, a, detail::segment_box(points_[a], points_[c]),
                            detail::segment_length(points_[a], points_[c]));
        --count_;
    }

    // Moves the survivors, from first on in list order, to the front of chain.
    void compact(Chain& chain, Id first) const {
        Id i = first;
        for (std::size_t w = 0; w < count_; ++w, i = next_[i]) chain[w] = points_[i];
        chain.resize(count_);
    }

private:
    // Ids are 32-bit; a chain that long could not be held in memory next to
    // its tree anyway.
    static std::size_t id_count(std::size_t n) {
        if (n >= UINT32_MAX) throw std::bad_alloc();
        return n;
    }

    const Chain& points_;
    bool ring_;
    std::size_t count_;
    std::vector<Id> prev_, next_;
    SegmentTree tree_;
    double largest_ = 0.0;
};

template <class Hit>
void reduce_open(Chain& chain, Hit hit) {
    if (chain.size() < 3) return;
    LiveChain live(chain, false);
    const Id last = static_cast<Id>(chain.size() - 1);
    for (;;) {
        const std::size_t start_count = live.count();
        // A removal brings the following point into the removed one's place,
        // so either way the sweep goes on with the point after it.
        for (Id b = live.next(0); b != last;) {
            const Id following = live.next(b);
            if (!live.blocked(b, hit)) live.remove(b);
            b = following;
        }
        if (live.count() == start_count) break;
    }
    live.compact(chain, 0);
}

template <class Hit>
void reduce_ring(Chain& chain, Hit hit) {
    if (chain.size() < 3) return;
    LiveChain live(chain, true);
    Id head = 0;  // the first survivor in input order, where every pass starts
    for (;;) {
        if (live.count() < 3) break;
        const std::size_t start_count = live.count();
        std::size_t kept_in_row = 0;
        Id b = head;
        while (live.count() > 2) {
            const Id following = live.next(b);
            if (live.blocked(b, hit)) {
                if (++kept_in_row == live.count()) break;
            } else {
                // Removing the last point in input order wraps to the first,
                // which is what the list's successor is anyway.
                if (b == head) head = following;
                live.remove(b);
                kept_in_row = 0;
            }
            b = following;
        }
        if (live.count() == start_count) break;
    }
    live.compact(chain, head);
}

struct SegmentHitsTriangle {
    bool operator()(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane, const Point& p,
                    const Point& q) const {
        return segment_hits_triangle(a, b, c, plane, p, q);
    }
};

}  // namespace

void kmt_open(Chain& chain) { reduce_open(chain, SegmentHitsTriangle{}); }

void kmt_ring(Chain& chain) { reduce_ring(chain, SegmentHitsTriangle{}); }

namespace detail {

void kmt_open_with(Chain& chain, HitTest hit) { reduce_open(chain, hit); }

void kmt_ring_with(Chain& chain, HitTest hit) { reduce_ring(chain, hit); }

}  // namespace detail

}  // namespace morvane
