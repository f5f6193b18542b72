#include "geometry/kmt.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "base/memory_limit.hpp"
#include "geometry/kmt_detail.hpp"
#include "geometry/predicates.hpp"
#include "geometry/scale.hpp"

namespace morvane {

namespace {

bool same_point(const Point& u, const Point& w) {
    return std::bit_cast<std::uint64_t>(u.x) == std::bit_cast<std::uint64_t>(w.x) &&
           std::bit_cast<std::uint64_t>(u.y) == std::bit_cast<std::uint64_t>(w.y) &&
           std::bit_cast<std::uint64_t>(u.z) == std::bit_cast<std::uint64_t>(w.z);
}

// The axis along which the triangle's shadow is not flat (the exact normal's
// component there is not 0), and the shadow's orientation; axis -1 when the
// triangle is degenerate. The axis of the floating normal's largest
// component is tried first: it is almost always the one.
struct Shadow {
    int axis = -1;
    int sign = 0;
};

Shadow shadow_of(const Point& a, const Point& b, const Point& c, const double normal[3]) {
    const double n[3] = {std::fabs(normal[0]), std::fabs(normal[1]), std::fabs(normal[2])};
    const int first = n[0] >= n[1] && n[0] >= n[2] ? 0 : n[1] >= n[2] ? 1 : 2;
    for (const int axis : {first, (first + 1) % 3, (first + 2) % 3}) {
        const int sign = orient2d_dropping(a, b, c, axis);
        if (sign != 0) return {axis, sign};
    }
    return {};
}

struct Flat {
    double x, y;
};

Flat flat(const Point& p, int dropped) {
    if (dropped == 0) return {p.y, p.z};
    if (dropped == 1) return {p.z, p.x};
    return {p.x, p.y};
}

// orient2d of shadows, through the exact predicate of the plane (x, y).
int orient(const Flat& a, const Flat& b, const Flat& c) {
    return orient2d(Point{a.x, a.y, 0.0}, Point{b.x, b.y, 0.0}, Point{c.x, c.y, 0.0});
}

// Whether x, known to lie on the line through u and w, lies on the closed
// segment between them: compared coordinate by coordinate, which is exact.
bool between(const Flat& u, const Flat& w, const Flat& x) {
    return std::min(u.x, w.x) <= x.x && x.x <= std::max(u.x, w.x) && std::min(u.y, w.y) <= x.y &&
           x.y <= std::max(u.y, w.y);
}

// Whether the closed segments p-q and u-w of a plane meet.
bool segments_meet(const Flat& p, const Flat& q, const Flat& u, const Flat& w) {
    const int o1 = orient(p, q, u), o2 = orient(p, q, w);
    const int o3 = orient(u, w, p), o4 = orient(u, w, q);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && between(p, q, u)) || (o2 == 0 && between(p, q, w)) || (o3 == 0 && between(u, w, p)) ||
           (o4 == 0 && between(u, w, q));
}

// Planar case: whether the segment p-q of the triangle's plane meets the
// closed triangle, in the shadow where the triangle is not flat.
bool meets_in_plane(const Point& a3, const Point& b3, const Point& c3, const Shadow& shadow, const Point& p3,
                    const Point& q3) {
    const Flat a = flat(a3, shadow.axis), b = flat(b3, shadow.axis), c = flat(c3, shadow.axis);
    const Flat p = flat(p3, shadow.axis), q = flat(q3, shadow.axis);
    const auto inside = [&](const Flat& x) {
        return orient(a, b, x) * shadow.sign >= 0 && orient(b, c, x) * shadow.sign >= 0 &&
               orient(c, a, x) * shadow.sign >= 0;
    };
    if (inside(p) || inside(q)) return true;
    // Both ends outside: the segment meets the triangle where it meets an edge.
    return segments_meet(p, q, a, b) || segments_meet(p, q, b, c) || segments_meet(p, q, c, a);
}

// Planar case of a segment from the corner a or c to `other`: it meets the
// triangle beyond that corner when it leaves the corner within the closed
// angle of the triangle there (an edge counts).
bool enters_at_corner(const Point& a3, const Point& b3, const Point& c3, const Shadow& shadow, bool at_a,
                      const Point& other3) {
    const Flat a = flat(a3, shadow.axis), b = flat(b3, shadow.axis), c = flat(c3, shadow.axis);
    const Flat y = flat(other3, shadow.axis);
    // The corner and the two others in the triangle's turning order, so
    // that orient(corner, first, second) has the triangle's sign; the angle
    // is below a half turn, and a direction lies within it when it turns the
    // triangle's way from the first edge and toward the second.
    const Flat corner = at_a ? a : c, first = at_a ? b : a, second = at_a ? c : b;
    return orient(corner, first, y) * shadow.sign >= 0 && orient(corner, y, second) * shadow.sign >= 0;
}

// The turns orient3d(p, q, a, b), orient3d(p, q, b, c) and orient3d(p, q, c, a)
// of the triangle's edges about the line through p and q, sharing the
// differences from p: with d = q - p, each is (d x (u - p)) . (w - p). Each
// value is first taken in doubles with a bound on its rounding, as for the
// side of a plane: the differences, the cross product and the dot product
// each round by at most one unit roundoff u, so the computed value lies
// within 4.2 u P + 4.1 u |n| per term of the exact one (P the sum of the
// magnitudes of the cross product's two products, n its value, times |w - p|
// on that axis); 8 u covers it with room, and a floor covers the absolute
// rounding of values near the bottom of the double range. What the bound
// cannot settle goes to the exact predicate.
class LineTurns {
public:
    LineTurns(const Point& p, const Point& q, const Point& a, const Point& b, const Point& c)
        : d_{q.x - p.x, q.y - p.y, q.z - p.z},
          corner_{{a.x - p.x, a.y - p.y, a.z - p.z}, {b.x - p.x, b.y - p.y, b.z - p.z}, {c.x - p.x, c.y - p.y, c.z - p.z}} {}

