#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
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

}  // namespace
