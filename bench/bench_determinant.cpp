// The determinant of Alexander minors: the checked fraction-free elimination
// against the exact multimodular path, on the minors of KMT-reduced compact
// rings and on small diagram-like minors (where the switch between the two
// paths is decided), and chain_knot_type end to end on the same rings.
//
//   bench_determinant [--bareiss-max N]
//
// The fraction-free elimination is timed only on minors of at most N rows
// (default 160): beyond that it runs for minutes before its values leave
// 64 bits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "algebra/determinant.hpp"
#include "algebra/polynomial.hpp"
#include "base/error.hpp"
#include "geometry/kmt.hpp"
#include "knottype.hpp"

using namespace morvane;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since start on the monotonic steady clock, in seconds.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Unit Gaussian steps from the origin; a step that would leave the ball of
// radius 3 is drawn again. A ring: the closing segment is implied.
Chain compact_ring(std::size_t count, std::uint64_t seed) {
    // The generator is seeded from the argument, so each seed always gives the same ring.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Chain chain{Point{}};
    // The chain starts with one point, so a count of 0 or 1 still returns that single point;
    // otherwise steps are drawn until count points are kept.
    while (chain.size() < count) {
        const Point& p = chain.back();
        Point q{p.x + gauss(rng), p.y + gauss(rng), p.z + gauss(rng)};
        // 9.0 is the radius 3 squared, so the test needs no square root; a rejected step leaves
        // the chain unchanged and the loop draws again from the same last point.
        if (q.x * q.x + q.y * q.y + q.z * q.z <= 9.0) chain.push_back(q);
    }
    return chain;
}

