/*
 * Works out the knot type, and for named knots the knotted core, of each frame in a batch of
 * chains, running one step per frame on a thread pool and collecting results in frame order.
 * frame_knot_type turns a chain analysis into text, and frame_knot_size builds on it with a core
 * search. The batch routines take the per-frame step as a parameter, so the table-based wrappers
 * only bind a table and params. With no thread count the default pool is used, zero is refused,
 * and any other count builds a fresh pool for the call.
 */
#include "parallel/batch.hpp"

#include <string>
#include <utility>

#include "base/error.hpp"
#include "knotsize.hpp"
#include "knottype.hpp"
#include "parallel/thread_pool.hpp"

namespace morvane {
namespace {

constexpr const char* zero_threads = "threads must be >= 1";

// Runs `per_frame` over every frame on the pool the call asks for, results
// in frame order.
template <class PerFrame>
auto map_frames(const Frames& frames, std::optional<std::uint64_t> threads, const PerFrame& per_frame)
    -> std::expected<std::vector<std::invoke_result_t<const PerFrame&, const Chain&>>, std::string> {
    auto task = [&](std::size_t index) { return per_frame(frames[index]); };
    // No thread count given: the shared default pool runs the frames, and no pool is built here.
    if (!threads) return parallel_map(default_thread_pool(), frames.size(), task);
    if (*threads == 0) return std::unexpected(std::string(zero_threads));
    // Built even for no frames: a pool that cannot be built is reported the
    // same way whatever the input.
    std::expected<ThreadPool, std::string> pool = ThreadPool::build(*threads);
    // A pool that fails to build ends the batch with the pool's own message.
    if (!pool) return std::unexpected(std::move(pool.error()));
    return parallel_map(*pool, frames.size(), task);
}

}  // namespace

FrameTypeResult frame_knot_type(std::span<const Point> chain, const AlexanderTable& table,
                                const KnotParams& params) {
    KnotResult<std::string> type = chain_knot_type(chain, table, params);
    if (type) return std::move(*type);
    // A polynomial with no name in the table is not an error here: its text becomes the frame's
    // type, so the batch goes on.
    if (type.error().kind == KnotErrorKind::NotFound) return std::move(type.error().text);
    return std::unexpected(knot_error_message(type.error()));
}

FrameSizeResult frame_knot_size(std::span<const Point> chain, const AlexanderTable& table,
                                const KnotParams& params) {
    FrameTypeResult type = frame_knot_type(chain, table, params);
    if (!type) return std::unexpected(std::move(type.error()));
    // The core range starts empty and stays empty unless a core is found below.
    FrameKnotSize result{std::move(*type), KnotCoreRange{}};
    // The unknot, a polynomial's text and names without an underscore are
    // never searched for.
    if (result.knot_type.find('_') == std::string::npos) return result;
    // Beyond this the search's 32-bit indices would not cover the chain, and
    // "no core" would be a wrong answer for a knotted chain.
    if (chain.size() > max_core_search_points) {
        return std::unexpected("knotted core search supports chains of at most " +
                               std::to_string(max_core_search_points) + " points, got " +
                               std::to_string(chain.size()));
    }
    // Whether the search treats the chain as open or as a ring follows params.is_ring.
    const KnotCore core = find_knot_core(chain, result.knot_type, table, params);
    // When no core is found, the frame keeps its empty range rather than failing.
    if (core.found) result.core = KnotCoreRange{core.start, core.end, core.size};
    return result;
}

std::expected<std::vector<std::string>, std::string> knot_type_batch_with(
    const Frames& frames, std::optional<std::uint64_t> threads, const FrameTypeStep& step) {
    auto results = map_frames(frames, threads, step);
    if (!results) return std::unexpected(std::move(results.error()));
    std::vector<std::string> types;
    types.reserve(results->size());
    for (FrameTypeResult& result : *results) {
        // Results are checked in frame order. If frames 1 and 2 both failed, frame 1's message is
        // returned and every other result is dropped.
        if (!result) return std::unexpected(std::move(result.error()));
        types.push_back(std::move(*result));
    }
    return types;
}

std::expected<KnotSizeOutput, std::string> knot_size_batch_with(
    const Frames& frames, std::optional<std::uint64_t> threads, const FrameSizeStep& step) {
    auto results = map_frames(frames, threads, step);
    if (!results) return std::unexpected(std::move(results.error()));
    KnotSizeOutput output;
    output.knot_types.reserve(results->size());
    output.cores.reserve(results->size());
    for (FrameSizeResult& result : *results) {
        if (!result) return std::unexpected(std::move(result.error()));
        output.knot_types.push_back(std::move(result->knot_type));
        // Types and cores are pushed together, so index i of each belongs to frame i.
        output.cores.push_back(result->core);
    }
    return output;
}

std::expected<std::vector<std::string>, std::string> knot_type_batch(
    const Frames& frames, const AlexanderTable& table, const KnotParams& params,
    std::optional<std::uint64_t> threads) {
    return knot_type_batch_with(frames, threads, [&](const Chain& chain) {
        return frame_knot_type(chain, table, params);
    });
}

std::expected<KnotSizeOutput, std::string> knot_size_batch(const Frames& frames,
                                                           const AlexanderTable& table,
                                                           const KnotParams& params,
                                                           std::optional<std::uint64_t> threads) {
    return knot_size_batch_with(frames, threads, [&](const Chain& chain) {
        return frame_knot_size(chain, table, params);
    });
}

}  // namespace morvane
