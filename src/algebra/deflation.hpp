// The exact sparse work on a pencil before anything is made dense: the
// deflation that takes out factors +-1 and +-t, and the perfect-matching
// test that proves a determinant zero from the pattern alone.
#pragma once

#include "algebra/determinant.hpp"

namespace morvane::detail {

enum class Deflated { Reduced, Zero };

// Deflates pen in place, keeping its determinant up to sign and a power of
// t: Zero when a column is found to be zero (the determinant vanishes),
// Reduced otherwise, pen then being the core that is left.
Deflated deflate(SparsePencil& pen);

// Whether the pattern of non-zero entries admits a perfect matching of rows
// to columns; without one every term of the Leibniz expansion vanishes.
bool has_perfect_matching(const SparsePencil& pen);

}  // namespace morvane::detail
