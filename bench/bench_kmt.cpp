// Time of kmt_ring and kmt_open on random-walk chains of 1,000 to 100,000
// points, on smooth sampled trefoils, a flat circle and a lattice walk,
// against the full scan that tests every other segment for each vertex (kept
// here as the reference, in the chain's own units as the reductions work).
// Reports the triangle tests made by each, and whether the survivors agree:
// every decision is exact and the index only leaves out segments that cannot
// touch the triangle, so they must.
//
//   bench_kmt [largest chain for the full scan, default 40000]
//
// The chains of 100,000 points take the full scan about a minute. The full
// scan here finds both distances of a segment for each test; the one that
// the tree replaced found each point's distance once per vertex, about
// twice as fast.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/kmt.hpp"
#include "geometry/kmt_detail.hpp"
#include "geometry/scale.hpp"
#include "../tests/core/seeded_chains.hpp"

using namespace morvane;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t tests_made = 0;

bool counted_hit(const Point& a, const Point& b, const Point& c, const Point& p, const Point& q) {
    ++tests_made;
    return segment_hits_triangle(a, b, c, p, q);
}

// Runs reduce on the chain in its own units, as kmt_open and kmt_ring do.
template <class Reduce>
void in_own_units(Chain& chain, Reduce reduce) {
    const int exponent = canonical_scale_exponent(chain);
    scale_chain(chain, exponent);
    reduce(chain);
    scale_chain(chain, -exponent);
}


// The reduction as it was: every other segment tested for each vertex, and a
// removal moving the later points down.
void full_scan_open(Chain& chain) {
    for (;;) {
        std::size_t n = chain.size();
        if (n < 3) return;
        const std::size_t start_count = n;
        std::size_t i = 1;
        while (i < n - 1) {
            const Point &a = chain[i - 1], &b = chain[i], &c = chain[i + 1];
            bool keep = false;
            if (!triangle_degenerate(a, b, c))
                for (std::size_t k = 0; k + 1 < n && !keep; ++k)
                    if (k + 1 != i && k != i) keep = counted_hit(a, b, c, chain[k], chain[k + 1]);
            if (keep) {
                ++i;
            } else {
                chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(i));
                --n;
            }
        }
        if (n == start_count) return;
    }
}

void full_scan_ring(Chain& chain) {
    for (;;) {
        std::size_t m = chain.size();
        if (m < 3) return;
        const std::size_t start_count = m;
        std::size_t idx = 0, kept_in_row = 0;
        while (m > 2) {
            const Point& a = chain[idx == 0 ? m - 1 : idx - 1];
            const Point& b = chain[idx];
            const Point& c = chain[(idx + 1) % m];
            bool keep = false;
            if (!triangle_degenerate(a, b, c))
                for (std::size_t offset = 2; offset + 1 < m && !keep; ++offset) {
                    const std::size_t k = (idx + offset) % m;
                    keep = counted_hit(a, b, c, chain[k], chain[(k + 1) % m]);
                }
            if (keep) {
                idx = (idx + 1) % m;
                if (++kept_in_row == m) break;
            } else {
                chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(idx));
                --m;
                if (idx >= m) idx = 0;
                kept_in_row = 0;
            }
        }
        if (m == start_count) return;
    }
}

bool same(const Chain& x, const Chain& y) {
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(Point)) == 0);
}

void run(const char* name, const Chain& input, bool ring, std::size_t full_scan_limit) {
    // The public entry point, timed on its own (best of three); then the
    // same reduction with a counting test, for the number of triangle tests.
    Chain reduced;
    double indexed_s = 1e300;
    for (int round = 0; round < 3; ++round) {
        reduced = input;
        const auto start = Clock::now();
        if (ring)
            kmt_ring(reduced);
        else
            kmt_open(reduced);
        indexed_s = std::fmin(indexed_s, seconds_since(start));
    }
    Chain counted = input;
    tests_made = 0;
    in_own_units(counted, [&](Chain& c) {
        if (ring)
            detail::kmt_ring_with(c, counted_hit);
        else
            detail::kmt_open_with(c, counted_hit);
    });
    const std::size_t indexed_tests = tests_made;

    std::printf("%-12s %-4s n=%-7zu after=%-5zu tree %8.4fs %10zu tests", name, ring ? "ring" : "open",
                input.size(), reduced.size(), indexed_s, indexed_tests);
    if (input.size() <= full_scan_limit) {
        Chain old = input;
        tests_made = 0;
        const auto start = Clock::now();
        in_own_units(old, [&](Chain& c) {
            if (ring)
                full_scan_ring(c);
            else
                full_scan_open(c);
        });
        const double full_s = seconds_since(start);
        std::printf(" | full scan %8.4fs %11zu tests | x%-6.1f", full_s, tests_made, full_s / indexed_s);
        std::printf(same(old, reduced) && same(counted, reduced) ? " same survivors" : " SURVIVORS DIFFER");
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t full_scan_limit = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 40000;
    run("trefoil", seeded::smooth_trefoil(1000), true, full_scan_limit);
    run("trefoil", seeded::smooth_trefoil(1000), false, full_scan_limit);
    run("trefoil", seeded::smooth_trefoil(5000), true, full_scan_limit);
    run("trefoil", seeded::smooth_trefoil(10000), true, full_scan_limit);
    run("trefoil", seeded::smooth_trefoil(10000), false, full_scan_limit);
    run("flat_circle", seeded::circle(10000, 1.0), true, full_scan_limit);
    run("lattice", seeded::lattice_walk(20000, 7), true, full_scan_limit);
    run("lattice", seeded::lattice_walk(20000, 7), false, full_scan_limit);
    std::uint64_t seed = 1;
    for (const std::size_t n : {1000, 5000, 10000, 20000, 40000, 100000}) {
        const Chain walk = seeded::gaussian_walk(n, seed++);
        run("random_walk", walk, true, full_scan_limit);
        run("random_walk", walk, false, full_scan_limit);
    }
    // Steps of 100: the same walk in other units costs the same.
    run("walk_x100", seeded::gaussian_walk(20000, 3, 100.0), true, full_scan_limit);
    run("walk_x100", seeded::gaussian_walk(20000, 3, 100.0), false, full_scan_limit);
    return 0;
}
