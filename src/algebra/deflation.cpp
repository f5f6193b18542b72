#include "algebra/deflation.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "algebra/pencil.hpp"

namespace morvane::detail {

namespace {

// Exact deflation before the modular work.
//
// Only the determinant up to sign and a power of t matters here, since the
// normal form removes both. Integer column operations and row operations with
// constant integer multipliers keep every entry of degree at most 1 and the
// determinant unchanged. If v is the indicator vector of a set K of columns
// with Bv = 0, adding the other columns of K into one of them makes that
// column constant; with an entry +-1 in it, row operations clear the rest of
// the column, and that row and column go with a factor +-1. Likewise Av = 0
// leaves a column that is t times a constant one, and a factor +-t. Such sets
// are cheap to find: the rows of B (or A) of the form c (x_u - x_v) are the
// edges of a graph on the columns, and a connected component of it on which
// every other row sums to zero is one. The rows of an Alexander matrix read
// (1 - t) x_o - x_m + t x_p, one such edge in A and one in B, so this takes
// out about half of the minor of a long chain for a few passes over it, and
// the modular work after it shrinks with the cube of the size.
//
// All of it works on the rows' non-zero entries: a pass costs the number of
// entries, not the square of the size, and only the core that is left is
// ever made dense.

struct Overflow {};

std::int64_t checked_sub_mul(std::int64_t x, std::int64_t f, std::int64_t y) {
    std::int64_t prod = 0, out = 0;
    if (__builtin_mul_overflow(f, y, &prod) || __builtin_sub_overflow(x, prod, &out)) throw Overflow{};
    return out;
}

std::int64_t checked_add(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(x, y, &out)) throw Overflow{};
    return out;
}

struct UnionFind {
    std::vector<std::size_t> parent;
    explicit UnionFind(std::size_t n) {
        guarded_resize(parent, n);
        for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    }
    std::size_t find(std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(std::size_t x, std::size_t y) { parent[find(x)] = find(y); }
};

SparsePencil transposed(const SparsePencil& pen) {
    SparsePencil out;
    out.size = pen.size;
    guarded_assign(out.row_start, pen.size + 1, std::size_t{0});
    for (const PencilEntry& e : pen.entries) ++out.row_start[e.column + 1];
    for (std::size_t j = 0; j < pen.size; ++j) out.row_start[j + 1] += out.row_start[j];
    guarded_resize(out.entries, pen.entries.size());
    std::vector<std::size_t> fill;
    guarded_assign(fill, pen.size, std::size_t{0});
    std::copy_n(out.row_start.begin(), pen.size, fill.begin());
    // Rows are taken in ascending order, so every new row comes out sorted.
    for (std::size_t i = 0; i < pen.size; ++i) {
        for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
            const PencilEntry& e = pen.entries[k];
            out.entries[fill[e.column]++] = PencilEntry{i, e.a, e.b};
        }
    }
    return out;
}

class Deflator {
public:
    explicit Deflator(const SparsePencil& pen) : n_(pen.size) {
        guarded_resize(rows_, n_);
        guarded_assign(row_alive_, n_, char{1});
        guarded_assign(col_alive_, n_, char{1});
        for (std::size_t i = 0; i < n_; ++i) {
            rows_[i].reserve(pen.row_start[i + 1] - pen.row_start[i]);
            for (std::size_t k = pen.row_start[i]; k < pen.row_start[i + 1]; ++k) {
                if (pen.entries[k].a != 0 || pen.entries[k].b != 0) rows_[i].push_back(pen.entries[k]);
            }
            entry_count_ += rows_[i].size();
        }
        checked_count_ = entry_count_;
    }

    // Returns false when a column of the pencil is found to be zero.
    bool run() {
        bool progress = true;
        while (progress) {
            progress = false;
            for (bool null_of_b : {true, false}) {
                std::size_t removed = 0;
                if (!phase(null_of_b, removed)) return false;
                progress = progress || removed > 0;
            }
        }
        return true;
    }

