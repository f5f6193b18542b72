#include "knottype.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <new>
#include <utility>

#include "determinant.hpp"
#include "hull.hpp"
#include "kmt.hpp"
#include "memory_limit.hpp"
#include "polynomial.hpp"
#include "text.hpp"

namespace morvane {

namespace {

constexpr double parameter_low = 1e-7;
constexpr double parameter_high = 0.9999999;
constexpr double parallel_limit = 1e-7;

void write_stderr_line(const std::string& line) {
    flockfile(stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    funlockfile(stderr);
}

bool finite_point(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// IEEE 754 totalOrder as an unsigned key.
std::uint64_t total_order_key(double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct SegmentBox {
    double x_low, x_high, y_low, y_high;
    std::size_t segment;
};

// Every ordered pair (i, j) and (j, i) of one candidate pair is tested on its
// own: the two records can disagree near the parameter bounds.
void add_pair(std::span<const Point> projected, std::size_t i, std::size_t j, detail::CrossingRows& rows) {
    const CrossingRecord ij = detail::crossing_record(projected, i, j);
    if (ij.present) rows[i].push_back({j, ij});
    const CrossingRecord ji = detail::crossing_record(projected, j, i);
    if (ji.present) rows[j].push_back({i, ji});
}

void sort_rows_by_other(detail::CrossingRows& rows) {
    for (auto& row : rows)
        std::sort(row.begin(), row.end(),
                  [](const detail::RowCrossing& a, const detail::RowCrossing& b) { return a.other < b.other; });
}

detail::CrossingRows all_pairs_sparse(std::span<const Point> projected, std::size_t m) {
    detail::CrossingRows rows(m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j) add_pair(projected, i, j, rows);
    sort_rows_by_other(rows);
    return rows;
}

// How far, in projected coordinates, a crossing that the rounded arithmetic
// reports can lie outside the exact bounding boxes of its two segments. The
// bound follows the rounding of D, of the numerators of s and t, and of the
// differences that feed them; it is scaled by 4 for safety. A negative value
// means the bound does not hold (segments so long that the rounding of D
// approaches the parallel limit), and every pair must then be tested.
double box_margin(double longest_step, double widest_extent, double largest_coordinate) {
    constexpr double unit = 0x1p-53;
    const double l = longest_step;
    const double w = widest_extent;
    const double d_error = 4.02 * unit * (l * l);
    if (!std::isfinite(d_error) || !std::isfinite(w) || !std::isfinite(largest_coordinate) ||
        !(d_error < 0.5 * parallel_limit))
        return -1.0;
    const double parameter_error =
        1.0001 * 2.01 * unit * (2.0 * w * l + 2.0 * l * l) / (parallel_limit - d_error) + unit;
    const double margin = 4.0 * (parameter_error * l + unit * l) + 4.0 * unit * largest_coordinate +
                          std::numeric_limits<double>::min();
    return std::isfinite(margin) ? margin : -1.0;
}

}  // namespace

void sort_segment_crossings(std::vector<SegmentCrossing>& list) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(), [](const SegmentCrossing& a, const SegmentCrossing& b) {
        return total_order_key(a.parameter) < total_order_key(b.parameter);
    });
}

namespace detail {

std::string point_line(const Point& p) {
    char line[max_point_line];
    return std::string(line, format_point_line(p, line));
}

Chain projected_copy(std::span<const Point> points) {
    Chain copy(points.begin(), points.end());
    const double big = std::numeric_limits<double>::max();
    double min_x = big, min_y = big, min_z = big;
    double max_x = -big, max_y = -big, max_z = -big;
    // Comparisons with NaN are false, so NaN coordinates never move a bound.
    for (const Point& p : copy) {
        if (p.x < min_x) min_x = p.x;
        if (p.x > max_x) max_x = p.x;
        if (p.y < min_y) min_y = p.y;
        if (p.y > max_y) max_y = p.y;
        if (p.z < min_z) min_z = p.z;
        if (p.z > max_z) max_z = p.z;
    }
    const double ex = max_x - min_x;
    const double ey = max_y - min_y;
    const double ez = max_z - min_z;
    if (ex < ey && ex < ez) {
        for (Point& p : copy) std::swap(p.x, p.z);
    } else if (ey < ex && ey < ez) {
        for (Point& p : copy) std::swap(p.y, p.z);
    }
    return copy;
}

CrossingRecord crossing_record(std::span<const Point> projected, std::size_t i, std::size_t j) {
    CrossingRecord record;
    if (i == j) return record;
    const Point& a = projected[i];
    const Point& b = projected[i + 1];
    const Point& p = projected[j];
    const Point& q = projected[j + 1];
    // A pair touching a non-finite coordinate never crosses: its parameters
    // and heights would carry no position.
    if (!finite_point(a) || !finite_point(b) || !finite_point(p) || !finite_point(q)) return record;
    const double dix = b.x - a.x, diy = b.y - a.y;
    const double djx = q.x - p.x, djy = q.y - p.y;
    const double wx = p.x - a.x, wy = p.y - a.y;
    const double d = diy * djx - dix * djy;
    if (std::fabs(d) < parallel_limit) return record;
    const double s = (wy * djx - wx * djy) / d;
    const double t = (dix * wy - wx * diy) / d;
    // Written as acceptance, so a NaN or infinite parameter is no crossing.
    if (!(parameter_low < s && s < parameter_high && parameter_low < t && t < parameter_high)) return record;
    const double zi = s * (b.z - a.z) + a.z;
    const double zj = t * (q.z - p.z) + p.z;
    record.over = zi > zj;
    record.signed_parameter = (record.over == (d > 0.0)) ? s : -s;
    record.present = true;
    return record;
}

CrossingRows crossing_records_dense(std::span<const Point> projected) {
    const std::size_t m = projected.size() < 2 ? 0 : projected.size() - 1;
    CrossingRows rows(m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            const CrossingRecord record = crossing_record(projected, i, j);
            if (record.present) rows[i].push_back({j, record});
        }
    return rows;
}

CrossingRows crossing_records_sparse(std::span<const Point> projected) {
    const std::size_t m = projected.size() < 2 ? 0 : projected.size() - 1;
    std::vector<SegmentBox> boxes;
    boxes.reserve(m);
    double longest_step = 0.0;
    double largest_coordinate = 0.0;
    const double big = std::numeric_limits<double>::max();
    double min_x = big, min_y = big, max_x = -big, max_y = -big;
    for (std::size_t k = 0; k < m; ++k) {
        const Point& a = projected[k];
        const Point& b = projected[k + 1];
        if (!finite_point(a) || !finite_point(b)) continue;
        const SegmentBox box{std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), k};
        longest_step = std::max({longest_step, box.x_high - box.x_low, box.y_high - box.y_low});
        largest_coordinate = std::max({largest_coordinate, std::fabs(a.x), std::fabs(a.y), std::fabs(b.x),
                                       std::fabs(b.y)});
        min_x = std::min(min_x, box.x_low);
        max_x = std::max(max_x, box.x_high);
        min_y = std::min(min_y, box.y_low);
        max_y = std::max(max_y, box.y_high);
        boxes.push_back(box);
    }
    if (boxes.size() < 2) return CrossingRows(m);
    const double margin = box_margin(longest_step, std::max(max_x - min_x, max_y - min_y), largest_coordinate);
    if (margin < 0.0) return all_pairs_sparse(projected, m);

