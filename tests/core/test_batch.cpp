/*
 * Tests the batch entry points that type many frames at once. The `_with` forms take a per-frame
 * callback, so the tests can check four things: results stay in frame order, the earliest failing
 * frame in frame order gives the error while every frame still runs, a thread count of zero is
 * refused before any callback, and thrown faults escape as exceptions. Each of these runs over
 * every pool size in `thread_choices`. The remaining tests run real trefoil and near-circle chains
 * through `builtin_table()` and check that `frame_knot_type` and `frame_knot_size` agree. A forked
 * child checks the error text when the pool cannot be built.
 */
#include "parallel/batch.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "algebra/polynomial.hpp"
#include "base/error.hpp"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Defined under ThreadSanitizer or AddressSanitizer so the address-space-limit test below is
// skipped.
#define MORVANE_UNDER_SANITIZER 1
#endif

namespace morvane {
namespace {

constexpr double pi = 3.14159265358979323846;

// The standard trefoil: one turn of the curve is a knotted ring.
Chain trefoil(int points) {
    Chain chain;
    // Samples t = 2*pi*i/points for i < points, so the last point stops one step short of the
    // first and the ring closes back to point 0; with 100 points the step is about 0.0628.
    for (int i = 0; i < points; ++i) {
        const double t = 2.0 * pi * i / points;
        chain.push_back({std::sin(t) + 2.0 * std::sin(2.0 * t), std::cos(t) - 2.0 * std::cos(2.0 * t),
                         -std::sin(3.0 * t)});
    }
    return chain;
}

Chain circle(int points) {
    Chain chain;
    for (int i = 0; i < points; ++i) {
        const double t = 2.0 * pi * i / points;
        // A unit circle in the xy plane with a z wobble of amplitude 0.1 and five waves, small
        // enough that the ring stays an unknot.
        chain.push_back({std::cos(t), std::sin(t), 0.1 * std::sin(5.0 * t)});
    }
    return chain;
}

// Chain i of these frames has i points, so a step can tell frames apart.
Frames frames_of_sizes(std::size_t count) {
    Frames frames;
    // Only the size of each chain matters here, so its points are left value-initialised.
    for (std::size_t i = 0; i < count; ++i) frames.push_back(Chain(i));
    return frames;
}

KnotParams ring_params() {
    KnotParams params;
    // Reads every chain as a closed ring rather than an open chain.
    params.is_ring = 1;
    return params;
}

// nullopt passes no thread count at all; the other values run from a single thread to far more
// threads than most frame lists need.
const std::vector<std::optional<std::uint64_t>> thread_choices = {std::nullopt, 1, 2, 8, 64};

TEST(KnotTypeBatch, ZeroThreadsIsRefusedBeforeAnyFrame) {
    std::atomic<int> calls{0};
    const auto result = knot_type_batch_with(frames_of_sizes(5), 0, [&](const Chain&) -> FrameTypeResult {
        // The counter stays at zero only if the thread count is refused before any frame is handed
        // to the callback.
        ++calls;
        return "1";
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "threads must be >= 1");
    EXPECT_EQ(calls.load(), 0);

    // With no frames at all a zero thread count is still an error, not an empty result.
    const auto sized = knot_size_batch_with(frames_of_sizes(0), 0, [&](const Chain&) -> FrameSizeResult {
        ++calls;
        return FrameKnotSize{"1", {}};
    });
    ASSERT_FALSE(sized.has_value());
    EXPECT_EQ(sized.error(), "threads must be >= 1");
    EXPECT_EQ(calls.load(), 0);

    const auto real = knot_type_batch(frames_of_sizes(2), builtin_table(), ring_params(), 0);
    ASSERT_FALSE(real.has_value());
    EXPECT_EQ(real.error(), "threads must be >= 1");
}

class BatchThreads : public ::testing::TestWithParam<std::optional<std::uint64_t>> {};

TEST_P(BatchThreads, ResultsComeBackInFrameOrder) {
    const auto result = knot_type_batch_with(frames_of_sizes(300), GetParam(), [](const Chain& chain) {
        // Each frame answers with its own size, so result i must read "i" if order is kept.
        return FrameTypeResult(std::to_string(chain.size()));
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 300u);
    for (std::size_t i = 0; i < result->size(); ++i) EXPECT_EQ((*result)[i], std::to_string(i));
}

TEST_P(BatchThreads, FirstFailingFrameInFrameOrderDecides) {
    std::atomic<int> calls{0};
    const auto result = knot_type_batch_with(frames_of_sizes(200), GetParam(), [&](const Chain& chain) {
        ++calls;
        // The later failure is the quicker one, so it is often the first to be found.
        if (chain.size() == 150) return FrameTypeResult(std::unexpected("frame 150 failed"));
        if (chain.size() == 40) {
            // volatile keeps the busy loop from being removed, so frame 40 takes far longer than
            // frame 150 to report its failure.
            volatile double sink = 0;
            for (int k = 0; k < 200000; ++k) sink = sink + std::sqrt(static_cast<double>(k));
            return FrameTypeResult(std::unexpected("frame 40 failed"));
        }
        return FrameTypeResult("1");
    });
    ASSERT_FALSE(result.has_value());
    // Frame 40 precedes frame 150 in frame order, so its error wins even when frame 150 fails
    // first in time.
    EXPECT_EQ(result.error(), "frame 40 failed");
    // An error in one frame stops no other.
    EXPECT_EQ(calls.load(), 200);
}

TEST_P(BatchThreads, SizeBatchSplitsTypesAndCores) {
    const auto result = knot_size_batch_with(frames_of_sizes(50), GetParam(), [](const Chain& chain) {
        const auto n = static_cast<std::int32_t>(chain.size());
        // Every frame returns a distinct type name and core, so the two output vectors can be
        // checked index by index against the frame that produced them.
        return FrameSizeResult(FrameKnotSize{"k" + std::to_string(n), {n, n + 1, n + 2}});
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->knot_types.size(), 50u);
    ASSERT_EQ(result->cores.size(), 50u);
    for (std::int32_t i = 0; i < 50; ++i) {
        EXPECT_EQ(result->knot_types[i], "k" + std::to_string(i));
        EXPECT_EQ(result->cores[i], (KnotCoreRange{i, i + 1, i + 2}));
    }
}

TEST_P(BatchThreads, SizeBatchFailsWithTheFirstFailingFrame) {
    const auto result = knot_size_batch_with(frames_of_sizes(30), GetParam(), [](const Chain& chain) {
        // Frames 7, 17 and 27 fail; "bad 7" is expected because frame 7 comes first in frame
        // order.
        if (chain.size() % 10 == 7) {
            return FrameSizeResult(std::unexpected("bad " + std::to_string(chain.size())));
        }
        return FrameSizeResult(FrameKnotSize{"1", {}});
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "bad 7");
}

TEST_P(BatchThreads, NoFramesGiveEmptyLists) {
    // An empty frame list succeeds with empty lists at every pool size.
    const auto types = knot_type_batch(Frames{}, builtin_table(), ring_params(), GetParam());
    ASSERT_TRUE(types.has_value());
    EXPECT_TRUE(types->empty());
    const auto sizes = knot_size_batch(Frames{}, builtin_table(), ring_params(), GetParam());
    ASSERT_TRUE(sizes.has_value());
    EXPECT_TRUE(sizes->knot_types.empty());
    EXPECT_TRUE(sizes->cores.empty());
}

TEST_P(BatchThreads, InternalFaultInAFrameIsThrown) {
    EXPECT_THROW(knot_type_batch_with(frames_of_sizes(40), GetParam(),
                                      [](const Chain& chain) -> FrameTypeResult {
                                          // Faults thrown inside a callback are rethrown by the
                                          // batch as exceptions rather than turned into error
                                          // values.
                                          if (chain.size() == 33) throw InternalFault("broken");
                                          return "1";
                                      }),
                 InternalFault);
    EXPECT_THROW(knot_size_batch_with(frames_of_sizes(40), GetParam(),
                                      [](const Chain& chain) -> FrameSizeResult {
                                          if (chain.size() == 3) throw std::bad_alloc();
                                          return FrameKnotSize{"1", {}};
                                      }),
                 std::bad_alloc);
}

TEST_P(BatchThreads, RealFramesGiveTheSameListWhateverThePool) {
    // The two-point and empty chains are both expected to type as the unknot, and the odd point
    // count of the last trefoil still gives 3_1.
    const Frames frames = {trefoil(120), circle(50), Chain{{0, 0, 0}, {1, 0, 0}}, Chain{}, trefoil(61)};
    const auto result = knot_type_batch(frames, builtin_table(), ring_params(), GetParam());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (std::vector<std::string>{"3_1", "1", "1", "1", "3_1"}));
}

INSTANTIATE_TEST_SUITE_P(Pools, BatchThreads, ::testing::ValuesIn(thread_choices));

TEST(FrameKnotType, NamesTheKnotFromTheTable) {
    const AlexanderTable table = builtin_table();
    EXPECT_EQ(frame_knot_type(trefoil(100), table, ring_params()), FrameTypeResult("3_1"));
    EXPECT_EQ(frame_knot_type(circle(40), table, ring_params()), FrameTypeResult("1"));
    // A two-point chain closed as a ring is a single back-and-forth segment, hence the unknot.
    EXPECT_EQ(frame_knot_type(Chain{{0, 0, 0}, {1, 1, 1}}, table, ring_params()), FrameTypeResult("1"));
}

TEST(FrameKnotType, PolynomialMissingFromTheTableBecomesTheType) {
    const AlexanderTable empty;
    // With no table entry the type is the formatted Alexander polynomial itself; for the trefoil
    // that is 1 - t + t^2.
    EXPECT_EQ(frame_knot_type(trefoil(100), empty, ring_params()),
              FrameTypeResult(format_polynomial(Polynomial{1, -1, 1})));
    EXPECT_EQ(frame_knot_type(trefoil(100), empty, ring_params()), FrameTypeResult("1-t+t^2"));
}

TEST(FrameKnotSize, UnknotHasNoCore) {
    const FrameSizeResult result = frame_knot_size(circle(40), builtin_table(), ring_params());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->knot_type, "1");
    // "No core" is start and end -1 with size 0.
    EXPECT_EQ(result->core, (KnotCoreRange{-1, -1, 0}));
}

TEST(FrameKnotSize, MissingPolynomialIsNotSearched) {
    const FrameSizeResult result = frame_knot_size(trefoil(100), AlexanderTable{}, ring_params());
    ASSERT_TRUE(result.has_value());
    // A type that is only a polynomial text gets no core search, so the core stays at the empty
    // value.
    EXPECT_EQ(result->knot_type, "1-t+t^2");
    EXPECT_EQ(result->core, (KnotCoreRange{-1, -1, 0}));
}

TEST(FrameKnotSize, NameWithoutUnderscoreIsNotSearched) {
    AlexanderTable table = builtin_table();
    // The table text holds a name, a tab and a polynomial. This polynomial is the trefoil's times
    // -1, and the test expects the merged name to be reported for it.
    KnotResult<AlexanderTable> extra = read_table_text("trefoil\t-1+t-t^2\n");
    ASSERT_TRUE(extra.has_value());
    merge_tables(table, std::move(*extra));
    const FrameSizeResult result = frame_knot_size(trefoil(100), table, ring_params());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->knot_type, "trefoil");
    EXPECT_EQ(result->core, (KnotCoreRange{-1, -1, 0}));
}

TEST(FrameKnotSize, KnottedRingHasACoreWithinTheChain) {
    const Chain chain = trefoil(100);
    const FrameSizeResult result = frame_knot_size(chain, builtin_table(), ring_params());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->knot_type, "3_1");
    const KnotCoreRange core = result->core;
    ASSERT_GE(core.start, 0);
    ASSERT_GE(core.end, 0);
    ASSERT_LT(core.start, 100);
    ASSERT_LT(core.end, 100);
    // A core whose start lies after its end wraps past the ring's last point, so the ring length
    // is added. For example, start 95 and end 4 give 4 - 95 + 1 + 100 = 10.
    const std::int32_t span = core.end - core.start + 1 + (core.start > core.end ? 100 : 0);
    EXPECT_EQ(core.size, span);
    EXPECT_GE(core.size, 1);
    EXPECT_LE(core.size, 100);
}

TEST(FrameKnotSize, SameTypeAsFrameKnotType) {
    const AlexanderTable table = builtin_table();
    KnotParams open = ring_params();
    // is_ring = 0 reads the same points as an open chain.
    open.is_ring = 0;
    // Covers an empty chain and a single point as well as real curves, under both the ring and the
    // open reading.
    for (const Chain& chain : {trefoil(90), circle(30), Chain{}, Chain{{1, 2, 3}}}) {
        for (const KnotParams& params : {ring_params(), open}) {
            const FrameTypeResult type = frame_knot_type(chain, table, params);
            const FrameSizeResult size = frame_knot_size(chain, table, params);
            ASSERT_TRUE(type.has_value());
            ASSERT_TRUE(size.has_value());
            EXPECT_EQ(size->knot_type, *type);
        }
    }
}

#ifndef MORVANE_UNDER_SANITIZER
// Sanitizers reserve far more address space than the limit set here.
TEST(KnotTypeBatch, PoolIsBuiltEvenForNoFrames) {
    // The child lowers its own address-space limit and reports the batch error through this pipe,
    // so the limit never touches the test process.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each side closes the end it does not use, so the parent's read sees end of file once the
        // child exits.
        close(pipe_ends[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // statm's first field is the current program size in pages; adding 256 MiB leaves too
        // little room for a pool of 4096 threads.
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                             (rlim_t{256} << 20);
        const rlimit address_space{limit, limit};
        // _exit skips the exit handlers and stream flushes copied from the parent. The codes 2, 3
        // and 4 mark a failed setup, an unexpected success and a short write.
        if (pages <= 0 || setrlimit(RLIMIT_AS, &address_space) != 0) _exit(2);
        const AlexanderTable table = builtin_table();
        // No frames are given, so any failure must come from building the pool itself.
        const auto result = knot_type_batch(Frames{}, table, ring_params(), 4096);
        if (result.has_value()) _exit(3);
        const std::string& text = result.error();
        if (write(pipe_ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string text;
    char buffer[256];
    // Reads until end of file, since the error text may arrive in more than one piece.
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A zero exit status shows the child got through the whole path and wrote the full error text.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // This is the operating system's text for EAGAIN, which thread creation returns when it cannot
    // get the resources it needs.
    EXPECT_EQ(text, "Resource temporarily unavailable (os error 11)");
}
#endif

}  // namespace
}  // namespace morvane