    // The rows and columns left, renumbered in their order.
    SparsePencil compact() const {
        std::vector<std::size_t> new_column;
        guarded_assign(new_column, n_, none);
        std::size_t count = 0;
        for (std::size_t j = 0; j < n_; ++j) {
            if (col_alive_[j]) new_column[j] = count++;
        }
        SparsePencil out;
        out.size = count;
        out.row_start.clear();
        check_allocation(count + 1, sizeof(std::size_t));
        out.row_start.reserve(count + 1);
        out.row_start.push_back(0);
        check_allocation(entry_count_, sizeof(PencilEntry));
        out.entries.reserve(entry_count_);
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            for (const PencilEntry& e : rows_[i]) {
                if (new_column[e.column] == none) throw InternalFault("deflation left an entry in a removed column");
                out.entries.push_back(PencilEntry{new_column[e.column], e.a, e.b});
            }
            out.row_start.push_back(out.entries.size());
        }
        if (out.row_start.size() != count + 1) throw InternalFault("deflation removed unequal rows and columns");
        return out;
    }

private:
    using Row = std::vector<PencilEntry>;

    static const PencilEntry* find_entry(const Row& row, std::size_t column) {
        const auto it = std::lower_bound(row.begin(), row.end(), column,
                                         [](const PencilEntry& e, std::size_t c) { return e.column < c; });
        return it != row.end() && it->column == column ? &*it : nullptr;
    }

    // The rows may fill in as they are combined; their total is checked
    // against the memory left each time it doubles.
    void count_entries(std::size_t before, std::size_t after) {
        entry_count_ = entry_count_ - before + after;
        if (entry_count_ > 2 * checked_count_) {
            check_allocation(entry_count_, 2 * sizeof(PencilEntry));
            checked_count_ = entry_count_;
        }
    }

    // Sorts a row by column and adds up the entries of equal column; zeros go.
    void merge_columns(Row& row) {
        std::sort(row.begin(), row.end(),
                  [](const PencilEntry& x, const PencilEntry& y) { return x.column < y.column; });
        std::size_t write = 0;
        for (std::size_t k = 0; k < row.size();) {
            PencilEntry e = row[k++];
            while (k < row.size() && row[k].column == e.column) {
                e.a = checked_add(e.a, row[k].a);
                e.b = checked_add(e.b, row[k].b);
                ++k;
            }
            if (e.a != 0 || e.b != 0) row[write++] = e;
        }
        row.resize(write);
    }

    // target -= f * pivot_row; new_column(j) for every column the target gains.
    template <class NewColumn>
    void subtract_row(Row& target, const Row& pivot_row, std::int64_t f, NewColumn new_column) {
        scratch_.clear();
        std::size_t x = 0, y = 0;
        while (x < target.size() || y < pivot_row.size()) {
            if (y == pivot_row.size() || (x < target.size() && target[x].column < pivot_row[y].column)) {
                scratch_.push_back(target[x++]);
                continue;
            }
            const PencilEntry& p = pivot_row[y++];
            PencilEntry e{p.column, 0, 0};
            const bool fresh = x == target.size() || target[x].column != p.column;
            if (!fresh) e = target[x++];
            e.a = checked_sub_mul(e.a, f, p.a);
            e.b = checked_sub_mul(e.b, f, p.b);
            if (e.a == 0 && e.b == 0) continue;
            if (fresh) new_column(e.column);
            scratch_.push_back(e);
        }
        const std::size_t before = target.size();
        target.swap(scratch_);
        count_entries(before, target.size());
    }

