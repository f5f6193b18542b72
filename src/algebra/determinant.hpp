// The determinant step of the Alexander polynomial: the minor's entries all
// have degree at most 1, so the minor is a linear pencil A + tB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algebra/polynomial.hpp"

namespace morvane {

struct AlexanderDeterminant {
    // The normalised determinant, when every coefficient fits in 64 bits.
    std::optional<Polynomial> normalized;
    // The normalised determinant in the table notation, always present.
    std::string text;
};

// One non-zero entry a + bt of a pencil row.
struct PencilEntry {
    std::size_t column = 0;
    std::int64_t a = 0;
    std::int64_t b = 0;
};

// A square pencil A + tB held by rows: the entries of row i are
// entries[row_start[i]] up to entries[row_start[i + 1]], in ascending column,
// none of them zero. A diagram's Alexander matrix has at most four entries a
// row, so this is linear in the crossing count where a dense matrix would be
// quadratic.
struct SparsePencil {
    std::size_t size = 0;
    std::vector<std::size_t> row_start{0};
    std::vector<PencilEntry> entries;
};

// Gathers the contributions a + bt to the cells of a size x size pencil in
// any order; contributions that land in one cell add up, and cells that sum
// to zero are left out. Throws std::bad_alloc when the contributions would
// not fit in memory, ArithmeticOverflow when a cell leaves 64 bits.
class PencilBuilder {
public:
    explicit PencilBuilder(std::size_t size);
    // Room for this many contributions, checked against the memory left.
    void reserve(std::size_t contributions);
    void add(std::size_t row, std::size_t column, std::int64_t a, std::int64_t b);
    SparsePencil build() &&;

private:
    struct Contribution {
        std::size_t row;
        PencilEntry entry;
    };
    std::size_t size_;
    std::vector<Contribution> contributions_;
};

// Exact normalised determinant of a square pencil (the empty one gives 1):
// the checked fraction-free elimination below exact_determinant_min_size
// rows, the multimodular path from there on or when that one leaves 64 bits.
// Input-sized allocations are checked against the memory left first, and a
// request too large throws std::bad_alloc.
AlexanderDeterminant alexander_determinant(const SparsePencil& pencil);

// The multimodular path of alexander_determinant on its own: exact for any
// size and any 64-bit entries, with no intermediate bound.
AlexanderDeterminant exact_pencil_determinant(const SparsePencil& pencil);

// The checked fraction-free path on its own, at any size; nothing when a
// value leaves 64 bits. Its memory and time grow with the cube of the size.
std::optional<AlexanderDeterminant> fraction_free_pencil_determinant(const SparsePencil& pencil);

// The same on a matrix of polynomial cells. alexander_determinant takes
// entries of any degree, those above 1 by the fraction-free elimination
// alone; exact_pencil_determinant throws InternalFault when the matrix is
// not square or an entry has degree above 1.
AlexanderDeterminant alexander_determinant(const PolynomialMatrix& minor);
AlexanderDeterminant exact_pencil_determinant(const PolynomialMatrix& minor);

// The pencil of a square matrix of polynomial cells; throws InternalFault
// when the matrix is not square or an entry has degree above 1.
SparsePencil sparse_pencil(const PolynomialMatrix& minor);

// From this size on alexander_determinant goes straight to the multimodular
// path: measured, it is faster there than the checked fraction-free
// elimination even when that one stays in range.
inline constexpr std::size_t exact_determinant_min_size = 14;

}  // namespace morvane
