#include <algorithm>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "knotsize.hpp"
#include "knottype.hpp"
#include "seeded_chains.hpp"
#include "xyz_points.hpp"

using morvane::Chain;
using morvane::KnotCore;
using morvane::KnotError;
using morvane::KnotKey;
using morvane::KnotParams;
using morvane::KnotResult;
using morvane::Point;
using morvane::WindowAnalysis;

namespace {

// Point i of a test chain carries i in x, so an oracle can tell which stretch
// of the input (or of a rotated copy of it) it was handed.
Chain indexed_chain(std::size_t n) {
    Chain chain(n);
    for (std::size_t i = 0; i < n; ++i) chain[i].x = static_cast<double>(i);
    return chain;
}

// One analysis as the oracle saw it: input index of the window's first and
// last point, its point count and the ring flag it was analysed with.
struct Call {
    long first = 0;
    long last = 0;
    std::size_t count = 0;
    bool ring = false;
    friend bool operator==(const Call&, const Call&) = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << "(" << c.first << "," << c.last << (c.ring ? ",ring" : "") << ")";
}

Call open_call(long first, long last) {
    return {first, last, static_cast<std::size_t>(last - first + 1), false};
}

// A window analysis that logs each call and answers from `answer`.
class Oracle {
public:
    using Answer = std::function<KnotResult<std::string>(const Call&)>;

    explicit Oracle(Answer answer) : answer_(std::move(answer)) {}

    WindowAnalysis analysis() {
        return [this](std::span<const Point> window, const KnotParams& params) {
            Call call;
            call.count = window.size();
            call.ring = params.is_ring != 0;
            if (!window.empty()) {
                call.first = static_cast<long>(window.front().x);
                call.last = static_cast<long>(window.back().x);
            }
            calls.push_back(call);
            last_params.push_back(params);
            return answer_(call);
        };
    }

    std::vector<Call> calls;
    std::vector<KnotParams> last_params;

private:
    Answer answer_;
};

// Whether a window of a ring of n points (given by its first input index and
// count, read cyclically) holds the input points first..last, also cyclic.
bool holds_run(const Call& c, long n, long first, long last) {
    const long run = (last - first + n) % n + 1;
    const long lead = (first - c.first + n) % n;
    return lead + run <= static_cast<long>(c.count);
}

KnotResult<std::string> name_if(bool hit, const std::string& name = "3_1") {
    return hit ? name : std::string("1");
}

KnotParams open_params() {
    KnotParams p;
    p.is_ring = 0;
    return p;
}

KnotParams ring_params(std::int32_t rotations) {
    KnotParams p;
    p.is_ring = 1;
    p.ring_rotations = rotations;
    return p;
}

::testing::AssertionResult is_core(const KnotCore& core, std::string_view name, std::int32_t start,
                                   std::int32_t end, std::int32_t size) {
    if (core.found && core.name == name && core.start == start && core.end == end && core.size == size)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << core.name << ", " << core.start << ", " << core.end << ", " << core.size
           << ", " << core.found << ")";
}

::testing::AssertionResult is_no_core(const KnotCore& core) {
    if (!core.found && core.name.empty() && core.start == -1 && core.end == -1 && core.size == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << core.name << ", " << core.start << ", " << core.end << ", " << core.size
           << ", " << core.found << ")";
}

// Open windows holding the input points of one of `runs` show 3_1, except the
// windows listed in `named` (by first and last input index), which show the
// name listed; every other open window is the unknot and the whole ring is
// 3_1. Knot types of real stretches are no more orderly than this: a longer
// stretch can lose the knot a shorter one shows, or show a different one.
struct Run {
    long first;
    long last;
};

struct NamedWindow {
    long first;
    long last;
    std::string name;
};

Oracle::Answer runs_and_names(long n, std::vector<Run> runs, std::vector<NamedWindow> named) {
    return [=](const Call& c) -> KnotResult<std::string> {
        if (c.ring) return std::string("3_1");
        for (const NamedWindow& w : named)
            if (c == open_call(w.first, w.last)) return w.name;
        for (const Run& r : runs)
            if (holds_run(c, n, r.first, r.last)) return std::string("3_1");
        return std::string("1");
    };
}

// Whether the search analysed the open window (first, last) of the input and
// the analysis gave `target`: a core that passes this was verified, not
// inferred.
::testing::AssertionResult was_a_hit(const std::vector<Call>& calls, const Oracle::Answer& answer, long first,
                                     long last, const std::string& target) {
    const Call window = open_call(first, last);
    if (std::find(calls.begin(), calls.end(), window) == calls.end())
        return ::testing::AssertionFailure() << window << " was never analysed";
    const KnotResult<std::string> name = answer(window);
    if (!name || *name != target)
        return ::testing::AssertionFailure() << window << " shows " << (name ? *name : std::string("an error"));
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// parse_knot_key

struct KeyCase {
    std::string name;
    std::optional<KnotKey> key;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class ParseKnotKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ParseKnotKey, GivesTheKeyOrNone) {
    const std::optional<KnotKey> key = morvane::parse_knot_key(GetParam().name);
    ASSERT_EQ(key.has_value(), GetParam().key.has_value());
    if (key) {
        EXPECT_EQ(key->crossings, GetParam().key->crossings);
        EXPECT_EQ(key->index, GetParam().key->index);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ParseKnotKey,
    ::testing::Values(KeyCase{"3_1", KnotKey{3, 1}}, KeyCase{"10_123", KnotKey{10, 123}},
                      KeyCase{"+3_+1", KnotKey{3, 1}}, KeyCase{"03_001", KnotKey{3, 1}},
                      KeyCase{"4294967295_4294967295", KnotKey{4294967295u, 4294967295u}},
                      KeyCase{"0_0", KnotKey{0, 0}}, KeyCase{"1", std::nullopt},
                      KeyCase{"", std::nullopt}, KeyCase{"_", std::nullopt},
                      KeyCase{"3_1_2", std::nullopt}, KeyCase{"3a_1", std::nullopt},
                      KeyCase{"3_1a", std::nullopt}, KeyCase{"4294967296_1", std::nullopt},
                      KeyCase{"1_4294967296", std::nullopt},
                      KeyCase{"99999999999999999999_1", std::nullopt}, KeyCase{"-3_1", std::nullopt},
                      KeyCase{"3_-1", std::nullopt}, KeyCase{"_1", std::nullopt},
                      KeyCase{"3_", std::nullopt}, KeyCase{"+_1", std::nullopt},
                      KeyCase{"-_1", std::nullopt}, KeyCase{"++3_1", std::nullopt},
                      KeyCase{" 3_1", std::nullopt}, KeyCase{"3_1 ", std::nullopt},
                      KeyCase{"3__1", std::nullopt}));

// ---------------------------------------------------------------------------
// window_is_type and window_knottype_open

struct BoundsCase {
    std::uint64_t start;
    std::uint64_t end;
};

class WindowOutsideChain : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(WindowOutsideChain, IsAMissWithoutAnalysis) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call&) { return std::string("3_1"); });
    const WindowAnalysis analyse = oracle.analysis();
    KnotParams params = open_params();
    params.verbose = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(morvane::window_is_type_with(chain, GetParam().start, GetParam().end, "3_1", analyse,
                                              params));
    EXPECT_EQ(morvane::window_knottype_open_with(chain, GetParam().start, GetParam().end, analyse,
                                                 params),
              "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(oracle.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Bounds, WindowOutsideChain,
                         ::testing::Values(BoundsCase{5, 4}, BoundsCase{1, 0}, BoundsCase{0, 10},
                                           BoundsCase{9, 10}, BoundsCase{10, 10},
                                           BoundsCase{0, std::numeric_limits<std::uint64_t>::max()},
                                           BoundsCase{std::numeric_limits<std::uint64_t>::max(),
                                                      std::numeric_limits<std::uint64_t>::max()}));

TEST(WindowIsType, AnalysesTheWindowWithTheParamsUnchanged) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call&) { return std::string("3_1"); });
    KnotParams params = ring_params(7);
    params.closure_tolerance = 0.25;
    params.closure_scale = 3.0;
    params.use_kmt = 0;
    EXPECT_TRUE(morvane::window_is_type_with(chain, 3, 3, "3_1", oracle.analysis(), params));
    EXPECT_TRUE(morvane::window_is_type_with(chain, 0, 9, "3_1", oracle.analysis(), params));
    ASSERT_EQ(oracle.calls.size(), 2u);
    EXPECT_EQ(oracle.calls[0], (Call{3, 3, 1, true}));
    EXPECT_EQ(oracle.calls[1], (Call{0, 9, 10, true}));
    const KnotParams& seen = oracle.last_params[0];
    EXPECT_EQ(seen.closure_tolerance, 0.25);
    EXPECT_EQ(seen.closure_scale, 3.0);
    EXPECT_EQ(seen.ring_rotations, 7);
    EXPECT_EQ(seen.use_kmt, 0);
}

