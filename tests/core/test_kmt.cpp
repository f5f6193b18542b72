#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kmt.hpp"
#include "kmt_detail.hpp"

using morvane::Chain;
using morvane::Point;
using morvane::TrianglePlane;
using morvane::detail::HitTest;
namespace detail = morvane::detail;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_point(const Point& a, const Point& b) {
    return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z);
}

::testing::AssertionResult chains_equal(const Chain& got, const Chain& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!same_point(got[i], want[i]))
            return ::testing::AssertionFailure() << "point " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Whether `part` is `whole` with some points taken out, order and bits kept.
bool is_subsequence(const Chain& part, const Chain& whole) {
    std::size_t k = 0;
    for (const Point& p : whole)
        if (k < part.size() && same_point(part[k], p)) ++k;
    return k == part.size();
}

TrianglePlane plane_of(const Point& a, const Point& b, const Point& c) {
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
    const double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    TrianglePlane plane;
    plane.nx = nx / len;
    plane.ny = ny / len;
    plane.nz = nz / len;
    plane.d = -(plane.nx * a.x + plane.ny * a.y + plane.nz * a.z);
    return plane;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// segment_hits_triangle

struct HitCase {
    std::string name;
    Point p, q;
    bool hit;
};

class SegmentHitsTriangle : public ::testing::TestWithParam<HitCase> {};

// Triangle a = (0,0,0), b = (4,0,0), c = (0,4,0) in the plane z = 0.
TEST_P(SegmentHitsTriangle, Decides) {
    const Point a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    const TrianglePlane plane = plane_of(a, b, c);
    const HitCase& tc = GetParam();
    EXPECT_EQ(morvane::segment_hits_triangle(a, b, c, plane, tc.p, tc.q), tc.hit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentHitsTriangle,
    ::testing::Values(
        HitCase{"pierces_interior", {1, 1, -1}, {1, 1, 1}, true},
        HitCase{"pierces_reversed", {1, 1, 1}, {1, 1, -1}, true},
        HitCase{"misses_outside", {3, 3, -1}, {3, 3, 1}, false},
        HitCase{"both_above", {1, 1, 1}, {1, 1, 2}, false},
        HitCase{"both_below", {1, 1, -2}, {2, 1, -1}, false},
        // In the plane counts as blocking wherever it lies, even far away.
        HitCase{"in_plane_far_away", {100, 100, 0}, {101, 100, 0}, true},
        HitCase{"in_plane_within_tolerance", {100, 100, 5e-8}, {101, 100, -5e-8}, true},
        // Parallel to the plane, near enough that the same-side test passes.
        HitCase{"parallel_close", {1, 1, 1e-4}, {2, 1, 1e-4}, false},
        // Crossing exactly on an edge or at a corner, or at a segment end.
        HitCase{"on_edge_ab", {1, 0, -1}, {1, 0, 1}, false},
        HitCase{"on_edge_ac", {0, 1, -1}, {0, 1, 1}, false},
        HitCase{"on_hypotenuse", {2, 2, -1}, {2, 2, 1}, false},
        HitCase{"at_corner_a", {0, 0, -1}, {0, 0, 1}, false},
        HitCase{"ends_on_plane_inside", {1, 1, 0}, {1, 1, 1}, false},
        HitCase{"starts_on_plane_inside", {1, 1, -1}, {1, 1, 0}, false},
        HitCase{"nan_end", {nan, 1, -1}, {1, 1, 1}, true},
        HitCase{"nan_both", {nan, nan, nan}, {nan, nan, nan}, true}),
    [](const auto& info) { return info.param.name; });

TEST(SegmentHitsTriangleNaN, NaNTriangleCornerBlocks) {
    const Point a{0, 0, 0}, b{4, 0, 0}, c{nan, 4, 0};
    TrianglePlane plane;  // any finite plane: the NaN comes from the edges
    plane.nz = 1.0;
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, plane, {1, 1, -1}, {1, 1, 1}));
}

// ---------------------------------------------------------------------------
// kmt_open / kmt_ring on fixed chains

struct KmtCase {
    std::string name;
    bool ring;
    Chain input;
    Chain expected;
};

class KmtFixed : public ::testing::TestWithParam<KmtCase> {};

TEST_P(KmtFixed, Reduces) {
    const KmtCase& tc = GetParam();
    Chain chain = tc.input;
    if (tc.ring)
        morvane::kmt_ring(chain);
    else
        morvane::kmt_open(chain);
    EXPECT_TRUE(chains_equal(chain, tc.expected));
}

