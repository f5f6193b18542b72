#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "algebra/polynomial.hpp"
#include "diagram.hpp"
#include "geometry/crossings.hpp"
#include "geometry/kmt.hpp"
#include "geometry/predicates.hpp"
#include "knottype.hpp"
#include "xyz_points.hpp"

using morvane::AlexanderTable;
using morvane::Chain;
using morvane::CrossingRecord;
using morvane::KnotErrorKind;
using morvane::KnotParams;
using morvane::Point;
using morvane::Polynomial;
using morvane::SegmentCrossing;
namespace detail = morvane::detail;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = 3.14159265358979323846;

const AlexanderTable& builtin() {
    static const AlexanderTable table = morvane::builtin_table();
    return table;
}

AlexanderTable without(const Polynomial& p) {
    AlexanderTable table = builtin();
    table.erase(p);
    table.erase(morvane::negate_polynomial(p));
    return table;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------
// Sampled curves

Chain sample(int count, double (*fx)(double), double (*fy)(double), double (*fz)(double)) {
    Chain chain;
    for (int k = 0; k < count; ++k) {
        const double u = 2.0 * pi * k / count;
        chain.push_back({fx(u), fy(u), fz(u)});
    }
    return chain;
}

Chain trefoil(int count) {
    return sample(
        count, [](double u) { return std::sin(u) + 2 * std::sin(2 * u); },
        [](double u) { return std::cos(u) - 2 * std::cos(2 * u); }, [](double u) { return -std::sin(3 * u); });
}

// Starting at the tip of a lobe, where the curve is farthest from its axis:
// both ends lie on the hull and leave it without passing any strand.
Chain trefoil_from_lobe(int count) {
    Chain chain;
    for (int k = 0; k < count; ++k) {
        const double u = pi / 3 + 2.0 * pi * k / count;
        chain.push_back({std::sin(u) + 2 * std::sin(2 * u), std::cos(u) - 2 * std::cos(2 * u), -std::sin(3 * u)});
    }
    return chain;
}

Chain figure_eight(int count) {
    return sample(
        count, [](double u) { return (2 + std::cos(2 * u)) * std::cos(3 * u); },
        [](double u) { return (2 + std::cos(2 * u)) * std::sin(3 * u); }, [](double u) { return std::sin(4 * u); });
}

Chain torus_2_5(int count) {
    return sample(
        count, [](double u) { return (2 + std::cos(5 * u)) * std::cos(2 * u); },
        [](double u) { return (2 + std::cos(5 * u)) * std::sin(2 * u); }, [](double u) { return std::sin(5 * u); });
}

Chain closed(Chain chain) {
    if (!chain.empty()) chain.push_back(chain.front());
    return chain;
}

Chain negated_z(Chain chain) {
    for (Point& p : chain) p.z = -p.z;
    return chain;
}

// With 200 samples of the (2, 5) torus knot every crossing of the projection
// along z falls on a vertex but for rounding, and 201 samples put one
// crossing of the figure-eight curve there: the exact test reads them as
// they are, a projection through a vertex itself being read from a turned
// copy.

// Segment 3 runs straight down x = 2 through the vertex (2, 2) where
// segments 0 and 1 meet: parameter 1 on one and 0 on the other.
const Chain through_vertex{{0, 0, 0}, {2, 2, 0}, {4, 0, 0}, {2, 4, 1}, {2, -1, 1}};

// x and z exchanged, so that the flat direction of the curve is x.
Chain flat_along_x(Chain chain) {
    for (Point& p : chain) std::swap(p.x, p.z);
    return chain;
}

std::size_t crossing_count(const Chain& polyline) {
    const Chain projected = detail::projected_copy(polyline);
    std::set<std::pair<std::uint64_t, std::uint64_t>> pairs;
    const detail::CrossingRows rows = detail::crossing_records_dense(projected);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& entry : rows[i]) pairs.insert({std::min<std::uint64_t>(i, entry.other),
                                                        std::max<std::uint64_t>(i, entry.other)});
    return pairs.size();
}


// ---------------------------------------------------------------------------
// The XYZ point line

struct LineCase {
    std::string name;
    double value;
    std::string field;
};

class PointLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(PointLine, FormatsEachCoordinate) {
    const LineCase& tc = GetParam();
    EXPECT_EQ(detail::point_line({tc.value, 1.0, -2.5}), "1\t" + tc.field + "\t   1.00000\t  -2.50000\n");
    EXPECT_EQ(detail::point_line({0.0, 0.0, tc.value}), "1\t   0.00000\t   0.00000\t" + tc.field + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PointLine,
    ::testing::Values(LineCase{"one", 1.0, "   1.00000"}, LineCase{"half", 0.5, "   0.50000"},
                      LineCase{"tiny", 0.000001, "   0.00000"}, LineCase{"negative_tiny", -0.000001, "  -0.00000"},
                      LineCase{"negative_zero", -0.0, "  -0.00000"}, LineCase{"tie_down", 0.015625, "   0.01562"},
                      LineCase{"tie_up", 0.046875, "   0.04688"}, LineCase{"wide", 123456.789, "123456.78900"},
                      LineCase{"exactly_ten", 1234.5, "1234.50000"},
                      LineCase{"eleven", -1234.5, "-1234.50000"}, LineCase{"nan", nan, "       NaN"},
                      LineCase{"negative_nan", -nan, "       NaN"}, LineCase{"inf", inf, "       inf"},
                      LineCase{"negative_inf", -inf, "      -inf"},
                      LineCase{"huge", 1e20, "100000000000000000000.00000"}),
    [](const auto& info) { return info.param.name; });

TEST(PointLineExtremes, LargestDoubleIsWrittenInFull) {
    const std::string line = detail::point_line({std::numeric_limits<double>::max(), 0, 0});
    EXPECT_EQ(line.substr(0, 6), "1\t1797");
    EXPECT_EQ(line.size(), 2 + 309 + 6 + 2 * 11 + 1);
}

// ---------------------------------------------------------------------------
// Projection axis

struct AxisCase {
    std::string name;
    Point extent;
    char axis;  // the axis projected along, which becomes the height
};

class ProjectionAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(ProjectionAxis, LeastExtentBecomesHeight) {
    const AxisCase& tc = GetParam();
    const Chain points{{0, 0, 0}, {0.25, 0.5, 0.75}, tc.extent};
    const Chain projected = detail::projected_copy(points);
    ASSERT_EQ(projected.size(), 3u);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Point& p = points[k];
        Point want = p;
        if (tc.axis == 'x') want = {p.z, p.y, p.x};
        if (tc.axis == 'y') want = {p.x, p.z, p.y};
        EXPECT_EQ(projected[k].x, want.x);
        EXPECT_EQ(projected[k].y, want.y);
        EXPECT_EQ(projected[k].z, want.z);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectionAxis,
                         ::testing::Values(AxisCase{"x_least", {1, 2, 2}, 'x'}, AxisCase{"y_least", {2, 1, 2}, 'y'},
                                           AxisCase{"x_y_tie", {1, 1, 5}, 'z'}, AxisCase{"y_z_tie", {2, 1, 1}, 'z'},
                                           AxisCase{"all_equal", {3, 3, 3}, 'z'},
                                           AxisCase{"z_least", {3, 4, 2}, 'z'}),
                         [](const auto& info) { return info.param.name; });

TEST(ProjectionAxisNaN, NaNCoordinatesDoNotMoveTheExtents) {
    // x spans 1, y spans 2, z spans 3 apart from the NaN: project along x.
    const Chain points{{0, 0, 0}, {nan, nan, nan}, {1, 2, 3}};
    const Chain projected = detail::projected_copy(points);
    EXPECT_EQ(projected[2].z, 1.0);
    EXPECT_EQ(projected[2].x, 3.0);
}

// ---------------------------------------------------------------------------
// Crossing records

TEST(CrossingRecord, OverAndUnderOfOnePair) {
    // Segment 0 along +x at height 1 passes over segment 2 along +y at height 0.
    const Chain projected{{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {0, 1, 0}};
    const CrossingRecord over = detail::crossing_record(projected, 0, 2);
    EXPECT_TRUE(over.present);
    EXPECT_TRUE(over.over);
    EXPECT_EQ(over.signed_parameter, -0.5);  // D < 0 and over
    const CrossingRecord under = detail::crossing_record(projected, 2, 0);
    EXPECT_TRUE(under.present);
    EXPECT_FALSE(under.over);
    EXPECT_EQ(under.signed_parameter, -0.5);  // D > 0 and under
    EXPECT_FALSE(detail::crossing_record(projected, 0, 0).present);
    EXPECT_FALSE(detail::crossing_record(projected, 0, 1).present);  // consecutive
}

TEST(CrossingRecord, EqualHeightsPutTheEarlierSegmentOver) {
    // Segment 2 climbs through height 0.5 exactly where segment 0 passes.
    const Chain projected{{-1, 0, 0.5}, {1, 0, 0.5}, {0, -1, 0}, {0, 1, 1}};
    const CrossingRecord a = detail::crossing_record(projected, 0, 2);
    const CrossingRecord b = detail::crossing_record(projected, 2, 0);
    ASSERT_TRUE(a.present);
    ASSERT_TRUE(b.present);
    EXPECT_TRUE(a.over);
    EXPECT_FALSE(b.over);
    // D < 0 with segment 0 over: the pair's sign is -1 in both records.
    EXPECT_EQ(a.sign, -1);
    EXPECT_EQ(b.sign, -1);
    EXPECT_EQ(a.signed_parameter, -0.5);
    EXPECT_EQ(b.signed_parameter, -0.5);
}

struct NoCrossingCase {
    std::string name;
    Chain projected;  // segments 0 and 2 are tested
};

class NoCrossing : public ::testing::TestWithParam<NoCrossingCase> {};

TEST_P(NoCrossing, BothRecordsAbsent) {
    const Chain& projected = GetParam().projected;
    EXPECT_FALSE(detail::crossing_record(projected, 0, 2).present);
    EXPECT_FALSE(detail::crossing_record(projected, 2, 0).present);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoCrossing,
    ::testing::Values(
        NoCrossingCase{"apart", {{-1, 0, 1}, {1, 0, 1}, {3, -1, 0}, {3, 1, 0}}},
        NoCrossingCase{"parallel", {{0, 0, 1}, {2, 0, 1}, {0, 1, 0}, {2, 1, 0}}},
        // Through the end of segment 2 (t = 1) and its start (t = 0).
        NoCrossingCase{"at_end", {{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {0, 0, 0}}},
        NoCrossingCase{"at_start", {{-1, 0, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}}},
        NoCrossingCase{"nan_height", {{-1, 0, nan}, {1, 0, 1}, {0, -1, 0}, {0, 1, 0}}},
        NoCrossingCase{"nan_plane", {{-1, nan, 1}, {1, 0, 1}, {0, -1, 0}, {0, 1, 0}}},
        NoCrossingCase{"inf_height", {{-1, 0, 1}, {1, 0, 1}, {0, -1, -inf}, {0, 1, 0}}},
        NoCrossingCase{"inf_plane", {{-1, 0, 1}, {inf, 0, 1}, {0, -1, 0}, {0, 1, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(CrossingRecord, ShortSegmentsCross) {
    // D = -4e-7 and D = -1e-8: no length or area is too small to cross.
    for (const Chain& projected : {Chain{{-5e-4, 0, 1}, {5e-4, 0, 1}, {0, -2e-4, 0}, {0, 2e-4, 0}},
                                   Chain{{-5e-5, 0, 1}, {5e-5, 0, 1}, {0, -5e-5, 0}, {0, 5e-5, 0}}}) {
        const CrossingRecord record = detail::crossing_record(projected, 0, 2);
        EXPECT_TRUE(record.present);
        EXPECT_TRUE(record.over);
        EXPECT_EQ(record.sign, -1);
    }
}

// ---------------------------------------------------------------------------
// sort_segment_crossings

TEST(SortSegmentCrossings, StableTotalOrder) {
    std::vector<SegmentCrossing> list{{0, 0.5}, {1, nan}, {2, 0.25}, {3, 0.5}, {4, 0.0}, {5, -0.0}, {6, 0.25}};
    morvane::sort_segment_crossings(list);
    std::vector<std::uint64_t> order;
    for (const auto& entry : list) order.push_back(entry.other);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 4, 2, 6, 0, 3, 1}));
}

// ---------------------------------------------------------------------------
// Dense and sparse crossing tables agree

::testing::AssertionResult rows_equal(const detail::CrossingRows& a, const detail::CrossingRows& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "row count " << a.size() << " vs " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size())
            return ::testing::AssertionFailure() << "row " << i << ": " << a[i].size() << " vs " << b[i].size();
        for (std::size_t k = 0; k < a[i].size(); ++k) {
            const auto& x = a[i][k];
            const auto& y = b[i][k];
            if (x.other != y.other || !same_bits(x.record.signed_parameter, y.record.signed_parameter) ||
                x.record.over != y.record.over || x.record.present != y.record.present ||
                x.record.sign != y.record.sign)
                return ::testing::AssertionFailure() << "row " << i << " entry " << k;
        }
    }
    return ::testing::AssertionSuccess();
}

enum class Shape { walk, compact, planarish, repeated, collinearish, huge, with_nan, integer_grid };

Chain random_chain(std::mt19937_64& rng, Shape shape, std::size_t n) {
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_int_distribution<int> cell(-2, 2);
    std::uniform_int_distribution<int> coin(0, 3);
    Chain chain;
    Point p{};
    while (chain.size() < n) {
        Point step{gauss(rng), gauss(rng), gauss(rng)};
        switch (shape) {
        case Shape::walk:
        case Shape::with_nan:
            break;
        case Shape::compact: {
            const Point next{p.x + step.x, p.y + step.y, p.z + step.z};
            if (next.x * next.x + next.y * next.y + next.z * next.z > 9.0) continue;
            break;
        }
        case Shape::planarish:
            step.z *= 1e-9;
            break;
        case Shape::repeated:
            if (coin(rng) == 0) step = {0, 0, 0};
            break;
        case Shape::collinearish:
            step = {1.0 + 0.1 * gauss(rng), 1e-6 * gauss(rng), gauss(rng)};
            if (coin(rng) == 0) step.x = -step.x;
            break;
        case Shape::huge:
            step = {step.x * 1e5, step.y * 1e5, step.z * 1e5};
            break;
        case Shape::integer_grid:
            step = {double(cell(rng)), double(cell(rng)), double(cell(rng))};
            break;
        }
        p = {p.x + step.x, p.y + step.y, p.z + step.z};
        chain.push_back(p);
        if (shape == Shape::with_nan && coin(rng) == 0 && chain.size() % 7 == 3) chain.back().y = nan;
    }
    return chain;
}

TEST(CrossingTables, SparseMatchesDenseOnRandomChains) {
    std::mt19937_64 rng(20240611);
    const Shape shapes[] = {Shape::walk,         Shape::compact, Shape::planarish, Shape::repeated,
                            Shape::collinearish, Shape::huge,    Shape::with_nan,  Shape::integer_grid};
    std::size_t total = 0;
    for (Shape shape : shapes) {
        for (int trial = 0; trial < 25; ++trial) {
            const std::size_t n = 2 + static_cast<std::size_t>(trial) * 12;
            const Chain projected = detail::projected_copy(random_chain(rng, shape, n));
            const detail::CrossingRows dense = detail::crossing_records_dense(projected);
            EXPECT_TRUE(rows_equal(detail::crossing_records_sparse(projected), dense))
                << "shape " << int(shape) << " trial " << trial;
            for (const auto& row : dense) total += row.size();
        }
    }
    EXPECT_GT(total, 1000u);  // the chains do cross
}

TEST(CrossingTables, ShortInputsHaveNoRows) {
    EXPECT_TRUE(detail::crossing_records_sparse(Chain{}).empty());
    EXPECT_TRUE(detail::crossing_records_sparse(Chain{{1, 2, 3}}).empty());
    EXPECT_EQ(detail::crossing_records_sparse(Chain{{1, 2, 3}, {4, 5, 6}}).size(), 1u);
}

// ---------------------------------------------------------------------------
// Degenerate projections

struct DegenerateCase {
    std::string name;
    Chain projected;
    std::size_t i, j;
    bool degenerate;
};

class DegeneratePair : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(DegeneratePair, FlagsMeetingsAtEndsAndOverlaps) {
    const DegenerateCase& tc = GetParam();
    EXPECT_EQ(detail::degenerate_pair(tc.projected, tc.i, tc.j), tc.degenerate);
    EXPECT_EQ(detail::degenerate_pair(tc.projected, tc.j, tc.i), tc.degenerate);
}

// Segment 0 runs along the x axis above the rest; segment 2 comes up from
// below and ends at (0, y) with the given y, where segment 3 turns back down.
Chain to_strand(double y, double size = 1.0) {
    const double h = 0.5 * size;
    return {{-size, 0, h}, {size, 0, h}, {0.5 * size, -size, 0}, {0, y, 0}, {-0.5 * size, -size, 0}};
}

// Segment 0 as above, segment 3 from `from` to `to` at height 0.
Chain beside_strand(Point from, Point to) { return {{-1, 0, 1}, {1, 0, 1}, {1, 1, 0}, from, to}; }

Chain with_point(Chain chain, std::size_t k, Point p) {
    chain[k] = p;
    return chain;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DegeneratePair,
    ::testing::Values(
        DegenerateCase{"vertex_on_strand", to_strand(0), 0, 2, true},
        DegenerateCase{"vertex_on_strand_leaving", to_strand(0), 0, 3, true},
        // Contact is exact: a vertex 1e-9 short of the strand, or 5e-10 at a
        // hundredth of the size, does not touch it.
        DegenerateCase{"vertex_just_past_strand", to_strand(-1e-9), 0, 2, false},
        DegenerateCase{"vertex_clear_of_strand", to_strand(-1e-3), 0, 2, false},
        DegenerateCase{"small_vertex_just_past_strand", to_strand(-5e-10, 0.01), 0, 2, false},
        DegenerateCase{"tiny_vertex_on_strand", to_strand(0, 0x1p-900), 0, 2, true},
        DegenerateCase{"huge_vertex_on_strand", to_strand(0, 0x1p900), 0, 2, true},
        DegenerateCase{"subnormal_vertex_past_strand", to_strand(-0x1p-1074), 0, 2, false},
        // t = 1 - 5e-8: a crossing close to the end of a strand is a crossing.
        DegenerateCase{"crossing_near_end", {{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {0, 5e-8, 0}}, 0, 2, false},
        DegenerateCase{"clean_crossing", {{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {0, 1, 0}}, 0, 2, false},
        DegenerateCase{"crossing_through_vertex", through_vertex, 1, 3, true},
        DegenerateCase{"vertex_on_vertex", {{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {-1, 0, 0}}, 0, 2, true},
        DegenerateCase{"collinear_overlap", beside_strand({0.5, 0, 0}, {2, 0, 0}), 0, 3, true},
        DegenerateCase{"collinear_end_to_end", beside_strand({1, 0, 0}, {2, 0, 0}), 0, 3, true},
        DegenerateCase{"collinear_apart", beside_strand({1.5, 0, 0}, {2, 0, 0}), 0, 3, false},
        DegenerateCase{"parallel_near", beside_strand({0.5, 1e-8, 0}, {2, 1e-8, 0}), 0, 3, false},
        DegenerateCase{"parallel_apart", beside_strand({0.5, 1e-3, 0}, {2, 1e-3, 0}), 0, 3, false},
        // D = -4e-8: nearly parallel strands still cross inside both.
        DegenerateCase{"nearly_parallel_crossing", {{-1, 0, 1}, {1, 0, 1}, {-1, -1e-8, 0}, {1, 1e-8, 0}}, 0, 2, false},
        // Joined segments touch only at the joint, unless they fold back
        // along one line; a segment seen end on is a single point.
        DegenerateCase{"consecutive_folded_back", {{-1, 0, 1}, {1, 0, 1}, {0, 0, 0}}, 0, 1, true},
        DegenerateCase{"consecutive_straight_on", {{-1, 0, 1}, {1, 0, 1}, {3, 0, 0}}, 0, 1, false},
        DegenerateCase{"consecutive_turning", {{-1, 0, 1}, {1, 0, 1}, {0, 1e-300, 0}}, 0, 1, false},
        DegenerateCase{"consecutive_end_on", {{-1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, 0, 1, false},
        // ... but the strands either side of it touch where it stands.
        DegenerateCase{"across_end_on_segment", {{-1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 1, 1}}, 0, 2, true},
        DegenerateCase{"ring_closing_segment", {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 2, 0}, {0, 0, 0}}, 0, 3, false},
        DegenerateCase{"ring_closing_folded_back", {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {1, 0, 1}, {0, 0, 0}}, 0, 3,
                       true},
        // Not closed (the last point is not the first): the last and first
        // segments share a point without joining.
        DegenerateCase{"open_end_on_start", {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 2, 0}, {0, 0, 1}}, 0, 3, true},
        // Segments are joined by index: around a repeated point, segments 0
        // and 2 share a point without joining (projected_crossings drops
        // the repeat first).
        DegenerateCase{"repeated_point", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0, 2, true},
        DegenerateCase{"revisited_point", {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {1, 0, 0}, {1, -1, 0}}, 0, 3, true},
        DegenerateCase{"nan_point", with_point(to_strand(0), 2, {0.5, -1, nan}), 0, 2, false},
        DegenerateCase{"infinite_point", with_point(to_strand(0), 2, {inf, -1, 0}), 0, 2, false}),
    [](const auto& info) { return info.param.name; });

bool any_degenerate_pair(const Chain& projected) {
    const std::size_t m = projected.size() < 2 ? 0 : projected.size() - 1;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j)
            if (detail::degenerate_pair(projected, i, j)) return true;
    return false;
}

bool closed_two_segments(const Chain& projected) {
    return projected.size() == 3 && projected[0].x == projected[2].x && projected[0].y == projected[2].y &&
           projected[0].z == projected[2].z;
}

// Whether a view cannot be read, found by testing every pair of segments and
// every two crossings of each segment: what the sweep has to agree with.
bool degenerate_by_every_pair(const Chain& projected) {
    if (closed_two_segments(projected)) return false;
    if (any_degenerate_pair(projected)) return true;
    const detail::CrossingRows rows = detail::crossing_records_dense(projected);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            for (std::size_t l = k + 1; l < rows[i].size(); ++l) {
                const std::uint64_t a = rows[i][k].other, b = rows[i][l].other;
                if (morvane::compare_crossing_parameters(projected[i], projected[i + 1], projected[a], projected[a + 1],
                                                         projected[b], projected[b + 1]) == 0)
                    return true;
            }
    return false;
}

// The view that projected_crossings tries first.
Chain view_as_given(const Chain& points) {
    return detail::without_repeats(detail::projected_copy(detail::without_repeats(points)));
}

::testing::AssertionResult same_points(const Chain& a, const Chain& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " points";
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_bits(a[k].x, b[k].x) || !same_bits(a[k].y, b[k].y) || !same_bits(a[k].z, b[k].z))
            return ::testing::AssertionFailure() << "point " << k;
    return ::testing::AssertionSuccess();
}

// Three strands through (1/3, 1/3), a point no double names: every pair
// crosses inside both segments, at one position of each.
const Chain triple_point{{0, 0, 0},        {1, 1, 0},        {1, 3, 0.25},  {0, 1, 0.25},
                         {1, -1, 0.25},    {1, -4, 0.5},     {0, 2, 0.5},   {0.75, -1.75, 0.5}};

// A ring of 6_1 with integer coordinates whose projection along x (its
// least extent) has segments 1, 3 and 7 through one point.
const Chain six_one{{4, 20, 11}, {1, 4, 11},  {9, 12, 15}, {17, 15, 19}, {14, 5, 10}, {3, 2, 11},  {13, 12, 5},
                    {8, 10, 19}, {11, 6, 1},  {16, 0, 14}, {10, 13, 13}, {0, 7, 13},  {1, 15, 2},  {12, 3, 9}};

TEST(ProjectedCrossings, CleanProjectionIsReadAsGiven) {
    std::mt19937_64 rng(7);
    Chain doubled = closed(trefoil(30));
    doubled.insert(doubled.begin() + 5, doubled[5]);
    // Crossings and vertices within rounding of each other, but not on
    // each other, are read as they are.
    std::vector<Chain> chains{closed(trefoil(30)),       trefoil(30),         closed(figure_eight(211)),
                              {{0, 0, 0}, {4, 4, 0}, {4, 0, 1}, {0, 4, 1}}, closed(figure_eight(36)),
                              closed(torus_2_5(200)),   to_strand(-1e-9),    to_strand(-5e-10, 0.01),
                              doubled};
    for (std::size_t n : {20, 200, 2000}) chains.push_back(closed(random_chain(rng, Shape::walk, n)));
    for (const Chain& chain : chains) {
        const Chain as_given = view_as_given(chain);
        ASSERT_FALSE(degenerate_by_every_pair(as_given)) << chain.size();
        const detail::ProjectedCrossings result = detail::projected_crossings(chain);
        EXPECT_EQ(result.rotation, 0u);
        EXPECT_EQ(result.perturbation, 0u);
        EXPECT_TRUE(same_points(result.projected, as_given));
        EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(as_given))) << chain.size();
    }
    // The repeated point is gone, and with it the segment of length zero.
    EXPECT_EQ(detail::projected_crossings(doubled).projected.size(), 31u);
}

struct TurnedCase {
    std::string name;
    Chain points;
};

class DegenerateProjection : public ::testing::TestWithParam<TurnedCase> {};

TEST_P(DegenerateProjection, IsReadFromATurnedCopy) {
    const Chain& points = GetParam().points;
    ASSERT_TRUE(degenerate_by_every_pair(view_as_given(points)));
    EXPECT_TRUE(detail::degenerate_view(view_as_given(points)));
    const detail::ProjectedCrossings result = detail::projected_crossings(points);
    ASSERT_GE(result.rotation, 1u);
    ASSERT_LE(result.rotation, detail::rotation_count);
    EXPECT_EQ(result.perturbation, 0u);
    const std::optional<Chain> turned = detail::rotated_copy(detail::without_repeats(points), result.rotation);
    ASSERT_TRUE(turned.has_value());
    const Chain expected = detail::without_repeats(detail::projected_copy(*turned));
    EXPECT_TRUE(same_points(result.projected, expected));
    EXPECT_FALSE(degenerate_by_every_pair(result.projected));
    EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateProjection,
    ::testing::Values(TurnedCase{"vertex_on_strand", to_strand(0)},
                      TurnedCase{"tiny_vertex_on_strand", to_strand(0, 0x1p-900)},
                      TurnedCase{"crossing_through_vertex", through_vertex},
                      TurnedCase{"collinear_overlap", beside_strand({0.5, 0, 0}, {2, 0, 0})},
                      TurnedCase{"triple_point", triple_point},
                      TurnedCase{"consecutive_folded_back", {{-1, 0, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1, 1}}},
                      TurnedCase{"ring_closing_folded_back", {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {1, 0, 1}, {0, 0, 0}}},
                      TurnedCase{"six_one", closed(six_one)}),
    [](const auto& info) { return info.param.name; });

TEST(ProjectedCrossings, SweepFindsEveryDegenerateView) {
    // Integer grids put vertices on strands, strands on strands and three
    // strands through one point; the boxes must offer every pair that
    // touches, and a view is turned or perturbed exactly when it touches.
    std::mt19937_64 rng(99);
    std::size_t flagged = 0;
    for (Shape shape : {Shape::walk, Shape::integer_grid, Shape::repeated, Shape::collinearish, Shape::huge}) {
        for (int trial = 0; trial < 20; ++trial) {
            const Chain chain = closed(random_chain(rng, shape, 5 + static_cast<std::size_t>(trial) * 10));
            const Chain view = view_as_given(chain);
            const bool degenerate = degenerate_by_every_pair(view);
            flagged += degenerate ? 1 : 0;
            EXPECT_EQ(detail::degenerate_view(view), degenerate) << "shape " << int(shape) << " trial " << trial;
            const detail::ProjectedCrossings result = detail::projected_crossings(chain);
            EXPECT_EQ(result.rotation != 0 || result.perturbation != 0, degenerate)
                << "shape " << int(shape) << " trial " << trial;
            EXPECT_FALSE(degenerate_by_every_pair(result.projected)) << "shape " << int(shape) << " trial " << trial;
            EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(result.projected)));
        }
    }
    EXPECT_GT(flagged, 10u);  // the grids do meet at vertices
}