TEST(WindowIsType, ComparesTheNameByteForByte) {
    const Chain chain = indexed_chain(4);
    for (const std::string name : {"3_1 ", "3_10", "3_", "", "3_1_1"}) {
        Oracle oracle([&](const Call&) { return name; });
        EXPECT_FALSE(morvane::window_is_type_with(chain, 0, 3, "3_1", oracle.analysis(), open_params()))
            << name;
    }
    const std::string with_nul("3_1\0x", 5);
    Oracle oracle([&](const Call&) { return with_nul; });
    EXPECT_FALSE(morvane::window_is_type_with(chain, 0, 3, "3_1", oracle.analysis(), open_params()));
    EXPECT_TRUE(morvane::window_is_type_with(chain, 0, 3, with_nul, oracle.analysis(), open_params()));
}

TEST(WindowKnottypeOpen, ClearsOnlyTheRingFlag) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call&) { return std::string("4_1"); });
    KnotParams params = ring_params(3);
    params.closure_tolerance = 0.5;
    params.closure_scale = 7.0;
    params.use_kmt = 0;
    EXPECT_EQ(morvane::window_knottype_open_with(chain, 2, 6, oracle.analysis(), params), "4_1");
    ASSERT_EQ(oracle.calls.size(), 1u);
    EXPECT_EQ(oracle.calls[0], open_call(2, 6));
    const KnotParams& seen = oracle.last_params[0];
    EXPECT_EQ(seen.is_ring, 0);
    EXPECT_EQ(seen.closure_tolerance, 0.5);
    EXPECT_EQ(seen.closure_scale, 7.0);
    EXPECT_EQ(seen.ring_rotations, 3);
    EXPECT_EQ(seen.use_kmt, 0);
}

struct FailureCase {
    KnotError error;
    bool verbose;
    std::string is_type_line;
    std::string knottype_line;
};

class WindowAnalysisFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WindowAnalysisFails, IsAMissWithADebugLineWhenVerbose) {
    const Chain chain = indexed_chain(12);
    const KnotError error = GetParam().error;
    Oracle oracle([&](const Call&) -> KnotResult<std::string> { return std::unexpected(error); });
    KnotParams params = open_params();
    params.verbose = GetParam().verbose;

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(morvane::window_is_type_with(chain, 2, 11, "3_1", oracle.analysis(), params));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().is_type_line);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(morvane::window_knottype_open_with(chain, 0, 5, oracle.analysis(), params), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().knottype_line);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, WindowAnalysisFails,
    ::testing::Values(
        FailureCase{KnotError::not_found("1-t+t^2"), true,
                    "debug: window_is_type [2,11] failed: knot type not found for computed "
                    "polynomial: 1-t+t^2\n",
                    "debug: window_knottype_open [0,5] failed: knot type not found for computed "
                    "polynomial: 1-t+t^2\n"},
        FailureCase{KnotError::data_parse(""), true,
                    "debug: window_is_type [2,11] failed: failed to parse data: \n",
                    "debug: window_knottype_open [0,5] failed: failed to parse data: \n"},
        FailureCase{KnotError::not_found("1-t+t^2"), false, "", ""}));

