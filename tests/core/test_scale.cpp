/*
 * Tests for canonical_scale_exponent, which picks a power-of-two exponent from a chain's median
 * non-zero finite Chebyshev step length, and for scale_chain, which multiplies every coordinate by
 * two to that power. The cases show that a median within [2^-6, 2^8] gives 0 and that any other
 * median is brought into [1, 2), subject to guards on the largest and smallest coordinates. Round
 * trips with the negated exponent are compared bit for bit, because scaling by a power of two is
 * expected to be exact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/scale.hpp"

using morvane::Chain;
using morvane::Point;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Byte comparison tells -0.0 from 0.0 and NaN payloads apart, which == cannot. The empty check
// keeps memcmp away from the data pointer of an empty chain.
bool same_bits(const Chain& a, const Chain& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point)) == 0);
}

// Points going back and forth along x between start and start + step, so
// that every step is exactly as long as start + step - start.
Chain steps(double start, double step, int count) {
    // Alternating between two values makes every consecutive difference equal to step, so the
    // median Chebyshev length is exactly step.
    Chain chain;
    for (int k = 0; k < count; ++k) chain.push_back({k % 2 == 0 ? start : start + step, 0.0, 0.0});
    return chain;
}

// The walk is summed unscaled, so its steps are about one unit times factor and the fixed seed
// makes the chain reproducible.
Chain walk(std::uint64_t seed, int count, double factor) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Chain chain;
    Point p{};
    for (int k = 0; k < count; ++k) {
        p = {p.x + gauss(rng), p.y + gauss(rng), p.z + gauss(rng)};
        chain.push_back({p.x * factor, p.y * factor, p.z * factor});
    }
    return chain;
}

// Mirrors the rule under test: zero and non-finite lengths are dropped, and an even count takes
// the upper middle element, index size/2. Callers pass chains with at least one such length.
double median_chebyshev_length(const Chain& chain) {
    std::vector<double> lengths;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const Point& p = chain[i];
        const Point& q = chain[i + 1];
        const double length = std::max({std::fabs(q.x - p.x), std::fabs(q.y - p.y), std::fabs(q.z - p.z)});
        if (length > 0.0 && std::isfinite(length)) lengths.push_back(length);
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths[lengths.size() / 2];
}

struct ExponentCase {
    std::string name;
    Chain chain;
    int exponent;
};

class CanonicalScaleExponent : public ::testing::TestWithParam<ExponentCase> {};

TEST_P(CanonicalScaleExponent, Is) {
    EXPECT_EQ(morvane::canonical_scale_exponent(GetParam().chain), GetParam().exponent);
}

// The appended point adds one long step, but with ten steps of the shared length the sorted index
// 5 still falls on that length.
Chain with(Chain chain, std::initializer_list<Point> extra) {
    chain.insert(chain.end(), extra);
    return chain;
}

// Worked numbers: 1e-3 * 2^10 = 1.024 and 1e200 * 2^-664 ≈ 1.3. In
// "overflowing_difference_ignored" the median is 1e-3, yet a coordinate of 1.7e308 is already
// beyond 2^200, so the exponent is 0. In "overflow_guard", 1.5 * 2^190 * 2^9 stays below 2^200
// while 2^10 would pass it. In "underflow_guard", the median 2^20 asks for -20, but 1.5 * 2^-990
// only allows -10.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalScaleExponent,
    ::testing::Values(
        ExponentCase{"empty", {}, 0},
        ExponentCase{"one_point", {{1e-30, 2e-30, 3e-30}}, 0},
        ExponentCase{"coincident_points", {{1e-30, 0, 0}, {1e-30, 0, 0}, {1e-30, 0, 0}}, 0},
        ExponentCase{"unit_steps", steps(0.0, 1.0, 10), 0},
        ExponentCase{"lower_bound_kept", steps(0.0, 0x1p-6, 10), 0},
        ExponentCase{"upper_bound_kept", steps(0.0, 0x1p8, 10), 0},
        ExponentCase{"just_below_range", steps(0.0, 0x1.fffffffffffffp-7, 10), 7},
        ExponentCase{"just_above_range", steps(0.0, 0x1.0000000000001p8, 10), -8},
        ExponentCase{"tiny", steps(0.0, 1e-3, 10), 10},
        ExponentCase{"huge", steps(0.0, 1e200, 10), -664},
        // The Chebyshev length is the largest coordinate difference.
        ExponentCase{"chebyshev", {{0, 0, 0}, {3e-3, -5e-3, 1e-3}, {0, 0, 0}}, 8},
        // The median, not the mean: one long step does not decide.
        ExponentCase{"median", {{0, 0, 0}, {1e-3, 0, 0}, {2e-3, 0, 0}, {1e6, 0, 0}}, 10},
        // Repeated points and pairs with a NaN or an infinite coordinate, or
        // whose difference overflows, are left out of the median.
        ExponentCase{"repeats_ignored",
                     {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1e-3, 0, 0}, {2e-3, 0, 0}}, 10},
        ExponentCase{"nan_and_inf_ignored",
                     {{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}, {inf, 0, 0}, {0, 0, 0}, {1e-3, 0, 0}, {2e-3, 0, 0},
                      {3e-3, -inf, 0}, {3e-3, 0, 0}},
                     10},
        ExponentCase{"overflowing_difference_ignored",
                     {{-1.7e308, 0, 0}, {1.7e308, 0, 0}, {1.7e308, 1e-3, 0}, {1.7e308, 2e-3, 0}}, 0},
        ExponentCase{"only_non_finite", {{nan, 0, 0}, {inf, 1, 0}, {0, nan, 0}}, 0},
        // Scaling up stops where the largest coordinate reaches 2^200.
        ExponentCase{"overflow_guard_power_of_two", with(steps(0.0, 0x1p-20, 10), {{0x1p190, 0, 0}}), 10},
        ExponentCase{"overflow_guard", with(steps(0.0, 0x1p-20, 10), {{0x1.8p190, 0, 0}}), 9},
        ExponentCase{"overflow_guard_already_beyond", with(steps(0.0, 0x1p-20, 10), {{0x1p201, 0, 0}}), 0},
        // Scaling down stops where the smallest non-zero coordinate reaches 2^-1000.
        ExponentCase{"underflow_guard", with(steps(0x1p30, 0x1p20, 10), {{0x1.8p-990, 0, 0}}), -10},
        ExponentCase{"underflow_guard_subnormal", with(steps(0x1p30, 0x1p20, 10), {{0x1p-1060, 0, 0}}), 0},
        // Scaling a subnormal coordinate up loses nothing.
        ExponentCase{"subnormal_scaled_up", with(steps(0.0, 0x1p-20, 10), {{0x1p-1060, 0, 0}}), 20}),
    [](const auto& info) { return info.param.name; });

class OutOfRange : public ::testing::TestWithParam<double> {};

// Walk coordinates with factor up to 1e300 stay finite, so scaling down and back loses no bits.
TEST_P(OutOfRange, ScalesTheMedianIntoOneToTwoAndBackExactly) {
    const Chain input = walk(5, 301, GetParam());
    const int exponent = morvane::canonical_scale_exponent(input);
    // Every factor here puts the median outside the kept range, so a zero exponent means the
    // remaining checks would prove nothing.
    ASSERT_NE(exponent, 0);
    Chain chain = input;
    morvane::scale_chain(chain, exponent);
    const double median = median_chebyshev_length(chain);
    EXPECT_GE(median, 1.0);
    EXPECT_LT(median, 2.0);
    // In range now: a second look changes nothing.
    EXPECT_EQ(morvane::canonical_scale_exponent(chain), 0);
    morvane::scale_chain(chain, -exponent);
    EXPECT_TRUE(same_bits(chain, input));
}

INSTANTIATE_TEST_SUITE_P(Factors, OutOfRange, ::testing::Values(1e-300, 1e-12, 1e-3, 1e3, 1e12, 1e300));

// The expected exponent shifts by exactly -k, so none of these shifts, ±500 included, engages
// either guard for this walk.
TEST(CanonicalScale, FollowsPowerOfTwoScaling) {
    const Chain input = walk(9, 200, 1e-4);
    const int exponent = morvane::canonical_scale_exponent(input);
    for (const int k : {-500, -40, -3, 0, 5, 40, 500}) {
        Chain scaled = input;
        morvane::scale_chain(scaled, k);
        EXPECT_EQ(morvane::canonical_scale_exponent(scaled), exponent - k) << k;
    }
}

// These inputs stop short of the median target because of a guard. After scaling they still read
// 0, so applying the exponent again is a no-op, and undoing it restores every bit.
TEST(CanonicalScale, GuardedScalingIsStableAndExact) {
    for (const Chain& input : {with(steps(0.0, 0x1p-20, 10), {{0x1.8p190, 0, 0}}),
                               with(steps(0x1p30, 0x1p20, 10), {{0x1.8p-990, 0, 0}}),
                               with(steps(0.0, 0x1p-20, 10), {{0x1p-1060, 0, 0}})}) {
        const int exponent = morvane::canonical_scale_exponent(input);
        Chain chain = input;
        morvane::scale_chain(chain, exponent);
        EXPECT_EQ(morvane::canonical_scale_exponent(chain), 0);
        morvane::scale_chain(chain, -exponent);
        EXPECT_TRUE(same_bits(chain, input));
    }
}

TEST(ScaleChain, MultipliesEveryCoordinateKeepingNaNAndInfinity) {
    Chain chain{{1.5, -3, 0}, {nan, inf, -inf}, {-0.0, 0x1p-1074, 6}};
    // The factor is 2^3 = 8: 2^-1074 becomes the subnormal 2^-1071 exactly, -0.0 keeps its sign,
    // and NaN and the infinities pass through.
    morvane::scale_chain(chain, 3);
    EXPECT_EQ(chain[0].x, 12.0);
    EXPECT_EQ(chain[0].y, -24.0);
    EXPECT_EQ(chain[0].z, 0.0);
    EXPECT_TRUE(std::isnan(chain[1].x));
    EXPECT_EQ(chain[1].y, inf);
    EXPECT_EQ(chain[1].z, -inf);
    EXPECT_TRUE(std::signbit(chain[2].x));
    EXPECT_EQ(chain[2].y, 0x1p-1071);
    EXPECT_EQ(chain[2].z, 48.0);
    // An exponent of 0 must leave values unchanged.
    morvane::scale_chain(chain, 0);
    EXPECT_EQ(chain[0].x, 12.0);
}

}  // namespace
