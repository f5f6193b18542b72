// The knotted core of a chain: a short stretch that still shows its knot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "alexander_table.hpp"
#include "chain.hpp"

namespace morvane {

struct KnotCore {
    std::string name;
    std::int32_t start = -1;
    std::int32_t end = -1;
    std::int32_t size = 0;
    bool found = false;
};

KnotCore find_knot_core(std::span<const Point> points, std::string_view target,
                        const AlexanderTable& table, const KnotParams& params);
bool window_is_type(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                    std::string_view target, const AlexanderTable& table, const KnotParams& params);
std::string window_knottype_open(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                                 const AlexanderTable& table, const KnotParams& params);
std::optional<KnotKey> parse_knot_key(std::string_view name);

}  // namespace morvane
