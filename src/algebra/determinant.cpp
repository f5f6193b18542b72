// Which method computes det(A + tB), when, and why.
//
// Two exact methods, each in its own file:
//
// * fraction_free.cpp: Bareiss elimination in checked 64-bit arithmetic.
//   Every cell after step c is a minor of order c + 2 of the pencil, so each
//   division is exact and a cell never holds more than n + 1 coefficients:
//   n^2 (n + 1) words of memory and about n^5 / 30 coefficient products.
//   Nothing bounds its intermediate values beforehand; the first one that
//   leaves 64 bits throws ArithmeticOverflow.
//
// * the multimodular path, assembled below from deflation.cpp,
//   dense_modular.cpp and modular.cpp. Exact for any size and any 64-bit
//   entries:
//   1. Deflation (sparse, exact): column sets K with B 1_K = 0 (or A 1_K = 0)
//      are gathered into one column and pivoted out on a +-1 entry, each a
//      factor +-1 (or +-t); the normal form drops sign and powers of t, so
//      nothing is lost. A column found zero proves the determinant 0. An
//      Alexander minor loses about half its rows here, in passes linear in
//      its entries. A round whose combinations would leave 64 bits is just
//      dropped: there is no retry, the core is only larger.
//   2. No perfect matching of rows to columns in the pattern left: every
//      term of the Leibniz expansion vanishes, the determinant is 0.
//   3. The coefficient bound: c_k is a contour integral of det(A + zB) over
//      |z| = 1, so |c_k| <= H, H the smaller of the row and column products
//      of Hadamard's inequality with |a + zb|^2 <= |a|^2 + |b|^2 + 2|a.b|.
//      A row (1 - t) x_o - x_m + t x_p gives sqrt 6, so log2 H is about
//      1.3 bits a row of the core.
//   4. Primes below 2^31, descending, until their product Q exceeds 2H + 1:
//      about (log2 H + 2) / 31 + 1 of them, one per 24 rows of an Alexander
//      core. Each is above 2 (n + 2), so that the n + 1 shifts t0 tried
//      modulo it are distinct.
//   5. Modulo each prime, det(A + tB) = det(M) det(I + (t - t0) M^-1 B) with
//      M = A + t0 B invertible, from an LU step, the characteristic
//      polynomial of a Hessenberg form on B's rank (A's null vectors taken
//      out as the eigenvalue 1/t0) and a Taylor shift back to t: O(n^3) on
//      the n x n core. If M is singular at all n + 1 shifts, the determinant
//      (degree <= n) vanishes modulo that prime.
//   6. Garner's Chinese remaindering gives each coefficient modulo Q; as
//      |c_k| <= H < Q / 2, its symmetric residue is c_k itself.
//   Cost: O(n^3) per prime on the core, O(n^4 / 24) in all for an Alexander
//   pencil, plus O(n np^2) for the remaindering of np primes.
//
// Dispatch: below exact_determinant_min_size rows the fraction-free
// elimination runs first, as it is faster there; when it overflows, the
// multimodular path retries from the same pencil and gives the same exact
// result. From that size on the multimodular path runs directly: measured,
// it is faster even when the fraction-free values would have stayed in
// range. A matrix of polynomial cells of degree above 1 is left to
// bareiss_determinant of the polynomial library (polynomial.cpp), which
// fails with ArithmeticOverflow rather than falling back.
#include "algebra/determinant.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algebra/deflation.hpp"
#include "algebra/dense_modular.hpp"
#include "algebra/fraction_free.hpp"
#include "algebra/modular.hpp"
#include "algebra/pencil.hpp"
#include "base/memory_limit.hpp"

namespace morvane {

using detail::BigInt;
using detail::u32;

AlexanderDeterminant exact_pencil_determinant(const SparsePencil& input) {
    detail::check_shape(input);
    check_allocation(input.entries.size(), sizeof(PencilEntry));
    check_allocation(input.row_start.size(), sizeof(std::size_t));
    SparsePencil pen = input;
    if (detail::deflate(pen) == detail::Deflated::Zero) return detail::finish({});
    const std::size_t n = pen.size;
    if (n == 0) return detail::finish({BigInt{false, {1}}});
    if (!detail::has_perfect_matching(pen)) return detail::finish({});
    // The dense core: B, its echelon form, M with its factors, the solved
    // rows, the Hessenberg matrix and the characteristic polynomials of its
    // leading blocks, about half a matrix.
    check_allocation(detail::square_count(n), 7 * sizeof(u32));

    const std::vector<u32> primes = detail::primes_for_bound(detail::coefficient_bound_log2(pen), n);

    const std::size_t np = primes.size();
    // One residue per prime and coefficient, and as many limbs again for the
    // coefficients recombined from them.
    check_allocation(np, 2 * (n + 1) * sizeof(u32));
    std::vector<std::vector<u32>> residues(np);
    detail::Workspace ws;
    for (std::size_t i = 0; i < np; ++i) residues[i] = detail::determinant_mod(pen, primes[i], ws);
    ws = detail::Workspace{};

    return detail::finish(detail::crt_coefficients(primes, residues, n));
}

std::optional<AlexanderDeterminant> fraction_free_pencil_determinant(const SparsePencil& pencil) {
    detail::check_shape(pencil);
    check_allocation(detail::square_count(pencil.size), (pencil.size + 1) * sizeof(std::int64_t));
    try {
        Polynomial p = normalize_polynomial(Polynomial(detail::fraction_free_coefficients(pencil)));
        std::string text = format_polynomial(p);
        return AlexanderDeterminant{std::move(p), std::move(text)};
    } catch (const ArithmeticOverflow&) {
        // The caller retries on the multimodular path, which has no bound.
        return std::nullopt;
    }
}

AlexanderDeterminant alexander_determinant(const SparsePencil& pencil) {
    if (pencil.size < exact_determinant_min_size) {
        if (std::optional<AlexanderDeterminant> d = fraction_free_pencil_determinant(pencil)) return std::move(*d);
    }
    return exact_pencil_determinant(pencil);
}

AlexanderDeterminant exact_pencil_determinant(const PolynomialMatrix& minor) {
    return exact_pencil_determinant(sparse_pencil(minor));
}

AlexanderDeterminant alexander_determinant(const PolynomialMatrix& minor) {
    bool pencil = true;
    for (const auto& row : minor) {
        if (row.size() != minor.size()) pencil = false;
        for (const Polynomial& e : row) {
            for (std::size_t k = 2; k < e.coeffs.size(); ++k) pencil = pencil && e.coeffs[k] == 0;
        }
    }
    if (pencil) return alexander_determinant(sparse_pencil(minor));
    // Entries of higher degree are left to the fraction-free elimination.
    Polynomial p = normalize_polynomial(bareiss_determinant(minor));
    std::string text = format_polynomial(p);
    return {std::move(p), std::move(text)};
}

}  // namespace morvane