const Point P0{0, 0, 0}, P1{1, 0, 0}, P2{1, 1, 0}, P3{0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, KmtFixed,
    ::testing::Values(
        KmtCase{"open_empty", false, {}, {}},
        KmtCase{"ring_empty", true, {}, {}},
        KmtCase{"open_one", false, {{1, 2, 3}}, {{1, 2, 3}}},
        KmtCase{"ring_one", true, {{1, 2, 3}}, {{1, 2, 3}}},
        KmtCase{"open_two", false, {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 6}}},
        KmtCase{"ring_two", true, {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 6}}},
        KmtCase{"open_three_loses_middle", false, {{0, 0, 0}, {1, 2, 3}, {5, 0, 1}},
                {{0, 0, 0}, {5, 0, 1}}},
        KmtCase{"ring_three_loses_point_0", true, {{0, 0, 0}, {1, 2, 3}, {5, 0, 1}},
                {{1, 2, 3}, {5, 0, 1}}},
        KmtCase{"open_collinear", false, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {7, 7, 7}},
                {{0, 0, 0}, {7, 7, 7}}},
        KmtCase{"open_coincident", false, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
                {{0, 0, 0}, {1, 0, 0}}},
        KmtCase{"ring_collinear", true, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {5, 0, 0}},
                {{3, 0, 0}, {5, 0, 0}}},
        KmtCase{"ring_planar_square_keeps_all", true, {P0, P1, P2, P3}, {P0, P1, P2, P3}},
        KmtCase{"open_planar_four_keeps_all", false,
                {{0, 0, 0}, {3, 0.5, 0}, {4, 2, 0}, {1, 3.5, 0}},
                {{0, 0, 0}, {3, 0.5, 0}, {4, 2, 0}, {1, 3.5, 0}}},
        // A segment sharing only a corner with the triangle does not pierce it,
        // so the square lifted out of plane collapses.
        KmtCase{"open_corner_sharing_no_hit", false,
                {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}},
                {{0, 0, 0}, {0, 1, 0}}},
        // Only vertices 1 and 3 of a five-point chain have a segment that
        // shares no corner with their triangle; vertex 1 is pierced, but once
        // vertex 2 goes the chain unravels from the far end.
        KmtCase{"open_five_unravels", false,
                {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.5, 1}, {1, 0.5, -1}},
                {{0, 0, 0}, {1, 0.5, -1}}}),
    [](const auto& info) { return info.param.name; });

