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
#include "diagram.hpp"
#include "hull.hpp"
#include "kmt.hpp"
#include "kmt_detail.hpp"
#include "memory_limit.hpp"
#include "polynomial.hpp"
#include "scale.hpp"
#include "text.hpp"

namespace morvane {

namespace {

constexpr double parameter_low = 1e-7;
constexpr double parameter_high = 0.9999999;
constexpr double parallel_limit = 1e-7;
// How far past a segment end, in parameter, a meeting still counts as being
// at that end: the rejected zone of the crossing test mirrored outward, so a
// vertex that lies on another strand is caught whichever way its parameter
// rounds. Random coordinates land in these zones with a chance of the order
// of 1e-6 per crossing.
constexpr double end_reach = 1e-7;
constexpr double unit_roundoff = 0x1p-53;

void write_stderr_line(const std::string& line) {
    flockfile(stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    funlockfile(stderr);
}


// IEEE 754 totalOrder as an unsigned key.
std::uint64_t total_order_key(double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct SegmentBox {
    double x_low, x_high, y_low, y_high;
    std::size_t segment;
};

bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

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

// The candidate pairs of one sweep. When `watch` is set, every pair is also
// tested for degeneracy and the sweep stops at the first degenerate one: its
// rows are then incomplete and only the flag counts.
struct PairSink {
    std::span<const Point> projected;
    detail::CrossingRows rows;
    bool watch = false;
    bool degenerate = false;

    // Returns false once the sweep can stop.
    bool take(std::size_t i, std::size_t j) {
        if (watch && detail::degenerate_pair(projected, i, j)) {
            degenerate = true;
            return false;
        }
        add_pair(projected, i, j, rows);
        return true;
    }
};

void all_pairs_sparse(std::size_t m, PairSink& sink) {
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j)
            if (!sink.take(i, j)) return;
    sort_rows_by_other(sink.rows);
}

// Length from a point to a segment in the plane of projection.
double point_segment_distance(const Point& p, const Point& a, const Point& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length_squared = dx * dx + dy * dy;
    double along = 0.0;
    if (length_squared > 0.0) along = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length_squared, 0.0, 1.0);
    return std::hypot(a.x + along * dx - p.x, a.y + along * dy - p.y);
}

double orientation(const Point& a, const Point& b, const Point& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool opposite_sides(double first, double second) {
    return (first > 0.0 && second < 0.0) || (first < 0.0 && second > 0.0);
}

// Length between segments (a, b) and (p, q) in the plane of projection; 0
// when they cross.
double segment_distance(const Point& a, const Point& b, const Point& p, const Point& q) {
    if (opposite_sides(orientation(a, b, p), orientation(a, b, q)) &&
        opposite_sides(orientation(p, q, a), orientation(p, q, b)))
        return 0.0;
    return std::min({point_segment_distance(p, a, b), point_segment_distance(q, a, b),
                     point_segment_distance(a, p, q), point_segment_distance(b, p, q)});
}

// Small turns about axes that lean on all three coordinate axes, from
// quaternions with integer components (2.45, 2.63, 3.17 and 3.24 degrees):
// enough to move a vertex that lay on a strand far out of the end zones,
// small enough that the view stays close to the one asked for. A turn is a
// rigid motion, so it keeps the knot and its handedness.
struct Rotation {
    double m[3][3];
};

constexpr Rotation from_quaternion(double w, double x, double y, double z) {
    const double n = w * w + x * x + y * y + z * z;
    return Rotation{{{(w * w + x * x - y * y - z * z) / n, 2.0 * (x * y - w * z) / n, 2.0 * (x * z + w * y) / n},
                     {2.0 * (x * y + w * z) / n, (w * w - x * x + y * y - z * z) / n, 2.0 * (y * z - w * x) / n},
                     {2.0 * (x * z - w * y) / n, 2.0 * (y * z + w * x) / n, (w * w - x * x - y * y + z * z) / n}}};
}

constexpr Rotation rotations[detail::rotation_count] = {
    from_quaternion(389, 4, 7, 2),
    from_quaternion(457, -9, 2, 5),
    from_quaternion(503, 3, -8, -11),
    from_quaternion(421, -6, -5, 9),
};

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
    if (!is_finite(a) || !is_finite(b) || !is_finite(p) || !is_finite(q)) return record;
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

namespace {

// Candidate pairs come from bounding boxes padded by the rounding margin of
// the crossing test and by the reach of the degeneracy test, so that every
// pair that either test can report is a candidate.
void sweep_pairs(PairSink& sink) {
    const std::span<const Point> projected = sink.projected;
    const std::size_t m = projected.size() < 2 ? 0 : projected.size() - 1;
    sink.rows.assign(m, {});
    std::vector<SegmentBox> boxes;
    boxes.reserve(m);
    double longest_step = 0.0;
    double largest_coordinate = 0.0;
    const double big = std::numeric_limits<double>::max();
    double min_x = big, min_y = big, max_x = -big, max_y = -big;
    for (std::size_t k = 0; k < m; ++k) {
        const Point& a = projected[k];
        const Point& b = projected[k + 1];
        if (!is_finite(a) || !is_finite(b)) continue;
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
    if (boxes.size() < 2) return;
    const double margin = box_margin(longest_step, std::max(max_x - min_x, max_y - min_y), largest_coordinate);
    // A degenerate pair meets within end_reach (in parameter) of both
    // segments, or, when parallel, within end_reach of the longer one's length
    // plus a few roundings of the coordinates; doubled for safety.
    const double reach = 2.0 * end_reach * longest_step + 16.0 * unit_roundoff * (largest_coordinate + longest_step);
    const double padding = margin + reach;
    if (margin < 0.0 || !std::isfinite(padding)) {
        all_pairs_sparse(m, sink);
        return;
    }

    for (SegmentBox& box : boxes) {
        box.x_low -= padding;
        box.x_high += padding;
        box.y_low -= padding;
        box.y_high += padding;
    }
    std::sort(boxes.begin(), boxes.end(), [](const SegmentBox& a, const SegmentBox& b) {
        return a.x_low < b.x_low || (a.x_low == b.x_low && a.segment < b.segment);
    });
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const SegmentBox& first = boxes[k];
        for (std::size_t l = k + 1; l < boxes.size() && boxes[l].x_low <= first.x_high; ++l) {
            const SegmentBox& second = boxes[l];
            if (second.y_low > first.y_high || first.y_low > second.y_high) continue;
            if (!sink.take(first.segment, second.segment)) return;
        }
    }
    sort_rows_by_other(sink.rows);
}

}  // namespace

CrossingRows crossing_records_sparse(std::span<const Point> projected) {
    PairSink sink{projected, {}, false, false};
    sweep_pairs(sink);
    return std::move(sink.rows);
}

bool degenerate_pair(std::span<const Point> projected, std::size_t i, std::size_t j) {
    if (i == j) return false;
    if (j < i) std::swap(i, j);
    const Point& a = projected[i];
    const Point& b = projected[i + 1];
    const Point& p = projected[j];
    const Point& q = projected[j + 1];
    if (!is_finite(a) || !is_finite(b) || !is_finite(p) || !is_finite(q)) return false;
    // Consecutive segments, the closing and the first segment of a ring, and
    // segments on either side of a repeated point meet only where they join.
    if (j == i + 1 || same_point(a, p) || same_point(a, q) || same_point(b, p) || same_point(b, q)) return false;
    const double dix = b.x - a.x, diy = b.y - a.y;
    const double djx = q.x - p.x, djy = q.y - p.y;
    const double wx = p.x - a.x, wy = p.y - a.y;
    const double d = diy * djx - dix * djy;
    if (std::fabs(d) < parallel_limit) {
        // The crossing test sees no crossing here at all; touching, crossing
        // or overlapping strands would be lost from the diagram.
        const double reach = end_reach * std::max(std::hypot(dix, diy), std::hypot(djx, djy)) +
                             8.0 * unit_roundoff *
                                 std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y),
                                           std::fabs(p.x), std::fabs(p.y), std::fabs(q.x), std::fabs(q.y)});
        return segment_distance(a, b, p, q) <= reach;
    }
    const double s = (wy * djx - wx * djy) / d;
    const double t = (dix * wy - wx * diy) / d;
    auto near_segment = [](double v) { return -end_reach <= v && v <= 1.0 + end_reach; };
    auto inside = [](double v) { return parameter_low < v && v < parameter_high; };
    return near_segment(s) && near_segment(t) && !(inside(s) && inside(t));
}

