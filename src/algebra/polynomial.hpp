// Integer polynomials in t: the key of the knot table, the entries of the
// Alexander matrix and its determinant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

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

// The normal form on coefficients of any width, constant term first: the
// list trimmed, the zeros at its start dropped (the polynomial divided by the
// highest power of t that divides it), and every coefficient negated when the
// highest is negative. normalize_polynomial is this on 64-bit coefficients;
// the exact determinant, whose coefficients can be wider, shares it.
template <class C, class IsZero, class IsNegative, class Negate>
void normalize_coefficients(std::vector<C>& c, IsZero is_zero, IsNegative is_negative, Negate negate) {
    std::size_t high = c.size();
    while (high > 0 && is_zero(c[high - 1])) --high;
    c.resize(high);
    std::size_t low = 0;
    while (low < c.size() && is_zero(c[low])) ++low;
    c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(low));
    if (!c.empty() && is_negative(c.back()))
        for (C& x : c) negate(x);
}

// One coefficient as the table notation writes it: its sign and the decimal
// digits of its magnitude, without sign or leading zeros. A zero coefficient
// has no digits.
struct CoefficientDigits {
    bool negative = false;
    std::string digits;
};

// The table notation of coefficients of any width, constant term first.
// format_polynomial is this on 64-bit coefficients; the exact determinant,
// whose coefficients can be wider, shares it.
std::string format_coefficient_digits(std::span<const CoefficientDigits> coefficients);

}  // namespace morvane
