#include "geometry/closure.hpp"

#include <cmath>

#include "geometry/hull.hpp"

namespace morvane {

namespace {

struct Vec {
    double x, y, z;
};

Vec minus(const Point& p, const Point& q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
double dot(const Vec& u, const Vec& w) { return u.x * w.x + u.y * w.y + u.z * w.z; }
double norm(const Vec& u) { return std::sqrt(dot(u, u)); }

Point centroid_of(std::span<const Point> points) {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (const Point& p : points) {
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    const double count = static_cast<double>(points.size());
    return {sx / count, sy / count, sz / count};
}

double radius_about(std::span<const Point> points, const Point& centre) {
    double radius = 0.0;
    for (const Point& p : points) radius = std::fmax(radius, norm(minus(p, centre)));
    return radius;
}

// Distance from the origin of the segment from u to w.
double distance_from_origin(const Vec& u, const Vec& w) {
    const Vec d{w.x - u.x, w.y - u.y, w.z - u.z};
    const double dd = dot(d, d);
    double t = dd > 0.0 ? -dot(u, d) / dd : 0.0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    return norm(Vec{u.x + t * d.x, u.y + t * d.y, u.z + t * d.z});
}

}  // namespace

// The chain lies in the ball of radius R about its centroid c, and so do all
// its segments. The far points lie some closure_scale R from their ends,
// outside that ball for the scales the analysis uses. Tail and head are
// joined by the straight segment when it passes the ball with room to spare
// (the usual case: the ends leave the hull in directions less than a half
// turn apart). Otherwise the path turns at one point D = c + 2L u, L the
// larger distance of tail and head from c and u the unit bisector of their
// directions (or, when they point nearly opposite ways, a direction square to
// the head's): each of its two segments then spans at most about a quarter
// turn as seen from c, between points at least L' and 2L from c, and so stays
// more than half of L' away from c, L' being the nearer far point's distance.
std::optional<ClosedChain> close_open_chain(std::span<const Point> points, double closure_tolerance,
                                            double closure_scale) {
    if (points.size() < 4) return std::nullopt;
    for (const Point& p : points)
        if (!is_finite(p)) return std::nullopt;
    // The hull and the far points are computed in units of the chain's own
    // radius, by a power of two, which is exact both ways: a chain scaled by
    // any power of two gets its closure scaled by it, bit for bit, and the
    // hull's fixed thresholds are never the chain's size.
    const int exponent = [&] {
        const double r = radius_about(points, centroid_of(points));
        return r > 0.0 && std::isfinite(r) ? -std::ilogb(r) : 0;
    }();
    Chain own(points.begin(), points.end());
    for (Point& p : own) p = {std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent)};
    const Point c = centroid_of(own);
    const double radius = radius_about(own, c);
    const HullEnds ends = hull_ends(own, closure_tolerance * (radius / closure_reference_radius), closure_scale);
    if (!ends) return std::nullopt;

    Chain added{ends->head, ends->tail};
    const Vec h = minus(ends->head, c), t = minus(ends->tail, c);
    if (!(distance_from_origin(t, h) > 1.5 * radius)) {
        const double hn = norm(h), tn = norm(t);
        Vec u{h.x / hn + t.x / tn, h.y / hn + t.y / tn, h.z / hn + t.z / tn};
        if (!(norm(u) > 0.25)) {
            // Nearly opposite: square to the head's direction, off the axis
            // on which that direction is shortest.
            const Vec axis = std::fabs(h.x) <= std::fabs(h.y) && std::fabs(h.x) <= std::fabs(h.z) ? Vec{1, 0, 0}
                             : std::fabs(h.y) <= std::fabs(h.z)                                  ? Vec{0, 1, 0}
                                                                                                  : Vec{0, 0, 1};
            u = {h.y * axis.z - h.z * axis.y, h.z * axis.x - h.x * axis.z, h.x * axis.y - h.y * axis.x};
        }
        const double reach = 2.0 * std::fmax(hn, tn) / norm(u);
        added.push_back({c.x + u.x * reach, c.y + u.y * reach, c.z + u.z * reach});
    }
    for (Point& p : added) {
        p = {std::ldexp(p.x, -exponent), std::ldexp(p.y, -exponent), std::ldexp(p.z, -exponent)};
        // Far points beyond the doubles: no closure to be had.
        if (!is_finite(p)) return std::nullopt;
    }

    ClosedChain closed;
    closed.ring.reserve(points.size() + added.size());
    closed.ring.push_back(added[0]);
    closed.ring.insert(closed.ring.end(), points.begin(), points.end());
    closed.ring.insert(closed.ring.end(), added.begin() + 1, added.end());
    closed.fixed_head = 1;
    closed.fixed_tail = added.size() - 1;
    return closed;
}

}  // namespace morvane