    for (SegmentBox& box : boxes) {
        box.x_low -= margin;
        box.x_high += margin;
        box.y_low -= margin;
        box.y_high += margin;
    }
    std::sort(boxes.begin(), boxes.end(), [](const SegmentBox& a, const SegmentBox& b) {
        return a.x_low < b.x_low || (a.x_low == b.x_low && a.segment < b.segment);
    });
    CrossingRows rows(m);
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const SegmentBox& first = boxes[k];
        for (std::size_t l = k + 1; l < boxes.size() && boxes[l].x_low <= first.x_high; ++l) {
            const SegmentBox& second = boxes[l];
            if (second.y_low > first.y_high || first.y_low > second.y_high) continue;
            add_pair(projected, first.segment, second.segment, rows);
        }
    }
    sort_rows_by_other(rows);
    return rows;
}

}  // namespace detail

KnotResult<std::string> alexander_knot_type(std::span<const Point> points, const AlexanderTable& table,
                                            bool verbose) {
    if (points.size() < 3) return std::string("1");
    const Chain projected = detail::projected_copy(points);
    const detail::CrossingRows rows = detail::crossing_records_sparse(projected);
    const std::size_t m = rows.size();

    // Each segment's crossings in the order the walk meets them.
    std::vector<std::vector<SegmentCrossing>> walk(m);
    for (std::size_t i = 0; i < m; ++i) {
        walk[i].reserve(rows[i].size());
        for (const detail::RowCrossing& entry : rows[i])
            walk[i].push_back({entry.other, std::fabs(entry.record.signed_parameter)});
        sort_segment_crossings(walk[i]);
    }
    auto record_of = [&rows](std::size_t i, std::uint64_t j) -> const CrossingRecord& {
        const auto& row = rows[i];
        const auto it = std::lower_bound(row.begin(), row.end(), j,
                                         [](const detail::RowCrossing& e, std::uint64_t key) { return e.other < key; });
        if (it == row.end() || it->other != j) throw InternalFault("crossing record missing from its row");
        return it->record;
    };

    using CrossingKey = std::pair<std::uint64_t, std::uint64_t>;
    struct CrossingInfo {
        std::uint64_t number;
        std::int32_t sign;
    };
    std::map<CrossingKey, CrossingInfo> crossing_map;
    std::uint64_t c = 0;
    std::vector<std::uint64_t> under_passages;
    for (std::size_t i = 0; i < m; ++i) {
        for (const SegmentCrossing& entry : walk[i]) {
            const CrossingRecord& record = record_of(i, entry.other);
            const CrossingKey key{std::min<std::uint64_t>(i, entry.other), std::max<std::uint64_t>(i, entry.other)};
            if (crossing_map.find(key) == crossing_map.end()) {
                crossing_map.emplace(key, CrossingInfo{c, record.signed_parameter > 0.0 ? 1 : -1});
                ++c;
            }
            if (!record.over) under_passages.push_back(i);
        }
    }
    if (c == 0) return std::string("1");

    // Only the minor is kept: row c - 1 and column c - 1 are dropped anyway.
    // It is built as the determinant takes it, by rows of entries a + bt, so
    // its size is linear in the crossing count: each crossing gets one
    // contribution from an over-passage and two from an under-passage.
    const std::size_t size = static_cast<std::size_t>(c - 1);
    std::size_t passages = 0;
    for (const auto& list : walk) passages += list.size();
    PencilBuilder minor(size);
    if (passages > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    minor.reserve(2 * passages);
    auto add_at = [&](std::uint64_t row, std::uint64_t column, std::int64_t a, std::int64_t b) {
        if (row < size && column < size)
            minor.add(static_cast<std::size_t>(row), static_cast<std::size_t>(column), a, b);
    };
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t base = static_cast<std::uint64_t>(
            std::lower_bound(under_passages.begin(), under_passages.end(), std::uint64_t{i}) -
            under_passages.begin());
        std::uint64_t u = 0;
        for (const SegmentCrossing& entry : walk[i]) {
            const CrossingKey key{std::min<std::uint64_t>(i, entry.other), std::max<std::uint64_t>(i, entry.other)};
            const auto found = crossing_map.find(key);
            if (found == crossing_map.end()) throw InternalFault("crossing missing from the crossing map");
            const std::uint64_t k = found->second.number;
            const std::uint64_t arc = (base + u) % c;
            const std::uint64_t next_arc = (base + u + 1) % c;
            const CrossingRecord& record = record_of(i, entry.other);
            if (record.over) {
                add_at(k, arc, 1, -1);  // 1 - t
            } else {
                if (found->second.sign == 1) {
                    add_at(k, arc, -1, 0);
                    add_at(k, next_arc, 0, 1);  // t
                } else {
                    add_at(k, arc, 0, 1);
                    add_at(k, next_arc, -1, 0);
                }
                ++u;
            }
        }
    }

    const AlexanderDeterminant determinant = alexander_determinant(std::move(minor).build());
    if (determinant.normalized) {
        const auto name = lookup_knot_name(table, *determinant.normalized);
        if (name) return std::string(*name);
    }
    if (verbose) write_stderr_line("knot type not found, with polynomial as: " + determinant.text + "\n");
    return std::unexpected(KnotError::not_found(determinant.text));
}

