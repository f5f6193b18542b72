#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "geometry/kmt.hpp"
#include "geometry/kmt_detail.hpp"
#include "geometry/scale.hpp"
#include "seeded_chains.hpp"

using morvane::Chain;
using morvane::Point;
namespace detail = morvane::detail;
using morvane::seeded::circle;
using morvane::seeded::compact_walk;
using morvane::seeded::gaussian_walk;
using morvane::seeded::lattice_walk;
using morvane::seeded::smooth_trefoil;
using morvane::seeded::unit_walk;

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
    const HitCase& tc = GetParam();
    EXPECT_EQ(morvane::segment_hits_triangle(a, b, c, tc.p, tc.q), tc.hit);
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
        // Parallel to the plane, just above it.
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
        // The closed triangle is exact: the least step past an edge or short
        // of the plane is a miss, however small the chain's units.
        HitCase{"one_ulp_past_hypotenuse", {std::nextafter(2.0, 3.0), 2, -1}, {std::nextafter(2.0, 3.0), 2, 1}, false},
        HitCase{"one_ulp_inside_hypotenuse", {std::nextafter(2.0, 1.0), 2, -1}, {std::nextafter(2.0, 1.0), 2, 1}, true},
        HitCase{"just_past_hypotenuse", {2 + 1e-12, 2, -1}, {2 + 1e-12, 2, 1}, false},
        HitCase{"beyond_edge_ab", {1, -1e-6, -1}, {1, -1e-6, 1}, false},
        HitCase{"one_subnormal_past_edge_ab", {1, -0x1p-1074, -1}, {1, -0x1p-1074, 1}, false},
        HitCase{"stops_short_of_plane", {1, 1, -1}, {1, 1, -1e-6}, false},
        HitCase{"stops_a_subnormal_short_of_plane", {1, 1, -1}, {1, 1, -0x1p-1074}, false},
        HitCase{"tiny_crossing_far_from_the_edges", {1, 1, -1e-300}, {1, 1, 1e-300}, true},
        // In the plane, only a segment that meets the triangle blocks.
        HitCase{"in_plane_far_away", {100, 100, 0}, {101, 100, 0}, false},
        HitCase{"nearly_in_plane_outside", {100, 100, 5e-8}, {101, 100, -5e-8}, false},
        HitCase{"in_plane_outside_beside_hypotenuse", {5, 0, 0}, {0, 5, 0}, false},
        HitCase{"in_plane_crossing", {-1, 1, 0}, {5, 1, 0}, true},
        HitCase{"nearly_in_plane_crossing", {-1, 1, 5e-8}, {5, 1, -5e-8}, true},
        HitCase{"nearly_in_plane_over_the_triangle", {-1, 1, 5e-8}, {5, 1, 5e-8}, false},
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
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, {1, 1, -1}, {1, 1, 1}));
    // Also in the plane, and from the shared corner a.
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, {10, 10, 0}, {11, 10, 0}));
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, a, {-1, -1, 0}));
}

TEST(SegmentHitsTriangle, SharedCornerIsBitwise) {
    // -0 is not the corner's +0: this segment is tested as any other and
    // touches the closed triangle at its corner.
    const Point a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    EXPECT_FALSE(morvane::segment_hits_triangle(a, b, c, {0, 0, 0}, {-1, -1, 1}));
    EXPECT_TRUE(morvane::segment_hits_triangle(a, b, c, {-0.0, 0, 0}, {-1, -1, 1}));
}

