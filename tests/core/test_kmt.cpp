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
#include "scale.hpp"
#include "seeded_chains.hpp"

using morvane::Chain;
using morvane::Point;
using morvane::TrianglePlane;
namespace detail = morvane::detail;
using morvane::seeded::compact_walk;
using morvane::seeded::gaussian_walk;
using morvane::seeded::smooth_trefoil;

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

constexpr double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentHitsTriangle,
    ::testing::Values(
        HitCase{"pierces_interior", {1, 1, -1}, {1, 1, 1}, true},
        HitCase{"pierces_reversed", {1, 1, 1}, {1, 1, -1}, true},
        HitCase{"misses_outside", {3, 3, -1}, {3, 3, 1}, false},
        HitCase{"both_above", {1, 1, 1}, {1, 1, 2}, false},
        HitCase{"both_below", {1, 1, -2}, {2, 1, -1}, false},
        // Parallel to the plane, near enough that the same-side test passes.
        HitCase{"parallel_close", {1, 1, 1e-4}, {2, 1, 1e-4}, false},
        // Touching the closed triangle blocks: through an edge or a corner, or
        // with an end on it.
        HitCase{"on_edge_ab", {1, 0, -1}, {1, 0, 1}, true},
        HitCase{"on_edge_ac", {0, 1, -1}, {0, 1, 1}, true},
        HitCase{"on_hypotenuse", {2, 2, -1}, {2, 2, 1}, true},
        HitCase{"at_corner_a", {0, 0, -1}, {0, 0, 1}, true},
        HitCase{"ends_on_plane_inside", {1, 1, 0}, {1, 1, 1}, true},
        HitCase{"starts_on_plane_inside", {1, 1, -1}, {1, 1, 0}, true},
        HitCase{"ends_on_edge_ab", {1, 0, 1}, {1, 0, 0}, true},
        HitCase{"ends_at_corner_b", {4, 0, 1}, {4, 0, 0}, true},
        // Within the margin of an edge it is a touch; beyond it a miss.
        HitCase{"within_margin_of_hypotenuse", {2 + 1e-12, 2, -1}, {2 + 1e-12, 2, 1}, true},
        HitCase{"beyond_margin_of_hypotenuse", {2 + 1e-6, 2, -1}, {2 + 1e-6, 2, 1}, false},
        HitCase{"beyond_margin_of_edge_ab", {1, -1e-6, -1}, {1, -1e-6, 1}, false},
        HitCase{"stops_short_of_plane", {1, 1, -1}, {1, 1, -1e-6}, false},
        // In the plane, only a segment that meets the triangle blocks.
        HitCase{"in_plane_far_away", {100, 100, 0}, {101, 100, 0}, false},
        HitCase{"in_plane_within_tolerance_outside", {100, 100, 5e-8}, {101, 100, -5e-8}, false},
        HitCase{"in_plane_outside_beside_hypotenuse", {5, 0, 0}, {0, 5, 0}, false},
        HitCase{"in_plane_crossing", {-1, 1, 0}, {5, 1, 0}, true},
        HitCase{"in_plane_crossing_within_tolerance", {-1, 1, 5e-8}, {5, 1, -5e-8}, true},
        HitCase{"in_plane_inside", {1, 1, 0}, {1.5, 1, 0}, true},
        HitCase{"in_plane_ending_on_edge", {1, -1, 0}, {1, 0, 0}, true},
        HitCase{"in_plane_through_corner_b", {5, -1, 0}, {3, 1, 0}, true},
        HitCase{"in_plane_along_hypotenuse", {5, -1, 0}, {-1, 5, 0}, true},
        HitCase{"in_plane_just_beyond_hypotenuse", {5, -1 + 1e-6, 0}, {-1, 5 + 1e-6, 0}, false},
        // A segment from the corner a or c touches the triangle there only,
        // unless it runs into the triangle within its plane.
        HitCase{"shares_a_leaving_the_plane", {0, 0, 0}, {-1, -1, 1}, false},
        HitCase{"shares_a_over_the_triangle", {0, 0, 0}, {1, 1, 1}, false},
        HitCase{"shares_a_through_the_plane_reversed", {1, 1, -1}, {0, 0, 0}, false},
        HitCase{"shares_c_leaving_the_plane", {0, 4, 0}, {1, 1, -1}, false},
        HitCase{"shares_a_in_plane_outside", {0, 0, 0}, {-1, -1, 0}, false},
        HitCase{"shares_a_in_plane_behind_edge", {-1, 0, 0}, {0, 0, 0}, false},
        HitCase{"shares_c_in_plane_outside", {0, 4, 0}, {0, 5, 0}, false},
        HitCase{"shares_c_in_plane_beside_hypotenuse", {0, 4, 0}, {-1, 5, 0}, false},
        HitCase{"shares_a_in_plane_into", {0, 0, 0}, {1, 1, 0}, true},
        HitCase{"shares_a_in_plane_into_past_the_triangle", {0, 0, 0}, {3, 3, 0}, true},
        HitCase{"shares_c_in_plane_into", {1, 1, 0}, {0, 4, 0}, true},
        HitCase{"shares_a_along_edge_ab", {0, 0, 0}, {1, 0, 0}, true},
        HitCase{"shares_a_along_new_edge", {0, 0, 0}, {0, 1, 0}, true},
        HitCase{"shares_c_along_new_edge", {0, 4, 0}, {0, 3, 0}, true},
        HitCase{"is_the_new_edge", {0, 0, 0}, {0, 4, 0}, true},
        HitCase{"is_the_new_edge_reversed", {0, 4, 0}, {0, 0, 0}, true},
        HitCase{"shares_a_with_no_length", {0, 0, 0}, {0, 0, 0}, false},
        // The corner b is no shared corner: touching it blocks.
        HitCase{"starts_at_b_in_plane_outside", {4, 0, 0}, {5, 0, 0}, true},
        HitCase{"nan_end", {nan, 1, -1}, {1, 1, 1}, true},
        HitCase{"nan_both", {nan, nan, nan}, {nan, nan, nan}, true},
        HitCase{"nan_far_away", {nan, 100, 100}, {100, 100, 101}, true},
        HitCase{"infinite_end", {inf, 100, 100}, {100, 100, 101}, true},
        HitCase{"nan_beside_shared_a", {0, 0, 0}, {nan, -1, 1}, true}),
    [](const auto& info) { return info.param.name; });