TEST(ProjectedCrossings, OverflowingRotationsAreSkipped) {
    const double big = std::numeric_limits<double>::max();
    const Chain corner{{big, big, big}};
    for (std::size_t rotation = 1; rotation <= detail::rotation_count; ++rotation)
        EXPECT_FALSE(detail::rotated_copy(corner, rotation).has_value()) << rotation;
    // Degenerate, and no turn keeps it finite: the view as given is
    // perturbed, with no point leaving the finite range.
    Chain chain = through_vertex;
    chain.push_back({big, big, big});
    const detail::ProjectedCrossings result = detail::projected_crossings(chain);
    EXPECT_EQ(result.rotation, 0u);
    EXPECT_GE(result.perturbation, 1u);
    ASSERT_EQ(result.projected.size(), chain.size());
    for (const Point& p : result.projected) EXPECT_TRUE(morvane::is_finite(p));
    EXPECT_FALSE(degenerate_by_every_pair(result.projected));
    EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(result.projected)));
}

TEST(ProjectedCrossings, NonFinitePointsStayNonFiniteWhenTurned) {
    const Chain points{{1, 2, 3}, {nan, 0, 0}, {0, inf, 0}, {4, 5, 6}};
    const std::optional<Chain> turned = detail::rotated_copy(points, 1);
    ASSERT_TRUE(turned.has_value());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const bool finite = std::isfinite((*turned)[k].x) && std::isfinite((*turned)[k].y) &&
                            std::isfinite((*turned)[k].z);
        EXPECT_EQ(finite, k == 0 || k == 3) << k;
    }
}

