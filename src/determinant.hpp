// The determinant step of the Alexander polynomial: the minor's entries all
// have degree at most 1, so the minor is a linear pencil A + tB.
#pragma once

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

}  // namespace morvane