// ---------------------------------------------------------------------------
// find_knot_core over an oracle: whole-chain tests and rotations

TEST(FindKnotCore, EmptyChainRunsNoAnalysis) {
    for (const KnotParams& params : {open_params(), ring_params(4), ring_params(1)}) {
        Oracle oracle([](const Call&) { return std::string("3_1"); });
        EXPECT_TRUE(is_no_core(morvane::find_knot_core_with({}, "3_1", oracle.analysis(), params)));
        EXPECT_TRUE(oracle.calls.empty());
    }
}

TEST(FindKnotCore, OpenChainWhoseWholeAnalysisMissesHasNoCore) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call&) { return std::string("4_1"); });
    EXPECT_TRUE(is_no_core(morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), open_params())));
    EXPECT_EQ(oracle.calls, std::vector<Call>{open_call(0, 9)});
}

struct RotationCase {
    std::int32_t ring_rotations;
    std::size_t n;
    std::vector<long> offsets;
};

class RingRotations : public ::testing::TestWithParam<RotationCase> {};

// Every whole-ring test misses, so only those run and no rotation leaves a
// record; the first point of each tested ring is its rotation's offset.
TEST_P(RingRotations, TryTheseOffsetsAndFindNoCoreWhenNoneShowsTheKnot) {
    const Chain chain = indexed_chain(GetParam().n);
    Oracle oracle([](const Call&) -> KnotResult<std::string> {
        return std::unexpected(KnotError::not_found("1-t"));
    });
    EXPECT_TRUE(is_no_core(
        morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(GetParam().ring_rotations))));
    std::vector<long> offsets;
    for (const Call& call : oracle.calls) {
        EXPECT_TRUE(call.ring);
        EXPECT_EQ(call.count, GetParam().n);
        offsets.push_back(call.first);
    }
    EXPECT_EQ(offsets, GetParam().offsets);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, RingRotations,
    ::testing::Values(RotationCase{1, 10, {0}}, RotationCase{0, 10, {0}}, RotationCase{-3, 10, {0}},
                      RotationCase{std::numeric_limits<std::int32_t>::min(), 10, {0}},
                      RotationCase{4, 10, {0, 2, 4, 6}}, RotationCase{3, 10, {0, 3, 6}},
                      RotationCase{10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                      RotationCase{12, 10, std::vector<long>(12, 0)}, RotationCase{2, 1, {0, 0}}));

// Open windows show the knot when they hold the input points 1..4; the whole
// ring shows it only in the rotation that starts at `offset`.
struct MappingCase {
    long run_first;
    long run_last;
    std::int32_t start;
    std::int32_t end;
    std::int32_t size;
};

class RingIndexMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(RingIndexMapping, MapsTheRotatedCoreBackToInputIndices) {
    const MappingCase& m = GetParam();
    const Chain chain = indexed_chain(10);
    Oracle oracle([&](const Call& c) {
        if (c.ring) return name_if(c.first == 6);
        return name_if(holds_run(c, 10, m.run_first, m.run_last));
    });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(4));
    EXPECT_TRUE(is_core(core, "3_1", m.start, m.end, m.size));
}

// In the rotation with offset 6, input points 1..4 are its points 5..8 and
// input points 8, 9, 0, 1 its points 2..5.
INSTANTIATE_TEST_SUITE_P(Offset6, RingIndexMapping,
                         ::testing::Values(MappingCase{1, 4, 1, 4, 4}, MappingCase{8, 1, 8, 1, 4}));

// Two knots, input points 1..4 and 6..9, in a ring of 10: each rotation that
// passes the whole-ring test leaves a record of size 4.
KnotResult<std::string> two_knots(const Call& c, long second_first) {
    if (c.ring) return std::string("3_1");
    return name_if(holds_run(c, 10, 1, 4) || holds_run(c, 10, second_first, 9));
}

TEST(FindKnotCore, RotationsWithEqualCoresKeepTheEarlier) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call& c) { return two_knots(c, 6); });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(2));
    // The rotation at offset 5 finds input points 1..4.
    EXPECT_TRUE(is_core(core, "3_1", 6, 9, 4));
}

// Each rotation's record, found by letting only that rotation pass the
// whole-ring test, against the choice among all of them.
TEST(FindKnotCore, SmallestRecordWinsAndTiesKeepTheEarlierRotation) {
    const Chain chain = indexed_chain(10);
    for (const long second_first : {6L, 7L, 8L, 5L}) {
        for (const std::int32_t rotations : {2, 3, 4, 5, 10}) {
            const std::int32_t step = 10 / rotations;
            std::vector<KnotCore> records;
            for (std::int32_t k = 0; k < rotations; ++k) {
                Oracle one([&](const Call& c) -> KnotResult<std::string> {
                    if (c.ring) return name_if(c.first == k * step);
                    return two_knots(c, second_first);
                });
                records.push_back(
                    morvane::find_knot_core_with(chain, "3_1", one.analysis(), ring_params(rotations)));
                ASSERT_TRUE(records.back().found);
            }
            KnotCore best = records.front();
            for (const KnotCore& r : records)
                if (r.size < best.size) best = r;
            Oracle all([&](const Call& c) { return two_knots(c, second_first); });
            const KnotCore core =
                morvane::find_knot_core_with(chain, "3_1", all.analysis(), ring_params(rotations));
            EXPECT_TRUE(is_core(core, "3_1", best.start, best.end, best.size))
                << "second knot from " << second_first << ", " << rotations << " rotations";
        }
    }
}