    // Edge k runs from corner k to corner k + 1 (mod 3); the points are
    // passed again for the exact fallback.
    int sign(int k, const Point& p, const Point& q, const Point& u, const Point& w) const {
        const double* x = corner_[k];
        const double* y = corner_[(k + 1) % 3];
        const double p0[2] = {d_[1] * x[2], d_[2] * x[1]};
        const double p1[2] = {d_[2] * x[0], d_[0] * x[2]};
        const double p2[2] = {d_[0] * x[1], d_[1] * x[0]};
        const double n0 = p0[0] - p0[1], n1 = p1[0] - p1[1], n2 = p2[0] - p2[1];
        const double value = (n0 * y[0] + n1 * y[1]) + n2 * y[2];
        const double size = ((std::fabs(p0[0]) + std::fabs(p0[1]) + std::fabs(n0)) * std::fabs(y[0]) +
                             (std::fabs(p1[0]) + std::fabs(p1[1]) + std::fabs(n1)) * std::fabs(y[1])) +
                            (std::fabs(p2[0]) + std::fabs(p2[1]) + std::fabs(n2)) * std::fabs(y[2]);
        constexpr double factor = 8.0 * detail::unit_roundoff;
        const double bound = factor * size + detail::filter_floor;
        // Written as acceptance: an overflow or a NaN goes to the exact test.
        if (size <= std::numeric_limits<double>::max() && std::fabs(value) > bound) return value > 0 ? 1 : -1;
        return orient3d(p, q, u, w);
    }

private:
    double d_[3];
    double corner_[3][3];
};

bool on_corner(const Point& x, const Point& corner) { return x.x == corner.x && x.y == corner.y && x.z == corner.z; }

// One tested vertex: its triangle and what the tests of all its segments
// share. side(x) is orient3d(a, b, c, x), exact. Corners must be finite.
class TriangleTest {
public:
    TriangleTest(const Point& a, const Point& b, const Point& c)
        : a_(a), b_(b), c_(c), plane_(a, b, c) {
        const double normal[3] = {plane_.nx(), plane_.ny(), plane_.nz()};
        shadow_ = shadow_of(a, b, c, normal);
    }

