// The pencil's own form: its shape test, the builder that gathers a
// diagram's contributions, and the pencil of a matrix of polynomial cells.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "algebra/determinant.hpp"
#include "algebra/pencil.hpp"

namespace morvane {

namespace detail {

// Checks the compressed-row form the methods rely on: size + 1 row starts that begin at 0, end at
// the entry count and never decrease, and in each row columns below size in strictly rising order,
// which also rejects a repeated column.
void check_shape(const SparsePencil& pen) {
    if (pen.row_start.empty() || pen.row_start.size() - 1 != pen.size || pen.row_start.front() != 0 ||
        pen.row_start.back() != pen.entries.size())
        throw InternalFault("malformed sparse pencil");
    for (std::size_t i = 0; i < pen.size; ++i) {
        const std::size_t begin = pen.row_start[i], end = pen.row_start[i + 1];
        if (begin > end || end > pen.entries.size()) throw InternalFault("malformed sparse pencil");
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t column = pen.entries[k].column;
            if (column >= pen.size || (k > begin && column <= pen.entries[k - 1].column))
                throw InternalFault("malformed sparse pencil");
        }
    }
}

}  // namespace detail

using detail::add_checked;
using detail::guarded_assign;
using detail::guarded_resize;

PencilBuilder::PencilBuilder(std::size_t size) : size_(size) {}

void PencilBuilder::reserve(std::size_t contributions) {
    check_allocation(contributions, sizeof(Contribution));
    contributions_.reserve(contributions);
}

// Contributions are only recorded here; duplicates of one cell are summed later in build.
void PencilBuilder::add(std::size_t row, std::size_t column, std::int64_t a, std::int64_t b) {
    if (row >= size_ || column >= size_) throw InternalFault("pencil entry outside the matrix");
    if (a == 0 && b == 0) return;
    // Growth goes through reserve so that each allocation is checked first: capacity at least
    // doubles, to 16 on an empty builder, then 32, 64.
    if (contributions_.size() == contributions_.capacity()) {
        const std::size_t grown = std::max<std::size_t>(16, contributions_.size());
        if (contributions_.size() > std::numeric_limits<std::size_t>::max() - grown) throw std::bad_alloc();
        reserve(contributions_.size() + grown);
    }
    contributions_.push_back(Contribution{row, PencilEntry{column, a, b}});
}

SparsePencil PencilBuilder::build() && {
    // row_start needs size + 1 slots, which cannot be counted at the largest size.
    if (size_ == std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    SparsePencil out;
    out.size = size_;
    guarded_assign(out.row_start, size_ + 1, std::size_t{0});
    // Counts sit one slot to the right so the prefix sum makes row_start[i] the first position of
    // row i; counts 2, 0, 1 give starts 0, 2, 2, 3.
    for (const Contribution& c : contributions_) ++out.row_start[c.row + 1];
    for (std::size_t i = 0; i < size_; ++i) out.row_start[i + 1] += out.row_start[i];
    std::vector<std::size_t> fill;
    guarded_assign(fill, size_, std::size_t{0});
    // One write cursor per row, each starting at its row start.
    std::copy_n(out.row_start.begin(), size_, fill.begin());
    guarded_resize(out.entries, contributions_.size());
    for (const Contribution& c : contributions_) out.entries[fill[c.row]++] = c.entry;
    std::vector<Contribution>().swap(contributions_);
    std::vector<std::size_t>().swap(fill);
    // Each row sorted by column, the entries of one cell added up, zeros left
    // out; rows only shrink, so this compacts in place.
    std::size_t write = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        const std::size_t begin = out.row_start[i], end = out.row_start[i + 1];
        // Overwriting is sound because begin and end were read first, and row_start[i + 1] is read
        // at the next step before it is overwritten.
        out.row_start[i] = write;
        std::sort(out.entries.begin() + static_cast<std::ptrdiff_t>(begin),
                  out.entries.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const PencilEntry& x, const PencilEntry& y) { return x.column < y.column; });
        // Runs of one column are summed with checked addition; column 2 with (1, 0) and (-1, 0)
        // sums to zero and is dropped.
        for (std::size_t k = begin; k < end;) {
            PencilEntry e = out.entries[k++];
            while (k < end && out.entries[k].column == e.column) {
                e.a = add_checked(e.a, out.entries[k].a);
                e.b = add_checked(e.b, out.entries[k].b);
                ++k;
            }
            if (e.a != 0 || e.b != 0) out.entries[write++] = e;
        }
    }
    out.row_start[size_] = write;
    out.entries.resize(write);
    return out;
}

// Each cell must have degree at most 1: its constant term becomes a and its t coefficient becomes
// b. Zero coefficients above t are tolerated; any nonzero one throws.
SparsePencil sparse_pencil(const PolynomialMatrix& minor) {
    PencilBuilder builder(minor.size());
    for (std::size_t i = 0; i < minor.size(); ++i) {
        if (minor[i].size() != minor.size()) throw InternalFault("determinant of a non-square matrix");
        for (std::size_t j = 0; j < minor.size(); ++j) {
            const auto& c = minor[i][j].coeffs;
            for (std::size_t k = 2; k < c.size(); ++k) {
                if (c[k] != 0) throw InternalFault("determinant entry of degree above 1");
            }
            // An empty list is the zero polynomial, which add drops.
            builder.add(i, j, c.empty() ? 0 : c[0], c.size() > 1 ? c[1] : 0);
        }
    }
    return std::move(builder).build();
}

}  // namespace morvane
