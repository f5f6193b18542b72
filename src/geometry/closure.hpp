// The closure of an open chain: the chain with a far point before its first
// point and after its last (the hull rule), joined into a ring by a path that
// stays outside everything.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/chain.hpp"

namespace morvane {

// The ring head, the chain, tail, then the points of the closing path (none
// when the straight segment from tail back to head already stays clear of
// the chain). The first `fixed_head` and the last `fixed_tail` points are the
// added ones: a reduction keeps them, and they count as obstacles.
struct ClosedChain {
    Chain ring;
    std::size_t fixed_head = 0;
    std::size_t fixed_tail = 0;
};

// The distance from an end to a facet plane below which the end counts as
// lying on the hull is closure_tolerance times R / closure_reference_radius,
// R being the chain's centroid radius: closure_tolerance itself on a chain
// of a typical protein's size (in angstroms), and the same fraction of the
// chain's size whatever its units, so that a chain scaled by any factor gets
// the same closure scaled by that factor. A power of two, so that the
// scaling is exact.
inline constexpr double closure_reference_radius = 32.0;

// None when the hull rule gives no far points (fewer than 4 points, no
// three-dimensional extent, a coordinate that is not finite).
std::optional<ClosedChain> close_open_chain(std::span<const Point> points, double closure_tolerance,
                                            double closure_scale);

}  // namespace morvane
