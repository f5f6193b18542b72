/*
 * Computes det(A + tB) of a sparse pencil exactly by Bareiss fraction-free elimination in checked
 * 64-bit arithmetic. The constructor spreads the sparse rows into a dense n x n grid of cells with
 * n + 1 coefficient slots each and a trimmed length per cell. determinant() then pivots column by
 * column and replaces each trailing cell by (pivot * cell - below * right) / previous pivot,
 * through multiply and store. An overflowing product or sum throws from the checked helpers, and
 * the caller retries on the multimodular path.
 */
#include "algebra/fraction_free.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "algebra/pencil.hpp"

namespace morvane::detail {

namespace {

// The fraction-free (Bareiss) elimination of bareiss_determinant for
// pencils, on cells held side by side instead of one list each. After step c
// an entry is a minor of order c + 2 of the pencil, so no cell ever needs
// more than n + 1 coefficients; the products before each division need at
// most 2n + 1.

class FractionFree {
public:
    // The stride is n + 1 because each cell, a minor of the pencil after each step, has degree at
    // most n.
    explicit FractionFree(const SparsePencil& pen)
        : n_(pen.size),
          stride_(pen.size + 1),
          cells_(square_count(pen.size) * (pen.size + 1), 0),
          lengths_(square_count(pen.size), 0) {
        for (std::size_t i = 0; i < n_; ++i) {
            for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
                const PencilEntry& e = pen.entries[k];
                std::int64_t* cell = at(i, e.column);
                cell[0] = e.a;
                cell[1] = e.b;
                // Trimmed length: an entry 3 + 0t gives 1, and an entry 0 - t gives 2, so its cell
                // holds (0, -1).
                length(i, e.column) = e.b != 0 ? 2 : e.a != 0 ? 1 : 0;
            }
        }
    }

    // det(A + tB), constant term first, trimmed.
    std::vector<std::int64_t> determinant() {
        if (n_ == 0) return {1};
        // prev is the Bareiss divisor, the pivot of the step before; it starts at 1 so that the
        // first step divides by 1.
        std::vector<std::int64_t> prev{1};
        // Twice the stride, because a product of two cells of up to n + 1 coefficients has at most
        // 2n + 1.
        std::vector<std::int64_t> first(2 * stride_), second(2 * stride_), pivot;
        bool negative = false;
        for (std::size_t c = 0; c < n_; ++c) {
            std::size_t r = c;
            while (r < n_ && length(r, c) == 0) ++r;
            // No non-zero pivot in column c: the pencil is singular, and the empty vector stands
            // for the zero polynomial.
            if (r == n_) return {};
            if (r != c) {
                // All slots of both rows are swapped, and each swap flips the sign of the
                // determinant.
                std::swap_ranges(at(r, 0), at(r, 0) + n_ * stride_, at(c, 0));
                std::swap_ranges(&length(r, 0), &length(r, 0) + n_, &length(c, 0));
                negative = !negative;
            }
            // The last pivot needs no elimination below it; cell (n - 1, n - 1) is the
            // determinant.
            if (c + 1 == n_) break;
            // The pivot is copied because it becomes prev, the divisor of the next step.
            pivot.assign(at(c, c), at(c, c) + length(c, c));
            for (std::size_t i = c + 1; i < n_; ++i) {
                const std::int64_t* below = at(i, c);
                const std::size_t below_length = length(i, c);
                for (std::size_t j = c + 1; j < n_; ++j) {
                    const std::size_t entry_length = length(i, j);
                    const std::size_t right_length = length(c, j);
                    // Zero products are common in the sparse matrices this
                    // is used on, and leave the exact result unchanged.
                    if (below_length == 0 || right_length == 0) {
                        // With one product zero the cell becomes pivot * cell / prev; a zero cell
                        // stays zero and is skipped.
                        if (entry_length == 0) continue;
                        const std::size_t len = multiply(first, pivot.data(), pivot.size(), at(i, j), entry_length);
                        store(i, j, first, len, prev);
                    } else {
                        std::size_t len = multiply(first, pivot.data(), pivot.size(), at(i, j), entry_length);
                        const std::size_t len2 = multiply(second, below, below_length, at(c, j), right_length);
                        // The tail of first is zeroed when second is longer, so that the
                        // subtraction covers every coefficient.
                        if (len2 > len) std::fill(first.begin() + static_cast<std::ptrdiff_t>(len),
                                                  first.begin() + static_cast<std::ptrdiff_t>(len2), 0);
                        for (std::size_t k = 0; k < len2; ++k) first[k] = sub_checked(first[k], second[k]);
                        len = std::max(len, len2);
                        while (len > 0 && first[len - 1] == 0) --len;
                        store(i, j, first, len, prev);
                    }
                }
                // Column c is not read again; zeroing it keeps every slot beyond a cell's length
                // at zero, which multiply and store rely on.
                std::fill_n(at(i, c), length(i, c), 0);
                length(i, c) = 0;
            }
            prev = pivot;
        }
        const std::int64_t* last = at(n_ - 1, n_ - 1);
        std::vector<std::int64_t> result(last, last + length(n_ - 1, n_ - 1));
        // An odd number of row swaps negates the result.
        if (negative)
            for (std::int64_t& v : result) v = sub_checked(0, v);
        return result;
    }

private:
    // Cell (i, j) takes stride_ consecutive slots, row-major.
    std::int64_t* at(std::size_t i, std::size_t j) { return &cells_[(i * n_ + j) * stride_]; }
    // The trimmed length of cell (i, j).
    std::size_t& length(std::size_t i, std::size_t j) { return lengths_[i * n_ + j]; }