TEST(FindKnotCore, MoreRotationsThanPointsRepeatTheUnrotatedRing) {
    const Chain chain = indexed_chain(10);
    Oracle single([](const Call& c) { return two_knots(c, 6); });
    const KnotCore one = morvane::find_knot_core_with(chain, "3_1", single.analysis(), ring_params(1));
    Oracle many([](const Call& c) { return two_knots(c, 6); });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", many.analysis(), ring_params(15));
    EXPECT_TRUE(is_core(core, "3_1", one.start, one.end, one.size));
    // Every rotation asks for the whole ring again; the windows of the
    // repeats are the runs of points the first one analysed.
    ASSERT_EQ(many.calls.size(), single.calls.size() + 14);
    for (std::size_t i = 0; i < many.calls.size(); ++i) {
        const Call expected = i < single.calls.size() ? single.calls[i] : Call{0, 9, 10, true};
        EXPECT_EQ(many.calls[i], expected) << i;
    }
}

// The searches of all rotations of a ring ask for a run of points (the same
// input points in the same order) only once, however often the bisections,
// the growth, the refinement and the other rotations come back to it.
struct SharedRunsCase {
    std::size_t n;
    std::int32_t rotations;
    long knot_first, knot_last;
};

class SharedRuns : public ::testing::TestWithParam<SharedRunsCase> {};

TEST_P(SharedRuns, NoRunOfPointsIsAnalysedTwice) {
    const SharedRunsCase& w = GetParam();
    const long n = static_cast<long>(w.n);
    const Chain chain = indexed_chain(w.n);
    Oracle oracle([&](const Call& c) { return name_if(c.ring || holds_run(c, n, w.knot_first, w.knot_last)); });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(w.rotations));
    ASSERT_TRUE(core.found);
    EXPECT_EQ(core.size, (w.knot_last - w.knot_first + n) % n + 1);
    std::vector<Call> open;
    for (const Call& call : oracle.calls)
        if (!call.ring) open.push_back(call);
    ASSERT_FALSE(open.empty());
    for (std::size_t i = 0; i < open.size(); ++i)
        for (std::size_t j = i + 1; j < open.size(); ++j) EXPECT_FALSE(open[i] == open[j]) << open[i];
}

INSTANTIATE_TEST_SUITE_P(Rings, SharedRuns,
                         ::testing::Values(SharedRunsCase{10, 1, 3, 6}, SharedRunsCase{10, 2, 3, 6},
                                           SharedRunsCase{40, 4, 12, 20}, SharedRunsCase{40, 4, 35, 5},
                                           SharedRunsCase{41, 7, 2, 30}));

// ---------------------------------------------------------------------------
// find_knot_core over an oracle: the exact sequence of windows

// The growth stops on (5, 9), which it never tests; the core reported is the
// last window that hit, (1, 4) from the start bisection towards E1, with no
// further analysis.
TEST(FindKnotCore, OpenSearchGrowingToTheLastPointReportsTheLastHit) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call& c) { return two_knots(c, 6); });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), open_params());
    EXPECT_TRUE(is_core(core, "3_1", 1, 4, 4));
    const std::vector<Call> expected = {
        open_call(0, 9),                                     // whole chain
        open_call(0, 4), open_call(0, 2), open_call(0, 3),   // E1 = 4
        open_call(4, 9), open_call(6, 9), open_call(7, 9),   // S1 = 6
        open_call(6, 7),                                     // E2 = 8
        open_call(2, 4), open_call(1, 4),                    // S2 = 1
        open_call(6, 8), open_call(5, 8),                    // growth, then e = 9 stops it
    };
    EXPECT_EQ(oracle.calls, expected);
}

TEST(FindKnotCore, RingSearchRefinesWithoutAKeyTestAfterANameHit) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call& c) { return two_knots(c, 6); });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(1));
    EXPECT_TRUE(is_core(core, "3_1", 6, 9, 4));
    const std::vector<Call> expected = {
        {0, 9, 10, true},                                    // whole ring
        open_call(0, 4), open_call(0, 2), open_call(0, 3),   // E1 = 4
        open_call(4, 9), open_call(6, 9), open_call(7, 9),   // S1 = 6
        open_call(6, 7),                                     // E2 = 8
        open_call(2, 4), open_call(1, 4),                    // S2 = 1
        open_call(6, 8), open_call(5, 8),                    // growth to (5, 9)
        // The refinement asks for (7, 9), (6, 9), (6, 7) and (6, 8), all
        // analysed above, and takes their answers from there.
    };
    EXPECT_EQ(oracle.calls, expected);
}

// S1 = 10, N1 = 20, and from start 10 the ends from 14 up hit: the end
// bisection stops at 13, a window it never tested, and the growth starts there.
TEST(FindKnotCore, EndBisectionFromS1CanStopBelowTheSmallestHit) {
    const Chain chain = indexed_chain(21);
    Oracle oracle([](const Call& c) {
        return name_if(holds_run(c, 21, 3, 7) || holds_run(c, 21, 10, 14));
    });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), open_params());
    EXPECT_TRUE(is_core(core, "3_1", 9, 14, 6));
    const std::vector<Call> expected = {
        open_call(0, 20),
        open_call(0, 10), open_call(0, 5), open_call(0, 8), open_call(0, 7), open_call(0, 6),  // E1 = 7
        open_call(10, 20), open_call(15, 20), open_call(12, 20), open_call(11, 20),           // S1 = 10
        open_call(10, 15), open_call(10, 12), open_call(10, 14),                              // E2 = 13
        open_call(3, 7), open_call(5, 7), open_call(4, 7),                                    // S2 = 3
        open_call(10, 13), open_call(9, 13), open_call(9, 14),                                // growth
    };
    EXPECT_EQ(oracle.calls, expected);
}

// Two knots in an open chain of 10 with S1 >= E1: the search keeps the
// shorter of (S2, E1) and (S1, E2), and (S1, E2) on a tie.
struct TwoWindowsCase {
    long first_run_first, first_run_last, second_run_first, second_run_last;
    std::int32_t start, end;
};

class TwoWindows : public ::testing::TestWithParam<TwoWindowsCase> {};

