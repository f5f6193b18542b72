/*
 * Checks that drop_padding trims the trailing rows whose three coordinates are all NaN, both from
 * one chain and from each chain of a Frames, and that is_padding_row accepts only such rows. One
 * table of cases from padding_cases feeds the parameterised single-chain test and the frames test.
 * The frames test puts chains of different lengths side by side. Expected results are the first
 * kept rows of each case, compared bit for bit by same_rows so that kept NaN rows still match.
 */
#include "io/padding.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using morvane::Chain;
using morvane::Frames;
using morvane::Point;

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// A NaN as another program may write it: sign bit set, with a payload.
constexpr double negative_payload_nan = std::bit_cast<double>(std::uint64_t{0xFFF8000000000123});

constexpr Point nan_row{nan_value, nan_value, nan_value};

// Builds count finite rows (i, 2i, -i), so no generated row is ever padding; count 3 gives
// (0,0,0), (1,2,-1), (2,4,-2).
Chain points(std::size_t count) {
    Chain chain;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(i);
        chain.push_back({v, 2.0 * v, -v});
    }
    return chain;
}

// Bit for bit, so that a NaN row compares equal to itself.
bool same_rows(const Chain& a, const Chain& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double left[] = {a[i].x, a[i].y, a[i].z};
        const double right[] = {b[i].x, b[i].y, b[i].z};
        for (int k = 0; k < 3; ++k) {
            // Comparing the bit patterns instead of using == is what lets a NaN equal itself, and
            // it also tells 0.0 from -0.0.
            if (std::bit_cast<std::uint64_t>(left[k]) != std::bit_cast<std::uint64_t>(right[k])) return false;
        }
    }
    return true;
}

struct PaddingCase {
    std::string name;
    Chain rows;
    // How many rows are the chain; the rest are padding.
    std::size_t kept;
};

// head is taken by value and extended, so nested calls can build a case without changing their
// arguments.
Chain joined(Chain head, const Chain& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// kept counts the rows up to and including the last row that is not all NaN. For example,
// NaNRowInsideStays has 2 points, a NaN row and 3 points, so all 6 rows stay because only the end
// is trimmed.
std::vector<PaddingCase> padding_cases() {
    return {
        {"Empty", {}, 0},
        {"NoPadding", points(5), 5},
        {"OnePaddingRow", joined(points(5), {nan_row}), 5},
        {"SeveralPaddingRows", joined(points(5), {nan_row, nan_row, nan_row}), 5},
        {"PaddingAlone", {nan_row, nan_row}, 0},
        {"NaNRowInsideStays", joined(joined(points(2), {nan_row}), points(3)), 6},
        {"NaNRowInsideStaysBeforePadding", joined(joined(points(2), {nan_row}), joined(points(3), {nan_row})), 6},
        {"LastRowPartlyNaNIsAPoint", joined(points(4), {{nan_value, nan_value, 0.0}}), 5},
        {"PartlyNaNRowBeforePaddingIsAPoint", joined(points(4), {{nan_value, 1.0, nan_value}, nan_row}), 5},
        {"InfiniteRowIsAPoint", joined(points(4), {{inf, -inf, inf}, nan_row}), 5},
        {"AnyNaNIsPadding", joined(points(3), {{negative_payload_nan, -nan_value, negative_payload_nan}}), 3},
    };
}

class DropPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(DropPadding, KeepsTheRowsUpToTheLastPoint) {
    const PaddingCase& c = GetParam();
    Chain chain = c.rows;
    morvane::drop_padding(chain);
    // The expected chain is the prefix of length kept; for kept 0 it is empty.
    const Chain expected(c.rows.begin(), c.rows.begin() + static_cast<std::ptrdiff_t>(c.kept));
    EXPECT_TRUE(same_rows(chain, expected)) << "kept " << chain.size() << " of " << c.rows.size();
}

INSTANTIATE_TEST_SUITE_P(Rows, DropPadding, ::testing::ValuesIn(padding_cases()),
                         [](const ::testing::TestParamInfo<PaddingCase>& info) { return info.param.name; });

TEST(DropPadding, CutsEveryFrameByItsOwnPadding) {
    Frames frames;
    // Every case goes in, including the empty chain, so each frame must be trimmed by its own rows
    // alone.
    for (const PaddingCase& c : padding_cases()) frames.push_back(c.rows);
    morvane::drop_padding(frames);
    // The cases are built again because frames was trimmed in place, and the comparison needs the
    // untouched rows.
    const std::vector<PaddingCase> cases = padding_cases();
    ASSERT_EQ(frames.size(), cases.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const Chain& rows = cases[f].rows;
        EXPECT_TRUE(same_rows(frames[f], Chain(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(cases[f].kept))))
            << cases[f].name;
    }
}

TEST(IsPaddingRow, OnlyAllThreeCoordinatesNaN) {
    EXPECT_TRUE(morvane::is_padding_row(nan_row));
    // The sign and payload of each NaN do not matter; all three coordinates only have to be NaN.
    EXPECT_TRUE(morvane::is_padding_row({negative_payload_nan, nan_value, -nan_value}));
    EXPECT_FALSE(morvane::is_padding_row({0.0, nan_value, nan_value}));
    EXPECT_FALSE(morvane::is_padding_row({nan_value, 0.0, nan_value}));
    EXPECT_FALSE(morvane::is_padding_row({nan_value, nan_value, 0.0}));
    // Infinities are not NaN, so a row of them is a point.
    EXPECT_FALSE(morvane::is_padding_row({inf, inf, inf}));
    EXPECT_FALSE(morvane::is_padding_row({}));
}

}  // namespace