TEST(KmtNaN, OpenChainWithNaNPointKeepsTestedVertices) {
    // Every triangle touching the NaN point, or tested against a segment that
    // touches it, is blocked; nothing faults.
    const Chain input{{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {2, 2, 1}, {3, 0, -1}};
    Chain chain = input;
    morvane::kmt_open(chain);
    EXPECT_TRUE(chains_equal(chain, input));
}

TEST(KmtNaN, RingWithNaNPointKeepsTestedVertices) {
    const Chain input{{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {2, 2, 1}, {3, 0, -1}};
    Chain chain = input;
    morvane::kmt_ring(chain);
    EXPECT_TRUE(chains_equal(chain, input));
}

TEST(KmtNaN, OpenThreePointsStillLosesMiddle) {
    // No segment is tested, so even a NaN vertex goes.
    Chain chain{{0, 0, 0}, {nan, nan, nan}, {1, 1, 1}};
    morvane::kmt_open(chain);
    EXPECT_TRUE(chains_equal(chain, Chain{{0, 0, 0}, {1, 1, 1}}));
}

Chain trefoil(int samples) {
    Chain chain;
    for (int k = 0; k < samples; ++k) {
        const double u = 2.0 * M_PI * k / samples;
        chain.push_back({std::sin(u) + 2 * std::sin(2 * u), std::cos(u) - 2 * std::cos(2 * u),
                         -std::sin(3 * u)});
    }
    return chain;
}

TEST(KmtKnot, TrefoilRingKeepsAtLeastSixSticks) {
    // No polygon with fewer than six edges is knotted.
    const Chain input = trefoil(120);
    Chain chain = input;
    morvane::kmt_ring(chain);
    EXPECT_GE(chain.size(), 6u);
    EXPECT_LT(chain.size(), input.size());
    EXPECT_TRUE(is_subsequence(chain, input));
}

TEST(KmtInPlace, NoReallocation) {
    Chain chain{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {7, 7, 7}};
    const Point* storage = chain.data();
    const std::size_t capacity = chain.capacity();
    morvane::kmt_open(chain);
    EXPECT_EQ(chain.data(), storage);
    EXPECT_EQ(chain.capacity(), capacity);
}

// ---------------------------------------------------------------------------
// Against a reference written with an explicit list of surviving indices,
// testing every segment in the order the reduction names them.

// Today's triangle test, and the same test told only about the segments that
// the index's candidate rule lets through.
bool today(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane, const Point& p,
           const Point& q) {
    return morvane::segment_hits_triangle(a, b, c, plane, p, q);
}

// The largest magnitude of the finite coordinates, as the reduction gives it
// to the candidate rule.
double largest_magnitude(const Chain& pts) {
    double largest = 0.0;
    for (const Point& p : pts)
        for (const double v : {p.x, p.y, p.z})
            if (std::isfinite(v)) largest = std::fmax(largest, std::fabs(v));
    return largest;
}

struct Reference {
    HitTest hit = today;
    bool candidates_only = false;  // skip the segments the candidate rule excludes
};

bool reference_keeps(const Chain& pts, const std::vector<std::size_t>& alive, std::size_t ia, std::size_t ib,
                     std::size_t ic, const std::vector<std::size_t>& segment_starts, bool ring,
                     const Reference& ref, double largest) {
    const Point& a = pts[alive[ia]];
    const Point& b = pts[alive[ib]];
    const Point& c = pts[alive[ic]];
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
    const double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
    if (std::sqrt(nx * nx + ny * ny + nz * nz) < 1e-7) return false;
    const TrianglePlane plane = plane_of(a, b, c);
    const detail::TriangleReach reach = detail::triangle_reach(a, b, c, largest);
    for (const std::size_t k : segment_starts) {
        const Point& p = pts[alive[k]];
        const Point& q = pts[alive[ring ? (k + 1) % alive.size() : k + 1]];
        if (ref.candidates_only && !detail::segment_may_hit(reach, p, q)) continue;
        if (ref.hit(a, b, c, plane, p, q)) return true;
    }
    return false;
}

Chain reference_open(const Chain& pts, const Reference& ref = {}) {
    const double largest = largest_magnitude(pts);
    std::vector<std::size_t> alive(pts.size());
    for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = i;
    std::vector<std::size_t> starts;
    bool changed = true;
    while (changed && alive.size() >= 3) {
        changed = false;
        for (std::size_t i = 1; i + 1 < alive.size();) {
            starts.clear();
            for (std::size_t k = 0; k + 1 < alive.size(); ++k)
                if (k != i && k + 1 != i) starts.push_back(k);
            if (reference_keeps(pts, alive, i - 1, i, i + 1, starts, false, ref, largest)) {
                ++i;
            } else {
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
        }
    }
    Chain out;
    for (std::size_t i : alive) out.push_back(pts[i]);
    return out;
}

Chain reference_ring(const Chain& pts, const Reference& ref = {}) {
    const double largest = largest_magnitude(pts);
    std::vector<std::size_t> alive(pts.size());
    for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = i;
    std::vector<std::size_t> starts;
    bool changed = true;
    while (changed && alive.size() >= 3) {
        changed = false;
        std::size_t idx = 0, streak = 0;
        while (alive.size() > 2 && streak < alive.size()) {
            const std::size_t m = alive.size();
            starts.clear();
            for (std::size_t off = 2; off <= m - 2; ++off) starts.push_back((idx + off) % m);
            if (reference_keeps(pts, alive, (idx + m - 1) % m, idx, (idx + 1) % m, starts, true, ref, largest)) {
                idx = (idx + 1) % m;
                ++streak;
            } else {
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(idx));
                if (idx >= alive.size()) idx = 0;
                streak = 0;
                changed = true;
            }
        }
    }
    Chain out;
    for (std::size_t i : alive) out.push_back(pts[i]);
    return out;
}

Chain random_chain(std::mt19937_64& rng, std::size_t n, bool integer) {
    std::uniform_int_distribution<int> cell(-3, 3);
    std::normal_distribution<double> step(0.0, 1.0);
    Chain chain;
    Point p{};
    for (std::size_t i = 0; i < n; ++i) {
        if (integer) {
            chain.push_back({double(cell(rng)), double(cell(rng)), double(cell(rng))});
        } else {
            p = {p.x + step(rng), p.y + step(rng), p.z + step(rng)};
            chain.push_back(p);
        }
    }
    return chain;
}

TEST(KmtReference, RandomChainsMatchReference) {
    // Integer points put many segments exactly in a triangle's plane, far from
    // it; today's test counts those as hits wherever they lie, which no index
    // of nearby segments can see, so the reductions are compared with the
    // reference restricted to the candidate segments. On Gaussian steps no
    // segment lies in a far triangle's plane and the full reference applies.
    const Reference restricted{today, true};
    std::mt19937_64 rng(12345);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = 3 + static_cast<std::size_t>(trial % 40);
        const bool integer = trial % 2 == 0;
        const Chain input = random_chain(rng, n, integer);

        Chain open = input;
        morvane::kmt_open(open);
        EXPECT_TRUE(chains_equal(open, reference_open(input, restricted))) << "open trial " << trial;
        if (!integer) {
            EXPECT_TRUE(chains_equal(open, reference_open(input))) << "open trial " << trial;
        }
        EXPECT_TRUE(is_subsequence(open, input));
        ASSERT_GE(open.size(), 2u);
        EXPECT_TRUE(same_point(open.front(), input.front()));
        EXPECT_TRUE(same_point(open.back(), input.back()));

        Chain ring = input;
        morvane::kmt_ring(ring);
        EXPECT_TRUE(chains_equal(ring, reference_ring(input, restricted))) << "ring trial " << trial;
        if (!integer) {
            EXPECT_TRUE(chains_equal(ring, reference_ring(input))) << "ring trial " << trial;
        }
        EXPECT_TRUE(is_subsequence(ring, input));
        EXPECT_GE(ring.size(), 2u);
    }
}

TEST(KmtReference, ReducedChainIsAFixedPoint) {
    std::mt19937_64 rng(777);
    for (int trial = 0; trial < 100; ++trial) {
        const Chain input = random_chain(rng, 30, false);
        Chain open = input;
        morvane::kmt_open(open);
        Chain again = open;
        morvane::kmt_open(again);
        EXPECT_TRUE(chains_equal(again, open));
        Chain ring = input;
        morvane::kmt_ring(ring);
        again = ring;
        morvane::kmt_ring(again);
        EXPECT_TRUE(chains_equal(again, ring));
    }
}

// ---------------------------------------------------------------------------
// The reduction over the segment tree against the full scan, with triangle
// tests whose hits all lie near the triangle.

constexpr double tol = 1e-7;
constexpr double delta = 0x1p-30;

double signed_distance(const TrianglePlane& plane, const Point& p) {
    return plane.nx * p.x + plane.ny * p.y + plane.nz * p.z + plane.d;
}

detail::Box bounding_box(std::initializer_list<Point> points) {
    const double inf = std::numeric_limits<double>::infinity();
    detail::Box box{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const Point& p : points) {
        const double v[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            box.lo[axis] = std::fmin(box.lo[axis], v[axis]);
            box.hi[axis] = std::fmax(box.hi[axis], v[axis]);
        }
    }
    return box;
}

bool boxes_meet_within(const detail::Box& x, const detail::Box& y, double r) {
    for (int axis = 0; axis < 3; ++axis)
        if (!(x.lo[axis] - r <= y.hi[axis] && y.lo[axis] <= x.hi[axis] + r)) return false;
    return true;
}

// Today's test with its one non-local rule made local: a segment in the
// triangle's plane hits when its box comes within the tolerance of the
// triangle's box, instead of wherever it lies.
bool local_today(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane, const Point& p,
                 const Point& q) {
    const double dp = signed_distance(plane, p);
    const double dq = signed_distance(plane, q);
    if (dp * dq > tol) return false;
    if (std::fabs(dp) < tol && std::fabs(dq) < tol) return boxes_meet_within(bounding_box({a, b, c}), bounding_box({p, q}), tol);
    return morvane::segment_hits_triangle(a, b, c, plane, p, q);
}

// The range of s in [lo, hi] where f0 + s * (f1 - f0) >= 0 (f linear in s);
// false when it is empty.
bool clip_nonnegative(double f0, double f1, double& lo, double& hi) {
    const double slope = f1 - f0;
    if (slope > 0.0) {
        lo = std::fmax(lo, -f0 / slope);
    } else if (slope < 0.0) {
        hi = std::fmin(hi, -f0 / slope);
    } else if (f0 < 0.0) {
        return false;
    }
    return lo <= hi;
}

// A triangle test that counts the closed triangle with a margin of delta in
// its parameters: a segment in the plane hits when it meets the triangle
// there, any other when its line crosses the triangle within the margin at a
// point of the segment within the margin. A NaN makes a hit.
bool closed_margin(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane, const Point& p,
                   const Point& q) {
    const double dp = signed_distance(plane, p);
    const double dq = signed_distance(plane, q);
    if (dp * dq > tol) return false;
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double sp[3] = {p.x - a.x, p.y - a.y, p.z - a.z};
    const double sq[3] = {q.x - a.x, q.y - a.y, q.z - a.z};
    if (std::fabs(dp) < tol && std::fabs(dq) < tol) {
        // In the plane: barycentric coordinates in the coordinate plane that
        // the triangle's normal is closest to.
        const double n[3] = {std::fabs(plane.nx), std::fabs(plane.ny), std::fabs(plane.nz)};
        const int drop = n[0] >= n[1] && n[0] >= n[2] ? 0 : (n[1] >= n[2] ? 1 : 2);
        const int i = (drop + 1) % 3, j = (drop + 2) % 3;
        const auto cross2 = [&](const double* x, const double* y) { return x[i] * y[j] - x[j] * y[i]; };
        const double area = cross2(e1, e2);
        const double up = cross2(sp, e2) / area, uq = cross2(sq, e2) / area;
        const double vp = cross2(e1, sp) / area, vq = cross2(e1, sq) / area;
        if (std::isnan(up) || std::isnan(uq) || std::isnan(vp) || std::isnan(vq)) return true;
        double lo = -delta, hi = 1.0 + delta;
        return clip_nonnegative(up + delta, uq + delta, lo, hi) && clip_nonnegative(vp + delta, vq + delta, lo, hi) &&
               clip_nonnegative(1.0 + delta - up - vp, 1.0 + delta - uq - vq, lo, hi);
    }
    const double dir[3] = {q.x - p.x, q.y - p.y, q.z - p.z};
    const double h[3] = {dir[1] * e2[2] - dir[2] * e2[1], dir[2] * e2[0] - dir[0] * e2[2], dir[0] * e2[1] - dir[1] * e2[0]};
    const double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
    if (std::fabs(det) < tol) return false;
    const double u = (sp[0] * h[0] + sp[1] * h[1] + sp[2] * h[2]) / det;
    const double r[3] = {sp[1] * e1[2] - sp[2] * e1[1], sp[2] * e1[0] - sp[0] * e1[2], sp[0] * e1[1] - sp[1] * e1[0]};
    const double v = (dir[0] * r[0] + dir[1] * r[1] + dir[2] * r[2]) / det;
    const double t = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det;
    return !(t < -delta) && !(t > 1.0 + delta) && !(u < -delta) && !(v < -delta) && !(u + v > 1.0 + delta);
}

Chain gaussian_walk(std::size_t n, std::uint64_t seed, double scale = 1.0, double offset = 0.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, scale);
    Chain chain;
    Point p{offset, offset, offset};
    for (std::size_t i = 0; i < n; ++i) {
        p = {p.x + step(rng), p.y + step(rng), p.z + step(rng)};
        chain.push_back(p);
    }
    return chain;
}

