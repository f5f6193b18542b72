#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "geometry/closure.hpp"
#include "geometry/hull.hpp"
#include "knottype.hpp"
#include "seeded_chains.hpp"

using morvane::Chain;
using morvane::ClosedChain;
using morvane::Point;
using morvane::seeded::compact_walk;
using morvane::seeded::gaussian_walk;

namespace {

const morvane::AlexanderTable& builtin() {
    static const morvane::AlexanderTable table = morvane::builtin_table();
    return table;
}

Point centroid(const Chain& chain) {
    double x = 0, y = 0, z = 0;
    for (const Point& p : chain) x += p.x, y += p.y, z += p.z;
    const double n = static_cast<double>(chain.size());
    return {x / n, y / n, z / n};
}

double radius(const Chain& chain, const Point& c) {
    double r = 0;
    for (const Point& p : chain) r = std::fmax(r, std::hypot(p.x - c.x, p.y - c.y, p.z - c.z));
    return r;
}

double segment_distance(const Point& c, const Point& u, const Point& w) {
    const double dx = w.x - u.x, dy = w.y - u.y, dz = w.z - u.z;
    const double dd = dx * dx + dy * dy + dz * dz;
    double t = dd > 0 ? ((c.x - u.x) * dx + (c.y - u.y) * dy + (c.z - u.z) * dz) / dd : 0.0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    return std::hypot(u.x + t * dx - c.x, u.y + t * dy - c.y, u.z + t * dz - c.z);
}

// A chain whose ends leave its hull in exactly opposite directions: a wiggle
// along x, odd about its middle point, so that the centroid is that point.
Chain zigzag(int half) {
    Chain chain;
    for (int k = -half; k <= half; ++k) chain.push_back({double(k), 0.5 * std::sin(k), 0.3 * std::sin(2.0 * k)});
    return chain;
}

struct ClosureCase {
    std::string name;
    Chain chain;
};

class Closure : public ::testing::TestWithParam<ClosureCase> {};

// The ring is head, the chain as given, tail and the closing path; the added
// points are the fixed ones, and the path from tail back to head passes clear
// of every point of the chain.
TEST_P(Closure, RingHoldsTheChainAndAClosingPathClearOfIt) {
    const Chain& chain = GetParam().chain;
    const std::optional<ClosedChain> closed = morvane::close_open_chain(chain, 0.005, 100.0);
    ASSERT_TRUE(closed);
    const Chain& ring = closed->ring;
    ASSERT_EQ(closed->fixed_head, 1u);
    ASSERT_TRUE(closed->fixed_tail == 1u || closed->fixed_tail == 2u);
    ASSERT_EQ(ring.size(), chain.size() + closed->fixed_head + closed->fixed_tail);
    EXPECT_EQ(std::memcmp(ring.data() + 1, chain.data(), chain.size() * sizeof(Point)), 0);
    // The far points are the hull rule's, with the tolerance a fraction of
    // the chain's radius (up to the rounding of that fraction).
    const morvane::HullEnds ends = morvane::hull_ends(chain, 0.005 * radius(chain, centroid(chain)) / 32.0, 100.0);
    ASSERT_TRUE(ends);
    const double r0 = radius(chain, centroid(chain));
    EXPECT_LT(std::hypot(ring.front().x - ends->head.x, ring.front().y - ends->head.y, ring.front().z - ends->head.z),
              1e-9 * r0);
    const Point& tail = ring[chain.size() + 1];
    EXPECT_LT(std::hypot(tail.x - ends->tail.x, tail.y - ends->tail.y, tail.z - ends->tail.z), 1e-9 * r0);
    const Point c = centroid(chain);
    const double r = radius(chain, c);
    for (std::size_t k = chain.size() + 1; k < ring.size(); ++k)
        EXPECT_GT(segment_distance(c, ring[k], ring[(k + 1) % ring.size()]), 1.5 * r) << "closing segment " << k;
}

// The open chain's type is the type of its closure, whatever the reduction
// of the closed path removes.
TEST_P(Closure, OpenTypeIsTheTypeOfTheUnreducedClosure) {
    const Chain& chain = GetParam().chain;
    const std::optional<ClosedChain> closed = morvane::close_open_chain(chain, 0.005, 100.0);
    ASSERT_TRUE(closed);
    morvane::KnotParams open;
    open.is_ring = 0;
    morvane::KnotParams ring_as_is;
    ring_as_is.use_kmt = 0;
    const auto open_type = morvane::chain_knot_type(chain, builtin(), open);
    const auto closure_type = morvane::chain_knot_type(closed->ring, builtin(), ring_as_is);
    ASSERT_EQ(open_type.has_value(), closure_type.has_value());
    if (open_type)
        EXPECT_EQ(*open_type, *closure_type);
    else
        EXPECT_EQ(open_type.error().text, closure_type.error().text);
}

std::vector<ClosureCase> closure_cases() {
    std::vector<ClosureCase> cases;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        cases.push_back({"walk_78_" + std::to_string(seed), gaussian_walk(78, seed)});
        cases.push_back({"compact_60_" + std::to_string(seed), compact_walk(60, seed)});
    }
    cases.push_back({"zigzag", zigzag(20)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Chains, Closure, ::testing::ValuesIn(closure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Closure, OppositeEndsTakeTheLongWayRound) {
    const std::optional<ClosedChain> closed = morvane::close_open_chain(zigzag(20), 0.005, 100.0);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->fixed_tail, 2u);
}

// The closure of a chain scaled by a power of two is the closure scaled by
// it, bit for bit: the tolerance is a fraction of the chain's own size.
TEST(Closure, ScalesWithTheChain) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const Chain chain = gaussian_walk(60, seed);
        const auto closed = morvane::close_open_chain(chain, 0.005, 100.0);
        ASSERT_TRUE(closed);
        for (const int k : {-40, -7, 9, 60}) {
            Chain scaled = chain;
            for (Point& p : scaled) p = {std::ldexp(p.x, k), std::ldexp(p.y, k), std::ldexp(p.z, k)};
            const auto closed_scaled = morvane::close_open_chain(scaled, 0.005, 100.0);
            ASSERT_TRUE(closed_scaled);
            ASSERT_EQ(closed_scaled->ring.size(), closed->ring.size());
            for (std::size_t i = 0; i < closed->ring.size(); ++i) {
                const Point& p = closed->ring[i];
                const Point want{std::ldexp(p.x, k), std::ldexp(p.y, k), std::ldexp(p.z, k)};
                EXPECT_EQ(std::memcmp(&closed_scaled->ring[i], &want, sizeof(Point)), 0) << "seed " << seed << " k " << k;
            }
        }
    }
}

