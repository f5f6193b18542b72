/*
 * Checks SegmentTree, a fixed-capacity store of one box and one length per id, against a plain
 * vector that models each slot. The random test applies set_all, then set, clear and clear_and_set
 * in random order, and after each step compares what any() reports against a linear scan of the
 * model, first with no ids passed over and then with a run of them. found() drives any() with a
 * test on box and length and a visitor that records each id and never asks to stop; expected()
 * applies the same rule to the model. Fixed tests cover an empty tree, stopping on the first true
 * visitor result, and NaN lengths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "geometry/segment_tree.hpp"

using morvane::detail::Box;
using morvane::detail::SegmentTree;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Closed-interval overlap on every axis, so boxes that only touch at a face, edge or corner count
// as meeting; a NaN coordinate makes a comparison false, so such boxes never meet.
bool meets(const Box& a, const Box& b) {
    for (int axis = 0; axis < 3; ++axis)
        if (!(a.lo[axis] <= b.hi[axis] && b.lo[axis] <= a.hi[axis])) return false;
    return true;
}

// What any() reports: every stored segment whose box meets the query and
// whose length is at least min_length, each once, apart from the ids from
// skip_first to skip_last.
std::multiset<SegmentTree::Id> found(const SegmentTree& tree, const Box& query, double min_length,
                                     SegmentTree::Id skip_first = 1, SegmentTree::Id skip_last = 0) {
    // A multiset, not a set, so an id reported twice counts twice and the comparison with the
    // model fails.
    std::multiset<SegmentTree::Id> ids;
    const bool stopped = tree.any([&](const Box& box, double length) { return length >= min_length && meets(box, query); },
                                  [&](SegmentTree::Id id) {
                                      ids.insert(id);
                                      return false;
                                  },
                                  skip_first, skip_last);
    // The visitor never asks to stop, so any() must return false here.
    EXPECT_FALSE(stopped);
    return ids;
}

// One model slot per id; present is what clearing changes, while box and length stay as they were.
struct Stored {
    bool present = false;
    Box box;
    double length = 0.0;
};

std::multiset<SegmentTree::Id> expected(const std::vector<Stored>& model, const Box& query, double min_length,
                                        std::size_t skip_first = 1, std::size_t skip_last = 0) {
    std::multiset<SegmentTree::Id> ids;
    for (std::size_t id = 0; id < model.size(); ++id) {
        // The default range from 1 to 0 is empty, so nothing is passed over; a range from 0 to
        // capacity - 1 passes over every id.
        if (skip_first <= id && id <= skip_last) continue;
        const Stored& s = model[id];
        // A NaN length is treated as infinite, so it passes every threshold, which
        // NotANumberLengthCountsAsInfinite also checks.
        const double length = std::isnan(s.length) ? inf : s.length;
        if (s.present && length >= min_length && meets(s.box, query)) ids.insert(static_cast<SegmentTree::Id>(id));
    }
    return ids;
}

// kind 0 (one draw in 20) gives the box of everything, 1 gives a point box, 2 gives a box 80 wide
// on each axis, and the rest give extents from 0 to 5 per axis.
Box random_box(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> at(-50.0, 50.0);
    std::uniform_int_distribution<int> kind(0, 19);
    const int k = kind(rng);
    if (k == 0) return Box{{-inf, -inf, -inf}, {inf, inf, inf}};  // a segment with a non-finite point
    Box box;
    for (int axis = 0; axis < 3; ++axis) {
        const double lo = at(rng);
        const double extent = k == 1 ? 0.0 : (k == 2 ? 80.0 : std::fabs(at(rng)) / 10.0);
        box.lo[axis] = lo;
        box.hi[axis] = lo + extent;
    }
    return box;
}

// One draw in 30 is NaN, one is infinity, and the rest are uniform in [0, 10).
double random_length(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> length(0.0, 10.0);
    std::uniform_int_distribution<int> kind(0, 29);
    const int k = kind(rng);
    if (k == 0) return std::numeric_limits<double>::quiet_NaN();
    if (k == 1) return inf;
    return length(rng);
}

class SegmentTreeMatchesScan : public ::testing::TestWithParam<std::size_t> {};

// Random stores, clears and replacements against a plain list, queried with
// boxes of every size, the box of everything among them, and with runs of
// ids passed over: none, short ones anywhere (at the ends too), all.
TEST_P(SegmentTreeMatchesScan, ReportsExactlyTheMeetingSegments) {
    const std::size_t capacity = GetParam();
    // Seeding with the capacity makes each instance repeat the same run.
    std::mt19937_64 rng(capacity);
    std::uniform_int_distribution<std::size_t> pick(0, capacity - 1);
    std::uniform_int_distribution<int> op(0, 3);
    std::uniform_real_distribution<double> threshold(0.0, 12.0);
    SegmentTree tree(capacity);
    std::vector<Stored> model(capacity);

    // Half the slots are filled in bulk before the random steps; for capacity 1 this is zero, so
    // set_all receives empty vectors.
    std::vector<Box> boxes(capacity / 2);
    std::vector<double> lengths(capacity / 2);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        boxes[k] = random_box(rng);
        lengths[k] = random_length(rng);
        model[k] = {true, boxes[k], lengths[k]};
    }
    tree.set_all(boxes, lengths);

    for (int step = 0; step < 400; ++step) {
        const auto id = static_cast<SegmentTree::Id>(pick(rng));
        const int o = op(rng);
        if (o == 0) {
            tree.clear(id);
            model[id].present = false;
        } else if (o == 1) {
            const auto other = static_cast<SegmentTree::Id>(pick(rng));
            // A draw of the same id twice skips the whole step, including its queries.
            if (other == id) continue;
            const Box box = random_box(rng);
            const double length = random_length(rng);
            tree.clear_and_set(id, other, box, length);
            model[id].present = false;
            model[other] = {true, box, length};
        } else {
            const Box box = random_box(rng);
            const double length = random_length(rng);
            tree.set(id, box, length);
            model[id] = {true, box, length};
        }
        Box query = random_box(rng);
        if (step % 50 == 0) query = Box{{-inf, -inf, -inf}, {inf, inf, inf}};
        // Every third step uses threshold 0. Other thresholds reach 12, above the largest finite
        // random length of 10, so high thresholds pass only infinite or NaN lengths.
        const double min_length = step % 3 == 0 ? 0.0 : threshold(rng);
        ASSERT_EQ(found(tree, query, min_length), expected(model, query, min_length)) << "step " << step;
        // Every 7th step starts the run at id 0, and every 11th runs it to the last id; otherwise
        // it covers 1 to 9 ids, clamped at the end. Step 0 meets both rules and passes over all
        // ids.
        const std::size_t skip_first = step % 7 == 0 ? 0 : pick(rng);
        const std::size_t skip_last = step % 11 == 0 ? capacity - 1 : std::min(capacity - 1, skip_first + pick(rng) % 9);
        ASSERT_EQ(found(tree, query, min_length, static_cast<SegmentTree::Id>(skip_first),
                        static_cast<SegmentTree::Id>(skip_last)),
                  expected(model, query, min_length, skip_first, skip_last))
            << "step " << step << ", ids " << skip_first << " to " << skip_last << " passed over";
    }
}

// Very small capacities, sizes that are not powers of two, and one large store.
INSTANTIATE_TEST_SUITE_P(Capacities, SegmentTreeMatchesScan, ::testing::Values(1, 2, 3, 17, 64, 1000));

TEST(SegmentTree, EmptyTreeReportsNothing) {
    const SegmentTree tree(5);
    const Box everything{{-inf, -inf, -inf}, {inf, inf, inf}};
    // Even a test that accepts every box sees no empty slot.
    EXPECT_FALSE(tree.any([](const Box&, double) { return true; }, [](SegmentTree::Id) { return true; }));
    EXPECT_TRUE(found(tree, everything, 0.0).empty());
}

TEST(SegmentTree, StopsAtTheFirstHit) {
    SegmentTree tree(8);
    for (SegmentTree::Id id = 0; id < 8; ++id)
        tree.set(id, Box{{double(id), 0, 0}, {double(id) + 0.5, 1, 1}}, 1.0);
    int visits = 0;
    const bool hit = tree.any([](const Box&, double) { return true; }, [&](SegmentTree::Id) {
        ++visits;
        return true;
    });
    // The visitor returns true on its first call, so any() must report a hit after exactly one
    // visit.
    EXPECT_TRUE(hit);
    EXPECT_EQ(visits, 1);
}

TEST(SegmentTree, NotANumberLengthCountsAsInfinite) {
    SegmentTree tree(2);
    // Only slot 1 is filled; slot 0 stays empty.
    tree.set(1, Box{{0, 0, 0}, {1, 1, 1}}, std::numeric_limits<double>::quiet_NaN());
    const Box query{{0, 0, 0}, {1, 1, 1}};
    // No finite length reaches 1e300, so only the NaN length, counted as infinite, passes.
    EXPECT_EQ(found(tree, query, 1e300), std::multiset<SegmentTree::Id>{1});
}

}  // namespace
