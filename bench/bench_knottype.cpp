// Time and peak memory of chain_knot_type on long and compact chains, with
// the cost split into its steps: KMT reduction, crossing table, and the rest
// (numbering, matrix, determinant, lookup). Each case runs in its own child
// process so that its peak resident size is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "base/error.hpp"
#include "geometry/kmt.hpp"
#include "geometry/crossings.hpp"
#include "knottype.hpp"
#include "../tests/core/seeded_chains.hpp"

using namespace morvane;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock since start.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads VmHWM, the peak resident size in KiB, from the Linux process status file; returns -1 if
// the file cannot be opened or has no such line.
long peak_kib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) value = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return value;
}

// Each crossing is listed from both of its segments, so pairs are stored with the smaller index
// first and counted once.
std::size_t count_crossings(const detail::CrossingRows& rows) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& entry : rows[i])
            pairs.insert({std::min<std::uint64_t>(i, entry.other), std::max<std::uint64_t>(i, entry.other)});
    return pairs.size();
}

// One benchmark chain; dense_too adds the table timings on the unreduced chain.
struct Case {
    const char* name;
    Chain chain;
    bool dense_too;  // also time the all-pairs table on the unreduced chain
};

void run_case(const Case& c, const AlexanderTable& table) {
    KnotParams params;  // ring, KMT on, as the module functions pass them
    // Taken before any work of the case, so the printed peak can be read against it; the child
    // starts with the parent's memory.
    const long base_kib = peak_kib();

    // The steps, measured one by one as chain_knot_type runs them on a ring.
    auto start = Clock::now();
    Chain reduced = c.chain;
    kmt_ring(reduced);
    const double kmt_s = seconds_since(start);
    Chain closed = reduced;
    // Closed by repeating the first point, as the crossing table and alexander_knot_type take it.
    if (!closed.empty()) closed.push_back(closed.front());
    start = Clock::now();
    const detail::ProjectedCrossings projection = detail::projected_crossings(closed);
    const double crossings_s = seconds_since(start);
    // Counting is outside the timed steps.
    const std::size_t crossings = count_crossings(projection.rows);

    std::string outcome;
    start = Clock::now();
    // The crossing table is built again inside this call, so "rest" below is its time minus the
    // crossings time measured above. Exceptions become outcome text, so the whole-entry call still
    // runs.
    try {
        const KnotResult<std::string> result = alexander_knot_type(closed, table, false);
        outcome = result ? *result : "NotFound(" + result.error().text.substr(0, 40) +
                                         (result.error().text.size() > 40 ? "...)" : ")");
    } catch (const ArithmeticOverflow& e) {
        outcome = std::string("ArithmeticOverflow: ") + e.what();
    } catch (const InternalFault& e) {
        outcome = std::string("InternalFault: ") + e.what();
    }
    const double alexander_s = seconds_since(start);

    // The whole entry point, as the batch calls it.
    start = Clock::now();
    std::string total_outcome;
    try {
        // The whole entry point on the unreduced chain, with its own reduction inside.
        const KnotResult<std::string> result = chain_knot_type(c.chain, table, params);
        total_outcome = result ? *result : "NotFound";
    } catch (const ArithmeticOverflow&) {
        total_outcome = "ArithmeticOverflow";
    } catch (const InternalFault&) {
        total_outcome = "InternalFault";
    }
    const double total_s = seconds_since(start);

    std::printf("%-22s n=%-6zu after_kmt=%-5zu crossings=%-5zu turn=%zu perturb=%zu total=%9.4fs  kmt=%9.4fs  "
                "crossings=%8.4fs  rest=%8.4fs  peak=%ld KiB (start %ld)  -> %s\n",
                c.name, c.chain.size(), reduced.size(), crossings, projection.rotation, projection.perturbation,
                total_s, kmt_s, crossings_s,
                alexander_s - crossings_s, peak_kib(), base_kib, outcome.c_str());
    // A prefix test, so "NotFound" matches "NotFound(...)" and "ArithmeticOverflow" matches the
    // longer message; only a real difference is printed.
    if (total_outcome != outcome.substr(0, total_outcome.size()))
        std::printf("    (chain_knot_type gave %s)\n", total_outcome.c_str());

    // The sparse sweep and the all-pairs table are timed on the same projected copy of the closed,
    // unreduced chain; only the sweep's crossings are counted.
    if (c.dense_too) {
        Chain unreduced = c.chain;
        unreduced.push_back(unreduced.front());
        const Chain flat = detail::projected_copy(unreduced);
        start = Clock::now();
        const detail::CrossingRows sparse = detail::crossing_records_sparse(flat);
        const double sparse_s = seconds_since(start);
        start = Clock::now();
        const detail::CrossingRows dense = detail::crossing_records_dense(flat);
        const double dense_s = seconds_since(start);
        std::printf("    unreduced crossing table: %zu crossings, sweep %.4fs, all pairs %.4fs\n",
                    count_crossings(sparse), sparse_s, dense_s);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // --dense is recognised only as the first argument.
    const bool with_dense = argc > 1 && std::strcmp(argv[1], "--dense") == 0;
    const AlexanderTable table = builtin_table();
    std::vector<Case> cases;
    cases.push_back({"trefoil_1000", seeded::smooth_trefoil(1000), with_dense});
    cases.push_back({"trefoil_10000", seeded::smooth_trefoil(10000), with_dense});
    cases.push_back({"random_walk_1000", seeded::gaussian_walk(1000, 1), with_dense});
    cases.push_back({"random_walk_10000", seeded::gaussian_walk(10000, 2), with_dense});
    cases.push_back({"compact_100", seeded::compact_walk(100, 3), false});
    cases.push_back({"compact_200", seeded::compact_walk(200, 4), false});
    for (const Case& c : cases) {
        // Flushing before fork keeps buffered output from being copied into the child and printed
        // twice.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            run_case(c, table);
            // _Exit skips exit handlers and does not flush stdio, which is why run_case flushes
            // stdout itself.
            std::_Exit(0);
        }
        int status = 0;
        rusage usage{};
        // Waits for this child before the next starts, so each peak resident size is measured
        // alone.
        wait4(child, &status, 0, &usage);
        // A signal or a non-zero exit is reported with the raw wait status; the remaining cases
        // still run.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("%-22s child ended abnormally (status %d)\n", c.name, status);
    }
    return 0;
}
