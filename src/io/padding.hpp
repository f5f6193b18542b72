// The padding of a frame: read_xyz and read_pdb give frames of different
// lengths one length by filling the shorter ones up with rows that are all
// NaN, and write_xyz writes those rows out as lines. Every function that
// takes a frame as a chain knows it by this one rule, whether the frame came
// from an array or from a file. Python-free, so that the rule can be tested
// without an interpreter.
#pragma once

#include <algorithm>
#include <cmath>

#include "base/chain.hpp"

namespace morvane {

// A row whose three coordinates are all NaN. A row with only some NaN is a
// point (a bad one, but the caller's).
inline bool is_padding_row(const Point& point) {
    return std::isnan(point.x) && std::isnan(point.y) && std::isnan(point.z);
}

// Shortens the chain to its last row that is not padding. Only the rows at
// the end are padding: the points before the last real one, NaN rows among
// them, stay as they are, since a chain with a hole in it is not a shorter
// chain.
inline void drop_padding(Chain& chain) {
    const auto last_point = std::find_if_not(chain.rbegin(), chain.rend(), is_padding_row);
    chain.erase(last_point.base(), chain.end());
}

inline void drop_padding(Frames& frames) {
    for (Chain& chain : frames) drop_padding(chain);
}

}  // namespace morvane