TEST(ProjectedCrossings, SameResultOnEveryRunAndThread) {
    std::mt19937_64 rng(3);
    // The last one touches itself in space and is perturbed.
    const std::vector<Chain> inputs{closed(figure_eight(36)), closed(torus_2_5(200)), through_vertex,
                                    closed(six_one), closed(random_chain(rng, Shape::integer_grid, 300))};
    std::vector<detail::ProjectedCrossings> first;
    for (const Chain& input : inputs) first.push_back(detail::projected_crossings(input));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < mismatches.size(); ++w)
        workers.emplace_back([&, w] {
            for (int repeat = 0; repeat < 5; ++repeat)
                for (std::size_t k = 0; k < inputs.size(); ++k) {
                    const detail::ProjectedCrossings again = detail::projected_crossings(inputs[k]);
                    if (again.rotation != first[k].rotation || again.perturbation != first[k].perturbation ||
                        !same_points(again.projected, first[k].projected) ||
                        !rows_equal(again.rows, first[k].rows))
                        ++mismatches[w];
                }
        });
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

// ---------------------------------------------------------------------------
// alexander_knot_type

struct NamedCase {
    std::string name;
    Chain polyline;
    std::string knot;
};

class AlexanderNames : public ::testing::TestWithParam<NamedCase> {};

TEST_P(AlexanderNames, NamesThePolyline) {
    const auto result = morvane::alexander_knot_type(GetParam().polyline, builtin(), false);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(*result, GetParam().knot);
}

// Four points whose first and last segments cross once.
const Chain one_crossing{{0, 0, 0}, {4, 4, 0}, {4, 0, 1}, {0, 4, 1}};

INSTANTIATE_TEST_SUITE_P(
    Cases, AlexanderNames,
    ::testing::Values(
        NamedCase{"empty", {}, "1"}, NamedCase{"one_point", {{1, 2, 3}}, "1"},
        NamedCase{"two_points", {{1, 2, 3}, {3, 2, 1}}, "1"},
        NamedCase{"three_points", {{0, 0, 0}, {1, 2, 3}, {2, 0, 1}}, "1"},
        NamedCase{"one_crossing", one_crossing, "1"},
        NamedCase{"trefoil_ring", closed(trefoil(30)), "3_1"},
        NamedCase{"trefoil_open", trefoil(30), "3_1"},
        NamedCase{"trefoil_mirror", closed(negated_z(trefoil(30))), "3_1"},
        NamedCase{"trefoil_flat_along_x", closed(flat_along_x(trefoil(30))), "3_1"},
        NamedCase{"figure_eight", closed(figure_eight(211)), "4_1"},
        NamedCase{"torus_2_5", closed(torus_2_5(211)), "5_1"},
        // Samplings whose crossings fall on vertices, or vertices on strands.
        NamedCase{"figure_eight_36", closed(figure_eight(36)), "4_1"},
        NamedCase{"figure_eight_201", closed(figure_eight(201)), "4_1"},
        NamedCase{"torus_2_5_200", closed(torus_2_5(200)), "5_1"}),
    [](const auto& info) { return info.param.name; });

TEST(Alexander, TrefoilHasThreeCrossings) { EXPECT_EQ(crossing_count(closed(trefoil(30))), 3u); }

TEST(Alexander, NoCrossingNeedsNoTable) {
    const AlexanderTable empty;
    const Chain square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    const auto result = morvane::alexander_knot_type(square, empty, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "1");
}

TEST(Alexander, OneCrossingLooksUpPolynomialOne) {
    const AlexanderTable empty;
    ::testing::internal::CaptureStderr();
    const auto result = morvane::alexander_knot_type(one_crossing, empty, true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, KnotErrorKind::NotFound);
    EXPECT_EQ(result.error().text, morvane::format_polynomial(Polynomial{1}));
    EXPECT_EQ(err, "knot type not found, with polynomial as: " + result.error().text + "\n");
}

TEST(Alexander, CrossingThroughAVertexIsCountedInATurnedView) {
    // The crossing test itself sees no crossing where segment 3 passes
    // through the joint of segments 0 and 1; the diagram is read from a
    // turned copy instead, where the strand crosses one of them.
    EXPECT_EQ(crossing_count(through_vertex), 0u);
    const AlexanderTable empty;
    const std::string one_text = morvane::format_polynomial(Polynomial{1});
    const auto turned = morvane::alexander_knot_type(through_vertex, empty, false);
    ASSERT_FALSE(turned.has_value());
    EXPECT_EQ(turned.error().kind, KnotErrorKind::NotFound);
    EXPECT_EQ(turned.error().text, one_text);
    // Moved off the vertex, it crosses segment 1 as seen along z.
    Chain beside = through_vertex;
    beside[4].x = 2.1;
    EXPECT_EQ(crossing_count(beside), 1u);
    EXPECT_EQ(detail::projected_crossings(beside).rotation, 0u);
    const auto found = morvane::alexander_knot_type(beside, empty, false);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().text, one_text);
}