TEST(SegmentHitsTriangleNaN, NaNTriangleCornerBlocks) {
    const Point a{0, 0, 0}, b{4, 0, 0}, c{nan, 4, 0};
    TrianglePlane plane;  // any finite plane: the NaN comes from the edges
    plane.nz = 1.0;
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, plane, {1, 1, -1}, {1, 1, 1}));
    // Also in the plane, and from the shared corner a.
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, plane, {10, 10, 0}, {11, 10, 0}));
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, plane, a, {-1, -1, 0}));
}

TEST(SegmentHitsTriangle, SharedCornerIsBitwise) {
    // -0 is not the corner's +0: this segment is tested as any other and
    // touches the closed triangle at its corner.
    const Point a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    const TrianglePlane plane = plane_of(a, b, c);
    EXPECT_FALSE(morvane::segment_hits_triangle(a, b, c, plane, {0, 0, 0}, {-1, -1, 1}));
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, plane, {-0.0, 0, 0}, {-1, -1, 1}));
}

TEST(SegmentHitsTriangle, SameAnswerForTheTriangleInAnyOrientation) {
    // The planar tests work in the shadow along the normal's largest
    // component: every axis and both orientations of the corners.
    struct Frame {
        int axis;
        bool flip;
    };
    auto place = [](const Point& p, const Frame& f) {
        const double y = f.flip ? -p.y : p.y;
        if (f.axis == 0) return Point{p.z, p.x, y};
        if (f.axis == 1) return Point{y, p.z, p.x};
        return Point{p.x, y, p.z};
    };
    const Point a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    for (const int axis : {0, 1, 2}) {
        for (const bool flip : {false, true}) {
            const Frame f{axis, flip};
            const Point fa = place(a, f), fb = place(b, f), fc = place(c, f);
            const TrianglePlane plane = plane_of(fa, fb, fc);
            for (const HitCase& tc : {HitCase{"in_plane_crossing", {-1, 1, 0}, {5, 1, 0}, true},
                                      HitCase{"in_plane_outside", {5, 0, 0}, {0, 5, 0}, false},
                                      HitCase{"shares_a_in_plane_into", {0, 0, 0}, {1, 1, 0}, true},
                                      HitCase{"shares_a_in_plane_outside", {0, 0, 0}, {-1, -1, 0}, false},
                                      HitCase{"shares_c_in_plane_into", {0, 4, 0}, {1, 1, 0}, true},
                                      HitCase{"shares_c_in_plane_outside", {0, 4, 0}, {1, 4, 0}, false},
                                      HitCase{"on_hypotenuse", {2, 2, -1}, {2, 2, 1}, true}})
                EXPECT_EQ(morvane::segment_hits_triangle(fa, fb, fc, plane, place(tc.p, f), place(tc.q, f)),
                          tc.hit)
                    << tc.name << " axis " << axis << " flip " << flip;
        }
    }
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
        // In one plane only a segment that meets a triangle blocks it: the
        // square loses point 0, then point 1 with nothing left to test.
        KmtCase{"ring_planar_square_reduces", true, {P0, P1, P2, P3}, {P2, P3}},
        KmtCase{"open_planar_four_reduces", false, {{0, 0, 0}, {3, 0.5, 0}, {4, 2, 0}, {1, 3.5, 0}},
                {{0, 0, 0}, {1, 3.5, 0}}},
        KmtCase{"open_planar_crossing_keeps_all", false,
                {{0, 0, 0}, {4, 1, 0}, {1, 3, 0}, {2, -1, 0}, {3, 3, 0}},
                {{0, 0, 0}, {4, 1, 0}, {1, 3, 0}, {2, -1, 0}, {3, 3, 0}}},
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

Chain circle(int samples, double radius) {
    Chain chain;
    for (int k = 0; k < samples; ++k) {
        const double u = 2.0 * M_PI * k / samples;
        chain.push_back({radius * std::cos(u), radius * std::sin(u), 0.0});
    }
    return chain;
}

TEST(KmtPlanar, FlatCircleReduces) {
    const Chain input = circle(1000, 1.0);
    Chain ring = input;
    morvane::kmt_ring(ring);
    EXPECT_EQ(ring.size(), 2u);
    EXPECT_TRUE(is_subsequence(ring, input));
    Chain open = input;
    morvane::kmt_open(open);
    EXPECT_TRUE(chains_equal(open, Chain{input.front(), input.back()}));
}

TEST(KmtKnot, FineTrefoilKeepsOnlyAFewSticks) {
    // The neighbours of a vertex on a smooth curve lie almost in its
    // triangle's plane, beside the triangle: they do not block it.
    for (const int samples : {1000, 3000}) {
        const Chain input = trefoil(samples);
        Chain chain = input;
        morvane::kmt_ring(chain);
        EXPECT_GE(chain.size(), 6u) << samples;
        EXPECT_LE(chain.size(), 20u) << samples;
        EXPECT_TRUE(is_subsequence(chain, input));
    }
}

// The same chain in other units: the survivors are the same points.
class KmtUnits : public ::testing::TestWithParam<int> {};

TEST_P(KmtUnits, SameSurvivorsAtEveryPowerOfTwo) {
    const Chain input = trefoil(300);
    Chain ring = input, open = input;
    morvane::kmt_ring(ring);
    morvane::kmt_open(open);
    Chain scaled = input;
    for (Point& p : scaled) p = {std::ldexp(p.x, GetParam()), std::ldexp(p.y, GetParam()), std::ldexp(p.z, GetParam())};
    Chain scaled_ring = scaled, scaled_open = scaled;
    morvane::kmt_ring(scaled_ring);
    morvane::kmt_open(scaled_open);
    for (Point& p : scaled_ring) p = {std::ldexp(p.x, -GetParam()), std::ldexp(p.y, -GetParam()), std::ldexp(p.z, -GetParam())};
    for (Point& p : scaled_open) p = {std::ldexp(p.x, -GetParam()), std::ldexp(p.y, -GetParam()), std::ldexp(p.z, -GetParam())};
    EXPECT_TRUE(chains_equal(scaled_ring, ring));
    EXPECT_TRUE(chains_equal(scaled_open, open));
}

INSTANTIATE_TEST_SUITE_P(Exponents, KmtUnits, ::testing::Values(-600, -60, -20, -8, -1, 1, 8, 20, 60, 600));

TEST(KmtUnits, ReturnsTheInputsOwnPoints) {
    // Reduced in scaled units and scaled back exactly: the survivors carry
    // the input's bits, and the knot keeps its six sticks at least.
    Chain input = trefoil(200);
    for (Point& p : input) p = {p.x * 1e-9, p.y * 1e-9, p.z * 1e-9};
    Chain chain = input;
    morvane::kmt_ring(chain);
    EXPECT_GE(chain.size(), 6u);
    EXPECT_TRUE(is_subsequence(chain, input));
}

TEST(KmtInPlace, NoReallocation) {
    Chain chain{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {7, 7, 7}};
    const Point* storage = chain.data();
    const std::size_t capacity = chain.capacity();
    morvane::kmt_open(chain);
    EXPECT_EQ(chain.data(), storage);
    EXPECT_EQ(chain.capacity(), capacity);
    // Long enough to be reduced over the segment tree.
    for (const bool ring : {false, true}) {
        Chain long_chain = trefoil(2000);
        const Point* long_storage = long_chain.data();
        const std::size_t long_capacity = long_chain.capacity();
        if (ring)
            morvane::kmt_ring(long_chain);
        else
            morvane::kmt_open(long_chain);
        EXPECT_LT(long_chain.size(), 100u);
        EXPECT_EQ(long_chain.data(), long_storage);
        EXPECT_EQ(long_chain.capacity(), long_capacity);
    }
}

// ---------------------------------------------------------------------------
// The reductions against the full scan: every other segment tested for each
// vertex, in the order the reduction names them, with the triangle test
// itself and an explicit list of the surviving indices, in the chain's own
// units as the reductions work.

constexpr double tol = 1e-7;
constexpr double delta = 0x1p-30;

// The largest magnitude of the finite coordinates, as the reduction gives it
// to the candidate rule.
double largest_magnitude(const Chain& pts) {
    double largest = 0.0;
    for (const Point& p : pts)
        for (const double v : {p.x, p.y, p.z})
            if (std::isfinite(v)) largest = std::fmax(largest, std::fabs(v));
    return largest;
}

bool reference_keeps(const Chain& pts, const std::vector<std::size_t>& alive, std::size_t ia, std::size_t ib,
                     std::size_t ic, const std::vector<std::size_t>& segment_starts, bool ring) {
    const Point& a = pts[alive[ia]];
    const Point& b = pts[alive[ib]];
    const Point& c = pts[alive[ic]];
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
    const double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
    if (std::sqrt(nx * nx + ny * ny + nz * nz) < tol) return false;
    const TrianglePlane plane = plane_of(a, b, c);
    for (const std::size_t k : segment_starts) {
        const Point& p = pts[alive[k]];
        const Point& q = pts[alive[ring ? (k + 1) % alive.size() : k + 1]];
        if (morvane::segment_hits_triangle(a, b, c, plane, p, q)) return true;
    }
    return false;
}

Chain in_own_units(const Chain& pts) {
    Chain scaled = pts;
    morvane::scale_chain(scaled, morvane::canonical_scale_exponent(pts));
    return scaled;
}

Chain survivors(const Chain& pts, const std::vector<std::size_t>& alive) {
    Chain out;
    for (const std::size_t i : alive) out.push_back(pts[i]);
    return out;
}

Chain reference_open(const Chain& input) {
    const Chain pts = in_own_units(input);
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
            if (reference_keeps(pts, alive, i - 1, i, i + 1, starts, false)) {
                ++i;
            } else {
                alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
        }
    }
    return survivors(input, alive);
}

