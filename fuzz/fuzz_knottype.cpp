// chain_knot_type on short chains decoded from the input, as a ring or as an
// open chain, with and without KMT reduction, against the built-in table: a
// knot name of the table, "1", or a NotFound carrying the normalised
// polynomial, and nothing else; no exception at all. Coordinates come raw
// (any double: NaN, infinities, subnormals), on a small integer grid (repeated
// and collinear points), on a grid scaled far up or down, or mixed with
// special values. The sparse crossing search must find exactly the records
// of the dense one, and must tell a degenerate projection exactly as a test
// of every pair does; the view read must be clean. A ring's polynomial must
// be one of a knot when its points are finite: symmetric up to sign and a
// power of t, 1 or -1 at t = 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "algebra/polynomial.hpp"
#include "base/chain.hpp"
#include "base/error.hpp"
#include "chain_input.hpp"
#include "fuzz_support.hpp"
#include "geometry/crossings.hpp"
#include "geometry/predicates.hpp"
#include "knottype.hpp"

using namespace morvane;

namespace {

const AlexanderTable& table() {
    static const AlexanderTable built = builtin_table();
    return built;
}

bool same_rows(const detail::CrossingRows& a, const detail::CrossingRows& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t k = 0; k < a[i].size(); ++k) {
            const detail::RowCrossing& x = a[i][k];
            const detail::RowCrossing& y = b[i][k];
            if (x.other != y.other || x.record.over != y.record.over || x.record.present != y.record.present ||
                x.record.sign != y.record.sign ||
                !fuzz::same_bits(x.record.signed_parameter, y.record.signed_parameter)) {
                return false;
            }
        }
    }
    return true;
}

bool any_degenerate_pair(const Chain& projected) {
    const std::size_t m = projected.size() < 2 ? 0 : projected.size() - 1;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j)
            if (detail::degenerate_pair(projected, i, j)) return true;
    return false;
}

// Whether a view cannot be read, by every pair and every two crossings of
// each segment. A closed polyline of two segments has nothing to read.
bool degenerate_by_every_pair(const Chain& projected) {
    if (projected.size() == 3 && projected[0].x == projected[2].x && projected[0].y == projected[2].y &&
        projected[0].z == projected[2].z)
        return false;
    if (any_degenerate_pair(projected)) return true;
    const detail::CrossingRows rows = detail::crossing_records_dense(projected);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t k = 0; k < rows[i].size(); ++k)
            for (std::size_t l = k + 1; l < rows[i].size(); ++l) {
                const std::uint64_t a = rows[i][k].other, b = rows[i][l].other;
                if (compare_crossing_parameters(projected[i], projected[i + 1], projected[a], projected[a + 1],
                                                projected[b], projected[b + 1]) == 0)
                    return true;
            }
    return false;
}

void check_sparse_search(const Chain& polyline) {
    const Chain projected = detail::projected_copy(polyline);
    fuzz::check(same_rows(detail::crossing_records_sparse(projected), detail::crossing_records_dense(projected)),
                "sparse and dense crossing records differ");
    // The sweep's boxes must offer every pair that touches; a view is turned
    // or perturbed exactly when it touches, and the view chosen is clean
    // and read in full.
    const Chain view = detail::without_repeats(detail::projected_copy(detail::without_repeats(polyline)));
    const bool degenerate = degenerate_by_every_pair(view);
    fuzz::check(detail::degenerate_view(view) == degenerate, "the sweep and the test of every pair disagree");
    detail::ProjectedCrossings chosen;
    try {
        chosen = detail::projected_crossings(polyline);
    } catch (const InternalFault& fault) {
        fuzz::fail("no readable view", fault.what());
    }
    fuzz::check((chosen.rotation != 0 || chosen.perturbation != 0) == degenerate,
                "a projection turned or left as given against the degeneracy of its view");
    fuzz::check(!degenerate_by_every_pair(chosen.projected), "the view read touches itself");
    fuzz::check(same_rows(chosen.rows, detail::crossing_records_dense(chosen.projected)),
                "the chosen view's rows differ from its dense records");
}

// Symmetric up to sign and a power of t, and 1 or -1 at t = 1. Text whose
// coefficients do not fit in 64 bits is not checked.
bool knot_polynomial_text(const std::string& text) {
    const KnotResult<Polynomial> parsed = parse_polynomial(text);
    if (!parsed) return true;
    const std::vector<std::int64_t>& c = normalize_polynomial(*parsed).coeffs;
    if (c.empty()) return false;
    bool symmetric = true, antisymmetric = true;
    std::int64_t at_one = 0;
    for (std::size_t k = 0; k < c.size(); ++k) {
        symmetric = symmetric && c[k] == c[c.size() - 1 - k];
        antisymmetric = antisymmetric && c[k] == -c[c.size() - 1 - k];
        if (__builtin_add_overflow(at_one, c[k], &at_one)) return true;
    }
    return (symmetric || antisymmetric) && (at_one == 1 || at_one == -1);
}

bool is_table_name(const std::string& name) {
    if (name == "1") return true;
    for (const auto& [key, names] : table()) {
        for (const std::string& n : names) {
            if (n == name) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    KnotParams params;
    params.is_ring = (flags & 1) ? 0 : 1;
    params.use_kmt = (flags & 2) ? 0 : 1;
    const Chain chain = fuzz::decode_chain(data + 1, size - 1, (flags >> 2) & 3);

    Chain closed = chain;
    if (params.is_ring && !closed.empty()) closed.push_back(closed.front());
    check_sparse_search(closed);

    KnotResult<std::string> result;
    try {
        result = chain_knot_type(chain, table(), params);
    } catch (const std::bad_alloc&) {
        fuzz::fail("std::bad_alloc on a short chain");
    } catch (const std::exception& fault) {
        fuzz::fail("chain_knot_type threw", fault.what());
    }
    if (result) {
        fuzz::check(is_table_name(*result), "a name the table does not hold", *result);
        return 0;
    }
    const KnotError& error = result.error();
    fuzz::check(error.kind == KnotErrorKind::NotFound, "an error other than NotFound", knot_error_debug(error));
    // The normalised polynomial: the zero polynomial (degenerate projections,
    // such as crossings at equal heights, give it), or a non-zero constant
    // term first and the highest coefficient positive.
    const std::string& text = error.text;
    // A ring's diagram is that of a knot, unless strands at non-finite
    // points are left out of it; an open chain joined at infinity past
    // strands can give any polynomial, the zero one too.
    bool finite = true;
    for (const Point& p : chain) finite = finite && is_finite(p);
    if (params.is_ring && finite)
        fuzz::check(knot_polynomial_text(text), "a ring's polynomial that no knot has", text);
    if (text == "0") return 0;
    fuzz::check(!text.empty() && text.find('t') != 0 && text.find("-t") != 0,
                "NotFound text without a constant term", text);
    const std::size_t last_sign = text.find_last_of("+-");
    fuzz::check(last_sign == 0 || last_sign == std::string::npos || text[last_sign] == '+',
                "NotFound text with a negative highest term", text);
    return 0;
}