TEST(SegmentHitsTriangle, SameAnswerForTheTriangleInAnyOrientation) {
    // The planar tests work in a shadow along an axis: every axis and both
    // orientations of the corners.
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
            for (const HitCase& tc : {HitCase{"in_plane_crossing", {-1, 1, 0}, {5, 1, 0}, true},
                                      HitCase{"in_plane_outside", {5, 0, 0}, {0, 5, 0}, false},
                                      HitCase{"shares_a_in_plane_into", {0, 0, 0}, {1, 1, 0}, true},
                                      HitCase{"shares_a_in_plane_outside", {0, 0, 0}, {-1, -1, 0}, false},
                                      HitCase{"shares_c_in_plane_into", {0, 4, 0}, {1, 1, 0}, true},
                                      HitCase{"shares_c_in_plane_outside", {0, 4, 0}, {1, 4, 0}, false},
                                      HitCase{"on_hypotenuse", {2, 2, -1}, {2, 2, 1}, true}})
                EXPECT_EQ(morvane::segment_hits_triangle(fa, fb, fc, place(tc.p, f), place(tc.q, f)),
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

bool reference_keeps(const Chain& pts, const std::vector<std::size_t>& alive, std::size_t ia, std::size_t ib,
                     std::size_t ic, const std::vector<std::size_t>& segment_starts, bool ring) {
    const Point& a = pts[alive[ia]];
    const Point& b = pts[alive[ib]];
    const Point& c = pts[alive[ic]];
    if (morvane::triangle_degenerate(a, b, c)) return false;
    for (const std::size_t k : segment_starts) {
        const Point& p = pts[alive[k]];
        const Point& q = pts[alive[ring ? (k + 1) % alive.size() : k + 1]];
        if (morvane::segment_hits_triangle(a, b, c, p, q)) return true;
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
// The candidate rule of the index.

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

bool may_hit(const Point& a, const Point& b, const Point& c, const Point& p, const Point& q) {
    return detail::TriangleCandidates(a, b, c).may_hit(detail::segment_box(p, q));
}

// Every hit of the triangle test needs the candidate rule to let the segment
// through: segments aimed exactly at, and an ulp beside, the edges and
// corners of triangles of many shapes, sizes and places, crossing the plane,
// nearly along it or in it, short and long, some from a shared corner; and
// lattice points, where contacts are exact.
TEST(CandidateRule, CoversEveryHit) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> cell(-2, 2);
    const auto pick = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    int hits = 0;
    for (int trial = 0; trial < 200000; ++trial) {
        Point a, b, c, p, q;
        if (trial % 4 == 3) {
            auto lattice = [&] { return Point{double(cell(rng)), double(cell(rng)), double(cell(rng))}; };
            a = lattice(), b = lattice(), c = lattice(), p = lattice(), q = lattice();
        } else {
            const double scale = std::pow(10.0, pick(-12, 12));
            const double offset = trial % 3 == 0 ? scale * std::pow(10.0, pick(0, 8)) : 0.0;
            a = {offset + scale * gauss(rng), offset + scale * gauss(rng), scale * gauss(rng)};
            b = {a.x + scale * gauss(rng), a.y + scale * gauss(rng), a.z + scale * gauss(rng)};
            c = {a.x + scale * gauss(rng), a.y + scale * gauss(rng), a.z + scale * gauss(rng)};
            double u = pick(0, 1), v = pick(0, 1);
            if (u + v > 1) u = 1 - u, v = 1 - v;
            const int where = trial % 5;
            if (where == 0) u = 0;
            if (where == 1) v = 0;
            if (where == 2) u = 1 - v;
            if (where == 3) u = 0, v = 0;
            const Point x{a.x + u * (b.x - a.x) + v * (c.x - a.x), a.y + u * (b.y - a.y) + v * (c.y - a.y),
                          a.z + u * (b.z - a.z) + v * (c.z - a.z)};
            const Point dir{scale * gauss(rng), scale * gauss(rng), (trial % 7 == 0 ? 1e-9 : 1.0) * scale * gauss(rng)};
            const double t0 = trial % 2 == 0 ? pick(0, 1) : 0.0;
            p = {x.x - t0 * dir.x, x.y - t0 * dir.y, x.z - t0 * dir.z};
            q = {p.x + dir.x, p.y + dir.y, p.z + dir.z};
            if (trial % 11 == 0) (trial % 2 == 0 ? p : q) = trial % 3 == 0 ? a : c;
        }
        if (morvane::triangle_degenerate(a, b, c) || !morvane::segment_hits_triangle(a, b, c, p, q)) continue;
        ++hits;
        ASSERT_TRUE(may_hit(a, b, c, p, q)) << "trial " << trial;
    }
    EXPECT_GT(hits, 10000);
}

TEST(CandidateRule, LeavesOutSegmentsAwayFromTheTriangle) {
    // The unit triangle, at the origin and far from it, at any scale: a
    // segment off its box, or beside it wholly above or below its plane,
    // cannot hit it; one that crosses the plane over it is a candidate.
    for (const double scale : {1e-200, 1e-3, 1.0, 1e3, 1e200}) {
        for (const double o : {0.0, 1e6 * scale}) {
            const auto at = [&](double x, double y, double z) { return Point{o + x * scale, o + y * scale, o + z * scale}; };
            const Point a = at(0, 0, 0), b = at(1, 0, 0), c = at(0, 1, 0);
            EXPECT_FALSE(may_hit(a, b, c, at(0.2, 0.2, 1e-3), at(0.4, 0.2, 2))) << scale;
            EXPECT_FALSE(may_hit(a, b, c, at(0.2, 0.2, -1e-3), at(0.4, 0.2, -2))) << scale;
            EXPECT_FALSE(may_hit(a, b, c, at(-1e-3, 0.2, -1), at(-1e-3, 0.2, 1))) << scale;
            EXPECT_FALSE(may_hit(a, b, c, at(1.001, 0.2, -5), at(2, 0.2, 5))) << scale;
            EXPECT_TRUE(may_hit(a, b, c, at(0.2, 0.2, -1), at(0.4, 0.2, 1))) << scale;
            // Flat in the plane and inside the box: only the exact test decides.
            EXPECT_TRUE(may_hit(a, b, c, at(0.2, 0.2, 0), at(0.4, 0.2, 0))) << scale;
        }
    }
}

TEST(CandidateRule, NonFiniteGeometryReachesEverywhere) {
    const Point a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const Point far{1e6, 1e6, 1e6}, farther{1e6 + 1, 1e6, 1e6};
    EXPECT_FALSE(may_hit(a, b, c, far, farther));
    for (const double bad : {nan, inf}) {
        EXPECT_TRUE(may_hit(a, b, c, far, {bad, 1e6, 1e6}));
        EXPECT_TRUE(may_hit(a, b, c, {1e6, bad, 1e6}, farther));
        EXPECT_TRUE(may_hit(a, b, {0, bad, 0}, far, farther));
        EXPECT_TRUE(may_hit({bad, bad, bad}, b, c, far, farther));
    }
    // Coordinates whose floating products overflow are decided exactly.
    const Point huge_p{1e160, 1e160, -1e160}, huge_q{-1e160, 1e160, 1e160};
    EXPECT_FALSE(morvane::segment_hits_triangle(a, b, c, huge_p, huge_q));
    const Point big_a{0, 0, 0}, big_b{0, 1e300, 0}, big_c{0, 0, 1e300};
    EXPECT_TRUE(morvane::segment_hits_triangle(big_a, big_b, big_c, {-1e300, 1e299, 1e299}, {1e300, 1e299, 1e299}));
    EXPECT_TRUE(may_hit(big_a, big_b, big_c, {-1e300, 1e299, 1e299}, {1e300, 1e299, 1e299}));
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

bool recording_hit(const Point& a, const Point& b, const Point& c, const Point& p, const Point& q) {
    farthest_asked = std::fmax(farthest_asked, box_gap(bounding_box({a, b, c}), bounding_box({p, q})));
    return morvane::segment_hits_triangle(a, b, c, p, q);
}

TEST(KmtLocality, AsksOnlyAboutSegmentsThatMeetTheTrianglesBox) {
    // Whatever the units: the rule is exact, so no segment whose box misses
    // the triangle's box is ever tested, and the two at a and c, which are
    // visited first, touch it at a corner. In a flat circle every segment
    // lies in every triangle's plane.
    for (const double scale : {1e-9, 1.0, 1e9}) {
        for (const auto& [name, input] : {std::pair<const char*, Chain>{"walk", gaussian_walk(3000, 21, 0.01 * scale)},
                                          std::pair<const char*, Chain>{"flat circle", circle(3000, scale)}}) {
            for (const bool ring : {false, true}) {
                farthest_asked = 0.0;
                Chain chain = input;
                if (ring)
                    detail::kmt_ring_with(chain, recording_hit);
                else
                    detail::kmt_open_with(chain, recording_hit);
                EXPECT_EQ(farthest_asked, 0.0) << name << (ring ? ", ring" : ", open") << " scale " << scale;
            }
        }
    }
}

// Two runs of a chain that touch exactly, at a point, along a segment or in
// a plane: a contact blocks, whatever the units, where a tolerance in the
// chain's units would have decided it by their size.
TEST(KmtExact, ContactsBlockAtEveryScale) {
    for (int k = -12; k <= 12; ++k) {
        const double s = std::pow(10.0, k);
        // The triangle (0,0,0), (1,0,0), (0,1,0) of vertex 1, and a segment
        // that passes exactly through its edge from (0,0) to (1,0) at x = 0.5.
        Chain chain{{0, 1 * s, 0}, {0, 0, 0}, {1 * s, 0, 0}, {2 * s, 2 * s, 0}, {0.5 * s, 0, -1 * s},
                    {0.5 * s, 0, 1 * s}, {5 * s, 5 * s, 5 * s}};
        Chain open = chain;
        morvane::kmt_open(open);
        EXPECT_TRUE(is_subsequence(open, chain));
        // Vertex 1's and vertex 2's triangles both hold that edge: one of the
        // two corners stays.
        bool kept = false;
        for (const Point& p : open) kept = kept || same_point(p, chain[1]) || same_point(p, chain[2]);
        EXPECT_TRUE(kept) << "scale " << s;
    }
}

}  // namespace
