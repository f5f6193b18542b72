// The Alexander polynomial of a closed polyline, and the knot type of a chain.
#pragma once

#include <span>
#include <string>

#include "alexander_table.hpp"
#include "chain.hpp"
#include "error.hpp"

namespace morvane {

KnotResult<std::string> alexander_knot_type(std::span<const Point> points,
                                            const AlexanderTable& table, bool verbose);
KnotResult<std::string> chain_knot_type(std::span<const Point> points,
                                        const AlexanderTable& table, const KnotParams& params);

}  // namespace morvane
