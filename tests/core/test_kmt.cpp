#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kmt.hpp"

using morvane::Chain;
using morvane::Point;
using morvane::TrianglePlane;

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
}

// ---------------------------------------------------------------------------
// Against a reference written with an explicit list of surviving indices.

bool reference_keeps(const Chain& pts, const std::vector<std::size_t>& alive, std::size_t ia,
                     std::size_t ib, std::size_t ic, const std::vector<std::pair<std::size_t, std::size_t>>& segs) {
    const Point& a = pts[alive[ia]];
    const Point& b = pts[alive[ib]];
    const Point& c = pts[alive[ic]];
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
    const double nx = ey * fz - ez * fy, ny = ez * fx - ex * fz, nz = ex * fy - ey * fx;
    if (std::sqrt(nx * nx + ny * ny + nz * nz) < 1e-7) return false;
    const TrianglePlane plane = plane_of(a, b, c);
    for (const auto& [s0, s1] : segs)
        if (morvane::segment_hits_triangle(a, b, c, plane, pts[alive[s0]], pts[alive[s1]])) return true;
    return false;
}

Chain reference_open(const Chain& pts) {
    std::vector<std::size_t> alive(pts.size());
    for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = i;
    bool changed = true;
    while (changed && alive.size() >= 3) {
        changed = false;
        for (std::size_t i = 1; i + 1 < alive.size();) {
            std::vector<std::pair<std::size_t, std::size_t>> segs;
            for (std::size_t k = 0; k + 1 < alive.size(); ++k)
                if (k != i && k + 1 != i) segs.emplace_back(k, k + 1);
            if (reference_keeps(pts, alive, i - 1, i, i + 1, segs)) {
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

Chain reference_ring(const Chain& pts) {
    std::vector<std::size_t> alive(pts.size());
    for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = i;
    bool changed = true;
    while (changed && alive.size() >= 3) {
        changed = false;
        std::size_t idx = 0, streak = 0;
        while (alive.size() > 2 && streak < alive.size()) {
            const std::size_t m = alive.size();
            std::vector<std::pair<std::size_t, std::size_t>> segs;
            for (std::size_t off = 2; off <= m - 2; ++off)
                segs.emplace_back((idx + off) % m, (idx + off + 1) % m);
            if (reference_keeps(pts, alive, (idx + m - 1) % m, idx, (idx + 1) % m, segs)) {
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
    std::mt19937_64 rng(12345);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = 3 + static_cast<std::size_t>(trial % 40);
        const Chain input = random_chain(rng, n, trial % 2 == 0);

        Chain open = input;
        morvane::kmt_open(open);
        EXPECT_TRUE(chains_equal(open, reference_open(input))) << "open trial " << trial;
        EXPECT_TRUE(is_subsequence(open, input));
        ASSERT_GE(open.size(), 2u);
        EXPECT_TRUE(same_point(open.front(), input.front()));
        EXPECT_TRUE(same_point(open.back(), input.back()));

        Chain ring = input;
        morvane::kmt_ring(ring);
        EXPECT_TRUE(chains_equal(ring, reference_ring(input))) << "ring trial " << trial;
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
