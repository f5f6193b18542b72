// The per-frame work of knot_type and knot_size, spread over a worker pool.
// Python-free: it runs while the interpreter lock is released and touches no
// interpreter object.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "base/chain.hpp"

namespace morvane {

// One frame's knot type string, or the message of the error that ended its
// analysis.
using FrameTypeResult = std::expected<std::string, std::string>;

// The knotted core of one chain: indices into its input points, inclusive;
// on a ring start may exceed end. [-1, -1, 0] when there is none.
struct KnotCoreRange {
    std::int32_t start = -1;
    std::int32_t end = -1;
    std::int32_t size = 0;
    friend bool operator==(const KnotCoreRange&, const KnotCoreRange&) = default;
};

struct FrameKnotSize {
    std::string knot_type;
    KnotCoreRange core;
};

using FrameSizeResult = std::expected<FrameKnotSize, std::string>;

// Two lists of equal length in frame order.
struct KnotSizeOutput {
    std::vector<std::string> knot_types;
    std::vector<KnotCoreRange> cores;
};

// A polynomial the table lacks is no error here: its text becomes the type.
FrameTypeResult frame_knot_type(std::span<const Point> chain, const AlexanderTable& table,
                                const KnotParams& params);

// The type, then the knotted core for a type that names a knot
// (one with an underscore).
FrameSizeResult frame_knot_size(std::span<const Point> chain, const AlexanderTable& table,
                                const KnotParams& params);

// Every frame is computed on the default pool when `threads` is not given,
// else on a pool of that many workers built for this call. The result is the
// list of types in frame order, or the error text of the first failing
// frame, "threads must be >= 1", or the text of a pool that could not be
// built. An internal fault in any frame is thrown here.
std::expected<std::vector<std::string>, std::string> knot_type_batch(
    const Frames& frames, const AlexanderTable& table, const KnotParams& params,
    std::optional<std::uint64_t> threads);

std::expected<KnotSizeOutput, std::string> knot_size_batch(const Frames& frames,
                                                           const AlexanderTable& table,
                                                           const KnotParams& params,
                                                           std::optional<std::uint64_t> threads);

// The two batches over any per-frame step; the ones above pass
// frame_knot_type and frame_knot_size. The step is called once for every
// frame, from several workers at once.
using FrameTypeStep = std::function<FrameTypeResult(const Chain& chain)>;
using FrameSizeStep = std::function<FrameSizeResult(const Chain& chain)>;

std::expected<std::vector<std::string>, std::string> knot_type_batch_with(
    const Frames& frames, std::optional<std::uint64_t> threads, const FrameTypeStep& step);
std::expected<KnotSizeOutput, std::string> knot_size_batch_with(
    const Frames& frames, std::optional<std::uint64_t> threads, const FrameSizeStep& step);

}  // namespace morvane