TEST_P(TwoWindows, ChoosesTheShorterAndOnATieTheOneFromS1) {
    const TwoWindowsCase& w = GetParam();
    const Chain chain = indexed_chain(10);
    Oracle oracle([&](const Call& c) {
        return name_if(holds_run(c, 10, w.first_run_first, w.first_run_last) ||
                       holds_run(c, 10, w.second_run_first, w.second_run_last));
    });
    EXPECT_TRUE(is_core(morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), open_params()), "3_1",
                        w.start, w.end, w.end - w.start + 1));
    // The growth's one test, a hit: the bisection from S1 or S2 analysed it
    // already on a tie, otherwise it is the last window analysed.
    if (w.start == 5)
        EXPECT_NE(std::find(oracle.calls.begin(), oracle.calls.end(), open_call(w.start, w.end)), oracle.calls.end());
    else
        EXPECT_EQ(oracle.calls.back(), open_call(w.start, w.end));
}

INSTANTIATE_TEST_SUITE_P(
    Choice, TwoWindows,
    ::testing::Values(TwoWindowsCase{2, 4, 5, 7, 5, 7},    // E1 4, S1 5, E2 7, S2 2: a tie
                      TwoWindowsCase{3, 4, 6, 9, 3, 4}));  // E1 4, S1 6, E2 8, S2 3

TEST(FindKnotCore, GrowthReachingTheFirstPointReportsThatWindowUntested) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call& c) {
        return name_if((c.first == 0 && c.last >= 5) || (c.last == 9 && c.first <= 2));
    });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), open_params());
    EXPECT_TRUE(is_core(core, "3_1", 0, 6, 7));
    ASSERT_GE(oracle.calls.size(), 3u);
    const std::vector<Call> growth(oracle.calls.end() - 3, oracle.calls.end());
    EXPECT_EQ(growth, (std::vector<Call>{open_call(2, 5), open_call(1, 5), open_call(1, 6)}));
}

// The growth of an open chain stops on a chain end before testing the window
// it reached. That window is the core only when an earlier test of it hit;
// otherwise the core is the last window that hit, and no analysis is added.
struct ChainEndCase {
    std::string label;
    long n;
    std::vector<Run> runs;
    std::int32_t start, end;  // the core expected
    Call last_call;           // the growth's last test
};

void PrintTo(const ChainEndCase& c, std::ostream* out) { *out << c.label; }

class OpenGrowthAtAChainEnd : public ::testing::TestWithParam<ChainEndCase> {};

TEST_P(OpenGrowthAtAChainEnd, ReportsAWindowThatHit) {
    const ChainEndCase& w = GetParam();
    const Chain chain = indexed_chain(static_cast<std::size_t>(w.n));
    const Oracle::Answer answer = runs_and_names(w.n, w.runs, {});
    Oracle oracle(answer);
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), open_params());
    EXPECT_TRUE(is_core(core, "3_1", w.start, w.end, w.end - w.start + 1));
    EXPECT_TRUE(was_a_hit(oracle.calls, answer, core.start, core.end, "3_1"));
    ASSERT_FALSE(oracle.calls.empty());
    EXPECT_EQ(oracle.calls.back(), w.last_call);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OpenGrowthAtAChainEnd,
    ::testing::Values(
        // E1 7, S1 3; (3, 7) grows to (1, 9), never tested: the last hit is
        // (3, 9), from the bisection for S1.
        ChainEndCase{"last_point_untested", 10, {{0, 7}, {3, 9}}, 3, 9, open_call(1, 8)},
        // E1 5, S1 3; (3, 5) grows to (0, 7), never tested although the
        // bisection for E1 tested (0, 5): the last hit is (3, 11).
        ChainEndCase{"first_point_untested", 12, {{0, 5}, {3, 11}}, 3, 11, open_call(1, 7)},
        // E1 5, S1 2; (2, 5) grows to (0, 6), a hit of the bisection for E1.
        ChainEndCase{"first_point_hit_before", 10, {{0, 5}, {2, 9}}, 0, 6, open_call(1, 6)}),
    [](const ::testing::TestParamInfo<ChainEndCase>& info) { return info.param.label; });

// With every start up to 8 hitting at the last point, S1 = 8 = E2: an open
// chain stops on the one-point window (s >= e) without testing it and reports
// the last window that hit, (8, 9); a ring goes on growing it (only s > e
// stops a ring).
TEST(FindKnotCore, OnePointWindowStopsOnlyTheOpenGrowth) {
    const Chain chain = indexed_chain(10);
    const Oracle::Answer answer = [](const Call& c) {
        return name_if(c.ring || (c.first == 0 && c.last >= 3) || (c.last == 9 && c.first <= 8));
    };
    Oracle open(answer);
    EXPECT_TRUE(is_core(morvane::find_knot_core_with(chain, "3_1", open.analysis(), open_params()), "3_1",
                        8, 9, 2));
    const std::vector<Call> expected = {
        open_call(0, 9),
        open_call(0, 4), open_call(0, 2), open_call(0, 3),                   // E1 = 3
        open_call(4, 9), open_call(6, 9), open_call(7, 9), open_call(8, 9),  // S1 = 8
        open_call(1, 3),                                                     // S2 = 0; E2 = 8 untested
    };
    EXPECT_EQ(open.calls, expected);

    Oracle ring(answer);
    EXPECT_TRUE(is_core(morvane::find_knot_core_with(chain, "3_1", ring.analysis(), ring_params(1)), "3_1",
                        8, 9, 2));
    // The growth of the one-point window: (8, 8) misses, (7, 8) misses, and
    // (8, 9), a hit, is the window that found S1.
    const std::vector<Call> tail(ring.calls.end() - 2, ring.calls.end());
    EXPECT_EQ(tail, (std::vector<Call>{open_call(8, 8), open_call(7, 8)}));
}

// ---------------------------------------------------------------------------
// The key test of the ring refinement

// Open windows holding input points 2..6 give `outer`, those holding only
// 3..6 give `inner`; the target is `outer`. The name tests find (2, 6); the
// start refinement then moves to 3 exactly when K accepts `inner`, and the end
// refinement runs from there. Either way the core is (2, 6): (3, 6) shows
// `inner`, never the target, and so is never reported.
struct KeyTestCase {
    std::string outer;
    std::optional<std::string> inner;  // none: the analysis fails
    bool accepted;
};

