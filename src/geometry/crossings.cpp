#include "geometry/crossings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "base/error.hpp"
#include "geometry/predicates.hpp"

namespace morvane {

namespace {

// IEEE 754 totalOrder as an unsigned key.
std::uint64_t total_order_key(double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct SegmentBox {
    double x_low, x_high, y_low, y_high;
    std::size_t segment;
};

// Equal as numbers, so -0 and +0 agree and a NaN never equals anything.
bool same_point(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The crossing test works on the polyline's own coordinates, in whatever
// units they come: every decision below is the exact sign of a polynomial in
// them (predicates.hpp), so no length or area threshold enters, and a contact
// is either there exactly or not at all.

// A polyline whose last point is its first runs around: its last segment
// joins its first one there.
bool is_closed(std::span<const Point> projected) {
    return projected.size() >= 3 && same_point(projected.front(), projected.back());
}

std::size_t segment_count(std::span<const Point> projected) {
    return projected.size() < 2 ? 0 : projected.size() - 1;
}

// Segments that share a joint by their place in the polyline.
bool consecutive(std::size_t i, std::size_t j, std::size_t m, bool closed) {
    if (j < i) std::swap(i, j);
    return j == i + 1 || (closed && i == 0 && j + 1 == m);
}

// Whether the end point p, known to lie on the line through a and b, lies on
// the segment between them (its closed box).
bool within_box(const Point& a, const Point& b, const Point& p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Two segments a-b and b-c that join at b overlap beyond it in the plane
// when c turns straight back along b-a. A segment whose shadow is a point
// (b over or under a) overlaps nothing beyond the joint.
bool folds_back(const Point& a, const Point& b, const Point& c) {
    if (orient2d(a, b, c) != 0) return false;
    if (a.x != b.x) return c.x != b.x && (a.x < b.x) == (c.x < b.x);
    if (a.y != b.y) return c.y != b.y && (a.y < b.y) == (c.y < b.y);
    return false;
}

enum class Meeting { apart, crossing, contact };

// How segments a-b and p-q meet in the plane: not at all, by a crossing
// inside both (each one's ends strictly on opposite sides of the other's
// line), or by any other contact. `side` is then orient2d(a, b, p).
Meeting meeting(const Point& a, const Point& b, const Point& p, const Point& q, int& side) {
    const int op = orient2d(a, b, p);
    const int oq = orient2d(a, b, q);
    if (op * oq > 0) return Meeting::apart;
    const int oa = orient2d(p, q, a);
    const int ob = orient2d(p, q, b);
    if (oa * ob > 0) return Meeting::apart;
    side = op;
    if (op * oq < 0 && oa * ob < 0) return Meeting::crossing;
    // Some end lies on the other segment's line; the segments touch exactly
    // when one such end lies on the segment itself. This also covers two
    // segments along one line, and shadows that are single points.
    if ((op == 0 && within_box(a, b, p)) || (oq == 0 && within_box(a, b, q)) || (oa == 0 && within_box(p, q, a)) ||
        (ob == 0 && within_box(p, q, b)))
        return Meeting::contact;
    return Meeting::apart;
}

// The rounded position of a crossing along a segment, held in [0, 1] (a
// denominator that rounds to 0 gives no position worth showing).
double shown_parameter(double numerator, double denominator) {
    const double s = numerator / denominator;
    if (!(s > 0.0)) return 0.0;
    if (!(s < 1.0)) return 1.0;
    return s;
}

// The two records of a pair of segments i < j.
struct PairRecords {
    Meeting meeting = Meeting::apart;
    CrossingRecord ij, ji;
};

// Segment k of a closed polyline of m segments holds points k and k + 1,
// except the last one, whose end is point 0: the least index among its points.
std::size_t lowest_point(std::size_t k, std::size_t m, bool closed) { return closed && k + 1 == m ? 0 : k; }

PairRecords pair_records(std::span<const Point> projected, std::size_t i, std::size_t j, bool closed) {
    PairRecords out;
    const Point& a = projected[i];
    const Point& b = projected[i + 1];
    const Point& p = projected[j];
    const Point& q = projected[j + 1];
    // A pair touching a non-finite coordinate never meets: it has no position
    // to meet at, and the predicates take finite input only.
    if (!is_finite(a) || !is_finite(b) || !is_finite(p) || !is_finite(q)) return out;
    const std::size_t m = segment_count(projected);
    if (consecutive(i, j, m, closed)) {
        // Joined segments meet at their joint, which is no crossing; beyond
        // it they can only overlap.
        bool overlap = false;
        if (j == i + 1) overlap = folds_back(a, b, q);
        if (closed && i == 0 && j + 1 == m) overlap = overlap || folds_back(p, a, b);
        if (overlap) out.meeting = Meeting::contact;
        return out;
    }
    int side = 0;
    out.meeting = meeting(a, b, p, q, side);
    if (out.meeting != Meeting::crossing) return out;

    // Heights. With di = b - a, dj = q - p and w = p - a, the crossing lies
    // at a + s di = p + t dj in the plane, so w = s di - t dj + h e_z with
    // h = zj - zi, the height of segment j above segment i there. Then
    //   orient3d(a, b, p, q) = det[di; w; dj] = h det[di; e_z; dj] = (zj - zi) D
    // with D = di.y dj.x - di.x dj.y, and orient2d(a, b, p) = di x w = t D
    // with 0 < t < 1, so `side` is the sign of D. Segment i is over exactly
    // when (zj - zi) D and D have opposite signs.
    const int height = orient3d(a, b, p, q);
    bool i_over = false;
    if (height != 0) {
        i_over = height * side < 0;
    } else {
        // Equal heights: the chain meets itself here. The heights are read
        // as z_k + e^(k + 1) for point k and a small enough e > 0 (the last
        // point of a closed polyline being point 0), which moves no
        // crossing in the plane and decides no other height differently.
        // The difference of the two heights is then a sum of terms
        // +-c e^(k + 1), one for each of the four points with c > 0, since
        // 0 < s, t < 1; the four indices are distinct, as the segments do
        // not join, and the term of the least one decides. So the segment
        // holding the least point index is over. Every tie being decided
        // this way at once, a view with no other contact is the diagram of
        // a chain without self-contact next to the given one: of a knot.
        i_over = lowest_point(i, m, closed) < lowest_point(j, m, closed);
    }
    // The handedness of the crossing: +1 when the turn from the over
    // strand's direction to the under strand's is clockwise, that is when
    // "i over" and "D > 0" agree. Seen from j, D and over both change, so
    // both records carry the pair's one sign.
    const std::int32_t sign = i_over == (side > 0) ? 1 : -1;
    const double dix = b.x - a.x, diy = b.y - a.y;
    const double djx = q.x - p.x, djy = q.y - p.y;
    const double wx = p.x - a.x, wy = p.y - a.y;
    const double d = diy * djx - dix * djy;
    const double s = shown_parameter(wy * djx - wx * djy, d);
    const double t = shown_parameter(dix * wy - wx * diy, d);
    out.ij = {sign > 0 ? s : -s, i_over, true, sign};
    out.ji = {sign > 0 ? t : -t, !i_over, true, sign};
    return out;
}

// Candidate pairs of one polyline, from the sweep or from every pair. When
// `watch` is set, the first contact stops the search: its rows are then
// incomplete and only the flag counts.
struct PairSink {
    std::span<const Point> projected;
    detail::CrossingRows rows;
    bool closed = false;
    bool watch = false;
    bool degenerate = false;

    // Returns false once the search can stop.
    bool take(std::size_t i, std::size_t j) {
        if (j < i) std::swap(i, j);
        const PairRecords pair = pair_records(projected, i, j, closed);
        if (pair.meeting == Meeting::contact && watch) {
            degenerate = true;
            return false;
        }
        if (pair.meeting == Meeting::crossing) {
            rows[i].push_back({j, pair.ij});
            rows[j].push_back({i, pair.ji});
        }
        return true;
    }
};

// Puts each row in the order its segment meets the crossings, compared
// exactly; returns false when two crossings of one segment lie at one
// position, where the order of passages is not defined.
bool order_rows(std::span<const Point> projected, detail::CrossingRows& rows) {
    bool distinct = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        std::sort(row.begin(), row.end(),
                  [](const detail::RowCrossing& x, const detail::RowCrossing& y) { return x.other < y.other; });
        if (row.size() < 2) continue;
        const Point& a = projected[i];
        const Point& b = projected[i + 1];
        auto compare = [&](const detail::RowCrossing& x, const detail::RowCrossing& y) {
            return compare_crossing_parameters(a, b, projected[x.other], projected[x.other + 1], projected[y.other],
                                               projected[y.other + 1]);
        };
        // The rounded positions nearly always give the order already; it is
        // the order exactly when each crossing lies strictly before the next,
        // the exact comparison being transitive. Otherwise, or when two lie
        // at one position, the row is sorted exactly.
        std::stable_sort(row.begin(), row.end(), [](const detail::RowCrossing& x, const detail::RowCrossing& y) {
            return std::fabs(x.record.signed_parameter) < std::fabs(y.record.signed_parameter);
        });
        bool ordered = true;
        for (std::size_t k = 1; k < row.size() && ordered; ++k) ordered = compare(row[k - 1], row[k]) < 0;
        if (ordered) continue;
        std::sort(row.begin(), row.end(),
                  [](const detail::RowCrossing& x, const detail::RowCrossing& y) { return x.other < y.other; });
        std::stable_sort(row.begin(), row.end(),
                         [&](const detail::RowCrossing& x, const detail::RowCrossing& y) { return compare(x, y) < 0; });
        for (std::size_t k = 1; k < row.size() && distinct; ++k)
            if (compare(row[k - 1], row[k]) == 0) distinct = false;
    }
    return distinct;
}

// Candidate pairs come from the closed bounding boxes of the segments in the
// plane: two segments that meet at all, even at a single point, have boxes
// that meet.
void sweep_pairs(PairSink& sink) {
    const std::span<const Point> projected = sink.projected;
    const std::size_t m = segment_count(projected);
    sink.rows.assign(m, {});
    sink.closed = is_closed(projected);
    std::vector<SegmentBox> boxes;
    boxes.reserve(m);
    for (std::size_t k = 0; k < m; ++k) {
        const Point& a = projected[k];
        const Point& b = projected[k + 1];
        if (!is_finite(a) || !is_finite(b)) continue;
        boxes.push_back({std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y), k});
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
}

// The crossing rows of a projected polyline without repeated points, or none
// when its diagram cannot be read.
std::optional<detail::CrossingRows> clean_rows(std::span<const Point> projected) {
    // Two segments out along one line and back bound nothing and cross
    // nothing, in every view: there is no diagram to perturb into shape.
    if (is_closed(projected) && projected.size() == 3) return detail::CrossingRows(2);
    PairSink sink{projected, {}, false, true, false};
    sweep_pairs(sink);
    if (sink.degenerate) return std::nullopt;
    if (!order_rows(projected, sink.rows)) return std::nullopt;
    return std::move(sink.rows);
}

// Small turns about axes that lean on all three coordinate axes, from
// quaternions with integer components (2.45, 2.63, 3.17 and 3.24 degrees):
// enough to move a vertex off a strand, small enough that the view stays
// close to the one asked for. A turn is a rigid motion, so it keeps the knot
// and its handedness.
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

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// One coordinate moved by `offset`, or the other way when that would leave
// the finite range.
double moved(double value, double offset) {
    const double there = value + offset;
    return std::isfinite(there) ? there : value - offset;
}

}  // namespace

void sort_segment_crossings(std::vector<SegmentCrossing>& list) {
    if (list.size() < 2) return;
    std::stable_sort(list.begin(), list.end(), [](const SegmentCrossing& a, const SegmentCrossing& b) {
        return total_order_key(a.parameter) < total_order_key(b.parameter);
    });
}

namespace detail {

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

Chain without_repeats(std::span<const Point> points) {
    Chain kept;
    kept.reserve(points.size());
    for (const Point& p : points)
        if (kept.empty() || !same_point(kept.back(), p)) kept.push_back(p);
    return kept;
}

CrossingRecord crossing_record(std::span<const Point> projected, std::size_t i, std::size_t j) {
    if (i == j) return {};
    const PairRecords pair = pair_records(projected, std::min(i, j), std::max(i, j), is_closed(projected));
    return i < j ? pair.ij : pair.ji;
}

CrossingRows crossing_records_dense(std::span<const Point> projected) {
    const std::size_t m = segment_count(projected);
    CrossingRows rows(m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            const CrossingRecord record = crossing_record(projected, i, j);
            if (record.present) rows[i].push_back({j, record});
        }
    order_rows(projected, rows);
    return rows;
}

CrossingRows crossing_records_sparse(std::span<const Point> projected) {
    PairSink sink{projected, {}, false, false, false};
    sweep_pairs(sink);
    order_rows(projected, sink.rows);
    return std::move(sink.rows);
}

bool degenerate_pair(std::span<const Point> projected, std::size_t i, std::size_t j) {
    if (i == j) return false;
    return pair_records(projected, std::min(i, j), std::max(i, j), is_closed(projected)).meeting ==
           Meeting::contact;
}

bool degenerate_view(std::span<const Point> projected) { return !clean_rows(projected).has_value(); }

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

// A chain that passes through a point twice, or runs along itself, touches
// itself in every view, so no turn can help; its knot type is taken to be
// that of a chain next to it. Each point k moves by step * v_k, where v_k has
// components in [-1, 1) drawn by a fixed hash from k and the round, and step
// is a small power of two times the chain's extent (at least a few hundred
// units in the last place of its largest coordinate, so that the move is not
// rounded away), doubled from round to round. A chain in which no strand
// comes within step of another keeps its knot type.
Chain perturbed_copy(std::span<const Point> projected, std::size_t round) {
    double low[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity()};
    double high[3] = {-low[0], -low[1], -low[2]};
    double largest = 0.0;
    for (const Point& p : projected) {
        if (!is_finite(p)) continue;
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
            largest = std::max(largest, std::fabs(c[k]));
        }
    }
    double half_extent = 0.0;
    for (int k = 0; k < 3; ++k)
        if (low[k] <= high[k]) half_extent = std::max(half_extent, 0.5 * high[k] - 0.5 * low[k]);
    const int growth = static_cast<int>(std::min<std::size_t>(round, 64));
    const double step = std::ldexp(std::max({std::ldexp(half_extent, -29), std::ldexp(largest, -44), 0x1p-1060}),
                                   growth - 1);

    const bool closed = is_closed(projected);
    const std::uint64_t round_key = splitmix64(0x6d6f7276616e65ULL + round);
    Chain moved_points(projected.begin(), projected.end());
    for (std::size_t k = 0; k < moved_points.size(); ++k) {
        Point& p = moved_points[k];
        if (!is_finite(p)) continue;
        // The closing point moves with point 0, so the ring stays closed.
        const std::size_t index = closed && k + 1 == moved_points.size() ? 0 : k;
        const std::uint64_t h = splitmix64(round_key ^ splitmix64(index));
        auto component = [h](int n) {
            const auto bits = static_cast<std::int64_t>((h >> (21 * n)) & 0x1fffff);
            return static_cast<double>(bits - 0x100000) * 0x1p-20;
        };
        p = {moved(p.x, step * component(0)), moved(p.y, step * component(1)), moved(p.z, step * component(2))};
    }
    return moved_points;
}

ProjectedCrossings projected_crossings(std::span<const Point> points) {
    // A repeated point adds a segment of length zero, which is no part of
    // the curve; without them, segments join exactly when their indices
    // follow each other.
    const Chain given = without_repeats(points);
    for (std::size_t rotation = 0; rotation <= rotation_count; ++rotation) {
        Chain projected;
        if (rotation == 0) {
            projected = without_repeats(projected_copy(given));
        } else {
            std::optional<Chain> turned = rotated_copy(given, rotation);
            if (!turned) continue;
            // Turned points can round onto each other.
            projected = without_repeats(projected_copy(*turned));
        }
        if (std::optional<CrossingRows> rows = clean_rows(projected))
            return {std::move(projected), std::move(*rows), rotation, 0};
    }
    // Degenerate in every view tried: the chain touches itself in space.
    const Chain view = without_repeats(projected_copy(given));
    for (std::size_t round = 1; round <= perturbation_rounds; ++round) {
        Chain projected = without_repeats(perturbed_copy(view, round));
        if (std::optional<CrossingRows> rows = clean_rows(projected))
            return {std::move(projected), std::move(*rows), 0, round};
    }
    throw InternalFault("no perturbation of the polyline gives a readable diagram");
}

}  // namespace detail

}  // namespace morvane