    bool phase(bool null_of_b, std::size_t& removed) {
        const auto x_of = [null_of_b](const PencilEntry& e) { return null_of_b ? e.b : e.a; };  // null vectors
        const auto y_of = [null_of_b](const PencilEntry& e) { return null_of_b ? e.a : e.b; };  // the pivot
        UnionFind uf(n_);
        std::vector<std::size_t> other_rows;
        check_allocation(n_, sizeof(std::size_t));
        other_rows.reserve(n_);
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            std::size_t count = 0;
            const PencilEntry* ends[2] = {nullptr, nullptr};
            for (const PencilEntry& e : rows_[i]) {
                if (x_of(e) == 0) continue;
                if (count < 2) ends[count] = &e;
                ++count;
            }
            if (count == 0) continue;
            if (count == 2 && static_cast<__int128>(x_of(*ends[0])) + x_of(*ends[1]) == 0) {
                uf.unite(ends[0]->column, ends[1]->column);
            } else {
                other_rows.push_back(i);
            }
        }
        std::vector<char> usable;
        guarded_assign(usable, n_, char{1});
        std::vector<__int128> sum;
        guarded_assign(sum, n_, __int128{0});
        std::vector<std::size_t> touched;
        for (std::size_t i : other_rows) {
            touched.clear();
            for (const PencilEntry& e : rows_[i]) {
                if (x_of(e) == 0) continue;
                const std::size_t root = uf.find(e.column);
                if (sum[root] == 0) touched.push_back(root);
                sum[root] += x_of(e);
            }
            for (std::size_t root : touched) {
                if (sum[root] != 0) usable[root] = 0;
                sum[root] = 0;
            }
        }
        // Each usable component is gathered into its lowest column.
        std::vector<std::size_t> representative;
        guarded_assign(representative, n_, none);
        std::vector<std::size_t> pivot_columns;
        for (std::size_t j = 0; j < n_; ++j) {
            if (!col_alive_[j]) continue;
            const std::size_t root = uf.find(j);
            if (!usable[root]) continue;
            if (representative[root] == none) {
                representative[root] = j;
                pivot_columns.push_back(j);
            }
        }
        if (pivot_columns.empty()) return true;
        // Column r of a component K becomes the sum of K's columns, a column
        // operation; the other columns of K stay as they are.
        std::vector<std::size_t> target;
        guarded_assign(target, n_, none);
        std::vector<std::size_t> members;
        guarded_assign(members, n_, std::size_t{0});
        for (std::size_t j = 0; j < n_; ++j) {
            if (col_alive_[j] && usable[uf.find(j)]) ++members[uf.find(j)];
        }
        for (std::size_t j = 0; j < n_; ++j) {
            if (col_alive_[j] && usable[uf.find(j)] && members[uf.find(j)] > 1) target[j] = representative[uf.find(j)];
        }
        Row sums;
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            sums.clear();
            for (const PencilEntry& e : rows_[i]) {
                if (target[e.column] != none) sums.push_back(PencilEntry{target[e.column], e.a, e.b});
            }
            if (sums.empty()) continue;
            merge_columns(sums);
            // The row with its entries at the gathering columns replaced.
            scratch_.clear();
            std::size_t y = 0;
            for (const PencilEntry& e : rows_[i]) {
                while (y < sums.size() && sums[y].column < e.column) scratch_.push_back(sums[y++]);
                if (y < sums.size() && sums[y].column == e.column) {
                    scratch_.push_back(sums[y++]);
                    continue;
                }
                if (target[e.column] == e.column) continue;  // its component's sum is zero in this row
                scratch_.push_back(e);
            }
            while (y < sums.size()) scratch_.push_back(sums[y++]);
            const std::size_t before = rows_[i].size();
            rows_[i].swap(scratch_);
            count_entries(before, rows_[i].size());
        }

        // The rows that hold each pivot column, kept up to date as rows fill
        // in; an entry may be stale or repeated, and is checked when read.
        std::vector<std::size_t> slot;
        guarded_assign(slot, n_, none);
        for (std::size_t s = 0; s < pivot_columns.size(); ++s) slot[pivot_columns[s]] = s;
        check_allocation(pivot_columns.size(), sizeof(std::vector<std::size_t>));
        std::vector<std::vector<std::size_t>> holders(pivot_columns.size());
        for (std::size_t i = 0; i < n_; ++i) {
            if (!row_alive_[i]) continue;
            for (const PencilEntry& e : rows_[i]) {
                if (slot[e.column] != none) holders[slot[e.column]].push_back(i);
            }
        }
        std::vector<std::size_t> seen;
        guarded_assign(seen, n_, none);
        std::vector<std::size_t> rows_here;
        for (std::size_t s = 0; s < pivot_columns.size(); ++s) {
            const std::size_t r = pivot_columns[s];
            // Column r now lies in y alone; pivot on a +-1 of the sparsest row.
            rows_here.clear();
            std::size_t pivot = none, pivot_weight = 0;
            for (std::size_t i : holders[s]) {
                if (seen[i] == s || !row_alive_[i]) continue;
                seen[i] = s;
                const PencilEntry* e = find_entry(rows_[i], r);
                if (e == nullptr) continue;
                if (x_of(*e) != 0) throw InternalFault("deflation lost its null vector");
                rows_here.push_back(i);
                const std::int64_t c = y_of(*e);
                if (c != 1 && c != -1) continue;
                const std::size_t weight = rows_[i].size();
                if (pivot == none || weight < pivot_weight || (weight == pivot_weight && i < pivot)) {
                    pivot = i;
                    pivot_weight = weight;
                }
            }
            if (rows_here.empty()) return false;
            if (pivot == none) continue;
            const Row& pivot_row = rows_[pivot];
            const std::int64_t cp = y_of(*find_entry(pivot_row, r));
            for (std::size_t i : rows_here) {
                if (i == pivot) continue;
                std::int64_t f = 0;  // c / cp, as cp is +-1
                if (__builtin_mul_overflow(y_of(*find_entry(rows_[i], r)), cp, &f)) throw Overflow{};
                subtract_row(rows_[i], pivot_row, f, [&](std::size_t column) {
                    if (slot[column] != none) holders[slot[column]].push_back(i);
                });
            }
            count_entries(rows_[pivot].size(), 0);
            Row().swap(rows_[pivot]);
            row_alive_[pivot] = 0;
            col_alive_[r] = 0;
            ++removed;
        }
        return true;
    }

    std::size_t n_;
    std::vector<Row> rows_;
    std::vector<char> row_alive_, col_alive_;
    std::size_t entry_count_ = 0;
    std::size_t checked_count_ = 0;
    Row scratch_;
};

}  // namespace