void PrintTo(const KeyTestCase& c, std::ostream* out) {
    *out << "target \"" << c.outer << "\", inner " << (c.inner ? "\"" + *c.inner + "\"" : "error");
}

class RingKeyTest : public ::testing::TestWithParam<KeyTestCase> {};

TEST_P(RingKeyTest, AWindowWhoseKeyIsAtLeastTheTargetsGuidesButIsNotReported) {
    const KeyTestCase& k = GetParam();
    const Chain chain = indexed_chain(10);
    Oracle oracle([&](const Call& c) -> KnotResult<std::string> {
        if (c.ring || holds_run(c, 10, 2, 6)) return k.outer;
        if (holds_run(c, 10, 3, 6)) {
            if (k.inner) return *k.inner;
            return std::unexpected(KnotError::not_found("1-3t+t^2"));
        }
        return std::string("1");
    });
    const KnotCore core = morvane::find_knot_core_with(chain, k.outer, oracle.analysis(), ring_params(1));
    EXPECT_TRUE(is_core(core, k.outer, 2, 6, 5));
    // The end refinement's windows, both new runs, start where the start
    // refinement left off.
    const long refined_start = k.accepted ? 3 : 2;
    ASSERT_GE(oracle.calls.size(), 2u);
    const std::vector<Call> tail(oracle.calls.end() - 2, oracle.calls.end());
    EXPECT_EQ(tail, (std::vector<Call>{open_call(refined_start, 4), open_call(refined_start, 5)}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RingKeyTest,
    ::testing::Values(KeyTestCase{"3_1", "4_1", true}, KeyTestCase{"3_1", "3_2", true},
                      KeyTestCase{"3_1", "+3_+1", true}, KeyTestCase{"3_1", "03_1", true},
                      KeyTestCase{"3_1", "10_1", true}, KeyTestCase{"3_1", "+3_+2", true},
                      KeyTestCase{"5_2", "5_2 ", false}, KeyTestCase{"3_1", "3_0", false},
                      KeyTestCase{"3_1", "2_9", false}, KeyTestCase{"3_1", "1", false},
                      KeyTestCase{"3_1", "3a_1", false}, KeyTestCase{"3_1", std::nullopt, false},
                      KeyTestCase{"3a_1", "4_1", false}, KeyTestCase{"3a_1", "3a_1x", false},
                      KeyTestCase{"10_1", "9_99", false}, KeyTestCase{"10_1", "10_1_1", false}));

TEST(FindKnotCore, KeyTestRunsOnlyAfterANameMiss) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call& c) -> KnotResult<std::string> {
        if (c.ring || holds_run(c, 10, 2, 6)) return std::string("3_1");
        return std::string(holds_run(c, 10, 3, 6) ? "4_1" : "1");
    });
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(1));
    // (3, 6), where the refinement ends, shows 4_1; (2, 6) is the last hit.
    EXPECT_TRUE(is_core(core, "3_1", 2, 6, 5));
    const std::vector<Call> expected = {
        {0, 9, 10, true},
        open_call(0, 4), open_call(0, 7), open_call(0, 6), open_call(0, 5),  // E1 = 6
        open_call(4, 9), open_call(2, 9), open_call(3, 9),                   // S1 = 2: no key test here
        open_call(2, 6),                                                     // growth: hit
        open_call(4, 6), open_call(3, 6),  // start: name miss, then the key test on the same analysis accepts 3
        open_call(3, 4), open_call(3, 5),  // end stays 6
    };
    EXPECT_EQ(oracle.calls, expected);
}

// The key test steers the ring refinement onto windows that show a knot other
// than the target. Such a window is never the core: the core is the last
// window whose name test hit, the core window of the search when that hit.
// One rotation, so the windows of the refinement are input windows.
struct KeyGuideCase {
    std::string label;
    long n;
    std::vector<Run> runs;
    std::vector<NamedWindow> named;
    std::int32_t start, end;  // the core expected
};

void PrintTo(const KeyGuideCase& c, std::ostream* out) { *out << c.label; }

class RingKeyGuide : public ::testing::TestWithParam<KeyGuideCase> {};

TEST_P(RingKeyGuide, ReportsTheLastWindowThatHit) {
    const KeyGuideCase& g = GetParam();
    const Chain chain = indexed_chain(static_cast<std::size_t>(g.n));
    const Oracle::Answer answer = runs_and_names(g.n, g.runs, g.named);
    Oracle oracle(answer);
    const KnotCore core = morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(1));
    EXPECT_TRUE(is_core(core, "3_1", g.start, g.end, g.end - g.start + 1));
    EXPECT_TRUE(was_a_hit(oracle.calls, answer, core.start, core.end, "3_1"));
}

