// det(A + tB) modulo one prime on the dense core that the deflation
// leaves: an LU step at a shift t0, a row echelon form of B, the
// eigenvalues of A's null space taken out, and the characteristic
// polynomial of a Hessenberg form; cubic in the size of the core.
#pragma once

#include <cstddef>
#include <vector>

#include "algebra/determinant.hpp"
#include "algebra/modular.hpp"

namespace morvane::detail {

struct FactorEntry {
    u32 row;  // of B
    u32 value;
};

struct Workspace {
    std::vector<u32> lu;         // n x n: M, then its LU factors
    std::vector<std::size_t> perm;  // row i of the factors is row perm[i] of M
    std::vector<u32> inv_diag;   // inverses of U's diagonal, with Shoup quotients
    std::vector<u32> inv_diag_shoup;
    std::vector<u32> echelon;  // n x n: B reduced to row echelon form U, r rows not zero
    std::vector<std::size_t> echelon_row;  // row i of U is row echelon_row[i] of B
    // B = L U with L n x r: the non-zero entries of column j of L (the rows
    // of B that pivot row j of U enters, with their multipliers) are
    // factor[factor_start[j]] up to factor[factor_start[j + 1]].
    std::vector<std::size_t> factor_start;
    std::vector<FactorEntry> factor;
    std::vector<u32> yt;    // n x m: the kept rows of U M^-1, transposed
    std::vector<u32> augmented;  // n x 2n: [A | I] on its way to row echelon form
    std::vector<u32> null_a;     // q x n: rows u with u A = 0, independent
    std::size_t null_count = 0;
    std::vector<u32> eigen;      // q x r: their images, eigenvectors of the r x r matrix
    std::vector<std::size_t> pivots;  // the rows and columns that the deflation takes out
    std::vector<std::size_t> kept;    // and those it keeps
    std::vector<u32> deflated;      // m x m: the block left, reduced to Hessenberg form
    std::vector<u32> h;     // r x m: the kept columns of an r x r matrix with the non-zero eigenvalues of M^-1 B
    std::vector<u32> row;   // the rows being solved
    std::vector<u32> mult;  // elimination multipliers and their Shoup quotients
    std::vector<u32> mult_shoup;
    std::vector<u32> chain;  // characteristic polynomials of the leading blocks
    std::vector<u32> bm;     // n x n: B
};

// det(A + tB) modulo p, n + 1 coefficients constant term first, for an
// n x n pencil and a prime p > 2 (n + 2); all zero when it vanishes modulo
// p. ws holds the dense matrices and is reused from one prime to the next.
std::vector<u32> determinant_mod(const SparsePencil& pen, u32 p, Workspace& ws);

}  // namespace morvane::detail
