#include "knotsize.hpp"

#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "knottype.hpp"

namespace morvane {

namespace {

std::string decimal(std::uint64_t value) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

// Built first and written with one call under the stream's lock, so that the
// lines of concurrent searches never mix.
void write_failure_line(std::string_view routine, std::uint64_t start, std::uint64_t end,
                        const KnotError& error) {
    std::string line = "debug: ";
    line += routine;
    line += " [";
    line += decimal(start);
    line += ',';
    line += decimal(end);
    line += "] failed: ";
    line += knot_error_message(error);
    line += '\n';
    flockfile(stderr);
    std::fputs(line.c_str(), stderr);
    funlockfile(stderr);
}

bool window_in_chain(std::size_t n, std::uint64_t start, std::uint64_t end) {
    return start <= end && end < n;
}

std::span<const Point> window_of(std::span<const Point> points, std::uint64_t start,
                                 std::uint64_t end) {
    return points.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1));
}

// An inclusive index range of the chain being searched.
struct Window {
    std::int32_t start;
    std::int32_t end;
};

// The search over one chain (the input for open chains, a rotated copy for
// rings). All indices stay within [0, n - 1] with n at most 2^30, so sums of
// two of them fit in 32 bits.
//
// Only a window whose name test hit is ever reported. The bisections, the
// growth's stop at a chain end and the ring refinement's key test can all
// leave the search on a window that was never tested or that showed another
// knot, so the search holds the last window that hit and falls back to it.
class CoreSearch {
public:
    // The open-chain analyses of windows, keyed by the input position of a
    // window's first point and its point count: a window of a rotated copy
    // of a ring is the same run of points as the window of another rotation
    // that starts at the same input point, and the analysis is a pure
    // function of the points, so each run is analysed once per search.
    using Analysed = std::unordered_map<std::uint64_t, KnotResult<std::string>>;

    // offset: the input position of chain[0].
    CoreSearch(std::span<const Point> chain, std::string_view target, const WindowAnalysis& analyse,
               const KnotParams& params, Analysed& analysed, std::int32_t offset)
        : chain_(chain),
          n_(static_cast<std::int32_t>(chain.size())),
          target_(target),
          params_(params),
          open_params_(params),
          analysed_(analysed),
          offset_(offset),
          remembered_([chain, &analyse, &analysed, offset](std::span<const Point> window, const KnotParams& p) {
              // The bisections, the growth and the refinement come back to
              // windows already analysed; every window lies in the chain.
              const auto start = static_cast<std::uint64_t>(window.data() - chain.data());
              const std::uint64_t key = run_key(chain, offset, start, window.size());
              auto found = analysed.find(key);
              if (found == analysed.end()) found = analysed.emplace(key, analyse(window, p)).first;
              return found->second;
          }) {
        open_params_.is_ring = 0;
    }

    CoreSearch(const CoreSearch&) = delete;
    CoreSearch& operator=(const CoreSearch&) = delete;

    bool name_test(std::int32_t s, std::int32_t e) {
        const bool hit = window_is_type_with(chain_, index(s), index(e), target_, remembered_, open_params_);
        if (hit) verified_ = Window{s, e};
        return hit;
    }

    // Whether the window's knot comes at or after the target in the order of
    // knot names; names that are not crossings_index never qualify. A window
    // accepted here guides the refinement but shows some other knot.
    bool key_test(std::int32_t s, std::int32_t e) const {
        const std::string name = window_knottype_open_with(chain_, index(s), index(e), remembered_, params_);
        const std::optional<KnotKey> window_key = parse_knot_key(name);
        if (!window_key) return false;
        const std::optional<KnotKey> target_key = parse_knot_key(target_);
        if (!target_key) return false;
        return *window_key >= *target_key;
    }