TEST(Alexander, MissingPolynomialGivesNormalisedText) {
    const Polynomial trefoil_polynomial{1, -1, 1};
    const AlexanderTable reduced = without(trefoil_polynomial);
    ::testing::internal::CaptureStderr();
    const auto quiet = morvane::alexander_knot_type(closed(negated_z(trefoil(30))), reduced, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(quiet.has_value());
    EXPECT_EQ(quiet.error().kind, KnotErrorKind::NotFound);
    EXPECT_EQ(quiet.error().text, morvane::format_polynomial(trefoil_polynomial));
}

TEST(Alexander, NaNPointsEndInAResult) {
    Chain chain = closed(trefoil(30));
    chain[4].x = nan;
    chain[11].z = inf;
    const auto result = morvane::alexander_knot_type(chain, builtin(), false);
    EXPECT_TRUE(result.has_value() || result.error().kind == KnotErrorKind::NotFound);
}

TEST(Alexander, InputIsNotChanged) {
    const Chain input = closed(flat_along_x(trefoil(30)));
    Chain copy = input;
    (void)morvane::alexander_knot_type(copy, builtin(), false);
    for (std::size_t k = 0; k < input.size(); ++k) {
        EXPECT_TRUE(same_bits(copy[k].x, input[k].x));
        EXPECT_TRUE(same_bits(copy[k].z, input[k].z));
    }
}

// ---------------------------------------------------------------------------
// Exact crossings: heights, handedness, order, contact

// The record [0][2] of the polyline a, b, p, q, worked out in 64-bit integer
// arithmetic on small integer coordinates: present when the segments cross
// inside both, over by the height of each at the crossing (segment 0, the
// earlier one, when the heights are equal), and the sign +1 when "over" and
// D > 0 agree.
struct IntegerRecord {
    bool present = false;
    bool over = false;
    int sign = 0;
    bool tie = false;  // equal heights at the crossing
};

IntegerRecord integer_record(const Point& a, const Point& b, const Point& p, const Point& q) {
    using I = std::int64_t;
    auto sgn = [](I v) { return (v > 0) - (v < 0); };
    const I ax = I(a.x), ay = I(a.y), az = I(a.z), bx = I(b.x), by = I(b.y), bz = I(b.z);
    const I px = I(p.x), py = I(p.y), pz = I(p.z), qx = I(q.x), qy = I(q.y), qz = I(q.z);
    auto cross = [](I ux, I uy, I vx, I vy) { return ux * vy - uy * vx; };
    const int op = sgn(cross(bx - ax, by - ay, px - ax, py - ay));
    const int oq = sgn(cross(bx - ax, by - ay, qx - ax, qy - ay));
    const int oa = sgn(cross(qx - px, qy - py, ax - px, ay - py));
    const int ob = sgn(cross(qx - px, qy - py, bx - px, by - py));
    IntegerRecord r;
    r.present = op * oq < 0 && oa * ob < 0;
    if (!r.present) return r;
    const I dix = bx - ax, diy = by - ay, djx = qx - px, djy = qy - py, wx = px - ax, wy = py - ay;
    const I d = diy * djx - dix * djy;
    const I s_num = wy * djx - wx * djy;  // s = s_num / d
    const I t_num = dix * wy - wx * diy;  // t = t_num / d
    // (zi - zj) d, with zi = az + s (bz - az) and zj = pz + t (qz - pz).
    const I difference = az * d + s_num * (bz - az) - pz * d - t_num * (qz - pz);
    const int above = sgn(difference) * sgn(d);
    r.tie = above == 0;
    r.over = above >= 0;
    r.sign = r.over == (d > 0) ? 1 : -1;
    return r;
}

TEST(ExactCrossings, RecordsAgreeWithIntegerArithmetic) {
    // Small integer coordinates give every case: crossings, end points on
    // strands, parallel and collinear strands, equal heights.
    std::mt19937_64 rng(4242);
    std::uniform_int_distribution<int> coordinate(0, 6);
    std::size_t crossings = 0, ties = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        Chain projected(4);
        for (Point& p : projected) p = {double(coordinate(rng)), double(coordinate(rng)), double(coordinate(rng))};
        if (projected[3].x == projected[0].x && projected[3].y == projected[0].y && projected[3].z == projected[0].z)
            continue;  // closed: segment 2 would join segment 0
        const IntegerRecord want = integer_record(projected[0], projected[1], projected[2], projected[3]);
        const CrossingRecord ij = detail::crossing_record(projected, 0, 2);
        const CrossingRecord ji = detail::crossing_record(projected, 2, 0);
        ASSERT_EQ(ij.present, want.present) << "trial " << trial;
        ASSERT_EQ(ji.present, want.present) << "trial " << trial;
        if (!want.present) continue;
        ++crossings;
        ASSERT_EQ(ij.over, want.over) << "trial " << trial;
        ASSERT_EQ(ji.over, !want.over) << "trial " << trial;
        ASSERT_EQ(ij.sign, want.sign) << "trial " << trial;
        ASSERT_EQ(ji.sign, want.sign) << "trial " << trial;
        EXPECT_EQ(ij.signed_parameter < 0, want.sign < 0);
        ties += want.tie ? 1 : 0;
    }
    EXPECT_GT(crossings, 1000u);
    EXPECT_GT(ties, 50u);  // segments meeting in space do occur
}

struct TieCase {
    std::string name;
    Chain projected;
    std::size_t i, j;
    bool i_over;
};

class EqualHeights : public ::testing::TestWithParam<TieCase> {};

TEST_P(EqualHeights, SegmentHoldingTheLeastPointIsOver) {
    const TieCase& tc = GetParam();
    const CrossingRecord ij = detail::crossing_record(tc.projected, tc.i, tc.j);
    const CrossingRecord ji = detail::crossing_record(tc.projected, tc.j, tc.i);
    ASSERT_TRUE(ij.present);
    ASSERT_TRUE(ji.present);
    EXPECT_EQ(ij.over, tc.i_over);
    EXPECT_EQ(ji.over, !tc.i_over);
    EXPECT_EQ(ij.sign, ji.sign);
}

// Segment 1 runs from (4, 0) to (0, 4) and segment 3 from (4, 4) to (0, 0);
// both pass (2, 2) at height 0.
Chain diagonals(Point start) { return {start, {4, 0, 1}, {0, 4, -1}, {4, 4, 0}, {0, 0, 0}}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, EqualHeights,
    ::testing::Values(
        TieCase{"open_earlier_over", diagonals({1, -1, 0}), 1, 3, true},
        TieCase{"open_asked_the_other_way", diagonals({1, -1, 0}), 3, 1, false},
        // Closed: the last segment ends at point 0 and is over every strand.
        TieCase{"closing_segment_over", diagonals({0, 0, 0}), 3, 1, true},
        TieCase{"flat_first_over", {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, -1, 0}}, 0, 3, true},
        // Tilted strands whose heights meet at the crossing only.
        TieCase{"tilted", {{-1, 0, -1}, {1, 0, 1}, {2, 2, 3}, {0, 1, 2}, {0, -1, -2}}, 0, 3, true}),
    [](const auto& info) { return info.param.name; });

TEST(ExactCrossings, OrderAndSignHoldWhereParametersRoundToZero) {
    // Segment 0 runs 4 units along x above two strands at x = 2^-1074
    // (segment 4, upwards) and x = 2^-1073 (segment 2, downwards): their
    // parameters round to 0 along segment 0. The walk meets segment 4
    // first, and the two crossings have opposite signs.
    const double x = 0x1p-1074;
    const Chain projected{{0, 0, 1}, {4, 0, 1}, {2 * x, 1, 0}, {2 * x, -1, 0}, {x, -1, 0}, {x, 1, 0}};
    const detail::CrossingRows rows = detail::crossing_records_dense(projected);
    ASSERT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][0].other, 4u);
    EXPECT_EQ(rows[0][1].other, 2u);
    EXPECT_EQ(std::fabs(rows[0][0].record.signed_parameter), 0.0);
    EXPECT_EQ(std::fabs(rows[0][1].record.signed_parameter), 0.0);
    EXPECT_EQ(rows[0][0].record.sign, -1);
    EXPECT_EQ(rows[0][1].record.sign, 1);
    EXPECT_TRUE(rows_equal(detail::crossing_records_sparse(projected), rows));
    EXPECT_FALSE(detail::degenerate_view(projected));
    const morvane::GaussCode code = detail::gauss_code(rows);
    ASSERT_EQ(code.passages.size(), 4u);
    EXPECT_EQ(code.sign, (std::vector<std::int32_t>{-1, 1}));
    EXPECT_EQ(code.passages[0].crossing, 0u);  // segment 4, met first
    EXPECT_TRUE(code.passages[0].over);
}

TEST(ExactCrossings, ThreeStrandsThroughOnePointAreDegenerate) {
    const Chain view = view_as_given(triple_point);
    // No pair touches: each crosses inside both segments ...
    EXPECT_FALSE(any_degenerate_pair(view));
    for (std::size_t i : {0u, 3u, 6u}) {
        const std::size_t j = (i + 3) % 9;
        EXPECT_TRUE(detail::crossing_record(view, i, j).present) << i << " " << j;
    }
    // ... but the two crossings of segment 0 lie at one position on it.
    EXPECT_TRUE(detail::degenerate_view(view));
    // Moved off the common point by the least step, it is clean.
    Chain beside = triple_point;
    beside[6].x = std::nextafter(0.0, 1.0);
    EXPECT_FALSE(detail::degenerate_view(view_as_given(beside)));
}