    // out = x * y; the trimmed length of the product.
    static std::size_t multiply(std::vector<std::int64_t>& out, const std::int64_t* x, std::size_t lx,
                                const std::int64_t* y, std::size_t ly) {
        if (lx == 0 || ly == 0) return 0;
        const std::size_t len = lx + ly - 1;
        std::fill_n(out.begin(), len, 0);
        for (std::size_t i = 0; i < lx; ++i) {
            if (x[i] == 0) continue;
            for (std::size_t j = 0; j < ly; ++j) out[i + j] = add_checked(out[i + j], mul_checked(x[i], y[j]));
        }
        std::size_t trimmed = len;
        while (trimmed > 0 && out[trimmed - 1] == 0) --trimmed;
        return trimmed;
    }

    // Cell (i, j) = w / d, exactly; w (trimmed length len) is used up.
    void store(std::size_t i, std::size_t j, std::vector<std::int64_t>& w, std::size_t len,
               const std::vector<std::int64_t>& d) {
        std::int64_t* entry = at(i, j);
        std::fill_n(entry, length(i, j), 0);
        length(i, j) = 0;
        if (len == 0) return;
        const std::size_t ld = d.size();
        // The quotient has len - ld + 1 coefficients and must fit in one cell; a dividend shorter
        // than the divisor cannot divide exactly.
        if (len < ld || len - ld + 1 > stride_) throw InternalFault("non-exact polynomial division");
        const std::int64_t lead = d[ld - 1];
        // Long division from the top coefficient down: w = 2 + 3t + t^2 by d = 1 + t gives q = 1
        // at k = 1, leaving 2 + 2t, then q = 2 at k = 0, leaving 0, so the cell becomes 2 + t.
        for (std::size_t k = len - ld + 1; k-- > 0;) {
            const std::int64_t x = w[k + ld - 1];
            std::int64_t q = 0;
            // A lead of -1 negates through sub_checked, which throws for the most negative value
            // where x / -1 would overflow.
            if (lead == -1) {
                q = sub_checked(0, x);
            } else {
                if (x % lead != 0) throw InternalFault("non-exact polynomial division");
                q = x / lead;
            }
            entry[k] = q;
            if (q == 0) continue;
            for (std::size_t m = 0; m < ld; ++m) w[k + m] = sub_checked(w[k + m], mul_checked(q, d[m]));
        }
        std::size_t trimmed = len - ld + 1;
        while (trimmed > 0 && entry[trimmed - 1] == 0) --trimmed;
        length(i, j) = trimmed;
    }

    std::size_t n_;
    std::size_t stride_;
    std::vector<std::int64_t> cells_;
    std::vector<std::size_t> lengths_;
};

}  // namespace

std::vector<std::int64_t> fraction_free_coefficients(const SparsePencil& pen) {
    return FractionFree(pen).determinant();
}

}  // namespace morvane::detail
