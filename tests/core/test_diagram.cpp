#include "diagram.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/chain.hpp"
#include "geometry/kmt.hpp"
#include "knottype.hpp"
#include "seeded_chains.hpp"

using namespace morvane;

namespace {

// A code written as "1o 2u 1u 2o" with the signs of crossings 1, 2, ...
GaussCode code_of(const std::string& text, std::vector<std::int32_t> sign) {
    GaussCode code;
    code.sign = std::move(sign);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::uint64_t k = 0;
        while (text[i] >= '0' && text[i] <= '9') k = 10 * k + static_cast<std::uint64_t>(text[i++] - '0');
        code.passages.push_back({k - 1, text[i++] == 'o'});
    }
    return code;
}

std::string text_of(const GaussCode& code) {
    std::string out;
    for (const Passage& p : code.passages) {
        if (!out.empty()) out += ' ';
        out += std::to_string(p.crossing + 1) + (p.over ? "o" : "u");
    }
    return out;
}

struct MoveCase {
    const char* name;
    std::string code;
    std::vector<std::int32_t> sign;
    std::string left;                 // the simplified code
    std::vector<std::int32_t> signs;  // and its signs
};

class Moves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(Moves, RemoveExactlyTheLoopsAndBigons) {
    const MoveCase& c = GetParam();
    const GaussCode out = simplified(code_of(c.code, c.sign));
    EXPECT_EQ(text_of(out), c.left);
    EXPECT_EQ(out.sign, c.signs);
}

const std::string trefoil = "1o 2u 3o 1u 2o 3u";

INSTANTIATE_TEST_SUITE_P(
    Codes, Moves,
    ::testing::Values(
        MoveCase{"loop", "1o 1u", {1}, "", {}},
        MoveCase{"loop_across_the_start", "1u 2o 3u 2u 3o 1o", {1, -1, 1}, "", {}},
        MoveCase{"trefoil_kept_as_it_is", trefoil, {1, 1, 1}, trefoil, {1, 1, 1}},
        MoveCase{"figure_eight_kept", "1o 2u 3o 4u 2o 1u 4o 3u", {1, 1, -1, -1}, "1o 2u 3o 4u 2o 1u 4o 3u",
                 {1, 1, -1, -1}},
        // A strand passing over another twice, the other running the same
        // way or back.
        MoveCase{"bigon_same_way", "1o 2o 1u 2u", {1, -1}, "", {}},
        MoveCase{"bigon_back", "1o 2o 2u 1u", {1, -1}, "", {}},
        // Two crossings of one sign are no bigon (in a plane diagram the
        // two strands then cross as a clasp, not a bigon).
        MoveCase{"equal_signs_kept", "1o 2o 3u 1u 2u 3o 4u 5o 6u 4o 5u 6o", {1, 1, 1, 1, 1, 1},
                 "1o 2o 3u 1u 2u 3o 4u 5o 6u 4o 5u 6o", {1, 1, 1, 1, 1, 1}},
        // Over at one crossing and under at the next is no bigon either.
        MoveCase{"alternating_pair_kept", "1o 2u 3o 1u 2o 3u", {1, -1, 1}, trefoil, {1, -1, 1}},
        // A bigon over a trefoil whose first side a loop interrupts: the
        // loop's removal makes the bigon, and the trefoil is what stays,
        // numbered from its first passage.
        MoveCase{"cascade_down_to_a_trefoil", "4o 6o 6u 5o 1o 2u 3o 4u 5u 1u 2o 3u", {1, 1, 1, 1, -1, 1},
                 trefoil, {1, 1, 1}},
        MoveCase{"cascade_to_nothing", "1o 2o 3o 3u 4o 4u 2u 1u", {1, -1, 1, -1}, "", {}},
        // Malformed codes are not touched.
        MoveCase{"crossing_passed_over_twice", "1o 1o", {1}, "1o 1o", {1}},
        MoveCase{"crossing_passed_once", "1o 2u 2o", {1, 1}, "1o 2u 2o", {1, 1}},
        MoveCase{"sign_not_a_unit", "1o 1u", {0}, "1o 1u", {0}}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// The moves keep the knot: on the diagrams of seeded chains, the Alexander
// polynomial of the simplified code is that of the code as read, and the
// simplified code has a well-formed numbering.
struct ChainCase {
    const char* name;
    Chain chain;
    bool reduce;
};

class Diagrams : public ::testing::TestWithParam<ChainCase> {};

TEST_P(Diagrams, SimplifiedCodeHasThePolynomialOfTheDiagram) {
    Chain ring = GetParam().chain;
    if (GetParam().reduce) kmt_ring(ring);
    ring.push_back(ring.front());
    const detail::ProjectedCrossings projection = detail::projected_crossings(ring);
    const GaussCode code = detail::gauss_code(projection.rows);
    const GaussCode simple = simplified(code);
    ASSERT_LE(simple.sign.size(), code.sign.size());
    ASSERT_EQ(simple.passages.size(), 2 * simple.sign.size());
    std::vector<int> over(simple.sign.size()), under(simple.sign.size());
    std::uint64_t next_new = 0;
    for (const Passage& p : simple.passages) {
        ASSERT_LT(p.crossing, simple.sign.size());
        if (over[p.crossing] + under[p.crossing] == 0) {
            EXPECT_EQ(p.crossing, next_new++);
        }
        ++(p.over ? over : under)[p.crossing];
    }
    for (std::size_t k = 0; k < simple.sign.size(); ++k) EXPECT_TRUE(over[k] == 1 && under[k] == 1) << k;
    EXPECT_EQ(detail::code_determinant(simple).text, detail::code_determinant(code).text)
        << code.sign.size() << " crossings, " << simple.sign.size() << " left";
}

std::vector<ChainCase> diagram_cases() {
    std::vector<ChainCase> cases;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        cases.push_back({"walk", seeded::gaussian_walk(60 + 20 * seed, 500 + seed), false});
        cases.push_back({"reduced_walk", seeded::gaussian_walk(400 * seed, 900 + seed), true});
        cases.push_back({"compact", seeded::compact_walk(40 + 10 * seed, 700 + seed), false});
    }
    cases.push_back({"trefoil", seeded::smooth_trefoil(300), false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeded, Diagrams, ::testing::ValuesIn(diagram_cases()),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

}  // namespace