// In a ring of 20 with the run 4..12, the search's core window is (4, 12), a
// hit of the growth; the start refinement then asks for (8, 12) and, from
// there, (10, 12) or (10, 12)'s neighbours, the end refinement for (s, 10) and
// (s, 9) or (s, 11).
INSTANTIATE_TEST_SUITE_P(
    Windows, RingKeyGuide,
    ::testing::Values(
        // (8, 12) shows 4_1 and leads the refinement to (8, 12) itself.
        KeyGuideCase{"key_only_core_window", 20, {{4, 12}}, {{8, 12, "4_1"}}, 4, 12},
        // A name hit at start 8, then a key hit at 10: (10, 12) shows 4_1.
        KeyGuideCase{"key_after_name_on_start", 20, {{4, 12}}, {{8, 12, "3_1"}, {10, 12, "4_1"}}, 8, 12},
        // The end refinement ends on (8, 10), a key hit showing 5_1.
        KeyGuideCase{"key_on_end", 20, {{4, 12}}, {{8, 12, "3_1"}, {8, 10, "5_1"}}, 8, 12},
        // A name hit at end 10, then a key hit at 9: (8, 9) shows 4_1.
        KeyGuideCase{"key_after_name_on_end", 20, {{4, 12}},
                     {{8, 12, "3_1"}, {8, 10, "3_1"}, {8, 9, "4_1"}}, 8, 10},
        // The key test leads to start 8, where the end refinement finds a
        // name hit: the key only guided, and the hit stands.
        KeyGuideCase{"key_then_name_on_end", 20, {{4, 12}}, {{8, 12, "4_1"}, {8, 10, "3_1"}}, 8, 10},
        KeyGuideCase{"key_then_name_on_start", 20, {{4, 12}}, {{8, 12, "4_1"}, {10, 12, "3_1"}}, 10, 12},
        // Ring of 10, runs 0..7 and 3..9: the growth stops on (1, 9), never
        // tested, and the refinement moves only by the key hit (5, 9). The
        // last hit is (3, 9), from the bisection for S1.
        KeyGuideCase{"untested_core_window", 10, {{0, 7}, {3, 9}}, {{5, 9, "4_1"}}, 3, 9},
        // Ring of 10, runs 0..5 and 2..9: the growth stops on (0, 6), a hit of
        // the bisection for E1 though not the last hit, (2, 9) of the one for
        // S1; the refinement moves only by the key hit (3, 6).
        KeyGuideCase{"core_window_hit_before", 10, {{0, 5}, {2, 9}}, {{3, 6, "4_1"}}, 0, 6}),
    [](const ::testing::TestParamInfo<KeyGuideCase>& info) { return info.param.label; });

// A rotation none of whose open windows shows the target leaves no record,
// however small the window its key tests led to. In a ring of 10, the knot is
// input points 8, 9, 0, 1, which no open window of the unrotated ring holds;
// windows holding 4..6 show 5_1, which the key test accepts. The unrotated
// ring's refinement ends on (4, 6); the rotation from point 5 finds the knot.
struct NoHitRotationCase {
    std::int32_t rotations;
    std::optional<std::pair<std::int32_t, std::int32_t>> core;  // none: no core
};

void PrintTo(const NoHitRotationCase& c, std::ostream* out) { *out << c.rotations << " rotations"; }

class RingRotationWithoutAHit : public ::testing::TestWithParam<NoHitRotationCase> {};

TEST_P(RingRotationWithoutAHit, LeavesNoRecord) {
    const Chain chain = indexed_chain(10);
    Oracle oracle([](const Call& c) -> KnotResult<std::string> {
        if (c.ring || holds_run(c, 10, 8, 1)) return std::string("3_1");
        return std::string(holds_run(c, 10, 4, 6) ? "5_1" : "1");
    });
    const KnotCore core =
        morvane::find_knot_core_with(chain, "3_1", oracle.analysis(), ring_params(GetParam().rotations));
    if (!GetParam().core) {
        EXPECT_TRUE(is_no_core(core));
        // The unrotated ring's refinement did reach (4, 6).
        EXPECT_NE(std::find(oracle.calls.begin(), oracle.calls.end(), open_call(4, 6)), oracle.calls.end());
        return;
    }
    EXPECT_TRUE(is_core(core, "3_1", GetParam().core->first, GetParam().core->second, 4));
    EXPECT_NE(std::find(oracle.calls.begin(), oracle.calls.end(), (Call{8, 1, 4, false})), oracle.calls.end());
}

INSTANTIATE_TEST_SUITE_P(Rotations, RingRotationWithoutAHit,
                         ::testing::Values(NoHitRotationCase{1, std::nullopt},
                                           NoHitRotationCase{2, std::pair{8, 1}}));

// ---------------------------------------------------------------------------
// Real chains with the built-in table

// The trefoil (sin t + 2 sin 2t, cos t - 2 cos 2t, -sin 3t), sampled from its
// outermost point, so that an open chain's free ends lie outside the knot.
Chain trefoil(std::size_t n) {
    Chain chain(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = std::numbers::pi + 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        chain[i] = {std::sin(t) + 2.0 * std::sin(2.0 * t), std::cos(t) - 2.0 * std::cos(2.0 * t),
                    -std::sin(3.0 * t)};
    }
    return chain;
}

// Two header lines, then one point per line after a tag column.

// The core's points in chain order; a ring core past index 0 wraps.
Chain core_points(const Chain& chain, const KnotCore& core) {
    Chain points;
    for (std::int32_t k = 0; k < core.size; ++k)
        points.push_back(chain[static_cast<std::size_t>(core.start + k) % chain.size()]);
    return points;
}

struct RealCase {
    std::string label;
    std::function<Chain()> make;
    bool ring;
};

void PrintTo(const RealCase& c, std::ostream* out) { *out << c.label; }

// The built-in table, built once for a suite of analyses of whole chains.
template <class Case>
class WithTable : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { table_ = new morvane::AlexanderTable(morvane::builtin_table()); }
    static void TearDownTestSuite() {
        delete table_;
        table_ = nullptr;
    }
    static inline morvane::AlexanderTable* table_ = nullptr;
};

class RealChain : public WithTable<RealCase> {};

TEST_P(RealChain, CoreIsShorterAndShowsTheKnotOnItsOwn) {
    const Chain chain = GetParam().make();
    ASSERT_GT(chain.size(), 10u);
    KnotParams params = GetParam().ring ? ring_params(4) : open_params();
    const KnotResult<std::string> target = morvane::chain_knot_type(chain, *table_, params);
    ASSERT_TRUE(target.has_value());
    ASSERT_EQ(*target, "3_1");

    const KnotCore core = morvane::find_knot_core(chain, *target, *table_, params);
    ASSERT_TRUE(core.found);
    EXPECT_EQ(core.name, *target);
    const std::int32_t n = static_cast<std::int32_t>(chain.size());
    ASSERT_GE(core.start, 0);
    ASSERT_LT(core.start, n);
    ASSERT_GE(core.end, 0);
    ASSERT_LT(core.end, n);
    if (GetParam().ring)
        EXPECT_EQ(core.size, (core.end - core.start + n) % n + 1);
    else
        EXPECT_EQ(core.size, core.end - core.start + 1);
    EXPECT_LT(core.size, n);

    const Chain alone = core_points(chain, core);
    const KnotResult<std::string> core_type = morvane::chain_knot_type(alone, *table_, open_params());
    ASSERT_TRUE(core_type.has_value());
    EXPECT_EQ(*core_type, *target);
    if (!GetParam().ring) {
        EXPECT_TRUE(morvane::window_is_type(chain, static_cast<std::uint64_t>(core.start),
                                            static_cast<std::uint64_t>(core.end), *target, *table_,
                                            params));
        EXPECT_EQ(morvane::window_knottype_open(chain, static_cast<std::uint64_t>(core.start),
                                                static_cast<std::uint64_t>(core.end), *table_,
                                                ring_params(4)),
                  *target);
    }
}

