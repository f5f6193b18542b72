// Knotted core search per frame: analyses run and time taken, on sampled
// trefoils with seeded noise (100 and 500 points) and on the CA chain of
// 3KZN, each as a ring and as an open chain.
//
//   bench_knotsize [frames] [path of 3kzn_A.xyz]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "knotsize.hpp"
#include "knottype.hpp"
#include "../tests/core/xyz_points.hpp"

using namespace morvane;

namespace {

// Sampled from the trefoil's outermost point, so that an open chain's free
// ends lie outside the knot.
Chain noisy_trefoil(std::size_t n, std::mt19937_64& rng) {
    // Independent noise with standard deviation 0.02 on each coordinate.
    std::normal_distribution<double> noise(0.0, 0.02);
    Chain chain(n);
    for (std::size_t i = 0; i < n; ++i) {
        // i / n stays below 1, so t covers one period without repeating its start; the ring closes
        // on itself implicitly.
        const double t = std::numbers::pi + 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        chain[i] = {std::sin(t) + 2.0 * std::sin(2.0 * t) + noise(rng),
                    std::cos(t) - 2.0 * std::cos(2.0 * t) + noise(rng), -std::sin(3.0 * t) + noise(rng)};
    }
    return chain;
}


// MORVANE_DATA_DIR must be defined when this is compiled.
std::string default_data_path() { return std::string(MORVANE_DATA_DIR) + "/3kzn_A.xyz"; }

// One benchmark row: frames of equal length, all analysed as rings or all as open chains.
struct Workload {
    std::string label;
    std::vector<Chain> frames;
    bool ring;
};

void run(const Workload& w, const AlexanderTable& table) {
    KnotParams params;
    // Open or closed, the whole frame and every window are analysed with the same params.
    params.is_ring = w.ring ? 1 : 0;

    std::size_t analyses = 0;
    // Wraps chain_knot_type so each window analysis the core search makes is counted; analyses is
    // reset per frame.
    const WindowAnalysis counted = [&](std::span<const Point> window, const KnotParams& p) {
        ++analyses;
        return chain_knot_type(window, table, p);
    };

    std::vector<double> millis;
    std::vector<std::size_t> counts;
    std::vector<std::int32_t> sizes;
    std::size_t skipped = 0;
    for (const Chain& frame : w.frames) {
        // A frame is searched only if the whole chain gets a name containing '_'; any error or
        // other name counts as skipped.
        const KnotResult<std::string> target = chain_knot_type(frame, table, params);
        if (!target || target->find('_') == std::string::npos) {
            ++skipped;
            continue;
        }
        analyses = 0;
        const auto begin = std::chrono::steady_clock::now();
        // The time includes only the core search, not the whole-frame typing above.
        const KnotCore core = find_knot_core_with(frame, *target, counted, params);
        const auto end = std::chrono::steady_clock::now();
        millis.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        counts.push_back(analyses);
        sizes.push_back(core.size);
    }
    if (millis.empty()) {
        std::printf("%-16s %5zu %-5s  no knotted frame (%zu skipped)\n", w.label.c_str(),
                    w.frames.front().size(), w.ring ? "ring" : "open", skipped);
        return;
    }
    // Per-frame sums; mean_count holds the total number of analyses until it is divided at
    // printing.
    double total = 0.0, mean_count = 0.0, mean_size = 0.0;
    for (std::size_t i = 0; i < millis.size(); ++i) {
        total += millis[i];
        mean_count += static_cast<double>(counts[i]);
        mean_size += sizes[i];
    }
    const double k = static_cast<double>(millis.size());
    // Sorted for the median, which is taken at index size / 2, the upper middle for an even count.
    std::sort(millis.begin(), millis.end());
    // us/an is 1000 times the total milliseconds over the total number of analyses, for example 50
    // ms over 200 analyses gives 250 us.
    std::printf("%-16s %5zu %-5s %6zu %7.1f %5zu %5zu %9.3f %9.3f %9.2f %7.1f %4zu\n", w.label.c_str(),
                w.frames.front().size(), w.ring ? "ring" : "open", millis.size(), mean_count / k,
                *std::min_element(counts.begin(), counts.end()),
                *std::max_element(counts.begin(), counts.end()), total / k, millis[millis.size() / 2],
                1000.0 * total / mean_count, mean_size / k, skipped);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t frames = argc > 1 ? static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)) : 20;
    const std::string data_path = argc > 2 ? argv[2] : default_data_path();
    const AlexanderTable table = builtin_table();

    std::vector<Workload> workloads;
    // The seed is fixed, so the same trefoils come back each run, and the same set serves the ring
    // and open workloads.
    std::mt19937_64 rng(20240607);
    for (const std::size_t n : {100u, 500u}) {
        std::vector<Chain> trefoils;
        for (std::size_t f = 0; f < frames; ++f) trefoils.push_back(noisy_trefoil(n, rng));
        workloads.push_back({"trefoil+noise", trefoils, true});
        workloads.push_back({"trefoil+noise", trefoils, false});
    }
    // An unreadable file gives an empty chain, and then only the protein workloads are dropped.
    const Chain protein = test_data::read_xyz_points(data_path);
    if (protein.empty()) {
        std::fprintf(stderr, "cannot read %s; protein workload left out\n", data_path.c_str());
    } else {
        // Every protein frame is a copy of the same chain.
        workloads.push_back({"3kzn_A", std::vector<Chain>(frames, protein), true});
        workloads.push_back({"3kzn_A", std::vector<Chain>(frames, protein), false});
    }

    std::printf("%-16s %5s %-5s %6s %7s %5s %5s %9s %9s %9s %7s %4s\n", "workload", "n", "kind", "frames",
                "an/fr", "min", "max", "ms/frame", "median", "us/an", "core", "skip");
    for (const Workload& w : workloads) run(w, table);
    return 0;
}
