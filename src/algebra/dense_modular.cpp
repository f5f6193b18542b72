#include "algebra/dense_modular.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "algebra/pencil.hpp"

namespace morvane::detail {

// det(A + tB) modulo one prime, as n + 1 coefficients.
//
// With M = A + t0 B invertible and C = M^-1 B,
//   det(A + tB) = det(M + (t - t0) B) = det(M) det(I + s C),  s = t - t0,
// and det(I + sC) = sum_k e_k s^k, where e_k are the elementary symmetric
// functions of the eigenvalues of C; the characteristic polynomial
// det(xI - C) = sum_k (-1)^k e_k x^(n-k) gives them. That polynomial comes
// from a Hessenberg form of C, and a Taylor shift takes s back to t. Only the
// eigenvalues other than 0 count: the Hessenberg work is done on a matrix of
// the size of B's rank with the same ones, and the eigenvalue 1/t0 that A's
// rank deficiency brings is taken out of it before (see below).

namespace {

// LU factorisation of ws.lu in place with row exchanges: P M = L U, L unit
// lower triangular (stored below the diagonal), U upper. Returns false when
// M is singular; det_m is det(M) otherwise.
bool factor_lu(Workspace& ws, std::size_t n, u32 p, u32& det_m) {
    std::vector<u32>& w = ws.lu;
    ws.perm.resize(n);
    for (std::size_t i = 0; i < n; ++i) ws.perm[i] = i;
    ws.inv_diag.resize(n);
    ws.inv_diag_shoup.resize(n);
    u32 det = 1;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t r = k;
        while (r < n && w[r * n + k] == 0) ++r;
        if (r == n) return false;
        if (r != k) {
            std::swap_ranges(w.begin() + static_cast<std::ptrdiff_t>(r * n),
                             w.begin() + static_cast<std::ptrdiff_t>((r + 1) * n),
                             w.begin() + static_cast<std::ptrdiff_t>(k * n));
            std::swap(ws.perm[r], ws.perm[k]);
            det = neg_mod(det, p);
        }
        const u32* pivot_row = &w[k * n];
        const u32 pivot = pivot_row[k];
        det = mul_mod(det, pivot, p);
        const u32 inv = inv_mod(pivot, p);
        ws.inv_diag[k] = inv;
        ws.inv_diag_shoup[k] = shoup(inv, p);
        for (std::size_t i = k + 1; i < n; ++i) {
            u32* row = &w[i * n];
            if (row[k] == 0) continue;
            const u32 f = mul_mod(row[k], inv, p);
            row[k] = f;
            row_sub(row + k + 1, pivot_row + k + 1, n - k - 1, f, shoup(f, p), p);
        }
    }
    det_m = det;
    return true;
}

// Row echelon form, modulo p, of the n rows of w (each width entries long)
// over their first n columns, in place: rows are exchanged, and below each
// pivot the rows lose multiples of it, zero multipliers skipped (the rows of
// an Alexander pencil are sparse and so is the elimination). The caller hears
// of each exchange, each pivot row and each multiplier; returns the rank.
template <class OnSwap, class OnPivot, class OnMultiplier>
std::size_t row_echelon(std::vector<u32>& w, std::size_t n, std::size_t width, u32 p, OnSwap on_swap,
                        OnPivot on_pivot, OnMultiplier on_multiplier) {
    std::size_t r = 0;
    for (std::size_t col = 0; col < n && r < n; ++col) {
        std::size_t k = r;
        while (k < n && w[k * width + col] == 0) ++k;
        if (k == n) continue;
        if (k != r) {
            std::swap_ranges(w.begin() + static_cast<std::ptrdiff_t>(k * width),
                             w.begin() + static_cast<std::ptrdiff_t>((k + 1) * width),
                             w.begin() + static_cast<std::ptrdiff_t>(r * width));
            on_swap(k, r);
        }
        on_pivot(r);
        const u32* pivot_row = &w[r * width];
        const u32 inv = inv_mod(pivot_row[col], p);
        for (std::size_t i = r + 1; i < n; ++i) {
            u32* row = &w[i * width];
            if (row[col] == 0) continue;
            const u32 f = mul_mod(row[col], inv, p);
            on_multiplier(i, f);
            row_sub(row + col, pivot_row + col, width - col, f, shoup(f, p), p);
        }
        ++r;
    }
    return r;
}

// Row echelon form of B modulo p, in place in ws.echelon: B = L U with U the
// r rows that are not zero and L the multipliers (unit at each pivot row).
// Returns r.
std::size_t factor_echelon(Workspace& ws, std::size_t n, u32 p) {
    ws.echelon_row.resize(n);
    for (std::size_t i = 0; i < n; ++i) ws.echelon_row[i] = i;
    ws.factor.clear();
    ws.factor_start.clear();
    auto record = [&ws](std::size_t row, u32 value) {
        if (ws.factor.size() == ws.factor.capacity())
            check_allocation(2 * ws.factor.capacity() + 64, sizeof(FactorEntry));
        ws.factor.push_back({static_cast<u32>(row), value});
    };
    const std::size_t r = row_echelon(
        ws.echelon, n, n, p, [&](std::size_t x, std::size_t y) { std::swap(ws.echelon_row[x], ws.echelon_row[y]); },
        [&](std::size_t pivot) {
            ws.factor_start.push_back(ws.factor.size());
            record(ws.echelon_row[pivot], 1);
        },
        [&](std::size_t row, u32 f) { record(ws.echelon_row[row], f); });
    ws.factor_start.push_back(ws.factor.size());
    return r;
}

// ws.h = the columns ws.kept of (U M^-1 L) transposed, r x m. With B = L U,
// B M^-1 = L (U M^-1), and for any n x r and r x n factors
// det(I + s X Y) = det(I + s Y X), so U M^-1 L has the non-zero eigenvalues
// of B M^-1, with their multiplicities, and so has its transpose. Each kept
// row of U is solved as a row of B below; the solutions are written as
// columns, so that row j of the result is a sum of rows of the transposed
// solution, one per entry of column j of L.
void right_divide_echelon(Workspace& ws, std::size_t n, std::size_t r, u32 p) {
    const std::vector<u32>& w = ws.lu;
    const std::size_t m = ws.kept.size();
    guarded_resize(ws.yt, n * m);
    // A few rows at a time, so that each row of the factors is read from
    // memory once for all of them.
    constexpr std::size_t block = 8;
    guarded_resize(ws.row, block * n);
    for (std::size_t first = 0; first < m; first += block) {
        const std::size_t count = std::min(block, m - first);
        for (std::size_t b = 0; b < count; ++b)
            std::copy_n(&ws.echelon[ws.kept[first + b] * n], n, &ws.row[b * n]);
        for (std::size_t j = 0; j < n; ++j) {
            const u32 iv = ws.inv_diag[j], ivs = ws.inv_diag_shoup[j];
            for (std::size_t b = 0; b < count; ++b) {
                u32* x = &ws.row[b * n];
                if (x[j] == 0) continue;
                u32 y = iv * x[j] - static_cast<u32>((static_cast<u64>(ivs) * x[j]) >> 32) * p;
                y -= (y >= p) ? p : 0;
                x[j] = y;
                if (j + 1 < n) row_sub(x + j + 1, &w[j * n + j + 1], n - j - 1, y, shoup(y, p), p);
            }
        }
        for (std::size_t j = n; j-- > 1;) {
            for (std::size_t b = 0; b < count; ++b) {
                u32* x = &ws.row[b * n];
                const u32 z = x[j];
                if (z == 0) continue;
                row_sub(x, &w[j * n], j, z, shoup(z, p), p);
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            u32* out = &ws.yt[ws.perm[k] * m + first];
            for (std::size_t b = 0; b < count; ++b) out[b] = ws.row[b * n + k];
        }
    }
    guarded_assign(ws.h, r * m, u32{0});
    for (std::size_t j = 0; j < r; ++j) {
        u32* out = ws.h.data() + j * m;
        for (std::size_t e = ws.factor_start[j]; e < ws.factor_start[j + 1]; ++e) {
            const FactorEntry& entry = ws.factor[e];
            // out += f * yt[i], as out - (p - f) * yt[i].
            const u32 g = neg_mod(entry.value, p);
            row_sub(out, ws.yt.data() + static_cast<std::size_t>(entry.row) * m, m, g, shoup(g, p), p);
        }
    }
}

// Rows u with u A = 0 modulo p, as many as A's rank falls short of n: the
// identity carried along the row echelon form of A records, for each row
// that ends as zero, the combination of A's rows that gave it. A's rows are
// sparse and so is the elimination.
void left_null_vectors(const SparsePencil& pen, Workspace& ws, std::size_t n, u32 p) {
    const std::size_t width = 2 * n;
    guarded_assign(ws.augmented, square_count(n) * 2, u32{0});
    std::vector<u32>& w = ws.augmented;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k)
            w[i * width + pen.entries[k].column] = reduce_i64(pen.entries[k].a, p);
        w[i * width + n + i] = 1;
    }
    const std::size_t r = row_echelon(
        w, n, width, p, [](std::size_t, std::size_t) {}, [](std::size_t) {}, [](std::size_t, u32) {});
    ws.null_count = n - r;
    guarded_resize(ws.null_a, ws.null_count * n);
    for (std::size_t j = 0; j < ws.null_count; ++j)
        std::copy_n(&w[(r + j) * width + n], n, &ws.null_a[j * n]);
    std::vector<u32>().swap(ws.augmented);
}