const std::string kzn_path = std::string(MORVANE_DATA_DIR) + "/3kzn_A.xyz";

INSTANTIATE_TEST_SUITE_P(
    Chains, RealChain,
    ::testing::Values(RealCase{"trefoil_open", [] { return trefoil(120); }, false},
                      RealCase{"trefoil_ring", [] { return trefoil(120); }, true},
                      RealCase{"kzn_open", [] { return morvane::test_data::read_xyz_points(kzn_path); }, false},
                      RealCase{"kzn_ring", [] { return morvane::test_data::read_xyz_points(kzn_path); }, true}),
    [](const ::testing::TestParamInfo<RealCase>& info) { return info.param.label; });

// Every core found in seeded compact walks, open and closed, analysed as an
// open chain of its own has the chain's knot type. The walks come close to
// themselves everywhere, so their stretches show all kinds of other knots:
// exactly where the key test of the ring refinement can lead astray.
struct SeededCase {
    std::string label;
    bool ring;
    std::size_t n;
};

void PrintTo(const SeededCase& c, std::ostream* out) { *out << c.label; }

class SeededCores : public WithTable<SeededCase> {};

TEST_P(SeededCores, EveryCoreShowsTheTargetOnItsOwn) {
    const SeededCase& w = GetParam();
    KnotParams params = w.ring ? ring_params(4) : open_params();
    std::size_t knotted = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const Chain chain = morvane::seeded::compact_walk(w.n, seed * 131 + w.n);
        const KnotResult<std::string> target = morvane::chain_knot_type(chain, *table_, params);
        if (!target || target->find('_') == std::string::npos) continue;
        ++knotted;
        const KnotCore core = morvane::find_knot_core(chain, *target, *table_, params);
        // An open chain always has one: the whole chain shows the target.
        if (!w.ring) {
            ASSERT_TRUE(core.found) << "seed " << seed;
        }
        if (!core.found) continue;
        EXPECT_EQ(core.name, *target);
        const std::int32_t n = static_cast<std::int32_t>(w.n);
        ASSERT_TRUE(core.start >= 0 && core.start < n && core.end >= 0 && core.end < n) << "seed " << seed;
        EXPECT_EQ(core.size, w.ring ? (core.end - core.start + n) % n + 1 : core.end - core.start + 1);
        const KnotResult<std::string> alone =
            morvane::chain_knot_type(core_points(chain, core), *table_, open_params());
        EXPECT_EQ(alone.value_or("an error"), *target)
            << "seed " << seed << ", core [" << core.start << ", " << core.end << ", " << core.size << "]";
    }
    EXPECT_GT(knotted, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, SeededCores,
    ::testing::Values(SeededCase{"open_60", false, 60}, SeededCase{"open_120", false, 120},
                      SeededCase{"ring_60", true, 60}, SeededCase{"ring_80", true, 80},
                      SeededCase{"ring_120", true, 120}),
    [](const ::testing::TestParamInfo<SeededCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// The 32-bit index range

// Zero pages, never touched: the oracle reads a window's position from its
// address, not from its points.
class HugeChain : public ::testing::Test {
protected:
    void SetUp() override {
        bytes_ = (morvane::max_core_search_points + 1) * sizeof(Point);
        void* p = mmap(nullptr, bytes_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) GTEST_SKIP() << "cannot reserve " << bytes_ << " bytes";
        base_ = static_cast<const Point*>(p);
    }
    void TearDown() override {
        if (base_) munmap(const_cast<Point*>(base_), bytes_);
    }

    std::size_t bytes_ = 0;
    const Point* base_ = nullptr;
};

TEST_F(HugeChain, LongerThanTheIndexRangeGetsNoCoreWithoutAnalysis) {
    const std::span<const Point> chain(base_, morvane::max_core_search_points + 1);
    std::size_t calls = 0;
    const WindowAnalysis analyse = [&](std::span<const Point>, const KnotParams&) -> KnotResult<std::string> {
        ++calls;
        return std::string("3_1");
    };
    EXPECT_TRUE(is_no_core(morvane::find_knot_core_with(chain, "3_1", analyse, open_params())));
    EXPECT_TRUE(is_no_core(morvane::find_knot_core_with(chain, "3_1", analyse, ring_params(4))));
    EXPECT_EQ(calls, 0u);
}

TEST_F(HugeChain, LongestChainIsSearchedWithoutOverflow) {
    const std::int32_t n = static_cast<std::int32_t>(morvane::max_core_search_points);
    const std::span<const Point> chain(base_, static_cast<std::size_t>(n));
    const std::int64_t run_first = n - 10, run_last = n - 3;
    std::size_t calls = 0;
    const WindowAnalysis analyse = [&](std::span<const Point> w, const KnotParams&) -> KnotResult<std::string> {
        ++calls;
        const std::int64_t first = w.data() - base_;
        const std::int64_t last = first + static_cast<std::int64_t>(w.size()) - 1;
        return name_if(first <= run_first && last >= run_last);
    };
    EXPECT_TRUE(is_core(morvane::find_knot_core_with(chain, "3_1", analyse, open_params()), "3_1",
                        n - 10, n - 3, 8));
    EXPECT_LT(calls, 70u);
}

}  // namespace
