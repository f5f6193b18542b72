// The Alexander polynomial of a closed polyline, and the knot type of a chain.
#pragma once

#include <span>
#include <string>

#include "algebra/alexander_table.hpp"
#include "base/chain.hpp"
#include "base/error.hpp"

namespace morvane {

KnotResult<std::string> alexander_knot_type(std::span<const Point> points,
                                            const AlexanderTable& table, bool verbose);
KnotResult<std::string> chain_knot_type(std::span<const Point> points,
                                        const AlexanderTable& table, const KnotParams& params);

namespace detail {

// "1\t{:10.5}\t{:10.5}\t{:10.5}\n", the XYZ point line.
std::string point_line(const Point& p);

}  // namespace detail

}  // namespace morvane