// The minor of the Alexander matrix of a closed polyline (first point
// repeated at the end), built the way the knot type step builds it: the
// projection along the axis of least extent, crossings numbered along the
// walk, arcs cut at under-passages, the last row and column dropped.
SparsePencil alexander_minor(Chain points, std::size_t& crossings) {
    // Reset first so that every early return leaves the caller with 0 crossings.
    crossings = 0;
    // A closed polyline of fewer than 3 points has at most one segment and no crossing, so an
    // empty pencil is returned.
    if (points.size() < 3) return {};
    // Bounding box of the polyline, started from sentinels near the double range so the first
    // point sets both ends.
    double lo[3] = {1e308, 1e308, 1e308}, hi[3] = {-1e308, -1e308, -1e308};
    for (const Point& p : points) {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    const double ex = hi[0] - lo[0], ey = hi[1] - lo[1], ez = hi[2] - lo[2];
    // The axis of least extent is swapped into z, so the projection is always onto the xy plane
    // and z is the height used to tell over from under.
    if (ex < ey && ex < ez) {
        for (Point& p : points) std::swap(p.x, p.z);
    } else if (ey < ex && ey < ez) {
        for (Point& p : points) std::swap(p.y, p.z);
    }
    // The first point is repeated at the end, so there are m segments, segment i running from
    // points[i] to points[i + 1].
    const std::size_t m = points.size() - 1;
    // One record per ordered segment pair (i, j) at index i * m + j, so memory grows as m squared;
    // a crossing is stored from both sides.
    struct Record {
        double signed_parameter = 0;
        bool over = false, present = false;
    };
    std::vector<Record> rec(m * m);
    for (std::size_t i = 0; i < m; ++i) {
        const Point &a = points[i], &b = points[i + 1];
        for (std::size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            const Point &p = points[j], &q = points[j + 1];
            const double dix = b.x - a.x, diy = b.y - a.y, djx = q.x - p.x, djy = q.y - p.y;
            const double wx = p.x - a.x, wy = p.y - a.y;
            // d is the 2D cross product of the two directions; a near-zero d means near-parallel
            // segments, which are treated as not crossing.
            const double d = diy * djx - dix * djy;
            if (std::fabs(d) < 1e-7) continue;
            // Solving a + s(b - a) = p + t(q - p) in the plane by Cramer's rule gives s along
            // segment i and t along segment j.
            const double s = (wy * djx - wx * djy) / d, t = (dix * wy - wx * diy) / d;
            // Only strict interiors count, with a 1e-7 margin, so adjacent segments meeting at
            // their shared vertex never register as a crossing.
            if (!(s > 1e-7 && s < 0.9999999 && t > 1e-7 && t < 0.9999999)) continue;
            const double zi = s * (b.z - a.z) + a.z, zj = t * (q.z - p.z) + p.z;
            const bool over = zi > zj;
            // The sign of the stored parameter is the crossing sign: swapping i and j flips both d
            // and over, so both records of one crossing get the same sign. For example, i over
            // with d > 0 stores +s, and j under with d < 0 stores +t.
            rec[i * m + j] = {over == (d > 0) ? s : -s, over, true};
        }
    }
    // The crossings on segment i in the order they are met along it; the absolute value strips the
    // sign, and stable_sort keeps ties in j order.
    auto walk = [&](std::size_t i) {
        std::vector<std::pair<double, std::size_t>> list;
        for (std::size_t j = 0; j < m; ++j) {
            if (rec[i * m + j].present) list.push_back({std::fabs(rec[i * m + j].signed_parameter), j});
        }
        std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        return list;
    };
    // Maps an unordered segment pair to its crossing number and sign; crossings are numbered 0, 1,
    // 2, … in the order first met along the walk, since the right-hand size is taken before the
    // insertion.
    std::map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, int>> numbering;
    // One entry of segment index i per under-passage, pushed in walk order, so the list stays
    // sorted for the lower_bound below.
    std::vector<std::size_t> under;
    for (std::size_t i = 0; i < m; ++i) {
        for (const auto& [s, j] : walk(i)) {
            const auto key = std::make_pair(std::min(i, j), std::max(i, j));
            if (!numbering.count(key)) {
                numbering[key] = {numbering.size(), rec[i * m + j].signed_parameter > 0 ? 1 : -1};
            }
            if (!rec[i * m + j].over) under.push_back(i);
        }
    }
    const std::size_t c = numbering.size();
    crossings = c;
    if (c == 0) return {};
    // Row k is crossing k and column a is arc a; the minor has c - 1 rows, because row and column
    // c - 1 are never added.
    PencilBuilder minor(c - 1);
    for (std::size_t i = 0; i < m; ++i) {
        // base counts under-passages on earlier segments, which is the arc segment i starts on;
        // arcs wrap modulo c because the last arc joins the first. For example, with c = 3 and
        // under = {1, 4, 4}, segment 4 has base 1: its first under-passage ends arc 1 and starts
        // arc 2, and its second ends arc 2 and starts arc 0.
        const std::size_t base =
            static_cast<std::size_t>(std::lower_bound(under.begin(), under.end(), i) - under.begin());
        std::size_t u = 0;
        for (const auto& [s, j] : walk(i)) {
            const auto [k, sign] = numbering[std::make_pair(std::min(i, j), std::max(i, j))];
            const std::size_t arc = (base + u) % c, next = (base + u + 1) % c;
            // Drops the last row and column, which the minor leaves out.
            auto add = [&](std::size_t col, std::int64_t a, std::int64_t b) {
                if (k + 1 < c && col + 1 < c) minor.add(k, col, a, b);
            };
            // The over arc gets (1, -1), and the two under arcs get (-1, 0) and (0, 1) in an order
            // set by the sign, so the three pairs of each crossing sum to (0, 0).
            if (rec[i * m + j].over) {
                add(arc, 1, -1);
            } else {
                add(arc, sign == 1 ? -1 : 0, sign == 1 ? 0 : 1);
                add(next, sign == 1 ? 0 : -1, sign == 1 ? 1 : 0);
                // Counts the under-passages already passed on this segment, so the next one starts
                // on the following arc.
                ++u;
            }
        }
    }
    return std::move(minor).build();
}

// A diagram-like minor of size n (the shape of the unit tests' minors).
SparsePencil synthetic_minor(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // There are n + 1 crossings and arcs, so the minor of size n drops the last of each.
    const std::size_t c = n + 1;
    std::uniform_int_distribution<std::size_t> arc(0, c - 1);
    std::uniform_int_distribution<int> coin(0, 1);
    PencilBuilder minor(n);
    auto add = [&](std::size_t row, std::size_t col, std::int64_t a, std::int64_t b) {
        if (row < n && col < n) minor.add(row, col, a, b);
    };
    // Row i is a crossing where arc i passes under into arc i + 1 (wrapping) beneath a random arc,
    // with the same three pairs as alexander_minor; the random over arc may coincide with either
    // under arc.
    for (std::size_t i = 0; i < c; ++i) {
        const bool positive = coin(rng) == 1;
        const std::size_t over = arc(rng);
        add(i, over, 1, -1);
        add(i, i, positive ? -1 : 0, positive ? 0 : 1);
        add(i, (i + 1) % c, positive ? 0 : -1, positive ? 1 : 0);
    }
    return std::move(minor).build();
}

// The result of one timing: the mean seconds per run, whether the fraction-free path overflowed,
// and the determinant text.
struct Timing {
    double seconds = 0;
    bool overflow = false;
    std::string text;
};

// Mean time of `repeat` runs.
Timing time_fraction_free(const SparsePencil& m, int repeat) {
    // repeat must be positive, since it divides the total. overflow and text come from the last
    // run; an overflow leaves text empty.
    Timing out;
    const auto start = Clock::now();
    for (int r = 0; r < repeat; ++r) {
        const std::optional<AlexanderDeterminant> d = fraction_free_pencil_determinant(m);
        out.overflow = !d;
        if (d) out.text = d->text;
    }
    out.seconds = seconds_since(start) / repeat;
    return out;
}

// The exact path returns a value on every run, so text is always set.
Timing time_exact(const SparsePencil& m, int repeat) {
    Timing out;
    const auto start = Clock::now();
    for (int r = 0; r < repeat; ++r) out.text = exact_pencil_determinant(m).text;
    out.seconds = seconds_since(start) / repeat;
    return out;
}

// Strings over 40 characters are cut to 37 and followed by "...", which keeps the width at 40.
std::string shorten(const std::string& s) { return s.size() <= 40 ? s : s.substr(0, 37) + "..."; }

}  // namespace