Chain unit_walk(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Chain chain;
    Point p{};
    for (std::size_t i = 0; i < n; ++i) {
        const double x = gauss(rng), y = gauss(rng), z = gauss(rng);
        const double len = std::sqrt(x * x + y * y + z * z);
        p = {p.x + x / len, p.y + y / len, p.z + z / len};
        chain.push_back(p);
    }
    return chain;
}

// Gaussian steps, a step that would leave the ball of radius 3 redrawn: every
// part of the chain comes close to every other.
Chain compact_walk(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Chain chain;
    Point p{};
    while (chain.size() < n) {
        const Point next{p.x + gauss(rng), p.y + gauss(rng), p.z + gauss(rng)};
        if (next.x * next.x + next.y * next.y + next.z * next.z > 9.0) continue;
        p = next;
        chain.push_back(p);
    }
    return chain;
}

Chain smooth_trefoil(std::size_t n) {
    Chain chain;
    for (std::size_t k = 0; k < n; ++k) {
        const double u = 2.0 * M_PI * (static_cast<double>(k) + 0.37) / static_cast<double>(n);
        chain.push_back({std::sin(u) + 2 * std::sin(2 * u), std::cos(u) - 2 * std::cos(2 * u), -std::sin(3 * u)});
    }
    return chain;
}