// An end this close to a facet counts as on the hull, in any units: the
// tolerance is closure_tolerance for a chain of radius 32 and scales with it.
TEST(Closure, ToleranceIsAFractionOfTheChainsSize) {
    // The unit cube's corners and a head 0.1 inside the face z = 0, as a
    // multiple of the chain's radius; the tail is a corner.
    const Chain base{{0.3, 0.5, 0.1}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                     {0, 0, 1},       {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const double scale : {1e-6, 1.0, 1e6}) {
        Chain chain = base;
        for (Point& p : chain) p = {p.x * scale, p.y * scale, p.z * scale};
        const double r = radius(chain, centroid(chain));
        // 0.1 of the unit cube is 0.1 / 0.8924 of the radius: inside the
        // tolerance when that tolerance is more than 0.1 * scale.
        const double on_hull = 0.2 * scale / (r / 32.0);
        const double off_hull = 0.05 * scale / (r / 32.0);
        const auto near = morvane::close_open_chain(chain, on_hull, 100.0);
        const auto far = morvane::close_open_chain(chain, off_hull, 100.0);
        ASSERT_TRUE(near && far);
        // On the hull the head moves away from the centroid, whose z is
        // above the head's; off it, straight down through the face z = 0.
        EXPECT_LT(near->ring.front().z, 0.0);
        EXPECT_NE(near->ring.front().x, far->ring.front().x) << scale;
        EXPECT_EQ(far->ring.front().x, chain[0].x) << scale;
    }
}

TEST(Closure, NoHullNoClosure) {
    EXPECT_FALSE(morvane::close_open_chain(Chain{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.005, 100.0));
    EXPECT_FALSE(morvane::close_open_chain(Chain{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, 0.005, 100.0));
    const double nan = std::nan("");
    EXPECT_FALSE(morvane::close_open_chain(Chain{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {nan, 1, 1}}, 0.005, 100.0));
}

}  // namespace