std::optional<Chain> rotated_copy(std::span<const Point> points, std::size_t rotation) {
    const Rotation& r = rotations[rotation - 1];
    Chain turned;
    turned.reserve(points.size());
    for (const Point& p : points) {
        const Point q{r.m[0][0] * p.x + r.m[0][1] * p.y + r.m[0][2] * p.z,
                      r.m[1][0] * p.x + r.m[1][1] * p.y + r.m[1][2] * p.z,
                      r.m[2][0] * p.x + r.m[2][1] * p.y + r.m[2][2] * p.z};
        if (is_finite(p) && !is_finite(q)) return std::nullopt;
        turned.push_back(q);
    }
    return turned;
}

ProjectedCrossings projected_crossings(std::span<const Point> points) {
    ProjectedCrossings last;
    for (std::size_t rotation = 0; rotation <= rotation_count; ++rotation) {
        Chain projected;
        if (rotation == 0) {
            projected = projected_copy(points);
        } else {
            std::optional<Chain> turned = rotated_copy(points, rotation);
            if (!turned) continue;
            projected = projected_copy(*turned);
        }
        PairSink sink{projected, {}, true, false};
        sweep_pairs(sink);
        if (!sink.degenerate) return {std::move(projected), std::move(sink.rows), rotation};
        last.projected = std::move(projected);
        last.rotation = rotation;
    }
    // Degenerate along every direction tried: the last one is read in full.
    last.rows = crossing_records_sparse(last.projected);
    return last;
}

}  // namespace detail

