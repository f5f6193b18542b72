#include "kmt.hpp"

#include <cmath>
#include <cstddef>

#include "scale.hpp"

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

void remove_at(Chain& chain, std::size_t index) {
    // erase only moves the later points down; it never reallocates.
    chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(index));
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

namespace {

void reduce_open(Chain& chain) {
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
                for (std::size_t k = 0; k + 1 < n && !keep; ++k) {
                    if (k + 1 == i || k == i) continue;
                    keep = segment_hits_triangle(a, b, c, plane, chain[k], chain[k + 1]);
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

void reduce_ring(Chain& chain) {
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
            if (triangle_plane(a, b, c, plane)) {
                // The segment leaving c is skipped; the one arriving at a comes last.
                for (std::size_t offset = 2; offset + 1 < m && !keep; ++offset) {
                    const std::size_t k = (idx + offset) % m;
                    keep = segment_hits_triangle(a, b, c, plane, chain[k], chain[(k + 1) % m]);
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

// The tolerances are fixed numbers, so the reduction runs in units of the
// chain's own segment length; the scaling is by a power of two and is undone
// exactly, so the survivors keep the caller's coordinates bit for bit.
void kmt_open(Chain& chain) {
    const int exponent = canonical_scale_exponent(chain);
    scale_chain(chain, exponent);
    reduce_open(chain);
    scale_chain(chain, -exponent);
}

void kmt_ring(Chain& chain) {
    const int exponent = canonical_scale_exponent(chain);
    scale_chain(chain, exponent);
    reduce_ring(chain);
    scale_chain(chain, -exponent);
}

}  // namespace morvane
