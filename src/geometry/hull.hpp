// Far end points for an open chain, outside its convex hull.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/chain.hpp"

namespace morvane {

struct FacetPlane {
    double ux = 0.0, uy = 0.0, uz = 0.0, d = 0.0;
};

struct HullEndPoints {
    Point head;
    Point tail;
};
using HullEnds = std::optional<HullEndPoints>;

std::vector<std::array<double, 3>> hull_input_points(std::span<const Point> points);
HullEnds hull_ends(std::span<const Point> points, double closure_tolerance, double closure_scale);

}  // namespace morvane
