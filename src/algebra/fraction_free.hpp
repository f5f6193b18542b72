// The fraction-free (Bareiss) elimination of a pencil in checked 64-bit
// arithmetic: exact while every intermediate value fits, and the cheap path
// for small pencils.
#pragma once

#include <cstdint>
#include <vector>

#include "algebra/determinant.hpp"

namespace morvane::detail {

// det(A + tB), constant term first, trimmed, of a pencil of valid shape.
// Throws ArithmeticOverflow as soon as a value leaves 64 bits, and
// std::bad_alloc before the n^2 (n + 1) words of its cells that do not fit.
std::vector<std::int64_t> fraction_free_coefficients(const SparsePencil& pen);

}  // namespace morvane::detail