    // a, b and c on one line: no plane, and b goes without a test.
    bool degenerate() const { return shadow_.axis < 0; }

    // The corners lie in the plane: the neighbouring segments end at a and
    // c, and the exact arithmetic that the filter would hand a 0 to is
    // spared.
    int side(const Point& x) const {
        if (on_corner(x, a_) || on_corner(x, c_) || on_corner(x, b_)) return 0;
        return plane_.side(x);
    }
    const PlaneSide& plane() const { return plane_; }

    // p and q finite, on the sides sp and sq of the plane.
    bool hits(const Point& p, const Point& q, int sp, int sq) const {
        if (sp == sq && sp != 0) return false;
        const bool p_shared = same_point(p, a_) || same_point(p, c_);
        const bool q_shared = same_point(q, a_) || same_point(q, c_);
        // The new edge a-c itself, or a segment that runs along it, blocks;
        // a segment of no length at a corner does not.
        if (p_shared && q_shared) return !same_point(p, q);
        if (sp == 0 && sq == 0) {
            if (p_shared) return enters_at_corner(a_, b_, c_, shadow_, same_point(p, a_), q);
            if (q_shared) return enters_at_corner(a_, b_, c_, shadow_, same_point(q, a_), p);
            return meets_in_plane(a_, b_, c_, shadow_, p, q);
        }
        // The segment meets the plane in one point; a shared end is that
        // point, a corner of the triangle, and nothing else meets it.
        if (p_shared || q_shared) return false;
        // The line through p and q meets the closed triangle when the three
        // edges do not turn opposite ways around it.
        const LineTurns turns(p, q, a_, b_, c_);
        const int s1 = turns.sign(0, p, q, a_, b_), s2 = turns.sign(1, p, q, b_, c_);
        const int s3 = turns.sign(2, p, q, c_, a_);
        const bool positive = s1 > 0 || s2 > 0 || s3 > 0;
        const bool negative = s1 < 0 || s2 < 0 || s3 < 0;
        return !(positive && negative);
    }

private:
    Point a_, b_, c_;
    PlaneSide plane_;
    Shadow shadow_;
};

}  // namespace

bool triangle_degenerate(const Point& a, const Point& b, const Point& c) {
    if (!is_finite(a) || !is_finite(b) || !is_finite(c)) return false;
    return TriangleTest(a, b, c).degenerate();
}

bool segment_hits_triangle(const Point& a, const Point& b, const Point& c, const Point& p, const Point& q) {
    // Nothing can be placed against a segment or a triangle that has no
    // position: it blocks rather than risk changing the knot.
    if (!is_finite(a) || !is_finite(b) || !is_finite(c) || !is_finite(p) || !is_finite(q)) return true;
    const TriangleTest test(a, b, c);
    if (test.degenerate()) return true;  // no plane to place it against; the reductions never ask
    return test.hits(p, q, test.side(p), test.side(q));
}

namespace {

// The full scan, for short chains, where walking the tree costs more than
// testing every segment: each point's side of the plane is found once per
// tested vertex, and a removal moves the later points down.
void remove_at(Chain& chain, std::size_t index) {
    // erase only moves the later points down; it never reallocates.
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(index));
}

// A non-finite point's side: it blocks whatever it is joined to.
constexpr int unplaced = 2;

// Whether a segment of the runs [first, last) (segment k from point k to
// k + 1) or the closing segment from `closing_from` to point 0 (when
// `closing` is set) blocks the triangle.
struct ScanRuns {
    const Point* pts;
    bool finite;  // every point of the chain is finite
    const TriangleTest& test;

