// Shared value types of the knot analysis: points, chains, frames and the
// analysis options. Everything here is a plain value; nothing is shared.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace morvane {

struct Point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline bool is_finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Consecutive points are joined by straight segments. A ring is held without
// a repeated first point: the closing segment is implied.
using Chain = std::vector<Point>;

// One chain per array frame, XYZ frame or PDB model; lengths may differ.
using Frames = std::vector<Chain>;

struct KnotParams {
    double closure_tolerance = 0.005;
    double closure_scale = 100.0;
    std::int32_t ring_rotations = 4;
    std::uint8_t is_ring = 1;
    std::uint8_t use_kmt = 1;
    std::uint8_t verbose = 0;
};

}  // namespace morvane
