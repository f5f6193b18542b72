#include "kmt.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "kmt_detail.hpp"
#include "memory_limit.hpp"
#include "scale.hpp"

namespace morvane {

namespace {

constexpr double tolerance = 1e-7;
// How far outside the closed triangle and segment, in their parameters, a
// crossing still counts as a touch: far above the rounding of the parameters
// (about 1e-16 of a well-shaped triangle), far below anything a chain in
// general position comes close to.
constexpr double margin = detail::parameter_margin;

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

bool same_point(const Point& u, const Point& w) {
    return std::bit_cast<std::uint64_t>(u.x) == std::bit_cast<std::uint64_t>(w.x) &&
           std::bit_cast<std::uint64_t>(u.y) == std::bit_cast<std::uint64_t>(w.y) &&
           std::bit_cast<std::uint64_t>(u.z) == std::bit_cast<std::uint64_t>(w.z);
}

// The triangle's plane seen along the axis of the normal's largest
// component, where the triangle's shadow is never flat.
struct Flat {
    double x, y;
};

struct Shadow {
    int axis;  // 0, 1 or 2: the coordinate dropped

    Flat of(const Point& p) const {
        if (axis == 0) return {p.y, p.z};
        if (axis == 1) return {p.z, p.x};
        return {p.x, p.y};
    }
};

Shadow shadow_of(const TrianglePlane& plane) {
    const double ax = std::fabs(plane.nx), ay = std::fabs(plane.ny), az = std::fabs(plane.nz);
    if (ax >= ay && ax >= az) return {0};
    if (ay >= az) return {1};
    return {2};
}

Flat minus(const Flat& a, const Flat& b) { return {a.x - b.x, a.y - b.y}; }

double cross(const Flat& u, const Flat& w) { return u.x * w.y - u.y * w.x; }

// The barycentric coordinates of the shadow of x, one per corner, each 1 at
// its corner and 0 on the opposite edge; every one is measured from a corner
// of that edge, so that a point next to a corner keeps its full precision.
struct Barycentric {
    double at_a, at_b, at_c;
};

Barycentric barycentric(const Flat& a, const Flat& b, const Flat& c, double area, const Flat& x) {
    return {cross(minus(c, b), minus(x, b)) / area, cross(minus(a, c), minus(x, c)) / area,
            cross(minus(b, a), minus(x, a)) / area};
}

// The triangle in the shadow of its plane, with its signed area; nothing
// when that area is 0 or not finite, where the planar tests count a hit.
struct ShadowTriangle {
    Shadow shadow;
    Flat a, b, c;
    double area;
};

std::optional<ShadowTriangle> shadow_triangle(const Point& a3, const Point& b3, const Point& c3,
                                              const TrianglePlane& plane) {
    const Shadow shadow = shadow_of(plane);
    const Flat a = shadow.of(a3), b = shadow.of(b3), c = shadow.of(c3);
    const double area = cross(minus(b, a), minus(c, a));
    if (!(area != 0.0) || !std::isfinite(area)) return std::nullopt;
    return ShadowTriangle{shadow, a, b, c, area};
}

// Planar case: whether the segment meets the closed triangle, widened by the
// margin, clipped against its three edges one after another.
bool meets_in_plane(const Point& a3, const Point& b3, const Point& c3, const TrianglePlane& plane,
                    const Point& p3, const Point& q3) {
    const std::optional<ShadowTriangle> t = shadow_triangle(a3, b3, c3, plane);
    if (!t) return true;
    const auto& [shadow, a, b, c, area] = *t;
    const Barycentric p = barycentric(a, b, c, area, shadow.of(p3));
    const Barycentric q = barycentric(a, b, c, area, shadow.of(q3));
    const double at_p[3] = {p.at_a + margin, p.at_b + margin, p.at_c + margin};
    const double at_q[3] = {q.at_a + margin, q.at_b + margin, q.at_c + margin};
    double low = 0.0, high = 1.0;  // the part of the segment still inside
    for (int k = 0; k < 3; ++k) {
        if (std::isnan(at_p[k]) || std::isnan(at_q[k])) return true;
        if (at_p[k] < 0.0 && at_q[k] < 0.0) return false;
        // The coordinate is linear along the segment and crosses 0 between
        // the ends when they lie on different sides.
        if (at_p[k] < 0.0) {
            low = std::max(low, at_p[k] / (at_p[k] - at_q[k]));
        } else if (at_q[k] < 0.0) {
            high = std::min(high, at_p[k] / (at_p[k] - at_q[k]));
        }
    }
    return !(low > high);
}

// Planar case of a segment from the corner a or c: it enters the triangle
// when it leaves the corner within the triangle's angle there (an edge
// counts as within, up to the margin in angle); otherwise it meets the
// closed triangle at that corner only.
bool enters_at_corner(const Point& a3, const Point& b3, const Point& c3, const TrianglePlane& plane,
                      const Point& corner3, const Point& other3) {
    const std::optional<ShadowTriangle> t = shadow_triangle(a3, b3, c3, plane);
    if (!t) return true;
    const auto& [shadow, a, b, c, area] = *t;
    // The two barycentric coordinates that vanish at the corner, measured
    // from it; both grow along a direction into the angle.
    const bool at_a = same_point(corner3, a3);
    const Flat corner = at_a ? a : c;
    const Flat w = minus(shadow.of(other3), corner);
    const double first = cross(minus(a, c), w) / area;  // 0 on the edge c-a
    const double second = cross(at_a ? minus(b, a) : minus(c, b), w) / area;  // 0 on a-b or on b-c
    if (std::isnan(first) || std::isnan(second)) return true;
    const double slack = margin * (std::fabs(first) + std::fabs(second));
    return !(first < -slack) && !(second < -slack);
}

// The line of the segment against the triangle (Moller-Trumbore). Closed:
// the closed triangle and segment widened by the margin, so that a touch lost
// to rounding still counts. Open: the strict test, where a crossing exactly on
// an edge, a corner or an end of the segment is no hit. Each test is negated
// so that a NaN passes it.
bool line_hits_triangle(const Point& a, const Point& b, const Point& c, const Point& p, const Point& q,
                        bool closed) {
    const Vec e1 = minus(b, a);
    const Vec e2 = minus(c, a);
    const Vec dir = minus(q, p);
    const Vec h = cross(dir, e2);
    const double det = dot(e1, h);
    // The parallel limit is a volume in the chain's units; the open test at
    // a shared corner is left to the rounding of u, v and t alone, which a
    // power-of-two change of units leaves bit for bit as it is.
    if (closed ? std::fabs(det) < tolerance : det == 0.0) return false;

    // Each bound is checked as soon as its parameter is known; a NaN passes
    // every one.
    const Vec s = minus(p, a);
    const double u = dot(s, h) / det;
    if (closed ? u < -margin : u <= 0.0) return false;
    const Vec r = cross(s, e1);
    const double v = dot(dir, r) / det;
    if (closed ? v < -margin || u + v > 1.0 + margin : v <= 0.0 || u + v >= 1.0) return false;
    const double t = dot(e2, r) / det;
    if (!closed) return !(t <= 0.0) && !(t >= 1.0);
    return !(t < -margin) && !(t > 1.0 + margin);
}

// segment_hits_triangle with the signed distances dp of p and dq of q from
// the plane already known: the reductions compute each point's distance
// once per tested vertex, not once per segment end.
// Both ends clearly on one side of the plane: the common case, no hit. An
// infinite product (an end that cannot be placed, or distances too large to
// multiply) is left to the full test.
inline bool clearly_one_side(double dp, double dq) {
    const double product = dp * dq;
    return product > tolerance && product < std::numeric_limits<double>::infinity();
}

bool hits_at_distances(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane,
                       const Point& p, const Point& q, double dp, double dq) {
    if (clearly_one_side(dp, dq)) return false;
    // A segment that cannot be placed (a non-finite end, or a plane that is
    // not a plane) blocks the removal rather than risk changing the knot.
    if (!std::isfinite(dp) || !std::isfinite(dq)) return true;
    const bool p_in_plane = std::fabs(dp) < tolerance;
    const bool q_in_plane = std::fabs(dq) < tolerance;

    // The neighbouring segments end at a or c. Through that corner alone they
    // touch the triangle without blocking it.
    const bool p_shared = same_point(p, a) || same_point(p, c);
    const bool q_shared = same_point(q, a) || same_point(q, c);
    if (p_shared && q_shared) return !same_point(p, q);  // the new edge itself
    if (p_shared || q_shared) {
        const Point& corner = p_shared ? p : q;
        const Point& other = p_shared ? q : p;
        // Meeting the triangle at the corner alone, the segment may block or
        // not: either answer is sound there, and the rounding of the strict
        // test decides, as it always has, so that chains in general position
        // keep their survivors. Only a segment that runs from the corner
        // into the triangle within its plane must block.
        if (line_hits_triangle(a, b, c, p, q, false)) return true;
        if (!(p_shared ? q_in_plane : p_in_plane)) return false;
        return enters_at_corner(a, b, c, plane, corner, other);
    }
    if (p_in_plane && q_in_plane) return meets_in_plane(a, b, c, plane, p, q);

    return line_hits_triangle(a, b, c, p, q, true);
}

// The full scan, for short chains, where walking the tree costs more than
// testing every segment: each point's distance from the plane is found once
// per tested vertex, and a removal moves the later points down.
void remove_at(Chain& chain, std::size_t index) {
    // erase only moves the later points down; it never reallocates.
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(index));
}

// signed_distance of the points of a chain, the same sum in the same order,
// with the plane held in registers through the scan's loops.
struct PlaneDistance {
    PlaneDistance(const TrianglePlane& plane, const Point* points)
        : nx(plane.nx), ny(plane.ny), nz(plane.nz), d(plane.d), pts(points) {}
    double operator()(std::size_t k) const { return nx * pts[k].x + ny * pts[k].y + nz * pts[k].z + d; }
    double nx, ny, nz, d;
    const Point* pts;
};

void scan_open(Chain& chain) {
    for (;;) {
        std::size_t n = chain.size();
        if (n < 3) return;
        const std::size_t start_count = n;
        std::size_t i = 1;
        while (i < n - 1) {
            const Point& a = chain[i - 1];
            const Point& b = chain[i];
            const Point& c = chain[i + 1];
            TrianglePlane plane;
            bool keep = false;
            if (triangle_plane(a, b, c, plane)) {
                // The segments before a and after c; the two at b are not
                // tested.
                const Point* pts = chain.data();
                const PlaneDistance distance{plane, pts};
                for (const auto& [first, last] : {std::pair{std::size_t{0}, i - 1}, std::pair{i + 1, n - 1}}) {
                    if (first >= last) continue;
                    double d_start = distance(first);
                    for (std::size_t k = first; k < last; ++k) {
                        const double d_end = distance(k + 1);
                        if (!clearly_one_side(d_start, d_end) &&
                            hits_at_distances(a, b, c, plane, pts[k], pts[k + 1], d_start, d_end)) {
                            keep = true;
                            break;
                        }
                        d_start = d_end;
                    }
                    if (keep) break;
                }
            }
            if (keep) {
                ++i;
            } else {
                remove_at(chain, i);
                --n;
            }
        }
        if (n == start_count) return;
    }
}

void scan_ring(Chain& chain) {
    for (;;) {
        std::size_t m = chain.size();
        if (m < 3) return;
        const std::size_t start_count = m;
        std::size_t idx = 0;
        std::size_t kept_in_row = 0;
        while (m > 2) {
            const Point& a = chain[idx == 0 ? m - 1 : idx - 1];
            const Point& b = chain[idx];
            const Point& c = chain[(idx + 1) % m];
            TrianglePlane plane;
            bool keep = false;
            if (triangle_plane(a, b, c, plane) && m > 3) {
                // The segment leaving c is skipped; the one arriving at a
                // comes last: from the point after next round to a.
                const Point* pts = chain.data();
                const PlaneDistance distance{plane, pts};
                auto blocks = [&](std::size_t from, std::size_t to, double d_from, double d_to) {
                    return !clearly_one_side(d_from, d_to) &&
                           hits_at_distances(a, b, c, plane, pts[from], pts[to], d_from, d_to);
                };
                // m - 3 segments from the point after next, in ring order: a
                // run up to the last point, the closing segment, a run from 0.
                std::size_t k = idx + 2 < m ? idx + 2 : idx + 2 - m;
                std::size_t remaining = m - 3;
                double d_start = distance(k);
                while (remaining > 0 && !keep) {
                    const std::size_t stop = std::min(m - 1, k + remaining);
                    for (; k < stop; ++k, --remaining) {
                        const double d_end = distance(k + 1);
                        if (blocks(k, k + 1, d_start, d_end)) {
                            keep = true;
                            break;
                        }
                        d_start = d_end;
                    }
                    if (keep || remaining == 0) break;
                    const double d_end = distance(0);
                    keep = blocks(m - 1, 0, d_start, d_end);
                    d_start = d_end;
                    k = 0;
                    --remaining;
                }
            }
            if (keep) {
                idx = (idx + 1) % m;
                ++kept_in_row;
                if (kept_in_row == m) break;
            } else {
                remove_at(chain, idx);
                --m;
                if (idx >= m) idx = 0;
                kept_in_row = 0;
            }
        }
        if (m == start_count) return;
    }
}

}  // namespace