// Unit lattice steps: many segments parallel to, or in, a triangle's plane.
Chain lattice_walk(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, 5);
    Chain chain;
    Point p{};
    for (std::size_t i = 0; i < n; ++i) {
        const int d = pick(rng);
        const double s = d % 2 == 0 ? 1.0 : -1.0;
        if (d / 2 == 0) p.x += s;
        if (d / 2 == 1) p.y += s;
        if (d / 2 == 2) p.z += s;
        chain.push_back(p);
    }
    return chain;
}

// A Gaussian walk whose every other stretch of 20 points is flattened onto
// z = 0, so long runs of triangles share one plane with many segments.
Chain planar_stretches(std::size_t n, std::uint64_t seed) {
    Chain chain = gaussian_walk(n, seed);
    for (std::size_t i = 0; i < chain.size(); ++i)
        if ((i / 20) % 2 == 0) chain[i].z = 0.0;
    return chain;
}

Chain with_non_finite(Chain chain, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::size_t> at(0, chain.size() - 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double values[3] = {nan, inf, -inf};
    for (int k = 0; k < 3; ++k) {
        Point& p = chain[at(rng)];
        (k == 0 ? p.x : k == 1 ? p.y : p.z) = values[k];
    }
    return chain;
}

// Runs of repeated points, and straight runs of points between neighbours.
Chain with_coincident_and_collinear(const Chain& chain, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> what(0, 5);
    Chain out;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        out.push_back(chain[i]);
        const int w = what(rng);
        if (w == 0) {
            out.push_back(chain[i]);
            out.push_back(chain[i]);
        } else if (w == 1 && i + 1 < chain.size()) {
            const Point& a = chain[i];
            const Point& b = chain[i + 1];
            for (int k = 1; k < 4; ++k) {
                const double s = k / 4.0;
                out.push_back({a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)});
            }
        }
    }
    return out;
}

struct ChainCase {
    std::string name;
    Chain chain;
};

class KmtMatchesFullScan : public ::testing::TestWithParam<ChainCase> {};

