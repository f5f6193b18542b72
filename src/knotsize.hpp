// The knotted core of a chain: a short stretch that still shows its knot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "algebra/alexander_table.hpp"
#include "base/chain.hpp"
#include "base/error.hpp"

namespace morvane {

struct KnotCore {
    std::string name;
    std::int32_t start = -1;
    std::int32_t end = -1;
    std::int32_t size = 0;
    bool found = false;
};

// The search keeps indices, counts and sizes in signed 32 bits and adds two
// indices in that width, so it covers chains of at most this many points. A
// longer chain gets no core from find_knot_core; the caller is expected to
// refuse it beforehand with its own message rather than report "no core".
inline constexpr std::size_t max_core_search_points = std::size_t{1} << 30;

// One full analysis of a window as a chain of its own: its knot type name or
// the error that ended it. find_knot_core uses chain_knot_type with the call's
// table; tests substitute oracles that answer by the points they are given.
using WindowAnalysis =
    std::function<KnotResult<std::string>(std::span<const Point> window, const KnotParams& params)>;

// A found core is a window whose own open-chain analysis gave the target (on a
// ring, its points from start across index 0 to end, as one rotated copy held
// them): a window the search only steered by, or reached without testing, is
// never reported. A ring rotation none of whose open windows gave the target
// offers no core.
KnotCore find_knot_core(std::span<const Point> points, std::string_view target,
                        const AlexanderTable& table, const KnotParams& params);
bool window_is_type(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                    std::string_view target, const AlexanderTable& table, const KnotParams& params);
std::string window_knottype_open(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                                 const AlexanderTable& table, const KnotParams& params);
std::optional<KnotKey> parse_knot_key(std::string_view name);

// The same three routines over any window analysis.
KnotCore find_knot_core_with(std::span<const Point> points, std::string_view target,
                             const WindowAnalysis& analyse, const KnotParams& params);
bool window_is_type_with(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                         std::string_view target, const WindowAnalysis& analyse,
                         const KnotParams& params);
std::string window_knottype_open_with(std::span<const Point> points, std::uint64_t start,
                                      std::uint64_t end, const WindowAnalysis& analyse,
                                      const KnotParams& params);

}  // namespace morvane
