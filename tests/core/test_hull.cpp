/*
 * Tests for morvane::hull_ends and morvane::hull_input_points. hull_ends takes a chain, a closure
 * tolerance and a scale, and returns either nothing or a head and a tail point. The head is pushed
 * out from the chain's first point and the tail from its last point, each by scale times the
 * largest distance of any point from the centroid. Judging by the expected values, an end that is
 * at least the tolerance from its nearest hull face moves along that face's outward normal. An end
 * that is closer than the tolerance moves straight away from the centroid. The parameterised cases
 * list inputs that must give no result, and must print nothing while doing so.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geometry/hull.hpp"

using morvane::Chain;
using morvane::HullEnds;
using morvane::Point;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Plain Euclidean distance, used to check how far an end moved whatever its direction.
double distance(const Point& a, const Point& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Each coordinate is checked on its own, so a failure names the axis that is off.
void expect_near_point(const Point& got, const Point& want, double tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// The unit cube's corners after a first point (0.5, 0.5, 0.1) inside it.
Chain cube_chain(Point first) {
    // The last point (0,1,1) is a cube corner, which lies on the hull, so the tail always leaves
    // from the centroid in these tests.
    return {first,     {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
            {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
}

// ---------------------------------------------------------------------------
// Inputs that give no result

struct NoneCase {
    std::string name;
    Chain points;
};

class HullEndsNone : public ::testing::TestWithParam<NoneCase> {};

// Both streams are captured before the call and read back after it, so any output during hull_ends
// shows up in err or out.
TEST_P(HullEndsNone, GivesNone) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const HullEnds ends = morvane::hull_ends(GetParam().points, 0.005, 100.0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ends.has_value());
    // The hull routine's complaints stay out of the process's streams.
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");
}

// Each case's name becomes the test name. The cases have too few points, points with no volume
// (planar, collinear or coincident), or non-finite or extreme coordinates.
INSTANTIATE_TEST_SUITE_P(
    Cases, HullEndsNone,
    ::testing::Values(
        NoneCase{"empty", {}},
        NoneCase{"one", {{0, 0, 0}}},
        NoneCase{"three", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        NoneCase{"planar_z0", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.3, 0.7, 0}, {5, -2, 0}}},
        NoneCase{"planar_tilted", {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {2, 3, 5}}},
        NoneCase{"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}}},
        NoneCase{"coincident", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
        NoneCase{"nan_coordinate", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {nan, 0.2, 0.2}}},
        NoneCase{"nan_at_end", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2, 0.2, nan}}},
        NoneCase{"inf_coordinate", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {inf, 0, 1}, {0.2, 0.2, 0.2}}},
        NoneCase{"minus_inf_coordinate", {{0, 0, 0}, {1, 0, 0}, {0, -inf, 0}, {0, 0, 1}}},
        // Coordinates near the top of the double range crashed the hull
        // routine; subnormal ones sent it into an endless loop.
        NoneCase{"huge_coordinates",
                 {{1e296, 0, 0}, {0, 1e296, 0}, {0, 0, 1e296}, {-1e296, -1e296, 0}, {1e296, 1e296, 1e296}, {0, 0, 0}}},
        NoneCase{"subnormal_coordinates",
                 {{4e-320, 0, 0}, {0, 4e-320, 0}, {0, 0, 4e-320}, {4e-320, 4e-320, 4e-320}, {1e-321, 2e-321, 3e-321}}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Present results

TEST(HullEnds, TetrahedronMovesBothEndsAwayFromCentroid) {
    const Chain points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const HullEnds ends = morvane::hull_ends(points, 0.005, 100.0);
    ASSERT_TRUE(ends.has_value());
    // The centroid is (0.25, 0.25, 0.25). The unit corners lie sqrt(0.6875) ≈ 0.829 from it, and
    // the origin lies only sqrt(0.1875) ≈ 0.433 from it, so R is taken from a unit corner.
    const double radius = std::sqrt(0.75 * 0.75 + 2 * 0.0625);  // (1,0,0) and its like
    // Head: p0 - c = (-0.25, -0.25, -0.25) scaled to 100 R.
    const double head_k = 100.0 * radius / std::sqrt(3 * 0.0625);
    expect_near_point(ends->head, {-0.25 * head_k, -0.25 * head_k, -0.25 * head_k}, 1e-9);
    // Tail: (0,0,1) - c = (-0.25, -0.25, 0.75) of length R, so k = 100.
    expect_near_point(ends->tail, {-25.0, -25.0, 76.0}, 1e-9);
    // The head lies exactly 100 R from the first point, whichever direction it took.
    EXPECT_NEAR(distance(ends->head, points.front()), 100.0 * radius, 1e-9);
}

TEST(HullEnds, UnitCubeExample) {
    // Centroid is (0.5, 0.5, 4.1/9 ≈ 0.4556), and R = sqrt(0.5 + 0.5444²) ≈ 0.8924. The head drops
    // from z = 0.1 to 0.1 − 89.24 = −89.142. The tail (0,1,1) moves 100 × (−0.5, 0.5, 0.5444).
    const HullEnds ends = morvane::hull_ends(cube_chain({0.5, 0.5, 0.1}), 0.005, 100.0);
    ASSERT_TRUE(ends.has_value());
    expect_near_point(ends->head, {0.5, 0.5, -89.142353}, 1e-6);
    expect_near_point(ends->tail, {-50.0, 51.0, 55.444444}, 1e-6);
    // The head moves straight down its nearest face's normal.
    EXPECT_EQ(ends->head.x, 0.5);
    EXPECT_EQ(ends->head.y, 0.5);
}

TEST(HullEnds, DistanceEqualToToleranceFollowsNormal) {
    // The head lies exactly closure_tolerance above the bottom face.
    const Chain points = cube_chain({0.5, 0.5, 0.005});
    const HullEnds ends = morvane::hull_ends(points, 0.005, 100.0);
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(ends->head.x, 0.5);
    EXPECT_EQ(ends->head.y, 0.5);
    // R ≈ 0.896 here, so the head lands near z = −89.6. The 0.005 distance counts as far enough to
    // use the normal.
    EXPECT_LT(ends->head.z, -80.0);
}

TEST(HullEnds, DistanceBelowToleranceLeavesFromCentroid) {
    const Chain points = cube_chain({0.5, 0.5, 0.004});
    const HullEnds ends = morvane::hull_ends(points, 0.005, 100.0);
    ASSERT_TRUE(ends.has_value());
    // Straight away from the centroid, which lies directly above the head.
    EXPECT_EQ(ends->head.x, 0.5);
    EXPECT_EQ(ends->head.y, 0.5);
    EXPECT_LT(ends->head.z, -80.0);
}

TEST(HullEnds, ToleranceDecidesBetweenNormalAndCentroid) {
    // Off-centre head 0.004 above the bottom face: along the normal it stays
    // above (0.2, 0.3); away from the centroid it drifts sideways.
    const Chain points = cube_chain({0.2, 0.3, 0.004});
    const HullEnds normal = morvane::hull_ends(points, 0.004, 100.0);
    // Distance 0.004 against tolerance 0.004 uses the normal, while tolerance 0.0041 switches to
    // the centroid. So the normal is chosen when distance ≥ tolerance.
    const HullEnds centroid = morvane::hull_ends(points, 0.0041, 100.0);
    ASSERT_TRUE(normal.has_value());
    ASSERT_TRUE(centroid.has_value());
    EXPECT_EQ(normal->head.x, 0.2);
    EXPECT_EQ(normal->head.y, 0.3);
    // The centroid is near (0.467, 0.478, 0.445), so the move away from it has sizeable negative x
    // and y parts over a length of about 89.
    EXPECT_LT(centroid->head.x, 0.2 - 1.0);
    EXPECT_LT(centroid->head.y, 0.3 - 1.0);
    // Both runs share the same points, so R and the move length agree whichever direction was
    // chosen.
    EXPECT_NEAR(distance(normal->head, points.front()), distance(centroid->head, points.front()), 1e-9);
}

TEST(HullEnds, EqualDistancesPickOneFace) {
    // A head at the cube's centre is 0.5 from all six faces: one face decides
    // and the head leaves along one axis only.
    const Chain points = cube_chain({0.5, 0.5, 0.5});
    const HullEnds ends = morvane::hull_ends(points, 0.005, 100.0);
    ASSERT_TRUE(ends.has_value());
    // Counts the coordinates that moved. A move along one face normal changes exactly one of them.
    int off_axis = 0;
    for (double v : {ends->head.x, ends->head.y, ends->head.z})
        if (v != 0.5) ++off_axis;
    EXPECT_EQ(off_axis, 1);
    // Centroid (0.5, 0.5, 0.5) and R = sqrt(0.75).
    EXPECT_NEAR(distance(ends->head, points.front()), 100.0 * std::sqrt(0.75), 1e-9);
    // Repeated calls decide the same way.
    const HullEnds again = morvane::hull_ends(points, 0.005, 100.0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->head.x, ends->head.x);
    EXPECT_EQ(again->head.y, ends->head.y);
    EXPECT_EQ(again->head.z, ends->head.z);
}

TEST(HullEnds, EndAtCentroidWithinToleranceGivesNone) {
    // The centre point is the centroid of the nine points; a tolerance wider
    // than its distance from the faces sends it "away" from itself.
    const Chain points = cube_chain({0.5, 0.5, 0.5});
    // With tolerance 1.0 > 0.5 the head must leave away from the centroid, but it sits on the
    // centroid, so there is no direction and no result.
    EXPECT_FALSE(morvane::hull_ends(points, 1.0, 100.0).has_value());
    EXPECT_TRUE(morvane::hull_ends(points, 0.005, 100.0).has_value());
}

TEST(HullEnds, InteriorPointChangesCentroidAndRadius) {
    Chain points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const HullEnds bare = morvane::hull_ends(points, 0.005, 100.0);
    points.insert(points.begin() + 1, Point{0.1, 0.1, 0.1});
    const HullEnds with_inner = morvane::hull_ends(points, 0.005, 100.0);
    ASSERT_TRUE(bare.has_value());
    ASSERT_TRUE(with_inner.has_value());
    // Centroid (0.22, 0.22, 0.22): the tail moves along (-0.22, -0.22, 0.78).
    const double len = std::sqrt(2 * 0.22 * 0.22 + 0.78 * 0.78);
    // The tail's offset from the centroid has length len, which is also R, so the scale factor is
    // 100 up to rounding.
    const double k = 100.0 * (len / len);
    expect_near_point(with_inner->tail, {-0.22 * k, -0.22 * k, 1 + 0.78 * k}, 1e-9);
    // The bare tetrahedron's tail is (−25, −25, 76), which differs by far more than 1.
    EXPECT_GT(distance(bare->tail, with_inner->tail), 1.0);
}

TEST(HullEnds, ScaleSetsTheDistance) {
    // The fixed seed makes the 2000-step Gaussian walk, and so the expected R, the same on every
    // run.
    std::mt19937_64 rng(99);
    std::normal_distribution<double> step(0.0, 1.0);
    Chain points;
    Point p{};
    for (int i = 0; i < 2000; ++i) {
        p = {p.x + step(rng), p.y + step(rng), p.z + step(rng)};
        points.push_back(p);
    }
    for (double scale : {1.0, 100.0, 1e6}) {
        const HullEnds ends = morvane::hull_ends(points, 0.005, scale);
        ASSERT_TRUE(ends.has_value());
        double sx = 0, sy = 0, sz = 0;
        for (const Point& q : points) {
            sx += q.x;
            sy += q.y;
            sz += q.z;
        }
        const Point c{sx / 2000, sy / 2000, sz / 2000};
        double radius = 0;
        for (const Point& q : points) radius = std::max(radius, distance(q, c));
        // The relative tolerance keeps the check meaningful from scale 1 up to 1e6.
        EXPECT_NEAR(distance(ends->head, points.front()), scale * radius, 1e-9 * scale * radius);
        EXPECT_NEAR(distance(ends->tail, points.back()), scale * radius, 1e-9 * scale * radius);
    }
}

TEST(HullEnds, ConcurrentCallsAgree) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> coord(-10.0, 10.0);
    std::vector<Chain> chains;
    for (int i = 0; i < 16; ++i) {
        Chain chain;
        for (int k = 0; k < 200; ++k) chain.push_back({coord(rng), coord(rng), coord(rng)});
        chains.push_back(chain);
    }
    chains.push_back(cube_chain({0.5, 0.5, 0.1}));
    chains.push_back({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 0}});  // planar: none
    std::vector<HullEnds> serial;
    for (const Chain& chain : chains) serial.push_back(morvane::hull_ends(chain, 0.005, 100.0));

    // Each thread increments only its own slot, so the threads share no written data. The counts
    // are read only after every join.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The chains and serial results are shared by reference and only read. t is copied so each
        // thread keeps its own index.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < chains.size(); ++i) {
                    const HullEnds got = morvane::hull_ends(chains[i], 0.005, 100.0);
                    const HullEnds& want = serial[i];
                    // Results must agree in presence and, when present, in every coordinate
                    // compared with ==. The !got test stops a none result from being dereferenced.
                    const bool same = got.has_value() == want.has_value() &&
                                      (!got || (got->head.x == want->head.x && got->head.y == want->head.y &&
                                                got->head.z == want->head.z && got->tail.x == want->tail.x &&
                                                got->tail.y == want->tail.y && got->tail.z == want->tail.z));
                    if (!same) ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
    // The last chain lies in z = 0, so its serial result, and every threaded one, is none.
    EXPECT_FALSE(serial.back().has_value());
}

TEST(HullInputPoints, OneRowPerPointInOrder) {
    const Chain points{{1, 2, 3}, {-4, 5.5, -0.0}, {7, 8, 9}};
    const auto rows = morvane::hull_input_points(points);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row holds x, y and z in columns 0, 1 and 2, in the chain's order.
        EXPECT_EQ(rows[i][0], points[i].x);
        EXPECT_EQ(rows[i][1], points[i].y);
        EXPECT_EQ(rows[i][2], points[i].z);
    }
    EXPECT_TRUE(morvane::hull_input_points({}).empty());
}

}  // namespace