TEST_P(KmtMatchesFullScan, SameSurvivors) {
    const Chain& input = GetParam().chain;
    for (const auto& [hit_name, hit] : {std::pair<const char*, HitTest>{"local_today", local_today},
                                        std::pair<const char*, HitTest>{"closed_margin", closed_margin}}) {
        Chain open = input;
        detail::kmt_open_with(open, hit);
        EXPECT_TRUE(chains_equal(open, reference_open(input, {hit, false}))) << hit_name << ", open";
        Chain ring = input;
        detail::kmt_ring_with(ring, hit);
        EXPECT_TRUE(chains_equal(ring, reference_ring(input, {hit, false}))) << hit_name << ", ring";
    }
    // The public reductions, with today's test restricted to the candidates.
    Chain open = input;
    morvane::kmt_open(open);
    EXPECT_TRUE(chains_equal(open, reference_open(input, {today, true}))) << "today, open";
    Chain ring = input;
    morvane::kmt_ring(ring);
    EXPECT_TRUE(chains_equal(ring, reference_ring(input, {today, true}))) << "today, ring";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, KmtMatchesFullScan,
    ::testing::Values(ChainCase{"gaussian_3", gaussian_walk(3, 1)}, ChainCase{"gaussian_4", gaussian_walk(4, 2)},
                      ChainCase{"gaussian_300", gaussian_walk(300, 3)},
                      ChainCase{"gaussian_5000", gaussian_walk(5000, 4)},
                      ChainCase{"unit_steps_2000", unit_walk(2000, 5)},
                      ChainCase{"compact_300", compact_walk(300, 6)},
                      ChainCase{"trefoil_1000", smooth_trefoil(1000)},
                      ChainCase{"trefoil_5000", smooth_trefoil(5000)},
                      ChainCase{"lattice_800", lattice_walk(800, 7)},
                      ChainCase{"planar_stretches_600", planar_stretches(600, 8)},
                      ChainCase{"non_finite_400", with_non_finite(gaussian_walk(400, 9), 10)},
                      ChainCase{"non_finite_compact_200", with_non_finite(compact_walk(200, 11), 12)},
                      ChainCase{"coincident_collinear_500",
                                with_coincident_and_collinear(gaussian_walk(500, 13), 14)},
                      ChainCase{"coincident_collinear_trefoil",
                                with_coincident_and_collinear(smooth_trefoil(300), 15)},
                      // Far from the origin the rounding allowance, large
                      // steps the margin in the edges' length, and beyond
                      // 1e100 every segment is a candidate.
                      ChainCase{"offset_1e6", gaussian_walk(600, 16, 1.0, 1e6)},
                      ChainCase{"steps_1e3", gaussian_walk(600, 17, 1e3)},
                      ChainCase{"steps_1e_minus_3", gaussian_walk(600, 18, 1e-3)},
                      ChainCase{"steps_1e120", gaussian_walk(200, 19, 1e120)}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The candidate rule on hits just outside the triangle's bounding box.

struct ReachCase {
    std::string name;
    Point a, b, c, p, q;
};

class CandidateRuleReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(CandidateRuleReach, SeesHitsInTheMargin) {
    const ReachCase& tc = GetParam();
    const TrianglePlane plane = plane_of(tc.a, tc.b, tc.c);
    ASSERT_TRUE(closed_margin(tc.a, tc.b, tc.c, plane, tc.p, tc.q));
    // The segment misses the triangle's own box: only the margin lets it in.
    EXPECT_FALSE(boxes_meet_within(bounding_box({tc.a, tc.b, tc.c}), bounding_box({tc.p, tc.q}), 0.0));
    const double largest = largest_magnitude({tc.a, tc.b, tc.c, tc.p, tc.q});
    EXPECT_TRUE(detail::segment_may_hit(detail::triangle_reach(tc.a, tc.b, tc.c, largest), tc.p, tc.q));
}

constexpr double half = delta / 2;

INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateRuleReach,
    ::testing::Values(
        // Triangle (0,0,0), (1,0,0), (0,1,0): u runs along x, v along y.
        ReachCase{"past_edge_ac", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-half, 0.5, -1}, {-half, 0.5, 1}},
        ReachCase{"past_edge_ab", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -half, -1}, {0.5, -half, 1}},
        ReachCase{"past_corner_a", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-half, -half, -1}, {-half, -half, 1}},
        ReachCase{"past_corner_b", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1 + half / 2, -half / 2, -1}, {1 + half / 2, -half / 2, 1}},
        // Stops short of the plane by half the margin of its length.
        ReachCase{"short_of_the_plane", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.25, -1}, {0.25, 0.25, -half}},
        // In the plane within the tolerance, over the triangle.
        ReachCase{"in_plane_above", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0.9e-7}, {0.4, 0.2, 0.9e-7}},
        // Large: the margin grows with the longest edge.
        ReachCase{"large_past_edge", {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {-32 * delta, 64, -1}, {-32 * delta, 64, 1}},
        // A plane tilted to all three axes, a segment within the tolerance of
        // it that meets the triangle at the corner (1e-3, -1e-3, 0) seen
        // along the x axis: along x it lies sqrt(3) times its distance away.
        ReachCase{"tilted_in_plane_past_corner", {0, 0, 0}, {1e-3, -1e-3, 0}, {1e-3, 0, -1e-3},
                  {1e-3 + 0.9e-7 * std::sqrt(3.0), -1e-3, 0}, {1e-3 + 0.9e-7 * std::sqrt(3.0), -1.1e-3, 1e-4}},
        // Far out: the rounding allowance grows with the coordinates.
        ReachCase{"far_in_plane_above", {1e6, 1e6, 1e6}, {1e6 + 1, 1e6, 1e6}, {1e6, 1e6 + 1, 1e6},
                  {1e6 + 0.2, 1e6 + 0.2, 1e6 + 0.5e-7}, {1e6 + 0.4, 1e6 + 0.2, 1e6 + 0.5e-7}}),
    [](const auto& info) { return info.param.name; });

