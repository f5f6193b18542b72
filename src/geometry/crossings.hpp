// The crossings of a polyline seen from above: the view chosen, its crossing
// records, and the turns and perturbations tried when a view cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/chain.hpp"

namespace morvane {

// One crossing seen from one segment.
struct SegmentCrossing {
    std::uint64_t other = 0;
    double parameter = 0.0;
};

// Stable, ascending by parameter in IEEE 754 total order.
void sort_segment_crossings(std::vector<SegmentCrossing>& list);

// Segment i tested against segment j in the projection.
struct CrossingRecord {
    // The position of the crossing along segment i, rounded to a double and
    // held in [0, 1], negative when `sign` is -1. It only shows where the
    // crossing lies: the order of crossings along a segment and the sign are
    // decided exactly, not from this value.
    double signed_parameter = 0.0;
    // Segment i passes above segment j.
    bool over = false;
    bool present = false;
    // The handedness of the crossing, +1 or -1 (the same in both records of
    // a pair); 0 when there is no crossing.
    std::int32_t sign = 0;
};

namespace detail {

// A present record [i][j] of row i, with j as `other`.
struct RowCrossing {
    std::uint64_t other = 0;
    CrossingRecord record;
};
// One row per segment, the present records only, in the order segment i
// meets them from its start (equal positions in ascending `other`).
using CrossingRows = std::vector<std::vector<RowCrossing>>;

// The points with the axis of least extent exchanged into z.
Chain projected_copy(std::span<const Point> points);
// The points without those equal, coordinate by coordinate, to the point
// before them: the same curve without its segments of length zero.
Chain without_repeats(std::span<const Point> points);
// Record [i][j] of a projected polyline (segment k runs from point k to
// k + 1): present when the interiors of the two segments cross in the plane
// of x and y, decided exactly. A polyline whose last point equals its first
// is closed: its last and first segments then join at that point.
CrossingRecord crossing_record(std::span<const Point> projected, std::size_t i, std::size_t j);
// Every ordered pair tested: the definition, quadratic in time.
CrossingRows crossing_records_dense(std::span<const Point> projected);
// Only pairs whose bounding boxes in the plane meet are tested; same result.
CrossingRows crossing_records_sparse(std::span<const Point> projected);

// Whether segments i and j of a projected polyline touch in the plane other
// than by crossing inside both: an end point on the other segment, the two
// overlapping along one line, or, for segments that join (j = i + 1, or the
// last and the first of a closed polyline), overlapping beyond their joint.
// Decided exactly. Pairs touching a non-finite coordinate never are.
bool degenerate_pair(std::span<const Point> projected, std::size_t i, std::size_t j);
// Whether the diagram of a projected polyline cannot be read: some pair is
// degenerate, or two crossings lie at one position of a segment (three
// strands through one point).
bool degenerate_view(std::span<const Point> projected);

// The fixed small rotations tried, in order, when a projection is degenerate.
inline constexpr std::size_t rotation_count = 4;
// The points turned by table entry `rotation` (1 ... rotation_count); none
// when a finite coordinate would overflow.
std::optional<Chain> rotated_copy(std::span<const Point> points, std::size_t rotation);

// The perturbations tried, in order, when every rotation is degenerate too.
inline constexpr std::size_t perturbation_rounds = 8;
// The points of a projected polyline each moved by a small fixed offset
// drawn from the point's index and `round` (1 ... perturbation_rounds); a
// closed polyline stays closed, and non-finite points stay as they are.
Chain perturbed_copy(std::span<const Point> projected, std::size_t round);

// The projected copy whose crossing rows the diagram is read from, without
// repeated points. `rotation` is 0 when the points were projected as given,
// else the table entry that turned them; `perturbation` is 0 unless the view
// as given had to be perturbed, and then the round that made it clean.
struct ProjectedCrossings {
    Chain projected;
    CrossingRows rows;
    std::size_t rotation = 0;
    std::size_t perturbation = 0;
};
// The points as given when their projection is not degenerate, else the
// first rotation whose projection is clean, else the first perturbation of
// the view as given that is clean. Throws InternalFault when none is.
ProjectedCrossings projected_crossings(std::span<const Point> points);

}  // namespace detail

}  // namespace morvane
