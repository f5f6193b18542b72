#include <gtest/gtest.h>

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

#include "alexander_table.hpp"
#include "kmt.hpp"
#include "knottype.hpp"
#include "polynomial.hpp"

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
// along z falls exactly on a vertex, and 201 samples put one crossing of the
// figure-eight curve on a vertex: the crossing test counts none of those, and
// such projections are read from a turned copy.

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

Chain read_ca_trace(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    Chain chain;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type;
        Point p;
        if (fields >> type >> p.x >> p.y >> p.z) chain.push_back(p);
    }
    return chain;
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

TEST(CrossingRecord, EqualHeightsAreUnderBothWays) {
    const Chain projected{{-1, 0, 0.5}, {1, 0, 0.5}, {0, -1, 0}, {0, 1, 1}};
    const CrossingRecord a = detail::crossing_record(projected, 0, 2);
    const CrossingRecord b = detail::crossing_record(projected, 2, 0);
    ASSERT_TRUE(a.present);
    ASSERT_TRUE(b.present);
    EXPECT_FALSE(a.over);
    EXPECT_FALSE(b.over);
    EXPECT_EQ(a.signed_parameter, 0.5);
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
        // |D| = 1e-8 < 1e-7 for two short perpendicular segments.
        NoCrossingCase{"short_segments", {{-5e-5, 0, 1}, {5e-5, 0, 1}, {0, -5e-5, 0}, {0, 5e-5, 0}}},
        NoCrossingCase{"nan_height", {{-1, 0, nan}, {1, 0, 1}, {0, -1, 0}, {0, 1, 0}}},
        NoCrossingCase{"nan_plane", {{-1, nan, 1}, {1, 0, 1}, {0, -1, 0}, {0, 1, 0}}},
        NoCrossingCase{"inf_height", {{-1, 0, 1}, {1, 0, 1}, {0, -1, -inf}, {0, 1, 0}}},
        NoCrossingCase{"inf_plane", {{-1, 0, 1}, {inf, 0, 1}, {0, -1, 0}, {0, 1, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(CrossingRecord, ShortSegmentsCrossWhenDIsLargeEnough) {
    // |D| = 4e-7: crossings of segments a few times 3.16e-4 long still count.
    const Chain projected{{-5e-4, 0, 1}, {5e-4, 0, 1}, {0, -2e-4, 0}, {0, 2e-4, 0}};
    EXPECT_TRUE(detail::crossing_record(projected, 0, 2).present);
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
                x.record.over != y.record.over || x.record.present != y.record.present)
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
        // t = 1 + 1e-9: just past the strand, within rounding of it.
        DegenerateCase{"vertex_just_past_strand", to_strand(-1e-9), 0, 2, true},
        DegenerateCase{"vertex_clear_of_strand", to_strand(-1e-3), 0, 2, false},
        // Short segments: t = 1 + 5e-8, and the strands lie 5e-10 apart.
        DegenerateCase{"small_vertex_just_past_strand", to_strand(-5e-10, 0.01), 0, 2, true},
        // t = 1 - 5e-8: a real crossing that the crossing test rejects.
        DegenerateCase{"crossing_in_end_zone", {{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {0, 5e-8, 0}}, 0, 2, true},
        DegenerateCase{"clean_crossing", {{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {0, 1, 0}}, 0, 2, false},
        DegenerateCase{"crossing_through_vertex", through_vertex, 1, 3, true},
        DegenerateCase{"vertex_on_vertex", {{-1, 0, 1}, {1, 0, 1}, {0, -1, 0}, {-1, 0, 0}}, 0, 2, true},
        DegenerateCase{"collinear_overlap", beside_strand({0.5, 0, 0}, {2, 0, 0}), 0, 3, true},
        DegenerateCase{"collinear_end_to_end", beside_strand({1, 0, 0}, {2, 0, 0}), 0, 3, true},
        DegenerateCase{"collinear_apart", beside_strand({1.5, 0, 0}, {2, 0, 0}), 0, 3, false},
        DegenerateCase{"parallel_within_reach", beside_strand({0.5, 1e-8, 0}, {2, 1e-8, 0}), 0, 3, true},
        DegenerateCase{"parallel_apart", beside_strand({0.5, 1e-3, 0}, {2, 1e-3, 0}), 0, 3, false},
        // |D| = 4e-8: the crossing test takes these as parallel.
        DegenerateCase{"nearly_parallel_crossing", {{-1, 0, 1}, {1, 0, 1}, {-1, -1e-8, 0}, {1, 1e-8, 0}}, 0, 2, true},
        DegenerateCase{"consecutive_folded_back", {{-1, 0, 1}, {1, 0, 1}, {0, 0, 0}}, 0, 1, false},
        DegenerateCase{"ring_closing_segment", {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 2, 0}, {0, 0, 0}}, 0, 3, false},
        DegenerateCase{"repeated_point", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0, 2, false},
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

::testing::AssertionResult same_points(const Chain& a, const Chain& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " points";
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_bits(a[k].x, b[k].x) || !same_bits(a[k].y, b[k].y) || !same_bits(a[k].z, b[k].z))
            return ::testing::AssertionFailure() << "point " << k;
    return ::testing::AssertionSuccess();
}

TEST(ProjectedCrossings, CleanProjectionIsReadAsGiven) {
    std::mt19937_64 rng(7);
    std::vector<Chain> chains{closed(trefoil(30)), trefoil(30), closed(figure_eight(211)),
                              {{0, 0, 0}, {4, 4, 0}, {4, 0, 1}, {0, 4, 1}}};
    for (std::size_t n : {20, 200, 2000}) chains.push_back(closed(random_chain(rng, Shape::walk, n)));
    for (const Chain& chain : chains) {
        const Chain as_given = detail::projected_copy(chain);
        ASSERT_FALSE(any_degenerate_pair(as_given)) << chain.size();
        const detail::ProjectedCrossings result = detail::projected_crossings(chain);
        EXPECT_EQ(result.rotation, 0u);
        EXPECT_TRUE(same_points(result.projected, as_given));
        EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(as_given))) << chain.size();
    }
}

struct TurnedCase {
    std::string name;
    Chain points;
};

class DegenerateProjection : public ::testing::TestWithParam<TurnedCase> {};

TEST_P(DegenerateProjection, IsReadFromATurnedCopy) {
    const Chain& points = GetParam().points;
    ASSERT_TRUE(any_degenerate_pair(detail::projected_copy(points)));
    const detail::ProjectedCrossings result = detail::projected_crossings(points);
    ASSERT_GE(result.rotation, 1u);
    ASSERT_LE(result.rotation, detail::rotation_count);
    const std::optional<Chain> turned = detail::rotated_copy(points, result.rotation);
    ASSERT_TRUE(turned.has_value());
    const Chain expected = detail::projected_copy(*turned);
    EXPECT_TRUE(same_points(result.projected, expected));
    EXPECT_FALSE(any_degenerate_pair(result.projected));
    EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateProjection,
    ::testing::Values(TurnedCase{"vertex_on_strand", to_strand(0)},
                      TurnedCase{"vertex_just_past_strand", to_strand(-1e-9)},
                      // Strands parallel to the x axis and 5e-10 apart: their
                      // boxes meet only when padded for the degeneracy test.
                      TurnedCase{"small_vertex_just_past_strand", to_strand(-5e-10, 0.01)},
                      TurnedCase{"crossing_through_vertex", through_vertex},
                      TurnedCase{"collinear_overlap", beside_strand({0.5, 0, 0}, {2, 0, 0})},
                      TurnedCase{"figure_eight_36", closed(figure_eight(36))},
                      TurnedCase{"torus_2_5_200", closed(torus_2_5(200))}),
    [](const auto& info) { return info.param.name; });

TEST(ProjectedCrossings, SweepFindsEveryDegeneratePair) {
    // Integer grids put vertices on strands and strands on strands; the
    // padded boxes must offer every pair that the test flags.
    std::mt19937_64 rng(99);
    std::size_t flagged = 0;
    for (Shape shape : {Shape::walk, Shape::integer_grid, Shape::repeated, Shape::collinearish, Shape::huge}) {
        for (int trial = 0; trial < 20; ++trial) {
            const Chain chain = closed(random_chain(rng, shape, 5 + static_cast<std::size_t>(trial) * 10));
            const bool degenerate = any_degenerate_pair(detail::projected_copy(chain));
            flagged += degenerate ? 1 : 0;
            EXPECT_EQ(detail::projected_crossings(chain).rotation != 0, degenerate)
                << "shape " << int(shape) << " trial " << trial;
        }
    }
    EXPECT_GT(flagged, 10u);  // the grids do meet at vertices
}

TEST(ProjectedCrossings, OverflowingRotationsAreSkipped) {
    const double big = std::numeric_limits<double>::max();
    const Chain corner{{big, big, big}};
    for (std::size_t rotation = 1; rotation <= detail::rotation_count; ++rotation)
        EXPECT_FALSE(detail::rotated_copy(corner, rotation).has_value()) << rotation;
    // Degenerate, but no turn keeps it finite: read as given.
    Chain chain = through_vertex;
    chain.push_back({big, big, big});
    const detail::ProjectedCrossings result = detail::projected_crossings(chain);
    EXPECT_EQ(result.rotation, 0u);
    EXPECT_TRUE(rows_equal(result.rows, detail::crossing_records_dense(detail::projected_copy(chain))));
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
    const std::vector<Chain> inputs{closed(figure_eight(36)), closed(torus_2_5(200)), through_vertex,
                                    closed(random_chain(rng, Shape::integer_grid, 300))};
    std::vector<detail::ProjectedCrossings> first;
    for (const Chain& input : inputs) first.push_back(detail::projected_crossings(input));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < mismatches.size(); ++w)
        workers.emplace_back([&, w] {
            for (int repeat = 0; repeat < 5; ++repeat)
                for (std::size_t k = 0; k < inputs.size(); ++k) {
                    const detail::ProjectedCrossings again = detail::projected_crossings(inputs[k]);
                    if (again.rotation != first[k].rotation || !same_points(again.projected, first[k].projected) ||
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
        ChainCase{"torus_2_5_open", torus_2_5(301), false, true, "5_1"}),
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
    // In one plane no strand crosses another's triangle: the reduction leaves
    // the two end points, too few for the hull closure. A NaN coordinate
    // blocks every removal near it and fails the hull.
    const Chain planar{{0, 0, 0}, {3, 0.5, 0}, {4, 2, 0}, {1, 3.5, 0}, {-1.25, 1, 0}};
    EXPECT_EQ(verbose_run(planar, builtin(), params(false, true, true)),
              "1\t   0.00000\t   0.00000\t   0.00000\n"
              "1\t  -1.25000\t   1.00000\t   0.00000\n"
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
    const Chain chain = read_ca_trace(std::string(MORVANE_DATA_DIR) + "/3kzn_A.xyz");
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