    // The bisections and the growth; the chain is known to show the target.
    // The window returned is where the growth stopped, which it need not have
    // tested: see reported().
    Window core_window(bool ring) {
        const std::int32_t last = n_ - 1;

        std::int32_t lo = 0, hi = last;
        while (lo < hi) {
            const std::int32_t mid = (lo + hi) / 2;
            if (name_test(0, mid)) hi = mid; else lo = mid + 1;
        }
        const std::int32_t e1 = lo;

        lo = 0;
        hi = last;
        while (lo < hi - 1) {
            const std::int32_t mid = (lo + hi) / 2;
            if (name_test(mid, last)) lo = mid; else hi = mid;
        }
        const std::int32_t s1 = lo;

        std::int32_t s, e;
        if (s1 < e1) {
            s = s1;
            e = e1;
        } else {
            // This bisection stops while lo < hi - 1 fails and keeps lo, so
            // its end can lie one below the smallest end that was a hit; the
            // growth below makes up for it.
            lo = s1;
            hi = last;
            while (lo < hi - 1) {
                const std::int32_t mid = (lo + hi) / 2;
                if (name_test(s1, mid)) hi = mid; else lo = mid + 1;
            }
            const std::int32_t e2 = lo;

            lo = 0;
            hi = e1;
            while (lo < hi - 1) {
                const std::int32_t mid = (lo + hi) / 2;
                if (name_test(mid, e1)) lo = mid; else hi = mid;
            }
            const std::int32_t s2 = lo;

            if (e2 - s1 > e1 - s2) {
                s = s2;
                e = e1;
            } else {
                s = s1;
                e = e2;
            }
        }

        // The stops on a chain end and on a one-point window come before any
        // test of the window reached.
        std::int32_t misses = 0;
        while (!(s < 1 || e > n_ - 2 || (ring ? s > e : s >= e))) {
            if (name_test(s, e)) break;
            ++misses;
            if (misses % 2 == 1) --s; else ++e;
        }
        return {s, e};
    }

    // Narrows a ring window from both ends, accepting also windows whose knot
    // is at least the target in the order of names. The refinement starts
    // from the core window when that one is known to hit, so that a
    // refinement led astray by the key test falls back to it rather than to
    // some wider window of the bisections.
    Window refine(Window w) {
        if (known_hit(w)) verified_ = w;

        std::int32_t lo = w.start, hi = w.end;
        while (lo < hi - 1) {
            const std::int32_t mid = (lo + hi) / 2;
            if (name_test(mid, w.end) || key_test(mid, w.end)) lo = mid; else hi = mid;
        }
        const std::int32_t refined_start = lo;

        lo = refined_start;
        hi = w.end;
        while (lo < hi - 1) {
            const std::int32_t mid = (lo + hi) / 2;
            if (name_test(refined_start, mid) || key_test(refined_start, mid)) hi = mid; else lo = mid;
        }
        return {refined_start, hi};
    }

    // The window to report for a search that ended on `reached`: that window
    // when its name test hit (now or earlier, for this run of points), else
    // the last window whose name test hit, else none. The fallback asks for
    // no analysis, so a search whose window already hit asks for exactly the
    // windows it always did.
    std::optional<Window> reported(Window reached) const {
        if (known_hit(reached)) return reached;
        return verified_;
    }

private:
    static std::uint64_t index(std::int32_t i) { return static_cast<std::uint64_t>(i); }

    static std::uint64_t run_key(std::span<const Point> chain, std::int32_t offset, std::uint64_t start,
                                 std::uint64_t count) {
        const std::uint64_t first = (start + static_cast<std::uint64_t>(offset)) % chain.size();
        return (first << 32) | count;
    }

    // Whether the window's open analysis is on record and gives the target,
    // which is what its name test would answer; nothing is analysed here.
    bool known_hit(Window w) const {
        if (w.start < 0 || !window_in_chain(chain_.size(), index(w.start), index(w.end))) return false;
        const auto found = analysed_.find(run_key(chain_, offset_, index(w.start), index(w.end - w.start + 1)));
        return found != analysed_.end() && found->second && *found->second == target_;
    }

    std::span<const Point> chain_;
    std::int32_t n_;
    std::string_view target_;
    const KnotParams& params_;
    KnotParams open_params_;
    const Analysed& analysed_;
    std::int32_t offset_;
    WindowAnalysis remembered_;       // the analysis, asked once per run of points
    std::optional<Window> verified_;  // the last window whose name test hit
};

struct RotationRecord {
    std::int32_t start;
    std::int32_t end;
    std::int32_t size;
};

KnotCore found_core(std::string_view target, std::int32_t start, std::int32_t end, std::int32_t size) {
    KnotCore core;
    core.name = std::string(target);
    core.start = start;
    core.end = end;
    core.size = size;
    core.found = true;
    return core;
}