namespace detail {

GaussCode gauss_code(const CrossingRows& rows) {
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

    // The Gauss code: crossings numbered in the order the walk first meets
    // them, each passage as it is met.
    using CrossingKey = std::pair<std::uint64_t, std::uint64_t>;
    std::map<CrossingKey, std::uint64_t> crossing_map;
    GaussCode code;
    for (std::size_t i = 0; i < m; ++i) {
        for (const SegmentCrossing& entry : walk[i]) {
            const CrossingRecord& record = record_of(i, entry.other);
            const CrossingKey key{std::min<std::uint64_t>(i, entry.other), std::max<std::uint64_t>(i, entry.other)};
            auto found = crossing_map.find(key);
            if (found == crossing_map.end()) {
                found = crossing_map.emplace(key, code.sign.size()).first;
                code.sign.push_back(record.signed_parameter > 0.0 ? 1 : -1);
            }
            code.passages.push_back({found->second, record.over});
        }
    }
    return code;
}

AlexanderDeterminant code_determinant(const GaussCode& code) {
    const std::uint64_t c = code.sign.size();
    // Only the minor is kept: row c - 1 and column c - 1 are dropped anyway.
    // It is built as the determinant takes it, by rows of entries a + bt, so
    // its size is linear in the crossing count: each crossing gets one
    // contribution from an over-passage and two from an under-passage. The
    // arcs run from one under-passage to the next.
    const std::size_t size = c == 0 ? 0 : static_cast<std::size_t>(c - 1);
    PencilBuilder minor(size);
    if (code.passages.size() > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    minor.reserve(2 * code.passages.size());
    auto add_at = [&](std::uint64_t row, std::uint64_t column, std::int64_t a, std::int64_t b) {
        if (row < size && column < size)
            minor.add(static_cast<std::size_t>(row), static_cast<std::size_t>(column), a, b);
    };
    std::uint64_t under = 0;
    for (const Passage& passage : code.passages) {
        const std::uint64_t k = passage.crossing;
        const std::uint64_t arc = under % c;
        const std::uint64_t next_arc = (under + 1) % c;
        if (passage.over) {
            add_at(k, arc, 1, -1);  // 1 - t
        } else {
            if (code.sign[k] == 1) {
                add_at(k, arc, -1, 0);
                add_at(k, next_arc, 0, 1);  // t
            } else {
                add_at(k, arc, 0, 1);
                add_at(k, next_arc, -1, 0);
            }
            ++under;
        }
    }

    return alexander_determinant(std::move(minor).build());
}

}  // namespace detail

KnotResult<std::string> alexander_knot_type(std::span<const Point> points, const AlexanderTable& table,
                                            bool verbose) {
    if (points.size() < 3) return std::string("1");
    const detail::ProjectedCrossings projection = detail::projected_crossings(points);
    GaussCode code = detail::gauss_code(projection.rows);
    if (code.sign.empty()) return std::string("1");
    // Loops and bigons of the diagram go first: the knot, and so its
    // polynomial up to a unit, stays the same, and the determinant's cost
    // grows with the cube of the crossings left. A diagram with crossings is
    // looked up even when none is left (its polynomial is 1).
    code = simplified(std::move(code));
    const AlexanderDeterminant determinant = detail::code_determinant(code);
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
    // Every tolerance downstream is a fixed length or area: work in units of
    // the chain's own segment length, so that its units cannot change the
    // answer. The reduction is then run as given, not measured again.
    const int exponent = canonical_scale_exponent(copy);
    scale_chain(copy, exponent);
    if (params.is_ring != 0) {
        if (params.use_kmt != 0) detail::reduce_ring_as_given(copy);
        if (copy.empty()) return std::string("1");
        const Point first = copy.front();
        copy.push_back(first);
        KnotResult<std::string> result = alexander_knot_type(copy, table, verbose);
        if (result && verbose && *result != "1") write_stderr_line("ring knot type: " + *result + "\n");
        return result;
    }

    if (params.use_kmt != 0) {
        detail::reduce_open_as_given(copy);
        if (verbose)
            for (const Point& p : copy)
                write_stderr_line(detail::point_line({std::ldexp(p.x, -exponent), std::ldexp(p.y, -exponent),
                                                      std::ldexp(p.z, -exponent)}));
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