// Every u with u A = 0 is a left eigenvector of C = B M^-1 for 1/t0 (u M =
// t0 u B), whatever t0; with B = L U, u L is one of U M^-1 L, so a column
// of the transposed matrix H, r x r, is an eigenvector of H for 1/t0. With
// V the independent ones (r x q, its rows P where it is invertible first),
// the change of basis S = [[I, 0], [G, I]], G = V_Q V_P^-1, turns H into
// [[I / t0, *], [0, H22 - G H12]]: the characteristic polynomial is
// (x - 1/t0)^q times that of the block left, of size m = r - q.
//
// eigen_basis finds V's reduced row echelon form (of its transpose: the
// pivot column of each row holds 1 and the other columns of the row are a
// column of G) and the rows Q it keeps (ws.kept); then only the columns Q of
// H are needed, and deflate_eigenvalue builds the block left in ws.deflated.
void eigen_basis(Workspace& ws, std::size_t n, std::size_t r, u32 p) {
    const std::size_t q = ws.null_count;
    guarded_assign(ws.eigen, q * r, u32{0});
    for (std::size_t v = 0; v < q; ++v) {
        const u32* u = &ws.null_a[v * n];
        u32* out = ws.eigen.data() + v * r;
        for (std::size_t j = 0; j < r; ++j) {
            u32 sum = 0;
            for (std::size_t e = ws.factor_start[j]; e < ws.factor_start[j + 1]; ++e)
                sum = add_mod(sum, mul_mod(u[ws.factor[e].row], ws.factor[e].value, p), p);
            out[j] = sum;
        }
    }
    ws.pivots.clear();
    std::vector<char> is_pivot(r, 0);
    for (std::size_t col = 0; col < r && ws.pivots.size() < q; ++col) {
        const std::size_t rank = ws.pivots.size();
        std::size_t k = rank;
        while (k < q && ws.eigen[k * r + col] == 0) ++k;
        if (k == q) continue;
        if (k != rank)
            std::swap_ranges(ws.eigen.begin() + static_cast<std::ptrdiff_t>(k * r),
                             ws.eigen.begin() + static_cast<std::ptrdiff_t>((k + 1) * r),
                             ws.eigen.begin() + static_cast<std::ptrdiff_t>(rank * r));
        u32* pivot_row = &ws.eigen[rank * r];
        const u32 inv = inv_mod(pivot_row[col], p);
        row_scale(pivot_row, r, inv, shoup(inv, p), p);
        for (std::size_t i = 0; i < q; ++i) {
            if (i == rank) continue;
            u32* row = &ws.eigen[i * r];
            const u32 f = row[col];
            if (f != 0) row_sub(row, pivot_row, r, f, shoup(f, p), p);
        }
        ws.pivots.push_back(col);
        is_pivot[col] = 1;
    }
    ws.kept.clear();
    for (std::size_t j = 0; j < r; ++j)
        if (!is_pivot[j]) ws.kept.push_back(j);
}