// Deflates pen in place, by columns and by rows (on the transpose, whose
// determinant is the same) in turn, until neither removes anything more. A
// round that would leave 64 bits is dropped, and pen stays as the rounds
// before it left it.
Deflated deflate(SparsePencil& pen) {
    int idle = 0;
    for (bool transpose = false; idle < 2 && pen.size > 0; transpose = !transpose) {
        SparsePencil work;
        try {
            Deflator d(transpose ? transposed(pen) : pen);
            if (!d.run()) return Deflated::Zero;
            work = d.compact();
        } catch (const Overflow&) {
            return Deflated::Reduced;
        }
        if (transpose) work = transposed(work);
        idle = work.size < pen.size ? 0 : idle + 1;
        pen = std::move(work);
    }
    return Deflated::Reduced;
}

bool has_perfect_matching(const SparsePencil& pen) {
    const std::size_t n = pen.size;
    const auto column = [&pen](std::size_t row, std::size_t k) { return pen.entries[pen.row_start[row] + k].column; };
    const auto degree = [&pen](std::size_t row) { return pen.row_start[row + 1] - pen.row_start[row]; };
    std::vector<std::size_t> match_col, seen;
    guarded_assign(match_col, n, none);
    guarded_assign(seen, n, none);
    // Depth-first search for an augmenting path with an explicit stack, so a
    // long path cannot exhaust the call stack. Each frame is a row and the
    // index of the next column to try; the frames on the stack are the path.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    for (std::size_t root = 0; root < n; ++root) {
        bool found = false;
        stack.assign(1, {root, 0});
        while (!stack.empty()) {
            const std::size_t row = stack.back().first;
            const std::size_t next = stack.back().second;
            if (next == degree(row)) {
                stack.pop_back();
                continue;
            }
            ++stack.back().second;
            const std::size_t col = column(row, next);
            if (seen[col] == root) continue;
            seen[col] = root;
            if (match_col[col] == none) {
                for (const auto& [r, k] : stack) match_col[column(r, k - 1)] = r;
                found = true;
                break;
            }
            stack.push_back({match_col[col], 0});
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace morvane::detail