int main(int argc, char** argv) {
    std::size_t bareiss_max = 160;
    // The flag is read only when a value follows it; a repeated flag takes the last value, and a
    // value that is not a number reads as 0.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--bareiss-max") == 0) bareiss_max = std::strtoul(argv[i + 1], nullptr, 10);
    }

    std::printf("Switch size: diagram-like minors, mean time per determinant\n");
    std::printf("%6s %14s %14s %8s\n", "size", "fraction-free", "exact", "ratio");
    // Sizes are dense between 10 and 16, where the switch between the two paths is decided.
    for (std::size_t n : {4, 8, 10, 11, 12, 13, 14, 16, 20, 24, 32, 40, 48, 56, 64}) {
        double ff = 0, ex = 0;
        int overflows = 0;
        // Seeds are 1000 * n + s, so each size gets its own five minors; small sizes are repeated
        // 200 times for measurable times.
        const int seeds = 5, repeat = n <= 16 ? 200 : 20;
        for (int s = 1; s <= seeds; ++s) {
            const SparsePencil m = synthetic_minor(n, static_cast<std::uint32_t>(1000 * n + s));
            Timing b = time_fraction_free(m, repeat);
            Timing e = time_exact(m, repeat);
            // Texts are compared only when the fraction-free path gave a value; any disagreement
            // stops the benchmark with exit status 1.
            if (!b.overflow && b.text != e.text) {
                std::printf("MISMATCH at size %zu\n", n);
                return 1;
            }
            overflows += b.overflow;
            ff += b.seconds;
            ex += e.seconds;
        }
        // The columns are mean microseconds per determinant over the seeds, and the ratio of
        // fraction-free to exact time, where a ratio above 1 means the fraction-free path was
        // slower.
        std::printf("%6zu %12.1fus %12.1fus %8.2f%s\n", n, 1e6 * ff / seeds, 1e6 * ex / seeds, ff / ex,
                    overflows ? "  (fraction-free overflowed on some)" : "");
    }

    const AlexanderTable table = builtin_table();
    std::printf("\nCompact rings (radius 3): KMT, minor, both determinant paths, end to end\n");
    std::printf("%6s %5s %6s %9s %10s %14s %12s %12s  %s\n", "points", "seed", "kept", "crossings", "kmt",
                "fraction-free", "exact", "end-to-end", "result");
    struct Size {
        std::size_t points;
        int seeds;
    };
    for (Size sz : {Size{100, 5}, Size{150, 5}, Size{200, 5}, Size{300, 3}}) {
        double total_exact = 0, total_e2e = 0;
        for (int seed = 1; seed <= sz.seeds; ++seed) {
            const Chain ring = compact_ring(sz.points, static_cast<std::uint64_t>(seed));
            // The unreduced ring is kept for the end-to-end call; only the copy is reduced.
            Chain reduced = ring;
            const auto kmt_start = Clock::now();
            kmt_ring(reduced);
            const double kmt_time = seconds_since(kmt_start);
            // The first point is repeated at the end, as alexander_minor expects a closed
            // polyline.
            Chain closed = reduced;
            if (!closed.empty()) closed.push_back(closed.front());
            std::size_t crossings = 0;
            const SparsePencil minor = alexander_minor(closed, crossings);
            std::string ff = "skipped";
            // The exact path is timed on every minor; the fraction-free path only up to
            // bareiss_max rows, and otherwise its column reads "skipped".
            Timing e = time_exact(minor, 1);
            if (minor.size <= bareiss_max) {
                Timing b = time_fraction_free(minor, 1);
                char buf[64];
                std::snprintf(buf, sizeof buf, b.overflow ? "%.3fs (ovf)" : "%.4fs", b.seconds);
                ff = buf;
                if (!b.overflow && b.text != e.text) {
                    std::printf("MISMATCH on ring %zu/%d\n", sz.points, seed);
                    return 1;
                }
            }
            KnotParams params;
            const auto e2e_start = Clock::now();
            // Given the raw ring, so its time includes every step from the start.
            KnotResult<std::string> result = chain_knot_type(ring, table, params);
            const double e2e = seconds_since(e2e_start);
            // Either the name the call returned or its error text is printed.
            const std::string name = result ? *result : result.error().text;
            // A name from the table cannot be compared; a polynomial text must
            // be the one of this minor.
            if (!result && result.error().text != e.text) {
                std::printf("MISMATCH end to end on ring %zu/%d\n", sz.points, seed);
                return 1;
            }
            // Fraction-free times are not summed, because they are skipped on the larger minors.
            total_exact += e.seconds;
            total_e2e += e2e;
            std::printf("%6zu %5d %6zu %9zu %9.4fs %14s %11.4fs %11.4fs  %s\n", sz.points, seed, reduced.size(),
                        crossings, kmt_time, ff.c_str(), e.seconds, e2e, shorten(name).c_str());
        }
        // Means per seed for this ring size.
        std::printf("%6zu  mean exact %.4fs, mean end-to-end %.4fs\n", sz.points, total_exact / sz.seeds,
                    total_e2e / sz.seeds);
    }
    return 0;
}