// H22 - G H12 from the columns Q of H (ws.h, r x m): row i of the block
// loses g_iv times row P_v, g_iv = eigen[v][Q_i].
void deflate_eigenvalue(Workspace& ws, std::size_t r, u32 p) {
    const std::size_t m = ws.kept.size();
    guarded_resize(ws.deflated, m * m);
    for (std::size_t i = 0; i < m; ++i) {
        u32* out = &ws.deflated[i * m];
        std::copy_n(&ws.h[ws.kept[i] * m], m, out);
        for (std::size_t v = 0; v < ws.pivots.size(); ++v) {
            const u32 g = ws.eigen[v * r + ws.kept[i]];
            if (g != 0) row_sub(out, &ws.h[ws.pivots[v] * m], m, g, shoup(g, p), p);
        }
    }
}

// Reduces h (n x n) to upper Hessenberg form by similarity transformations.
void reduce_hessenberg(std::vector<u32>& h, std::size_t n, u32 p, Workspace& ws) {
    ws.mult.assign(n, 0);
    ws.mult_shoup.assign(n, 0);
    for (std::size_t k = 0; k + 2 < n; ++k) {
        std::size_t r = k + 1;
        while (r < n && h[r * n + k] == 0) ++r;
        if (r == n) continue;
        if (r != k + 1) {
            std::swap_ranges(h.begin() + static_cast<std::ptrdiff_t>(r * n),
                             h.begin() + static_cast<std::ptrdiff_t>((r + 1) * n),
                             h.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
            for (std::size_t i = 0; i < n; ++i) std::swap(h[i * n + r], h[i * n + k + 1]);
        }
        const u32* pivot_row = &h[(k + 1) * n];
        u32 inv = inv_mod(pivot_row[k], p);
        bool any = false;
        for (std::size_t i = k + 2; i < n; ++i) {
            u32* row = &h[i * n];
            u32 m = mul_mod(row[k], inv, p);
            ws.mult[i] = m;
            ws.mult_shoup[i] = shoup(m, p);
            if (m == 0) continue;
            any = true;
            row_sub(row + k + 1, pivot_row + k + 1, n - k - 1, m, ws.mult_shoup[i], p);
            row[k] = 0;
        }
        if (!any) continue;
        // The inverse transformation on the columns: column k+1 gains
        // m_i times column i for every eliminated row i.
        const std::size_t len = n - (k + 2);
        for (std::size_t i = 0; i < n; ++i) {
            u32* row = &h[i * n];
            row[k + 1] = add_mod(row[k + 1], dot_mod(row + k + 2, &ws.mult[k + 2], len, p), p);
        }
    }
}

// Characteristic polynomial det(xI - H) of an upper Hessenberg matrix, n + 1
// coefficients, constant term first.
std::vector<u32> hessenberg_charpoly(const std::vector<u32>& h, std::size_t n, u32 p,
                                     Workspace& ws) {
    auto offset = [](std::size_t m) { return m * (m + 1) / 2; };
    guarded_assign(ws.chain, offset(n + 1), u32{0});
    u32* chain = ws.chain.data();
    chain[0] = 1;
    for (std::size_t m = 1; m <= n; ++m) {
        u32* pm = chain + offset(m);
        const u32* prev = chain + offset(m - 1);
        u32 d = h[(m - 1) * n + (m - 1)];
        // (x - d) p_{m-1}
        for (std::size_t j = 0; j < m; ++j) pm[j + 1] = prev[j];
        pm[0] = 0;
        if (d != 0) row_sub(pm, prev, m, d, shoup(d, p), p);
        u32 prod = 1;
        for (std::size_t i = m - 1; i-- > 0;) {
            prod = mul_mod(prod, h[(i + 1) * n + i], p);
            if (prod == 0) break;
            u32 c = mul_mod(h[i * n + (m - 1)], prod, p);
            if (c == 0) continue;
            row_sub(pm, chain + offset(i), i + 1, c, shoup(c, p), p);
        }
    }
    return std::vector<u32>(chain + offset(n), chain + offset(n) + n + 1);
}

}  // namespace