TEST(ExactCrossings, CrossingsDoNotDependOnTheUnits) {
    const Chain ring = closed(trefoil(30));
    const detail::CrossingRows unit = detail::crossing_records_dense(detail::projected_copy(ring));
    for (int exponent : {-1000, -500, -60, -30, 30, 60, 500, 900}) {
        Chain scaled = ring;
        for (Point& p : scaled)
            p = {std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent)};
        const detail::CrossingRows rows = detail::crossing_records_sparse(detail::projected_copy(scaled));
        ASSERT_EQ(rows.size(), unit.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), unit[i].size()) << "2^" << exponent << " row " << i;
            for (std::size_t k = 0; k < rows[i].size(); ++k) {
                EXPECT_EQ(rows[i][k].other, unit[i][k].other);
                EXPECT_EQ(rows[i][k].record.over, unit[i][k].record.over);
                EXPECT_EQ(rows[i][k].record.sign, unit[i][k].record.sign);
            }
        }
        const auto result = morvane::alexander_knot_type(scaled, builtin(), false);
        ASSERT_TRUE(result.has_value()) << "2^" << exponent;
        EXPECT_EQ(*result, "3_1") << "2^" << exponent;
    }
}

// ---------------------------------------------------------------------------
// Every diagram is that of a knot

// What every Alexander polynomial of a knot is: not zero, symmetric up to
// sign and a power of t, and 1 or -1 at t = 1.
::testing::AssertionResult is_knot_polynomial(const Polynomial& p) {
    const Polynomial n = morvane::normalize_polynomial(p);
    const std::vector<std::int64_t>& c = n.coeffs;
    if (c.empty()) return ::testing::AssertionFailure() << "the zero polynomial";
    bool symmetric = true, antisymmetric = true;
    std::int64_t at_one = 0;
    for (std::size_t k = 0; k < c.size(); ++k) {
        symmetric = symmetric && c[k] == c[c.size() - 1 - k];
        antisymmetric = antisymmetric && c[k] == -c[c.size() - 1 - k];
        at_one += c[k];
    }
    if (!symmetric && !antisymmetric)
        return ::testing::AssertionFailure() << morvane::format_polynomial(n) << " is not palindromic";
    if (at_one != 1 && at_one != -1)
        return ::testing::AssertionFailure() << morvane::format_polynomial(n) << " is " << at_one << " at t = 1";
    return ::testing::AssertionSuccess();
}

// The polynomial of a polyline, asked of a table that names nothing.
::testing::AssertionResult has_knot_polynomial(const Chain& polyline) {
    static const AlexanderTable empty;
    const auto result = morvane::alexander_knot_type(polyline, empty, false);
    if (result) {
        if (*result == "1") return ::testing::AssertionSuccess();  // no crossing
        return ::testing::AssertionFailure() << "a name from the empty table: " << *result;
    }
    if (result.error().kind != KnotErrorKind::NotFound)
        return ::testing::AssertionFailure() << "an error other than NotFound";
    const auto parsed = morvane::parse_polynomial(result.error().text);
    if (!parsed) return ::testing::AssertionFailure() << "unreadable polynomial " << result.error().text;
    return is_knot_polynomial(*parsed);
}

TEST(KnotPolynomialCheck, TellsKnotPolynomialsFromOthers) {
    EXPECT_TRUE(is_knot_polynomial(Polynomial{1}));
    EXPECT_TRUE(is_knot_polynomial(Polynomial{1, -1, 1}));
    EXPECT_TRUE(is_knot_polynomial(Polynomial{0, 0, -1, 3, -1}));  // -t^2 (1 - 3t + t^2)
    EXPECT_TRUE(is_knot_polynomial(Polynomial{2, -5, 2}));
    EXPECT_FALSE(is_knot_polynomial(Polynomial{}));
    EXPECT_FALSE(is_knot_polynomial(Polynomial{4, -14, 17, -11, 3}));
    EXPECT_FALSE(is_knot_polynomial(Polynomial{-1, 1}));
    EXPECT_FALSE(is_knot_polynomial(Polynomial{1, -6, 4}));
    EXPECT_FALSE(is_knot_polynomial(Polynomial{1, 1, 1}));  // palindromic, 3 at t = 1
}

// The six orders of the axes, and each of them mirrored.
Chain arranged(const Chain& chain, int order, bool mirror) {
    Chain out;
    for (const Point& p : chain) {
        const double c[3] = {p.x, p.y, p.z};
        static constexpr int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
        Point q{c[orders[order][0]], c[orders[order][1]], c[orders[order][2]]};
        if (mirror) q.x = -q.x;
        out.push_back(q);
    }
    return out;
}

TEST(SixOne, EveryArrangementAndTurnNamesIt) {
    // As given, three strands of its projection meet at one point.
    EXPECT_TRUE(detail::degenerate_view(view_as_given(closed(six_one))));
    for (int order = 0; order < 6; ++order)
        for (bool mirror : {false, true}) {
            const Chain ring = closed(arranged(six_one, order, mirror));
            EXPECT_TRUE(has_knot_polynomial(ring)) << order << " " << mirror;
            const auto result = morvane::alexander_knot_type(ring, builtin(), false);
            ASSERT_TRUE(result.has_value()) << order << " " << mirror << ": " << result.error().text;
            EXPECT_EQ(*result, "6_1") << order << " " << mirror;
            for (std::size_t rotation = 1; rotation <= detail::rotation_count; ++rotation) {
                const auto turned = morvane::alexander_knot_type(*detail::rotated_copy(ring, rotation), builtin(), false);
                ASSERT_TRUE(turned.has_value()) << order << " " << mirror << " turn " << rotation;
                EXPECT_EQ(*turned, "6_1") << order << " " << mirror << " turn " << rotation;
            }
        }
}

// Integer points in [0, 20]^3.
Chain integer_ring(std::mt19937_64& rng, std::size_t n) {
    std::uniform_int_distribution<int> coordinate(0, 20);
    Chain chain;
    for (std::size_t k = 0; k < n; ++k)
        chain.push_back({double(coordinate(rng)), double(coordinate(rng)), double(coordinate(rng))});
    return chain;
}

// A Gaussian walk rounded to integers: it comes back to earlier points and
// its segments meet in space.
Chain rounded_walk(std::mt19937_64& rng, std::size_t n, double step) {
    std::normal_distribution<double> gauss(0.0, step);
    Chain chain;
    Point p{};
    for (std::size_t k = 0; k < n; ++k) {
        p = {p.x + gauss(rng), p.y + gauss(rng), p.z + gauss(rng)};
        chain.push_back({std::round(p.x), std::round(p.y), std::round(p.z)});
    }
    return chain;
}

TEST(KnotPolynomials, IntegerRingsInEveryArrangement) {
    std::mt19937_64 rng(20250101);
    std::uniform_int_distribution<std::size_t> size(8, 20);
    for (int trial = 0; trial < 300; ++trial) {
        const Chain chain = integer_ring(rng, size(rng));
        for (int order = 0; order < 6; ++order)
            for (bool mirror : {false, true})
                EXPECT_TRUE(has_knot_polynomial(closed(arranged(chain, order, mirror))))
                    << "trial " << trial << " order " << order << " mirror " << mirror;
    }
}

