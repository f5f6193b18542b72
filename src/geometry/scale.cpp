#include "geometry/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace morvane {

namespace {

// A typical segment length within these bounds leaves the tolerances far
// below the chain's own detail: nothing is scaled.
constexpr int lowest_kept_exponent = -6;   // 2^-6 is kept
constexpr int highest_kept_exponent = 8;   // 2^8 is kept

constexpr int largest_scaled_exponent = 200;    // |x| 2^e <= 2^200
constexpr int smallest_scaled_exponent = -1000;  // |x| 2^e >= 2^-1000, still normal

// max(|dx|, |dy|, |dz|): exact under power-of-two scaling and free of the
// overflow that squares would bring.
double chebyshev_length(const Point& p, const Point& q) {
    return std::max({std::fabs(q.x - p.x), std::fabs(q.y - p.y), std::fabs(q.z - p.z)});
}

}  // namespace

int canonical_scale_exponent(std::span<const Point> points) {
    std::vector<double> lengths;
    if (points.size() >= 2) lengths.reserve(points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        if (!is_finite(points[i]) || !is_finite(points[i + 1])) continue;
        const double length = chebyshev_length(points[i], points[i + 1]);
        if (length > 0.0 && std::isfinite(length)) lengths.push_back(length);
    }
    if (lengths.empty()) return 0;
    const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), middle, lengths.end());
    const int length_exponent = std::ilogb(*middle);
    if (length_exponent >= lowest_kept_exponent && length_exponent < highest_kept_exponent) return 0;
    if (length_exponent == highest_kept_exponent && *middle == std::ldexp(1.0, highest_kept_exponent)) return 0;
    int exponent = -length_exponent;  // the length times 2^exponent lies in [1, 2)

    double largest = 0.0;
    double smallest = 0.0;  // 0: no non-zero finite coordinate
    for (const Point& p : points) {
        for (const double x : {p.x, p.y, p.z}) {
            if (!std::isfinite(x) || x == 0.0) continue;
            const double magnitude = std::fabs(x);
            largest = std::max(largest, magnitude);
            if (smallest == 0.0 || magnitude < smallest) smallest = magnitude;
        }
    }
    // There is a finite non-zero difference, so there is a non-zero coordinate.
    if (exponent > 0) {
        // Only overflow can lose anything when scaling up.
        int limit = largest_scaled_exponent - std::ilogb(largest);
        if (largest != std::ldexp(1.0, std::ilogb(largest))) --limit;
        exponent = std::max(0, std::min(exponent, limit));
    } else {
        // Only bits pushed below the normal range are lost when scaling down.
        const int limit = smallest_scaled_exponent - std::ilogb(smallest);
        exponent = std::min(0, std::max(exponent, limit));
    }
    return exponent;
}

void scale_chain(Chain& chain, int exponent) {
    if (exponent == 0) return;
    for (Point& p : chain) {
        p.x = std::ldexp(p.x, exponent);
        p.y = std::ldexp(p.y, exponent);
        p.z = std::ldexp(p.z, exponent);
    }
}

}  // namespace morvane
