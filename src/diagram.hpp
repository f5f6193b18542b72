// A knot diagram as its Gauss code: read from the crossing rows of a view,
// simplified by the Reidemeister moves that only remove crossings, and turned
// into the Alexander minor whose determinant is the polynomial.
#pragma once

#include <cstdint>
#include <vector>

#include "algebra/determinant.hpp"
#include "geometry/crossings.hpp"

namespace morvane {

// One passage of the closed curve through a crossing, in the order the walk
// meets them.
struct Passage {
    std::uint64_t crossing = 0;
    bool over = false;
};

// Every crossing is passed twice, once over and once under; sign[k] is the
// handedness (+1 or -1) of crossing k.
struct GaussCode {
    std::vector<Passage> passages;
    std::vector<std::int32_t> sign;
};

// Removes, until none is left, every crossing that a Reidemeister I move
// undoes (its two passages follow each other) and every pair that a
// Reidemeister II move undoes (two crossings of opposite sign passed one after
// the other twice, over both and under both). The result describes the same
// knot, so its Alexander polynomial is the same up to a unit +-t^k; the
// crossings left are numbered again from 0 in the order of their first
// passage. A code in which some crossing is not passed exactly once over and
// once under is returned as it is.
GaussCode simplified(GaussCode code);

namespace detail {

// The Gauss code of the diagram that the crossing rows describe, walked row
// by row in their order: crossings numbered in the order the walk first meets
// them, with the handedness their records carry.
GaussCode gauss_code(const CrossingRows& rows);
// The determinant of the Alexander minor of a Gauss code (the last crossing's
// row and the last arc's column left out); the empty code gives 1.
AlexanderDeterminant code_determinant(const GaussCode& code);

}  // namespace detail

}  // namespace morvane
