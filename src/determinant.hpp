// The determinant step of the Alexander polynomial: the minor's entries all
// have degree at most 1, so the minor is a linear pencil A + tB.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "polynomial.hpp"

namespace morvane {

struct AlexanderDeterminant {
    // The normalised determinant, when every coefficient fits in 64 bits.
    std::optional<Polynomial> normalized;
    // The normalised determinant in the table notation, always present.
    std::string text;
};

// Exact normalised determinant of a square matrix whose entries have degree
// at most 1 (the empty matrix gives 1).
AlexanderDeterminant alexander_determinant(const PolynomialMatrix& minor);

// The multimodular path of alexander_determinant on its own: exact for any
// size and any 64-bit entries, with no intermediate bound. Throws
// InternalFault when the matrix is not square or an entry has degree above 1.
AlexanderDeterminant exact_pencil_determinant(const PolynomialMatrix& minor);

// From this size on alexander_determinant goes straight to the multimodular
// path: measured, it is faster there than the checked fraction-free
// elimination even when that one stays in range.
inline constexpr std::size_t exact_determinant_min_size = 12;

}  // namespace morvane
