// Scaling a chain by a power of two into the units where the reduction's and
// the crossing test's fixed tolerances are negligible next to its segments.
// Such a scaling is exact, so it can be undone bit for bit.
#pragma once

#include <span>

#include "base/chain.hpp"

namespace morvane {

// The exponent e such that the chain times 2^e has its typical segment length
// (the median Chebyshev length of consecutive finite, distinct points) in
// [1, 2); 0 when that length already lies in [2^-6, 2^8] or the chain has no
// such pair. It is moved toward 0 as far as needed for the scaled coordinates
// to stay at most 2^200 (scaling up) and at least 2^-1000 (scaling down), so
// that scaling by 2^e and back by 2^-e loses nothing.
int canonical_scale_exponent(std::span<const Point> points);

// Every coordinate times 2^exponent.
void scale_chain(Chain& chain, int exponent);

}  // namespace morvane