// A hit, by either local test or by today's test off the plane, needs the
// candidate rule to let the segment through, over segments aimed at the
// edges and corners of triangles of many shapes, sizes and places.
TEST(CandidateRule, CoversEveryHitNearTheTriangle) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto pick = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    for (int trial = 0; trial < 200000; ++trial) {
        const double scale = std::pow(10.0, pick(-2, 3));
        const double offset = trial % 3 == 0 ? std::pow(10.0, pick(0, 6)) : 0.0;
        const Point a{offset + scale * gauss(rng), offset + scale * gauss(rng), scale * gauss(rng)};
        const Point b{a.x + scale * gauss(rng), a.y + scale * gauss(rng), a.z + scale * gauss(rng)};
        Point c{a.x + scale * gauss(rng), a.y + scale * gauss(rng), a.z + scale * gauss(rng)};
        if (trial % 4 == 1) {
            // A sliver: c near the line through a and b.
            const double s = pick(-0.5, 1.5), lift = scale * std::pow(10.0, pick(-7, -3));
            c = {a.x + s * (b.x - a.x) + lift * gauss(rng), a.y + s * (b.y - a.y) + lift * gauss(rng),
                 a.z + s * (b.z - a.z) + lift * gauss(rng)};
        }
        const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
        const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
        const double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
        const double area = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(area >= tol)) continue;
        const TrianglePlane plane = plane_of(a, b, c);
        // Aim at a point near an edge or a corner, within a few margins.
        double u = pick(0, 1), v = pick(0, 1);
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const int where = trial % 5;
        const double off = delta * pick(-4, 4);
        if (where == 0) u = off;
        if (where == 1) v = off;
        if (where == 2) u = 1 - v + off;
        if (where == 3) u = off, v = delta * pick(-4, 4);
        const Point x{a.x + u * ex + v * fx, a.y + u * ey + v * fy, a.z + u * ez + v * fz};
        // A direction crossing the plane, sometimes nearly along it; the
        // segment ends near the aimed point or passes it.
        const double tilt = trial % 7 == 0 ? std::pow(10.0, pick(-12, -2)) : pick(0.05, 1.0);
        const double len = scale * std::pow(10.0, pick(-2, 1));
        Point dir{gauss(rng), gauss(rng), gauss(rng)};
        const double along = dir.x * plane.nx + dir.y * plane.ny + dir.z * plane.nz;
        dir = {dir.x - along * plane.nx + tilt * plane.nx, dir.y - along * plane.ny + tilt * plane.ny,
               dir.z - along * plane.nz + tilt * plane.nz};
        const double dl = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        dir = {len * dir.x / dl, len * dir.y / dl, len * dir.z / dl};
        const double t0 = trial % 2 == 0 ? pick(0, 1) : (trial % 4 == 0 ? 0.0 : 1.0) + delta * pick(-4, 4);
        const Point p{x.x - t0 * dir.x, x.y - t0 * dir.y, x.z - t0 * dir.z};
        const Point q{p.x + dir.x, p.y + dir.y, p.z + dir.z};

        const double dp = signed_distance(plane, p), dq = signed_distance(plane, q);
        const bool in_plane = std::fabs(dp) < tol && std::fabs(dq) < tol;
        const bool hit = closed_margin(a, b, c, plane, p, q) || local_today(a, b, c, plane, p, q) ||
                         (!in_plane && morvane::segment_hits_triangle(a, b, c, plane, p, q));
        if (!hit) continue;
        const double largest = largest_magnitude({a, b, c, p, q});
        ASSERT_TRUE(detail::segment_may_hit(detail::triangle_reach(a, b, c, largest), p, q))
            << "trial " << trial << " scale " << scale << " offset " << offset;
    }
}