std::vector<u32> determinant_mod(const SparsePencil& pen, u32 p, Workspace& ws) {
    const std::size_t n = pen.size;
    const std::size_t cells = square_count(n);
    guarded_assign(ws.bm, cells, u32{0});
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
            ws.bm[i * n + pen.entries[k].column] = reduce_i64(pen.entries[k].b, p);
        }
    }
    std::ptrdiff_t rank = -1;  // of B modulo p, once factored
    // Candidate shifts 1, -1, 2, 3, ..., n: n + 1 distinct values, as p > n + 1.
    // det(A + tB) has degree at most n, so if M is singular at all of them
    // the determinant vanishes identically modulo p. An Alexander minor is
    // invertible at t = 1 already (its determinant there is +-1).
    for (std::size_t attempt = 0; attempt <= n; ++attempt) {
        u32 t0 = attempt == 0 ? 1 : attempt == 1 ? p - 1 : static_cast<u32>(attempt);
        guarded_assign(ws.lu, cells, u32{0});
        const u32 t0s = shoup(t0, p);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
                const std::size_t cell = i * n + pen.entries[k].column;
                const u32 bv = ws.bm[cell];
                const u32 q = static_cast<u32>((static_cast<u64>(t0s) * bv) >> 32);
                u32 r = t0 * bv - q * p;
                r -= (r >= p) ? p : 0;
                ws.lu[cell] = add_mod(reduce_i64(pen.entries[k].a, p), r, p);
            }
        }
        u32 det_m = 0;
        if (!factor_lu(ws, n, p, det_m)) continue;
        // The eigenvalues 0 of C = B M^-1 add nothing to det(I + sC): the
        // Hessenberg work, the cube of the size, is done on r = rank B rows.
        if (rank < 0) {
            left_null_vectors(pen, ws, n, p);
            ws.echelon = ws.bm;
            rank = static_cast<std::ptrdiff_t>(factor_echelon(ws, n, p));
            eigen_basis(ws, n, static_cast<std::size_t>(rank), p);
        }
        const std::size_t r = static_cast<std::size_t>(rank);
        right_divide_echelon(ws, n, r, p);
        // A's rank deficiency is the eigenvalue 1/t0, known with its
        // eigenvectors: it leaves the Hessenberg work too.
        deflate_eigenvalue(ws, r, p);
        const std::size_t m = ws.kept.size();
        reduce_hessenberg(ws.deflated, m, p, ws);
        std::vector<u32> chi = hessenberg_charpoly(ws.deflated, m, p, ws);
        // Times (x - lambda) for each eigenvector taken out.
        const u32 lambda = inv_mod(t0, p);
        chi.resize(r + 1, 0);
        for (std::size_t d = m; d < r; ++d) {
            // chi <- (x - lambda) chi, chi of degree d.
            for (std::size_t k = d + 2; k-- > 0;) {
                const u32 lower = k == 0 ? 0 : chi[k - 1];
                chi[k] = sub_mod(lower, mul_mod(lambda, chi[k], p), p);
            }
        }
        // q_k = (-1)^k chi_{r-k}: det(I + sC) in powers of s, degree r.
        std::vector<u32> q(n + 1, 0);
        for (std::size_t k = 0; k <= r; ++k) {
            q[k] = (k % 2 == 0) ? chi[r - k] : neg_mod(chi[r - k], p);
        }
        // Taylor shift: sum_k q_k (t - t0)^k by Horner's rule,
        // r <- r (t - t0) + q_k.
        std::vector<u32> result(n + 1, 0), next(n + 1, 0);
        for (std::size_t k = n + 1, len = 0; k-- > 0; ++len) {
            next[0] = 0;
            std::copy_n(result.begin(), len, next.begin() + 1);
            row_sub(next.data(), result.data(), len, t0, t0s, p);
            next[0] = add_mod(next[0], q[k], p);
            std::swap(result, next);
        }
        u32 dms = shoup(det_m, p);
        row_scale(result.data(), n + 1, det_m, dms, p);
        return result;
    }
    return std::vector<u32>(n + 1, 0);
}

}  // namespace morvane::detail