    int side(std::size_t k) const {
        if (!finite && !is_finite(pts[k])) return unplaced;
        return test.side(pts[k]);
    }
    bool blocks(std::size_t from, std::size_t to, int s_from, int s_to) const {
        if (s_from == s_to && s_from != unplaced && s_from != 0) return false;
        if (s_from == unplaced || s_to == unplaced) return true;
        return test.hits(pts[from], pts[to], s_from, s_to);
    }
    bool run(std::size_t first, std::size_t last) const {
        if (first >= last) return false;
        int s_start = side(first);
        for (std::size_t k = first; k < last; ++k) {
            const int s_end = side(k + 1);
            if (blocks(k, k + 1, s_start, s_end)) return true;
            s_start = s_end;
        }
        return false;
    }
};

bool all_finite(const Chain& chain) {
    for (const Point& p : chain)
        if (!is_finite(p)) return false;
    return true;
}

void scan_open(Chain& chain) {
    const bool finite = all_finite(chain);
    for (;;) {
        std::size_t n = chain.size();
        if (n < 3) return;
        const std::size_t start_count = n;
        std::size_t i = 1;
        while (i < n - 1) {
            const Point& a = chain[i - 1];
            const Point& b = chain[i];
            const Point& c = chain[i + 1];
            // A corner that cannot be placed: every tested segment blocks.
            bool keep = n > 3;
            if (is_finite(a) && is_finite(b) && is_finite(c)) {
                const TriangleTest test(a, b, c);
                const ScanRuns runs{chain.data(), finite, test};
                // The segments before a and after c; the two at b are not
                // tested.
                keep = !test.degenerate() && (runs.run(0, i - 1) || runs.run(i + 1, n - 1));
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

void scan_ring(Chain& chain, std::size_t fixed_head, std::size_t fixed_tail) {
    const bool finite = all_finite(chain);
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
            bool keep = idx < fixed_head || idx + fixed_tail >= m;
            if (!keep && m > 3 && !(is_finite(a) && is_finite(b) && is_finite(c))) {
                keep = true;
            } else if (!keep) {
                const TriangleTest test(a, b, c);
                if (!test.degenerate() && m > 3) {
                    const ScanRuns runs{chain.data(), finite, test};
                    // The segment leaving c is skipped; the one arriving at a
                    // comes last: from the point after next round to a.
                    const std::size_t k = idx + 2 < m ? idx + 2 : idx + 2 - m;
                    const std::size_t last = idx == 0 ? m - 1 : idx - 1;  // a
                    if (k <= last) {
                        keep = runs.run(k, last);
                    } else {
                        // Up to the last point, the closing segment, then from 0.
                        keep = runs.run(k, m - 1) || runs.blocks(m - 1, 0, runs.side(m - 1), runs.side(0)) ||
                               runs.run(0, last);
                    }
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

namespace detail {

Box segment_box(const Point& p, const Point& q) {
    if (!is_finite(p) || !is_finite(q)) return everywhere();
    return Box{{std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)},
               {std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)}};
}

namespace {

Box triangle_box(const Point& a, const Point& b, const Point& c) {
    return Box{{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})},
               {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})}};
}

}  // namespace

TriangleCandidates::TriangleCandidates(const Point& a, const Point& b, const Point& c, const PlaneSide& plane)
    : box_(triangle_box(a, b, c)), plane_(&plane), everywhere_(!is_finite(a) || !is_finite(b) || !is_finite(c)) {}

TriangleCandidates::TriangleCandidates(const Point& a, const Point& b, const Point& c)
    : box_(triangle_box(a, b, c)),
      own_(std::in_place, a, b, c),
      plane_(&*own_),
      everywhere_(!is_finite(a) || !is_finite(b) || !is_finite(c)) {}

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
        std::vector<double> lengths(segments, 0.0);
        for (std::size_t k = 0; k < segments; ++k) boxes[k] = detail::segment_box(points[k], points[next_[k]]);
        tree_.set_all(boxes, lengths);
        finite_ = all_finite(points);
    }

    std::size_t count() const { return count_; }
    Id next(Id i) const { return next_[i]; }

    // Whether a segment that the variant tests blocks the removal of b. The
    // two segments at b are never tested; in a ring neither is the one that
    // leaves c. The order of the candidates does not matter: the answer is
    // whether any of them hits.
    template <class Hit>
    bool blocked(Id b, Hit hit) const {
        const Id a = prev_[b], c = next_[b];
        const Point& pa = points_[a];
        const Point& pb = points_[b];
        const Point& pc = points_[c];
        // A corner that cannot be placed: every tested segment blocks.
        if (!is_finite(pa) || !is_finite(pb) || !is_finite(pc)) return count_ > 3;
        const TriangleTest test(pa, pb, pc);
        if (test.degenerate()) return false;
        const auto visit = [&](Id k) {
            if (k == a || k == b || (ring_ && k == c)) return false;
            const Point& p = points_[k];
            const Point& q = points_[next_[k]];
            if constexpr (std::is_same_v<Hit, detail::HitTest>) {
                return hit(pa, pb, pc, p, q);
            } else {
                if (!finite_ && (!is_finite(p) || !is_finite(q))) return true;
                return test.hits(p, q, test.side(p), test.side(q));
            }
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
        const detail::TriangleCandidates candidates(pa, pb, pc, test.plane());
        return tree_.any(
            [&](const detail::Box& box, double, std::size_t span) { return candidates.may_hit(box, span); }, visit,
            first, last);
    }

    void remove(Id b) {
        const Id a = prev_[b], c = next_[b];
        next_[a] = c;
        prev_[c] = a;
        tree_.clear_and_set(b, a, detail::segment_box(points_[a], points_[c]), 0.0);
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
    bool finite_ = true;  // every point finite: no segment needs the check
};

// The exact test of segment_hits_triangle, with the triangle's shared work
// done once per tested vertex.
struct ExactHit {};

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
void reduce_ring(Chain& chain, Hit hit, std::size_t fixed_head = 0, std::size_t fixed_tail = 0) {
    if (chain.size() < 3) return;
    const std::size_t n = chain.size();
    const auto fixed = [&](Id b) { return b < fixed_head || b + fixed_tail >= n; };
    LiveChain live(chain, true);
    Id head = 0;  // the first survivor in input order, where every pass starts
    for (;;) {
        if (live.count() < 3) break;
        const std::size_t start_count = live.count();
        std::size_t kept_in_row = 0;
        Id b = head;
        while (live.count() > 2) {
            const Id following = live.next(b);
            if (fixed(b) || live.blocked(b, hit)) {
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

// Below this many points the full scan is the faster: the tree prunes little
// of a short chain, and a node costs some times a segment's same-side test.
constexpr std::size_t scan_below = 240;

// Every decision is exact, whatever the units; the floating filter in front
// of the exact arithmetic, though, is quickest for coordinates of moderate
// size, where no product underflows. So the reduction runs in units of the
// chain's own segment length: a power-of-two scaling, undone exactly, which
// changes no sign and leaves the survivors the caller's coordinates bit for
// bit. Only the index can fail to be had, before any point is removed: the
// chain is then handed back as it came.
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

void kmt_open(Chain& chain) { in_own_units(chain, [](Chain& c) { detail::reduce_open_as_given(c); }); }

void kmt_ring(Chain& chain) { in_own_units(chain, [](Chain& c) { detail::reduce_ring_as_given(c); }); }

namespace detail {

void reduce_open_as_given(Chain& chain) {
    if (chain.size() < scan_below)
        scan_open(chain);
    else
        reduce_open(chain, ExactHit{});
}

void reduce_ring_as_given(Chain& chain, std::size_t fixed_head, std::size_t fixed_tail) {
    if (chain.size() < scan_below)
        scan_ring(chain, fixed_head, fixed_tail);
    else
        reduce_ring(chain, ExactHit{}, fixed_head, fixed_tail);
}

void kmt_open_with(Chain& chain, HitTest hit) { reduce_open(chain, hit); }

void kmt_ring_with(Chain& chain, HitTest hit) { reduce_ring(chain, hit); }

}  // namespace detail

}  // namespace morvane
