// The Alexander polynomial of a closed polyline, and the knot type of a chain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alexander_table.hpp"
#include "chain.hpp"
#include "determinant.hpp"
#include "diagram.hpp"
#include "error.hpp"

namespace morvane {

KnotResult<std::string> alexander_knot_type(std::span<const Point> points,
                                            const AlexanderTable& table, bool verbose);
KnotResult<std::string> chain_knot_type(std::span<const Point> points,
                                        const AlexanderTable& table, const KnotParams& params);

// One crossing seen from one segment.
struct SegmentCrossing {
    std::uint64_t other = 0;
    double parameter = 0.0;
};

// Stable, ascending by parameter in IEEE 754 total order.
void sort_segment_crossings(std::vector<SegmentCrossing>& list);

// Segment i tested against segment j in the projection.
struct CrossingRecord {
    double signed_parameter = 0.0;
    bool over = false;
    bool present = false;
};

namespace detail {

// A present record [i][j] of row i, with j as `other`.
struct RowCrossing {
    std::uint64_t other = 0;
    CrossingRecord record;
};
// One row per segment, the present records only, in ascending `other`.
using CrossingRows = std::vector<std::vector<RowCrossing>>;

// The points with the axis of least extent exchanged into z.
Chain projected_copy(std::span<const Point> points);
// Record [i][j] of a projected polyline (segment k runs from point k to k + 1).
CrossingRecord crossing_record(std::span<const Point> projected, std::size_t i, std::size_t j);
// Every ordered pair tested: the definition, quadratic in time.
CrossingRows crossing_records_dense(std::span<const Point> projected);
// Only pairs whose padded bounding boxes meet are tested; same result.
CrossingRows crossing_records_sparse(std::span<const Point> projected);

// Whether segments i and j of a projected polyline meet within the rounding
// margin of a segment end (a crossing through or next to a vertex, a vertex on
// the other strand), or overlap, cross or nearly touch while parallel: a
// diagram in which the crossing table can lose or invent a crossing. Pairs that
// share an end point, and pairs touching a non-finite coordinate, never are.
bool degenerate_pair(std::span<const Point> projected, std::size_t i, std::size_t j);

// The fixed small rotations tried, in order, when a projection is degenerate.
inline constexpr std::size_t rotation_count = 4;
// The points turned by table entry `rotation` (1 ... rotation_count); none
// when a finite coordinate would overflow.
std::optional<Chain> rotated_copy(std::span<const Point> points, std::size_t rotation);

// The projected copy whose crossing rows the diagram is read from.
// `rotation` is 0 when the points were projected as given, else the table
// entry that turned them.
struct ProjectedCrossings {
    Chain projected;
    CrossingRows rows;
    std::size_t rotation = 0;
};
// The points as given when no pair of their projection is degenerate, else
// the first rotation whose projection is clean, else the last usable one.
ProjectedCrossings projected_crossings(std::span<const Point> points);
// The Gauss code of the diagram that the crossing rows describe: crossings
// numbered in the order the walk first meets them, with the handedness the
// first passage records.
GaussCode gauss_code(const CrossingRows& rows);
// The determinant of the Alexander minor of a Gauss code (the last crossing's
// row and the last arc's column left out); the empty code gives 1.
AlexanderDeterminant code_determinant(const GaussCode& code);

// "1\t{:10.5}\t{:10.5}\t{:10.5}\n", the XYZ point line.
std::string point_line(const Point& p);

}  // namespace detail

}  // namespace morvane