KnotCore open_core(std::span<const Point> points, std::string_view target,
                   const WindowAnalysis& analyse, const KnotParams& params) {
    CoreSearch::Analysed analysed;
    CoreSearch search(points, target, analyse, params, analysed, 0);
    const std::int32_t last = static_cast<std::int32_t>(points.size()) - 1;
    if (!search.name_test(0, last)) return {};
    // The whole chain hit just now, so there is always a window to report.
    const Window core = *search.reported(search.core_window(false));
    return found_core(target, core.start, core.end, core.end - core.start + 1);
}

KnotCore ring_core(std::span<const Point> points, std::string_view target,
                   const WindowAnalysis& analyse, const KnotParams& params) {
    const std::int32_t n = static_cast<std::int32_t>(points.size());
    const std::int32_t rotations = params.ring_rotations >= 2 ? params.ring_rotations : 1;
    const std::int32_t step = n / rotations;

    std::vector<RotationRecord> records;
    CoreSearch::Analysed analysed;
    Chain rotated(points.size());
    for (std::int32_t k = 0; k < rotations; ++k) {
        // k * step < n: step is n / rotations and k < rotations.
        const std::int32_t shift = k * step;
        const std::int32_t offset = shift % n;
        for (std::int32_t i = 0; i < n; ++i)
            rotated[static_cast<std::size_t>(i)] = points[static_cast<std::size_t>((offset + i) % n)];

        if (!window_is_type_with(rotated, 0, static_cast<std::uint64_t>(n - 1), target, analyse, params))
            continue;
        CoreSearch search(rotated, target, analyse, params, analysed, offset);
        const Window refined = search.refine(search.core_window(true));
        // The whole-ring test shows the knot only with the ring closed; a
        // rotation none of whose open windows hit has no core to offer and
        // leaves the choice to the other rotations.
        const std::optional<Window> core = search.reported(refined);
        if (!core) continue;
        records.push_back({(core->start + shift) % n, (core->end + shift) % n, core->end - core->start + 1});
    }

    if (records.empty()) return {};
    RotationRecord best = records.front();
    for (const RotationRecord& record : records)
        if (record.size < best.size) best = record;
    return found_core(target, best.start, best.end, best.size);
}

}  // namespace

bool window_is_type_with(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                         std::string_view target, const WindowAnalysis& analyse,
                         const KnotParams& params) {
    if (!window_in_chain(points.size(), start, end)) return false;
    const KnotResult<std::string> result = analyse(window_of(points, start, end), params);
    if (!result) {
        if (params.verbose) write_failure_line("window_is_type", start, end, result.error());
        return false;
    }
    return *result == target;
}

std::string window_knottype_open_with(std::span<const Point> points, std::uint64_t start,
                                      std::uint64_t end, const WindowAnalysis& analyse,
                                      const KnotParams& params) {
    if (!window_in_chain(points.size(), start, end)) return {};
    KnotParams open_params = params;
    open_params.is_ring = 0;
    KnotResult<std::string> result = analyse(window_of(points, start, end), open_params);
    if (!result) {
        if (params.verbose) write_failure_line("window_knottype_open", start, end, result.error());
        return {};
    }
    return std::move(*result);
}

KnotCore find_knot_core_with(std::span<const Point> points, std::string_view target,
                             const WindowAnalysis& analyse, const KnotParams& params) {
    if (points.empty() || points.size() > max_core_search_points) return {};
    return params.is_ring ? ring_core(points, target, analyse, params)
                          : open_core(points, target, analyse, params);
}

std::optional<KnotKey> parse_knot_key(std::string_view name) { return read_knot_key(name); }

namespace {

WindowAnalysis table_analysis(const AlexanderTable& table) {
    return [&table](std::span<const Point> window, const KnotParams& params) {
        return chain_knot_type(window, table, params);
    };
}

}  // namespace

KnotCore find_knot_core(std::span<const Point> points, std::string_view target,
                        const AlexanderTable& table, const KnotParams& params) {
    return find_knot_core_with(points, target, table_analysis(table), params);
}

bool window_is_type(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                    std::string_view target, const AlexanderTable& table, const KnotParams& params) {
    return window_is_type_with(points, start, end, target, table_analysis(table), params);
}

std::string window_knottype_open(std::span<const Point> points, std::uint64_t start, std::uint64_t end,
                                 const AlexanderTable& table, const KnotParams& params) {
    return window_knottype_open_with(points, start, end, table_analysis(table), params);
}

}  // namespace morvane
