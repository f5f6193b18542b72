// A knot diagram as its Gauss code, and its simplification by the Reidemeister
// moves that only remove crossings.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace morvane
