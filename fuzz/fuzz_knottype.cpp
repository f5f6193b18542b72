// chain_knot_type on short chains decoded from the input, as a ring or as an
// open chain, with and without KMT reduction, against the built-in table: a
// knot name of the table, "1", or a NotFound carrying the normalised
// polynomial, and nothing else; no exception at all. Coordinates come raw
// (any double: NaN, infinities, subnormals), on a small integer grid (repeated
// and collinear points), on a grid scaled far up or down, or mixed with
// special values. The sparse crossing search must find exactly the records
// of the dense one, and must tell a degenerate projection exactly as a test
// of every pair does.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "alexander_table.hpp"
#include "chain.hpp"
#include "error.hpp"
#include "fuzz_support.hpp"
#include "knottype.hpp"
#include "chain_input.hpp"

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

void check_sparse_search(const Chain& polyline) {
    const Chain projected = detail::projected_copy(polyline);
    fuzz::check(same_rows(detail::crossing_records_sparse(projected), detail::crossing_records_dense(projected)),
                "sparse and dense crossing records differ");
    // The sweep's padded boxes must offer every degenerate pair, and the view
    // chosen must be read in full.
    const detail::ProjectedCrossings chosen = detail::projected_crossings(polyline);
    bool turnable = false;
    for (std::size_t rotation = 1; rotation <= detail::rotation_count; ++rotation)
        turnable = turnable || detail::rotated_copy(polyline, rotation).has_value();
    const bool degenerate = any_degenerate_pair(projected);
    fuzz::check(chosen.rotation == 0 ? !degenerate || !turnable : degenerate,
                "a projection turned or left as given against the degeneracy of its pairs");
    fuzz::check(same_rows(chosen.rows, detail::crossing_records_dense(chosen.projected)),
                "the chosen view's rows differ from its dense records");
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
    if (text == "0") return 0;
    fuzz::check(!text.empty() && text.find('t') != 0 && text.find("-t") != 0,
                "NotFound text without a constant term", text);
    const std::size_t last_sign = text.find_last_of("+-");
    fuzz::check(last_sign == 0 || last_sign == std::string::npos || text[last_sign] == '+',
                "NotFound text with a negative highest term", text);
    return 0;
}