TEST(CandidateRule, LeavesOutSegmentsBeyondTheReach) {
    // The unit triangle, at the origin and far from it: a segment a
    // thousandth away on one axis cannot hit it.
    for (const double o : {0.0, 1e6}) {
        const Point a{o, o, o}, b{o + 1, o, o}, c{o, o + 1, o};
        const detail::TriangleReach reach = detail::triangle_reach(a, b, c, o + 2);
        EXPECT_FALSE(detail::segment_may_hit(reach, {o + 0.2, o + 0.2, o + 1e-3}, {o + 0.4, o + 0.2, o + 2}));
        EXPECT_FALSE(detail::segment_may_hit(reach, {o - 1e-3, o + 0.2, o - 1}, {o - 1e-3, o + 0.2, o + 1}));
        EXPECT_FALSE(detail::segment_may_hit(reach, {o + 1.001, o + 0.2, o - 5}, {o + 2, o + 0.2, o + 5}));
        EXPECT_TRUE(detail::segment_may_hit(reach, {o + 0.2, o + 0.2, o - 1}, {o + 0.4, o + 0.2, o + 1}));
    }
}

TEST(CandidateRule, LongSegmentsFarOutOnlyNearThePlane) {
    // A triangle a thousand across and segments three thousand long: the
    // rounding of a crossing has no bound, but a hit still needs the segment
    // near the plane z = 0.
    const Point a{0, 0, 0}, b{1000, 0, 0}, c{0, 1000, 0};
    const detail::TriangleReach reach = detail::triangle_reach(a, b, c, 8000);
    EXPECT_TRUE(detail::segment_may_hit(reach, {5000, 5000, 1e-5}, {8000, 5000, 1e-5}));
    EXPECT_TRUE(detail::segment_may_hit(reach, {5000, 5000, -1}, {5000, 5000, 2999}));
    EXPECT_FALSE(detail::segment_may_hit(reach, {5000, 5000, 1e-3}, {8000, 5000, 1e-3}));
    EXPECT_FALSE(detail::segment_may_hit(reach, {5000, 5000, 1}, {5000, 5000, 3001}));
}

// The farthest that a segment's box lay from the triangle's box in a test
// the reduction asked for.
double farthest_asked = 0.0;

double box_gap(const detail::Box& x, const detail::Box& y) {
    double gap = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        gap = std::fmax(gap, std::fmax(x.lo[axis] - y.hi[axis], y.lo[axis] - x.hi[axis]));
    return gap;
}

bool recording_today(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane, const Point& p,
                     const Point& q) {
    farthest_asked = std::fmax(farthest_asked, box_gap(bounding_box({a, b, c}), bounding_box({p, q})));
    return local_today(a, b, c, plane, p, q);
}

TEST(KmtLocality, AsksOnlyAboutNearbySegments) {
    // A walk of 3000 Gaussian steps of 0.01 spans about one unit. At this
    // size the rounding of the test is far below the in-plane tolerance, so
    // the reach of every triangle is a few tenths of a millionth.
    const Chain input = gaussian_walk(3000, 21, 0.01);
    for (const bool ring : {false, true}) {
        farthest_asked = 0.0;
        Chain chain = input;
        if (ring)
            detail::kmt_ring_with(chain, recording_today);
        else
            detail::kmt_open_with(chain, recording_today);
        EXPECT_LT(farthest_asked, 1e-6) << (ring ? "ring" : "open");
    }
}

TEST(CandidateRule, NonFiniteGeometryReachesEverywhere) {
    const Point a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const detail::TriangleReach finite = detail::triangle_reach(a, b, c, 1.0);
    const Point far{1e6, 1e6, 1e6}, farther{1e6 + 1, 1e6, 1e6};
    EXPECT_FALSE(detail::segment_may_hit(finite, far, farther));
    for (const double bad : {nan, std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(detail::segment_may_hit(finite, far, {bad, 1e6, 1e6}));
        EXPECT_TRUE(detail::segment_may_hit(finite, {1e6, bad, 1e6}, farther));
        EXPECT_TRUE(detail::segment_may_hit(detail::triangle_reach(a, b, {0, bad, 0}, 1.0), far, farther));
        EXPECT_TRUE(detail::segment_may_hit(detail::triangle_reach({bad, bad, bad}, b, c, 1.0), far, farther));
    }
    // Coordinates whose products overflow: inf - inf makes a NaN, and a hit,
    // for a segment nowhere near the triangle.
    const Point huge_p{1e160, 1e160, -1e160}, huge_q{-1e160, 1e160, 1e160};
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, plane_of(a, b, c), huge_p, huge_q));
    EXPECT_TRUE(detail::segment_may_hit(detail::triangle_reach(a, b, c, 1e160), huge_p, huge_q));
    // Beyond 1e100 the bounds give up: a triangle far out reaches a short
    // segment at the origin.
    const Point fa{2e100, 0, 0}, fb{2e100 + 1e86, 0, 0}, fc{2e100, 1e86, 0};
    EXPECT_TRUE(detail::segment_may_hit(detail::triangle_reach(fa, fb, fc, 2e100 + 1e86), {0, 0, 0}, {1e-170, 0, 0}));
    // A segment long enough that the rounding of a crossing has no bound.
    EXPECT_TRUE(detail::segment_may_hit(finite, far, {1e6 + 1e9, 1e6, 1e6}));
}

}  // namespace