TEST(KnotPolynomials, RoundedWalksThatTouchThemselves) {
    std::mt19937_64 rng(77);
    std::size_t perturbed = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const Chain chain = rounded_walk(rng, 20 + static_cast<std::size_t>(trial), trial % 2 == 0 ? 0.8 : 1.5);
        for (int order = 0; order < 6; ++order) {
            const Chain ring = closed(arranged(chain, order, false));
            EXPECT_TRUE(has_knot_polynomial(ring)) << "trial " << trial << " order " << order;
            EXPECT_TRUE(has_knot_polynomial(closed(arranged(chain, order, true))))
                << "trial " << trial << " order " << order << " mirrored";
            perturbed += detail::projected_crossings(ring).perturbation != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(perturbed, 0u);  // some walks pass through a point twice
}

TEST(KnotPolynomials, FlatPolylinesAreUnknots) {
    // At one height, the earlier strand is over at every crossing (the
    // closing one over all): the diagram descends, and the knot is trivial.
    Chain star;
    for (int k = 0; k < 5; ++k) star.push_back({std::cos(4 * pi * k / 5), std::sin(4 * pi * k / 5), 0});
    Chain flat_trefoil = trefoil(30);
    for (Point& p : flat_trefoil) p.z = 0;
    EXPECT_EQ(crossing_count(closed(star)), 5u);
    EXPECT_EQ(crossing_count(closed(flat_trefoil)), 3u);
    for (const Chain& polyline : {closed(star), closed(flat_trefoil), flat_trefoil, arranged(closed(star), 1, true)}) {
        const auto result = morvane::alexander_knot_type(polyline, builtin(), false);
        ASSERT_TRUE(result.has_value()) << result.error().text;
        EXPECT_EQ(*result, "1");
    }
}

// ---------------------------------------------------------------------------
// Chains that touch themselves in space

TEST(Perturbation, MovesEachPointALittleAndKeepsRingsClosed) {
    Chain ring = closed(trefoil(30));
    ring[7].y = nan;
    ring[9].z = inf;
    const detail::ProjectedCrossings reference = detail::projected_crossings(ring);
    double extent = 0;
    for (const Point& p : ring)
        if (morvane::is_finite(p)) extent = std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    std::vector<Chain> rounds;
    for (std::size_t round = 1; round <= detail::perturbation_rounds; ++round) {
        const Chain moved = detail::perturbed_copy(ring, round);
        ASSERT_EQ(moved.size(), ring.size());
        EXPECT_TRUE(same_points(moved, detail::perturbed_copy(ring, round)));  // a fixed function
        EXPECT_TRUE(same_points({moved.back()}, {moved.front()})) << round;
        EXPECT_TRUE(same_points({moved[7]}, {ring[7]}));
        EXPECT_TRUE(same_points({moved[9]}, {ring[9]}));
        for (std::size_t k = 0; k < ring.size(); ++k) {
            if (k == 7 || k == 9) continue;
            const double shift = std::max(
                {std::fabs(moved[k].x - ring[k].x), std::fabs(moved[k].y - ring[k].y), std::fabs(moved[k].z - ring[k].z)});
            EXPECT_GT(shift, 0.0) << round << " " << k;
            EXPECT_LE(shift, std::ldexp(extent, -20)) << round << " " << k;
        }
        for (const Chain& earlier : rounds) EXPECT_FALSE(same_points(moved, earlier)) << round;
        rounds.push_back(moved);
    }
}

struct TouchingCase {
    std::string name;
    Chain polyline;
};

class TouchingChains : public ::testing::TestWithParam<TouchingCase> {};

TEST_P(TouchingChains, AreReadFromAPerturbedView) {
    const Chain& polyline = GetParam().polyline;
    const detail::ProjectedCrossings result = detail::projected_crossings(polyline);
    EXPECT_EQ(result.rotation, 0u);
    EXPECT_GE(result.perturbation, 1u);
    EXPECT_LE(result.perturbation, detail::perturbation_rounds);
    EXPECT_TRUE(same_points(result.projected,
                            detail::without_repeats(detail::perturbed_copy(view_as_given(polyline), result.perturbation))));
    EXPECT_FALSE(degenerate_by_every_pair(result.projected));
    EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(result.projected)));
    EXPECT_TRUE(has_knot_polynomial(polyline));
}