KnotResult<std::string> chain_knot_type(std::span<const Point> points, const AlexanderTable& table,
                                        const KnotParams& params) {
    const bool verbose = params.verbose != 0;
    Chain copy(points.begin(), points.end());
    if (params.is_ring != 0) {
        if (params.use_kmt != 0) kmt_ring(copy);
        if (copy.empty()) return std::string("1");
        const Point first = copy.front();
        copy.push_back(first);
        KnotResult<std::string> result = alexander_knot_type(copy, table, verbose);
        if (result && verbose && *result != "1") write_stderr_line("ring knot type: " + *result + "\n");
        return result;
    }

    if (params.use_kmt != 0) {
        kmt_open(copy);
        if (verbose)
            for (const Point& p : copy) write_stderr_line(detail::point_line(p));
    }
    if (copy.size() > 4) {
        const HullEnds ends = hull_ends(copy, params.closure_tolerance, params.closure_scale);
        if (ends) {
            copy.insert(copy.begin(), ends->head);
            copy.push_back(ends->tail);
        } else if (verbose) {
            write_stderr_line("warning: hull_ends failed, using infinity-closure fallback (no head-tail segment)\n");
        }
    }
    KnotResult<std::string> result = alexander_knot_type(copy, table, verbose);
    if (result && verbose) write_stderr_line("knot type: " + *result + "\n");
    return result;
}

}  // namespace morvane
