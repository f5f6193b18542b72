#include "determinant.hpp"

namespace morvane {

AlexanderDeterminant alexander_determinant(const PolynomialMatrix& minor) {
    Polynomial p = normalize_polynomial(bareiss_determinant(minor));
    std::string text = format_polynomial(p);
    return {std::move(p), std::move(text)};
}

}  // namespace morvane