// Two loops through the origin, joined there.
const Chain two_loops{{0, 0, 0}, {2, 2, 1}, {2, -2, 2}, {0, 0, 0}, {-2, 2, 1}, {-2, -2, 2}, {0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, TouchingChains,
    ::testing::Values(TouchingCase{"two_loops", two_loops},
                      TouchingCase{"two_loops_repeated", {{0, 0, 0}, {2, 2, 1}, {2, -2, 2}, {0, 0, 0}, {0, 0, 0},
                                                          {-2, 2, 1}, {-2, -2, 2}, {0, 0, 0}}},
                      // A vertex on a segment, in space.
                      TouchingCase{"vertex_on_segment", {{-2, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 0, 0}, {0, -2, 1},
                                                         {-2, 0, 0}}},
                      // Out and back along one segment, then around.
                      TouchingCase{"folded_back_open", {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
                      TouchingCase{"overlap_ring", {{0, 0, 0}, {4, 0, 0}, {4, 3, 1}, {1, 0, 0}, {0, 0, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(Perturbation, SegmentsMeetingInsideNeedNone) {
    // Segments 1 and 3 meet at (2, 2, 0) in space: a crossing at equal
    // heights, decided by the rule for ties without moving anything.
    const Chain ring = diagonals({0, 0, 0});
    const detail::ProjectedCrossings result = detail::projected_crossings(ring);
    EXPECT_EQ(result.rotation, 0u);
    EXPECT_EQ(result.perturbation, 0u);
    EXPECT_TRUE(has_knot_polynomial(ring));
}

TEST(Perturbation, PolylinesWithNothingToRead) {
    const Chain cases[] = {
        {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}},                        // out and back, closed
        {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},             // one point
        {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}, {4, 5, 6}, {1, 2, 3}},  // out and back twice
        {{1, 2, 3}, {4, 5, 6}, {4, 5, 6}, {1, 2, 3}},             // out, a repeat, back
    };
    for (const Chain& polyline : cases) {
        const auto result = morvane::alexander_knot_type(polyline, builtin(), false);
        ASSERT_TRUE(result.has_value()) << polyline.size();
        EXPECT_EQ(*result, "1") << polyline.size();
    }
    EXPECT_EQ(detail::projected_crossings(cases[0]).perturbation, 0u);
}

// ---------------------------------------------------------------------------
// chain_knot_type

KnotParams params(bool ring, bool kmt = true, bool verbose = false) {
    KnotParams p;
    p.is_ring = ring ? 1 : 0;
    p.use_kmt = kmt ? 1 : 0;
    p.verbose = verbose ? 1 : 0;
    return p;
}

struct ChainCase {
    std::string name;
    Chain points;
    bool ring;
    bool kmt;
    std::string knot;
};

class ChainNames : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainNames, NamesTheChain) {
    const ChainCase& tc = GetParam();
    ::testing::internal::CaptureStderr();
    const auto result = morvane::chain_knot_type(tc.points, builtin(), params(tc.ring, tc.kmt));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(*result, tc.knot);
}

const Chain five_open{{0, 0, 0}, {4, 4, 0}, {4, 0, 1}, {0, 4, 1}, {1, 1, 3}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainNames,
    ::testing::Values(
        ChainCase{"ring_empty", {}, true, true, "1"}, ChainCase{"open_empty", {}, false, true, "1"},
        ChainCase{"ring_empty_no_kmt", {}, true, false, "1"},
        ChainCase{"ring_one", {{1, 2, 3}}, true, true, "1"},
        ChainCase{"ring_two", {{1, 2, 3}, {2, 2, 2}}, true, false, "1"},
        ChainCase{"ring_three", {{0, 0, 0}, {1, 2, 3}, {2, 0, 1}}, true, true, "1"},
        ChainCase{"ring_three_no_kmt", {{0, 0, 0}, {1, 2, 3}, {2, 0, 1}}, true, false, "1"},
        ChainCase{"open_one", {{1, 2, 3}}, false, true, "1"},
        ChainCase{"open_two", {{1, 2, 3}, {2, 2, 2}}, false, true, "1"},
        // Four points stay four without the reduction and cross once.
        ChainCase{"open_four_one_crossing", one_crossing, false, false, "1"},
        ChainCase{"open_five_hull", five_open, false, false, "1"},
        ChainCase{"trefoil_ring", trefoil(30), true, true, "3_1"},
        ChainCase{"trefoil_ring_no_kmt", trefoil(30), true, false, "3_1"},
        // Open chains whose ends lie outside the knot: trefoil(30) starts at
        // the curve's innermost point, from where the reduction may pull the
        // knot out through a free end.
        ChainCase{"trefoil_open", trefoil_from_lobe(45), false, true, "3_1"},
        ChainCase{"trefoil_lobe_open_no_kmt", trefoil_from_lobe(30), false, false, "3_1"},
        ChainCase{"trefoil_lobe_open", trefoil_from_lobe(30), false, true, "3_1"},
        ChainCase{"trefoil_fine_ring", trefoil(1000), true, true, "3_1"},
        ChainCase{"figure_eight_ring", figure_eight(301), true, true, "4_1"},
        ChainCase{"torus_2_5_ring", torus_2_5(301), true, true, "5_1"},
        ChainCase{"torus_2_5_open", torus_2_5(301), false, true, "5_1"},
        ChainCase{"six_one_ring", six_one, true, true, "6_1"},
        ChainCase{"six_one_ring_no_kmt", six_one, true, false, "6_1"}),
    [](const auto& info) { return info.param.name; });

std::string verbose_run(const Chain& points, const AlexanderTable& table, const KnotParams& p,
                        morvane::KnotResult<std::string>* out = nullptr) {
    ::testing::internal::CaptureStderr();
    auto result = morvane::chain_knot_type(points, table, p);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (out != nullptr) *out = std::move(result);
    return err;
}

TEST(ChainVerbose, RingPrintsOnlyKnottedNames) {
    EXPECT_EQ(verbose_run(trefoil(30), builtin(), params(true, true, true)), "ring knot type: 3_1\n");
    EXPECT_EQ(verbose_run({{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 0}}, builtin(), params(true, true, true)), "");
    EXPECT_EQ(verbose_run({}, builtin(), params(true, true, true)), "");
}

TEST(ChainVerbose, PlanarOpenChainPrintsPointsWarningAndName) {
    // The chain is closed before it is reduced: five points in one plane have
    // no hull, so it is reduced open, where no strand crosses another's
    // triangle and the two end points are left. A NaN coordinate blocks
    // every removal near it and fails the hull.
    const Chain planar{{0, 0, 0}, {3, 0.5, 0}, {4, 2, 0}, {1, 3.5, 0}, {-1.25, 1, 0}};
    EXPECT_EQ(verbose_run(planar, builtin(), params(false, true, true)),
              "1\t   0.00000\t   0.00000\t   0.00000\n"
              "1\t  -1.25000\t   1.00000\t   0.00000\n"
              "warning: hull_ends failed, using infinity-closure fallback (no head-tail segment)\n"
              "knot type: 1\n");
    Chain with_nan = planar;
    with_nan[2].z = nan;
    const std::string expected =
        "1\t   0.00000\t   0.00000\t   0.00000\n"
        "1\t   3.00000\t   0.50000\t   0.00000\n"
        "1\t   4.00000\t   2.00000\t       NaN\n"
        "1\t   1.00000\t   3.50000\t   0.00000\n"
        "1\t  -1.25000\t   1.00000\t   0.00000\n"
        "warning: hull_ends failed, using infinity-closure fallback (no head-tail segment)\n"
        "knot type: 1\n";
    EXPECT_EQ(verbose_run(with_nan, builtin(), params(false, true, true)), expected);
    // Without the reduction no point lines are written.
    EXPECT_EQ(verbose_run(planar, builtin(), params(false, false, true)),
              "warning: hull_ends failed, using infinity-closure fallback (no head-tail segment)\n"
              "knot type: 1\n");
}

TEST(ChainVerbose, PointLinesAreInTheCallersUnits) {
    // The analysis works in scaled units; the lines show the input's points.
    Chain tiny{{0, 0, 0}, {3e-5, 5e-6, 0}, {4e-5, 2e-5, nan}, {1e-5, 3.5e-5, 0}, {-1.25e-5, 1e-5, 0}};
    const std::string err = verbose_run(tiny, builtin(), params(false, true, true));
    EXPECT_EQ(err.substr(0, err.find("warning")),
              detail::point_line(tiny[0]) + detail::point_line(tiny[1]) + detail::point_line(tiny[2]) +
                  detail::point_line(tiny[3]) + detail::point_line(tiny[4]));
    Chain huge = tiny;
    for (Point& p : huge) p = {p.x * 1e12, p.y * 1e12, p.z * 1e12};
    const std::string huge_err = verbose_run(huge, builtin(), params(false, true, true));
    EXPECT_EQ(huge_err.rfind(detail::point_line(huge[0]) + detail::point_line(huge[1]), 0), 0u);
}

TEST(ChainVerbose, ShortOpenChainGetsNoWarning) {
    EXPECT_EQ(verbose_run(one_crossing, builtin(), params(false, false, true)), "knot type: 1\n");
}

TEST(ChainVerbose, OpenKnotNamePrinted) {
    morvane::KnotResult<std::string> result;
    const std::string err = verbose_run(trefoil_from_lobe(60), builtin(), params(false, false, true), &result);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "3_1");
    EXPECT_EQ(err, "knot type: 3_1\n");
}

TEST(ChainVerbose, NaNOpenChainFallsBackWithWarning) {
    Chain chain = trefoil(30);
    chain[5].y = nan;
    morvane::KnotResult<std::string> result;
    const std::string err = verbose_run(chain, builtin(), params(false, false, true), &result);
    EXPECT_EQ(err.rfind("warning: hull_ends failed, using infinity-closure fallback (no head-tail segment)\n", 0),
              0u);
    EXPECT_TRUE(result.has_value() || result.error().kind == KnotErrorKind::NotFound);
}

TEST(ChainNotFound, PassesUpWithoutNameLine) {
    const AlexanderTable reduced = without(Polynomial{1, -1, 1});
    const std::string text = morvane::format_polynomial(Polynomial{1, -1, 1});
    morvane::KnotResult<std::string> result;
    EXPECT_EQ(verbose_run(trefoil(30), reduced, params(true, true, true), &result),
              "knot type not found, with polynomial as: " + text + "\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, KnotErrorKind::NotFound);
    EXPECT_EQ(result.error().text, text);
    EXPECT_EQ(verbose_run(trefoil_from_lobe(30), reduced, params(false, false, true), &result),
              "knot type not found, with polynomial as: " + text + "\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, text);
}

TEST(ChainProtein, CaTraceIsATrefoil) {
    const Chain chain = morvane::test_data::read_xyz_points(std::string(MORVANE_DATA_DIR) + "/3kzn_A.xyz");
    ASSERT_EQ(chain.size(), 331u);
    for (bool ring : {true, false}) {
        const auto result = morvane::chain_knot_type(chain, builtin(), params(ring));
        ASSERT_TRUE(result.has_value()) << result.error().text;
        EXPECT_EQ(*result, "3_1") << (ring ? "ring" : "open");
    }
}

TEST(ChainLong, RandomWalkTypesAgreeWithAndWithoutReduction) {
    // The reduction keeps the knot type; a long walk exercises the sparse
    // crossing table on thousands of segments.
    std::mt19937_64 rng(31);
    for (int trial = 0; trial < 3; ++trial) {
        const Chain chain = random_chain(rng, Shape::walk, 120);
        const auto reduced = morvane::chain_knot_type(chain, builtin(), params(true, true));
        const auto full = morvane::chain_knot_type(chain, builtin(), params(true, false));
        ASSERT_EQ(reduced.has_value(), full.has_value())
            << "trial " << trial << ": " << (reduced ? *reduced : reduced.error().text) << " vs "
            << (full ? *full : full.error().text);
        if (reduced)
            EXPECT_EQ(*reduced, *full);
        else
            EXPECT_EQ(reduced.error().text, full.error().text);
    }
    const auto fine = morvane::chain_knot_type(trefoil_from_lobe(5000), builtin(), params(false, false));
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(*fine, "3_1");
}

// Evenly sampled symmetric curves put crossings on vertices and vertices on
// strands. Without the reduction, the diagram alone must name each of them,
// at every sample count from ten per crossing up, forward, reversed and with
// the axes turned either way.
struct SampledKnot {
    std::string name;
    int p, q;  // torus knot T(p, q); 0, 0 for the figure-eight curve
    int crossings;
    std::string knot;  // a table name or, for T(2, 11), the polynomial text
};

class SymmetricSamplings : public ::testing::TestWithParam<SampledKnot> {};

Chain sampled_knot(const SampledKnot& k, int count) {
    Chain chain;
    for (int i = 0; i < count; ++i) {
        const double u = 2.0 * pi * i / count;
        if (k.p == 0) {
            chain.push_back({(2 + std::cos(2 * u)) * std::cos(3 * u), (2 + std::cos(2 * u)) * std::sin(3 * u),
                             std::sin(4 * u)});
        } else {
            const double r = std::cos(k.q * u) + 2;
            chain.push_back({r * std::cos(k.p * u), r * std::sin(k.p * u), -std::sin(k.q * u)});
        }
    }
    return chain;
}

TEST_P(SymmetricSamplings, DiagramNamesEveryRing) {
    const SampledKnot& k = GetParam();
    std::vector<std::string> wrong;
    for (int count = 10 * k.crossings; count <= 400; ++count) {
        const Chain forward = sampled_knot(k, count);
        const Chain reversed(forward.rbegin(), forward.rend());
        Chain turned_once = forward, turned_twice = forward;
        for (Point& p : turned_once) p = {p.y, p.z, p.x};
        for (Point& p : turned_twice) p = {p.z, p.x, p.y};
        const std::pair<const char*, const Chain*> variants[] = {
            {"forward", &forward}, {"reversed", &reversed}, {"yzx", &turned_once}, {"zxy", &turned_twice}};
        for (const auto& [variant, chain] : variants) {
            const auto result = morvane::chain_knot_type(*chain, builtin(), params(true, false));
            const std::string type = result ? *result : result.error().text;
            if (type != k.knot) wrong.push_back(std::to_string(count) + " " + variant + ": " + type);
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SymmetricSamplings,
    ::testing::Values(SampledKnot{"torus_2_3", 2, 3, 3, "3_1"}, SampledKnot{"torus_2_5", 2, 5, 5, "5_1"},
                      SampledKnot{"torus_2_7", 2, 7, 7, "7_1"}, SampledKnot{"torus_2_9", 2, 9, 9, "9_1"},
                      SampledKnot{"torus_2_11", 2, 11, 11, "1-t+t^2-t^3+t^4-t^5+t^6-t^7+t^8-t^9+t^10"},
                      SampledKnot{"torus_3_4", 3, 4, 8, "8_19"}, SampledKnot{"figure_eight", 0, 0, 4, "4_1"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
