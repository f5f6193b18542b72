#include "knottype.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "algebra/determinant.hpp"
#include "base/text.hpp"
#include "diagram.hpp"
#include "geometry/closure.hpp"
#include "geometry/crossings.hpp"
#include "geometry/kmt_detail.hpp"
#include "geometry/scale.hpp"

namespace morvane {

namespace {

void write_stderr_line(const std::string& line) {
    flockfile(stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    funlockfile(stderr);
}

}  // namespace

namespace detail {

std::string point_line(const Point& p) {
    char line[max_point_line];
    return std::string(line, format_point_line(p, line));
}

}  // namespace detail

KnotResult<std::string> alexander_knot_type(std::span<const Point> points, const AlexanderTable& table,
                                            bool verbose) {
    if (points.size() < 3) return std::string("1");
    const detail::ProjectedCrossings projection = detail::projected_crossings(points);
    GaussCode code = detail::gauss_code(projection.rows);
    if (code.sign.empty()) return std::string("1");
    // Loops and bigons of the diagram go first: the knot, and so its
    // polynomial up to a unit, stays the same, and the determinant's cost
    // grows with the cube of the crossings left. A diagram with crossings is
    // looked up even when none is left (its polynomial is 1).
    code = simplified(std::move(code));
    const AlexanderDeterminant determinant = detail::code_determinant(code);
    if (determinant.normalized) {
        const auto name = lookup_knot_name(table, *determinant.normalized);
        if (name) return std::string(*name);
    }
    if (verbose) write_stderr_line("knot type not found, with polynomial as: " + determinant.text + "\n");
    return std::unexpected(KnotError::not_found(determinant.text));
}

KnotResult<std::string> chain_knot_type(std::span<const Point> points, const AlexanderTable& table,
                                        const KnotParams& params) {
    const bool verbose = params.verbose != 0;
    Chain copy(points.begin(), points.end());
    // Every decision downstream is exact in any units, but the floating
    // filters in front of the exact arithmetic and the far points of the
    // closure are computed best in units of the chain's own segment length.
    // The scaling is by a power of two, which changes no sign and moves the
    // far points with the chain. The reduction is then run as given, not
    // measured again.
    const int exponent = canonical_scale_exponent(copy);
    scale_chain(copy, exponent);
    if (params.is_ring != 0) {
        if (params.use_kmt != 0) detail::reduce_ring_as_given(copy);
        if (copy.empty()) return std::string("1");
        const Point first = copy.front();
        copy.push_back(first);
        KnotResult<std::string> result = alexander_knot_type(copy, table, verbose);
        if (result && verbose && *result != "1") write_stderr_line("ring knot type: " + *result + "\n");
        return result;
    }

    const auto print_points = [&](std::span<const Point> survivors) {
        for (const Point& p : survivors)
            write_stderr_line(detail::point_line(
                {std::ldexp(p.x, -exponent), std::ldexp(p.y, -exponent), std::ldexp(p.z, -exponent)}));
    };
    // The chain is closed first and the closed path reduced, its added points
    // fixed: a reduction of the open chain could pull a free end out of the
    // knot, and the far points would then follow what is left.
    std::optional<ClosedChain> closed;
    // With 4 points or fewer there is no hull to close over, and no warning.
    const bool closable = copy.size() > 4;
    if (closable) closed = close_open_chain(copy, params.closure_tolerance, params.closure_scale);
    if (closed) {
        Chain& ring = closed->ring;
        if (params.use_kmt != 0) {
            detail::reduce_ring_as_given(ring, closed->fixed_head, closed->fixed_tail);
            if (verbose)
                print_points(std::span<const Point>(ring).subspan(
                    closed->fixed_head, ring.size() - closed->fixed_head - closed->fixed_tail));
        }
        const Point first = ring.front();
        ring.push_back(first);
        copy = std::move(ring);
    } else {
        if (params.use_kmt != 0) {
            detail::reduce_open_as_given(copy);
            if (verbose) print_points(copy);
        }
        if (closable && verbose)
            write_stderr_line("warning: hull_ends failed, using infinity-closure fallback (no head-tail segment)\n");
    }
    KnotResult<std::string> result = alexander_knot_type(copy, table, verbose);
    if (result && verbose) write_stderr_line("knot type: " + *result + "\n");
    return result;
}

}  // namespace morvane