Chain reference_ring(const Chain& input) {
    const Chain pts = in_own_units(input);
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
            if (reference_keeps(pts, alive, (idx + m - 1) % m, idx, (idx + 1) % m, starts, true)) {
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
    return survivors(input, alive);
}

// The reduction over the segment tree, which the public functions use from
// a few hundred points on, with the triangle test itself and in the chain's
// own units as they work: for chains of any length.
Chain tree_reduced(const Chain& input, bool ring) {
    Chain chain = input;
    const int exponent = morvane::canonical_scale_exponent(chain);
    morvane::scale_chain(chain, exponent);
    if (ring)
        detail::kmt_ring_with(chain, morvane::segment_hits_triangle);
    else
        detail::kmt_open_with(chain, morvane::segment_hits_triangle);
    morvane::scale_chain(chain, -exponent);
    return chain;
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
    // Integer points in a small cube put many segments exactly in a
    // triangle's plane, on its edges and through its corners, near it and far
    // from it; Gaussian steps are in general position.
    std::mt19937_64 rng(12345);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = 3 + static_cast<std::size_t>(trial % 40);
        const bool integer = trial % 2 == 0;
        const Chain input = random_chain(rng, n, integer);

        Chain open = input;
        morvane::kmt_open(open);
        const Chain want_open = reference_open(input);
        EXPECT_TRUE(chains_equal(open, want_open)) << "open trial " << trial;
        EXPECT_TRUE(chains_equal(tree_reduced(input, false), want_open)) << "open trial " << trial;
        EXPECT_TRUE(is_subsequence(open, input));
        ASSERT_GE(open.size(), 2u);
        EXPECT_TRUE(same_point(open.front(), input.front()));
        EXPECT_TRUE(same_point(open.back(), input.back()));

        Chain ring = input;
        morvane::kmt_ring(ring);
        const Chain want_ring = reference_ring(input);
        EXPECT_TRUE(chains_equal(ring, want_ring)) << "ring trial " << trial;
        EXPECT_TRUE(chains_equal(tree_reduced(input, true), want_ring)) << "ring trial " << trial;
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

// Unit lattice steps: many segments parallel to, or in, a triangle's plane;
// with planar set, all of them in the plane z = 0.
Chain lattice_walk(std::size_t n, std::uint64_t seed, bool planar = false) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, planar ? 3 : 5);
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
    const Chain want_open = reference_open(input);
    Chain open = input;
    morvane::kmt_open(open);
    EXPECT_TRUE(chains_equal(open, want_open)) << "open";
    EXPECT_TRUE(chains_equal(tree_reduced(input, false), want_open)) << "open, tree";
    const Chain want_ring = reference_ring(input);
    Chain ring = input;
    morvane::kmt_ring(ring);
    EXPECT_TRUE(chains_equal(ring, want_ring)) << "ring";
    EXPECT_TRUE(chains_equal(tree_reduced(input, true), want_ring)) << "ring, tree";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, KmtMatchesFullScan,
    ::testing::Values(ChainCase{"gaussian_3", gaussian_walk(3, 1)}, ChainCase{"gaussian_4", gaussian_walk(4, 2)},
                      ChainCase{"gaussian_300", gaussian_walk(300, 3)},
                      ChainCase{"gaussian_5000", gaussian_walk(5000, 4)},
                      ChainCase{"unit_steps_2000", unit_walk(2000, 5)},
                      ChainCase{"unit_steps_5000", unit_walk(5000, 22)},
                      ChainCase{"compact_300", compact_walk(300, 6)},
                      ChainCase{"compact_2000", compact_walk(2000, 23)},
                      ChainCase{"trefoil_1000", smooth_trefoil(1000)},
                      ChainCase{"trefoil_5000", smooth_trefoil(5000)},
                      ChainCase{"lattice_800", lattice_walk(800, 7)},
                      ChainCase{"planar_lattice_800", lattice_walk(800, 24, true)},
                      ChainCase{"flat_circle_1000", circle(1000, 1.0)},
                      ChainCase{"planar_stretches_600", planar_stretches(600, 8)},
                      ChainCase{"non_finite_400", with_non_finite(gaussian_walk(400, 9), 10)},
                      ChainCase{"non_finite_compact_200", with_non_finite(compact_walk(200, 11), 12)},
                      ChainCase{"non_finite_planar_lattice_300", with_non_finite(lattice_walk(300, 25, true), 26)},
                      ChainCase{"coincident_collinear_500",
                                with_coincident_and_collinear(gaussian_walk(500, 13), 14)},
                      ChainCase{"coincident_collinear_trefoil",
                                with_coincident_and_collinear(smooth_trefoil(300), 15)},
                      ChainCase{"coincident_collinear_planar_lattice",
                                with_coincident_and_collinear(lattice_walk(400, 27, true), 28)},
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

detail::Box bounding_box(std::initializer_list<Point> points) {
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

struct ReachCase {
    std::string name;
    Point a, b, c, p, q;
};

class CandidateRuleReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(CandidateRuleReach, SeesHitsInTheMargin) {
    const ReachCase& tc = GetParam();
    const TrianglePlane plane = plane_of(tc.a, tc.b, tc.c);
    ASSERT_TRUE(morvane::segment_hits_triangle(tc.a, tc.b, tc.c, plane, tc.p, tc.q));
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
        // In the plane, just past the edge b-c within the margin.
        ReachCase{"in_plane_past_hypotenuse", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5 + half, 0.5 + half, 0.9e-7},
                  {0.9, 0.9, 0.9e-7}},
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

// Every hit of the triangle test needs the candidate rule to let the segment
// through: segments aimed at the edges and corners of triangles of many
// shapes, sizes and places, crossing the plane, nearly along it, or lying in
// it within the tolerance, short and long, some from a shared corner.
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
        // A direction crossing the plane, sometimes nearly along it, or in it
        // up to a distance within the tolerance; the segment ends near the
        // aimed point or passes it.
        const int kind = trial % 7;
        const double tilt = kind == 0 ? std::pow(10.0, pick(-12, -2)) : kind == 6 ? 0.0 : pick(0.05, 1.0);
        const double len = scale * std::pow(10.0, pick(-2, kind == 6 ? 3 : 1));
        Point dir{gauss(rng), gauss(rng), gauss(rng)};
        const double along = dir.x * plane.nx + dir.y * plane.ny + dir.z * plane.nz;
        dir = {dir.x - along * plane.nx + tilt * plane.nx, dir.y - along * plane.ny + tilt * plane.ny,
               dir.z - along * plane.nz + tilt * plane.nz};
        const double dl = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        dir = {len * dir.x / dl, len * dir.y / dl, len * dir.z / dl};
        const double t0 = trial % 2 == 0 ? pick(0, 1) : (trial % 4 == 0 ? 0.0 : 1.0) + delta * pick(-4, 4);
        const double lift = kind == 6 ? tol * pick(-0.99, 0.99) : 0.0;
        Point p{x.x - t0 * dir.x + lift * plane.nx, x.y - t0 * dir.y + lift * plane.ny,
                x.z - t0 * dir.z + lift * plane.nz};
        Point q{p.x + dir.x, p.y + dir.y, p.z + dir.z};
        if (trial % 11 == 0) (trial % 2 == 0 ? p : q) = trial % 3 == 0 ? a : c;

        if (!morvane::segment_hits_triangle(a, b, c, plane, p, q)) continue;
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

TEST(CandidateRule, SegmentsInThePlaneOnlyNearTheTriangle) {
    // A segment whose box lies within the tolerance of the plane is decided
    // in the plane, where it may hit only near the triangle, however long it
    // is; the rounding bound of a crossing, for a segment ten thousand long,
    // would reach some sixty units.
    const Point a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const detail::TriangleReach reach = detail::triangle_reach(a, b, c, 2e4);
    EXPECT_FALSE(detail::segment_may_hit(reach, {5, 0, 0}, {5 + 1e4, 0, 0}));
    EXPECT_FALSE(detail::segment_may_hit(reach, {5, 0, 0.5e-7}, {5, 1e4, -0.5e-7}));
    EXPECT_TRUE(detail::segment_may_hit(reach, {0.5, -1e4, 0}, {0.5, 1e4, 0}));
    // Out of the plane at one end, the same segment crosses it: a candidate.
    EXPECT_TRUE(detail::segment_may_hit(reach, {5, 0, -1e-4}, {5 + 1e4, 0, 1e-4}));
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

bool recording_hit(const Point& a, const Point& b, const Point& c, const TrianglePlane& plane, const Point& p,
                   const Point& q) {
    farthest_asked = std::fmax(farthest_asked, box_gap(bounding_box({a, b, c}), bounding_box({p, q})));
    return morvane::segment_hits_triangle(a, b, c, plane, p, q);
}

TEST(KmtLocality, AsksOnlyAboutNearbySegments) {
    // A walk of 3000 Gaussian steps of 0.01 spans about one unit. At this
    // size the rounding of the test is far below the in-plane tolerance, so
    // the reach of every triangle is a few tenths of a millionth. In a flat
    // circle every segment lies in every triangle's plane, and a segment in
    // the plane reaches no farther than that either, however long.
    for (const auto& [name, input] : {std::pair<const char*, Chain>{"walk", gaussian_walk(3000, 21, 0.01)},
                                      std::pair<const char*, Chain>{"flat circle", circle(3000, 1.0)}}) {
        for (const bool ring : {false, true}) {
            farthest_asked = 0.0;
            Chain chain = input;
            if (ring)
                detail::kmt_ring_with(chain, recording_hit);
            else
                detail::kmt_open_with(chain, recording_hit);
            EXPECT_LT(farthest_asked, 1e-6) << name << (ring ? ", ring" : ", open");
        }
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
    // A segment long enough that the rounding of a crossing has no bound is
    // a candidate wherever it crosses the plane, but not clear of it.
    EXPECT_TRUE(detail::segment_may_hit(finite, {1e6, 1e6, -1}, {1e6 + 1e9, 1e6, 1}));
    EXPECT_FALSE(detail::segment_may_hit(finite, far, {1e6 + 1e9, 1e6, 1e6}));
}

TEST(CandidateRule, OverflowingNormalReachesEverywhere) {
    // Corners 1e90 apart in the plane x = 0: the normal's length overflows,
    // the plane's normal comes out 0, every segment lies in that plane and
    // is tested in the shadow along x. A short segment 5e89 away in x whose
    // shadow lies in the triangle's hits it.
    const Point a{0, 0, 0}, b{0, 1e90, 0}, c{0, 0, 1e90};
    const Point p{5e89, 1e-176, 1e-176}, q{5e89, 2e-176, 1e-176};
    ASSERT_TRUE(morvane::segment_hits_triangle(a, b, c, plane_of(a, b, c), p, q));
    EXPECT_TRUE(detail::segment_may_hit(detail::triangle_reach(a, b, c, 5e89), p, q));
}

// The first test of the tree walk, the triangle's box widened by the reach of
// the longest segment, may only leave out boxes that the candidate rule
// leaves out for every shorter length. Boxes are placed around the triangle
// at distances up to a few times that reach, for lengths up to the one at
// which the crossing's rounding has no bound left, where the reach is
// widest, and for triangles that reach everywhere.
TEST(CandidateRule, WidenedBoxLeavesOutOnlyWhatTheRuleDoes) {
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), fraction(0.0, 1.0);
    int left_out = 0;
    for (int round = 0; round < 400; ++round) {
        const double scale = std::ldexp(1.0, static_cast<int>(unit(rng) * 20));
        // Flat in z, so that boxes across the plane pass its slab and the
        // widened box alone decides; some tilted.
        const double tilt = round % 3 == 0 ? unit(rng) : 0.0;
        const Point a{unit(rng) * scale, unit(rng) * scale, 0.0};
        const Point b{a.x + unit(rng) * scale, a.y + unit(rng) * scale, tilt * scale};
        Point c{a.x + unit(rng) * scale, a.y + unit(rng) * scale, 0.0};
        if (round % 50 == 7) c = {nan, c.y, c.z};
        const double largest = 4.0 * scale;
        const detail::TriangleReach reach = detail::triangle_reach(a, b, c, largest);
        // kappa reaches 1/8 at this length: past it the reach is infinite.
        const double unbounded = reach.per_length > 0.0 ? detail::bounded_kappa / reach.per_length : 1e300;
        const double longest = std::fmin(unbounded, 1e300) * fraction(rng);
        const detail::ReachBox near(reach, longest);
        const double r = detail::reach(reach, longest);
        for (int k = 0; k < 50; ++k) {
            const double length = longest * (k % 2 == 0 ? 1.0 : fraction(rng));
            const double out = std::isfinite(r) ? 3.0 * r * fraction(rng) : scale * fraction(rng);
            const int axis = k % 2;  // x or y
            detail::Box box = reach.box;
            box.lo[2] = std::fmin(reach.box.lo[2], 0.0) - 1e-9 * scale;
            box.hi[2] = box.lo[2] + 2e-9 * scale;
            box.lo[axis] = (k % 4 < 2 ? reach.box.hi[axis] + out : reach.box.lo[axis] - out - 1e-9 * scale);
            box.hi[axis] = box.lo[axis] + 1e-9 * scale;
            if (!near.may_reach(box)) {
                ++left_out;
                EXPECT_FALSE(detail::box_within_reach(reach, box, length)) << "round " << round << ", box " << k;
            }
        }
    }
    EXPECT_GT(left_out, 0);
}

}  // namespace
