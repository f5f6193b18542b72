// Seeded chains shared by the core tests and the benchmarks, so that both
// measure and check the same inputs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "base/chain.hpp"

namespace morvane::seeded {

// Gaussian steps of the given deviation, from (offset, offset, offset).
inline Chain gaussian_walk(std::size_t n, std::uint64_t seed, double scale = 1.0, double offset = 0.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, scale);
    Chain chain;
    Point p{offset, offset, offset};
    for (std::size_t i = 0; i < n; ++i) {
        p = {p.x + step(rng), p.y + step(rng), p.z + step(rng)};
        chain.push_back(p);
    }
    return chain;
}

// Gaussian steps, a step that would leave the ball of radius 3 redrawn: every
// part of the chain comes close to every other.
inline Chain compact_walk(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Chain chain;
    Point p{};
    while (chain.size() < n) {
        const Point next{p.x + gauss(rng), p.y + gauss(rng), p.z + gauss(rng)};
        if (next.x * next.x + next.y * next.y + next.z * next.z > 9.0) continue;
        p = next;
        chain.push_back(p);
    }
    return chain;
}

// The trefoil (sin u + 2 sin 2u, cos u - 2 cos 2u, -sin 3u), sampled evenly
// with a phase that puts no sample on a symmetry of the curve.
inline Chain smooth_trefoil(std::size_t n) {
    Chain chain;
    for (std::size_t k = 0; k < n; ++k) {
        const double u = 2.0 * M_PI * (static_cast<double>(k) + 0.37) / static_cast<double>(n);
        chain.push_back({std::sin(u) + 2 * std::sin(2 * u), std::cos(u) - 2 * std::cos(2 * u), -std::sin(3 * u)});
    }
    return chain;
}


// A flat circle of the given radius in the plane z = 0: every segment lies in
// every triangle's plane.
inline Chain circle(int samples, double radius) {
    Chain chain;
    for (int k = 0; k < samples; ++k) {
        const double u = 2.0 * M_PI * k / samples;
        chain.push_back({radius * std::cos(u), radius * std::sin(u), 0.0});
    }
    return chain;
}

// Unit steps in random directions.
inline Chain unit_walk(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Chain chain;
    Point p{};
    for (std::size_t i = 0; i < n; ++i) {
        const double x = gauss(rng), y = gauss(rng), z = gauss(rng);
        const double len = std::sqrt(x * x + y * y + z * z);
        p = {p.x + x / len, p.y + y / len, p.z + z / len};
        chain.push_back(p);
    }
    return chain;
}

// Unit lattice steps: many segments parallel to, or in, a triangle's plane;
// with planar set, all of them in the plane z = 0.
inline Chain lattice_walk(std::size_t n, std::uint64_t seed, bool planar = false) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, planar ? 3 : 5);
    Chain chain;
    Point p{};
    for (std::size_t i = 0; i < n; ++i) {
        const int d = pick(rng);
        const double s = d % 2 == 0 ? 1.0 : -1.0;
        if (d / 2 == 0) p.x += s;
        if (d / 2 == 1) p.y += s;
        if (d / 2 == 2) p.z += s;
        chain.push_back(p);
    }
    return chain;
}

}  // namespace morvane::seeded
