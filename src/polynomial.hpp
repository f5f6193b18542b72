// Integer polynomials in t: the key of the knot table, the entries of the
// Alexander matrix and its determinant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace morvane {

// Coefficient of t^k at index k. Operations return trimmed polynomials (no
// trailing zero); the zero polynomial is the empty list. Equality treats a
// missing coefficient as 0, so trailing zeros never matter.
struct Polynomial {
    std::vector<std::int64_t> coeffs;

    Polynomial() = default;
    explicit Polynomial(std::vector<std::int64_t> c) : coeffs(std::move(c)) {}
    Polynomial(std::initializer_list<std::int64_t> c) : coeffs(c) {}

    bool is_zero() const;
    friend bool operator==(const Polynomial& a, const Polynomial& b);
};

using PolynomialMatrix = std::vector<std::vector<Polynomial>>;

std::uint64_t hash_polynomial(std::uint64_t seed, const Polynomial& p);

KnotResult<Polynomial> parse_polynomial(std::string_view text);
std::string format_polynomial(const Polynomial& p);

Polynomial negate_polynomial(Polynomial p);
Polynomial add_polynomials(const Polynomial& a, const Polynomial& b);
Polynomial subtract_polynomials(const Polynomial& a, const Polynomial& b);
Polynomial multiply_polynomials(const Polynomial& a, const Polynomial& b);
// Throws InternalFault on division by zero or a non-exact step;
// ArithmeticOverflow when a value leaves the signed 64-bit range.
Polynomial exact_divide(const Polynomial& a, const Polynomial& d);
Polynomial bareiss_determinant(const PolynomialMatrix& m);
Polynomial normalize_polynomial(Polynomial p);

}  // namespace morvane