bool segment_hits_triangle(const Point& a, const Point& b, const Point& c,
                           const TrianglePlane& plane, const Point& p, const Point& q) {
    return hits_at_distances(a, b, c, plane, p, q, signed_distance(plane, p), signed_distance(plane, q));
}

namespace detail {

Box segment_box(const Point& p, const Point& q) {
    if (!is_finite(p) || !is_finite(q)) return everywhere();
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

// Why a segment that the rule leaves out cannot hit, branch by branch of
// hits_at_distances, for a triangle with finite corners, coordinates up to
// 1e100 and a normal of finite length (any other triangle reaches
// everywhere):
// - A non-finite end is a hit wherever it lies; its box and its length are
//   infinite. With finite ends the distances and their product are finite.
// - Every other hit has passed the same-side test, dp * dq <= 1e-7: an end
//   within sqrt(1e-7) of the plane, or ends on both sides, so the segment
//   meets the slab. That is all that a segment whose crossing has no
//   rounding bound needs.
// - A segment from the corner a or c (the strict crossing test,
//   enters_at_corner) has a box that holds the corner, inside the
//   triangle's box.
// - Both ends in the plane (meets_in_plane): a point of the segment within
//   1e-7 of the plane (sqrt(3) * 1e-7 along the dropped axis) whose shadow
//   lies in the triangle's shadow widened by the margin, within 2 margin *
//   edge of it (2 sqrt(2) margin * edge along the dropped axis), moved by the
//   rounding of the normal over the triangle and of the shadow's barycentric
//   coordinates: the in-plane reach. The shadow's area is the normal's
//   largest component, bit for bit, never 0, so no hit comes from a flat
//   shadow. A box within the in-plane slab has both ends' distances below
//   the tolerance: only this branch or a shared corner can hit.
// - The closed crossing test: within the margin of the triangle and of the
//   segment (the segment's box is widened by it), the crossing moved by the
//   rounding of u, v and t, which kappa bounds.
// The rounding of distances and boxes far from the origin is the term in the
// largest coordinate.
TriangleReach triangle_reach(const Point& a, const Point& b, const Point& c, double largest_magnitude) {
    return triangle_reach(a, b, c, nullptr, largest_magnitude);
}

TriangleReach triangle_reach(const Point& a, const Point& b, const Point& c, const TrianglePlane* plane,
                             double largest_magnitude) {
    TriangleReach t;
    const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
    for (int axis = 0; axis < 3; ++axis) {
        t.box.lo[axis] = std::min({pa[axis], pb[axis], pc[axis]});
        t.box.hi[axis] = std::max({pa[axis], pb[axis], pc[axis]});
    }
    if (!is_finite(a) || !is_finite(b) || !is_finite(c)) {
        t.box = everywhere();
        return t;
    }
    // Below this no product or sum in the test can overflow into a NaN, which
    // would make a hit anywhere.
    if (!(largest_magnitude <= 1e100)) return t;
    if (plane != nullptr)
        t.plane = *plane;
    else if (!triangle_plane(a, b, c, t.plane))
        return t;
    constexpr double roundoff = 0x1p-53;
    const Vec e1 = minus(b, a), e2 = minus(c, a), e3 = minus(c, b);
    const double edge = std::sqrt(std::max({dot(e1, e1), dot(e2, e2), dot(e3, e3)}));
    const Vec normal = cross(e1, e2);
    const double twice_area = std::sqrt(dot(normal, normal));
    // The length of the plane's normal, bit for bit. When it overflows the
    // plane's normal is 0: every segment lies in that plane and is tested in
    // a shadow, however far away it is.
    if (!(twice_area < std::numeric_limits<double>::infinity())) {
        t.box = everywhere();
        return t;
    }
    t.fixed = 2.0 * tolerance  // an in-plane segment's distance from the plane, along an axis up to sqrt(3) times it
              + 4.0 * parameter_margin * edge                       // overshoot past an edge or a corner
              + 128.0 * roundoff * edge * edge * edge / twice_area  // rounding of the normal and of the shadow
              + 1e-12 * largest_magnitude;                          // rounding of distances, boxes and coordinates
    // The in-plane test's barycentric coordinates, measured from the corners
    // over the shadow's area, round by some 30 roundoffs of edge^2 times the
    // distance of the segment's ends from the triangle, over the area.
    t.in_plane_per_length = 64.0 * roundoff * edge * edge / twice_area;
    // A determinant error of 32 roundoffs times the product of the three
    // lengths covers the rounding of the differences, the cross product and
    // the dot product; divided by the smallest determinant accepted it bounds
    // kappa. The crossing point then moves by at most 9 kappa (2 edge + length).
    t.per_length = 32.0 * roundoff * edge * edge / tolerance;
    t.twice_edge = 2.0 * edge;
    // Ends both farther than sqrt(1e-7) from the plane, on one side, make no
    // hit; the rest is the rounding of the distances.
    t.slab = 3.17e-4 + 1e-12 * largest_magnitude;
    // Within it both ends' distances come out below the tolerance.
    t.in_plane_slab = tolerance - 1e-12 * largest_magnitude;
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
        const detail::TriangleReach reach = detail::triangle_reach(pa, pb, pc, &plane, largest_);
        const auto visit = [&](Id k) {
            if (k == a || k == b || (ring_ && k == c)) return false;
            return hit(pa, pb, pc, plane, points_[k], points_[next_[k]]);
        };
        // The segments that arrive at a and leave c touch the triangle at a
        // corner: they are always candidates, and the walk would go all the
        // way down to them. They are visited here, and the walk passes over
        // the run of ids from the one before a to c.
        const auto [first, last] = near_run(a, c);
        if (first <= last) {
            for (Id k = first;; k = next_[k]) {
                // No segment leaves the last point of an open chain.
                if ((ring_ || k + 1 != points_.size()) && visit(k)) return true;
                if (k == last) break;
            }
        }
        const detail::ReachBox near(reach, tree_.longest());
        return tree_.any(
            [&](const detail::Box& box, double length) {
                return near.may_reach(box) && detail::box_within_reach(reach, box, length);
            },
            visit, first, last);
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
    // The ids from the point before a to c, when they grow along the chain:
    // then the only live points among them are those four. Empty (first >
    // last) where the chain wraps around, which only a ring does, once; the
    // first point of an open chain has no point before it.
    std::pair<Id, Id> near_run(Id a, Id c) const {
        if (!(a < c)) return {1, 0};
        return {prev_[a] < a ? prev_[a] : a, c};
    }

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

// Below this many points the full scan is the faster: the tree prunes little
// of a short chain, and a node costs some times a segment's same-side test.
constexpr std::size_t scan_below = 240;

// The tolerances are fixed numbers, so the reduction runs in units of the
// chain's own segment length; the scaling is by a power of two and is undone
// exactly, so the survivors keep the caller's coordinates bit for bit. Only
// the index can fail to be had, before any point is removed: the chain is
// then handed back as it came.
template <class Reduce>
void in_own_units(Chain& chain, Reduce reduce) {
    const int exponent = canonical_scale_exponent(chain);
    scale_chain(chain, exponent);
    try {
        reduce(chain);
    } catch (...) {
        scale_chain(chain, -exponent);
        throw;
    }
    scale_chain(chain, -exponent);
}

}  // namespace

void kmt_open(Chain& chain) { in_own_units(chain, detail::reduce_open_as_given); }

void kmt_ring(Chain& chain) { in_own_units(chain, detail::reduce_ring_as_given); }

namespace detail {

void reduce_open_as_given(Chain& chain) {
    if (chain.size() < scan_below)
        scan_open(chain);
    else
        reduce_open(chain, SegmentHitsTriangle{});
}

void reduce_ring_as_given(Chain& chain) {
    if (chain.size() < scan_below)
        scan_ring(chain);
    else
        reduce_ring(chain, SegmentHitsTriangle{});
}

void kmt_open_with(Chain& chain, HitTest hit) { reduce_open(chain, hit); }

void kmt_ring_with(Chain& chain, HitTest hit) { reduce_ring(chain, hit); }

}  // namespace detail

}  // namespace morvane
