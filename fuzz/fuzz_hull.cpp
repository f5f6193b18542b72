// hull_ends, the one way into Qhull, on short point sets decoded from the
// input: none or two finite end points, never a crash inside the hull
// routine, whatever the coordinates (huge, tiny, mixed, degenerate).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "chain_input.hpp"
#include "fuzz_support.hpp"
#include "geometry/hull.hpp"

using namespace morvane;

namespace {

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Chain chain = fuzz::decode_chain(data + 1, size - 1, data[0] & 3);
    HullEnds ends;
    try {
        ends = hull_ends(chain, 0.005, 100.0);
    } catch (const std::exception& fault) {
        fuzz::fail("hull_ends threw", fault.what());
    }
    if (ends) {
        fuzz::check(chain.size() >= 4, "ends for fewer than four points");
        for (const Point& p : chain) fuzz::check(finite(p), "ends for a non-finite point");
        fuzz::check(finite(ends->head) && finite(ends->tail), "non-finite end point");
    }
    return 0;
}
