// The exact predicates on points decoded from the input (raw doubles of any
// bit pattern, small and power-of-two-scaled grids full of exact ties,
// special values), held against the independent exact evaluation of
// tests/core/exact_reference.hpp: orient2d, orient2d_dropping, orient3d,
// PlaneSide::side, compare_crossing_parameters on every window of six
// consecutive points, and PlaneSide::box_side on the box of two of them,
// whose answer, when it gives one, must hold at all eight corners and at the
// window's last point pulled into the box. A non-finite coordinate must give
// 0. Any disagreement traps, after printing the points in hexadecimal.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "chain_input.hpp"
#include "exact_reference.hpp"
#include "geometry/predicates.hpp"

using namespace morvane;

namespace {

const Point* window_points = nullptr;

[[noreturn]] void mismatch(const char* what, int got, int want) {
    std::fprintf(stderr, "fuzz check failed: %s: got %d, want %d\n", what, got, want);
    for (int i = 0; i < 6 && window_points != nullptr; ++i) {
        const Point& p = window_points[i];
        std::fprintf(stderr, "  point %d: (%a, %a, %a)\n", i, p.x, p.y, p.z);
    }
    __builtin_trap();
}

void expect(const char* what, int got, int want) {
    if (got != want) mismatch(what, got, want);
}

bool finite_xy(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The coordinates that orient2d_dropping reads for `dropped`.
bool finite_without(const Point& p, int dropped) {
    return (dropped == 0 || std::isfinite(p.x)) && (dropped == 1 || std::isfinite(p.y)) &&
           (dropped == 2 || std::isfinite(p.z));
}

void check_window(const Point (&w)[6]) {
    window_points = w;
    const Point &a = w[0], &b = w[1], &c = w[2], &d = w[3], &e = w[4], &f = w[5];

    const bool plane2 = finite_xy(a) && finite_xy(b) && finite_xy(c);
    expect("orient2d", orient2d(a, b, c), plane2 ? reference::orient2d(a, b, c) : 0);
    for (int dropped = 0; dropped < 3; ++dropped) {
        const bool readable = finite_without(a, dropped) && finite_without(b, dropped) && finite_without(c, dropped);
        expect("orient2d_dropping", orient2d_dropping(a, b, c, dropped),
               readable ? reference::orient2d_dropping(a, b, c, dropped) : 0);
    }

    const bool triangle = is_finite(a) && is_finite(b) && is_finite(c);
    const PlaneSide plane(a, b, c);
    for (const Point* x : {&d, &e, &f}) {
        const int want = triangle && is_finite(*x) ? reference::orient3d(a, b, c, *x) : 0;
        expect("orient3d", orient3d(a, b, c, *x), want);
        expect("PlaneSide::side", plane.side(*x), want);
    }

    const bool crossing = plane2 && finite_xy(d) && finite_xy(e) && finite_xy(f);
    expect("compare_crossing_parameters", compare_crossing_parameters(a, b, c, d, e, f),
           crossing ? reference::compare_crossing_parameters(a, b, c, d, e, f) : 0);

    // The box spanned by d and e; box_side may only be asked of a finite box.
    if (is_finite(d) && is_finite(e)) {
        const double lo[3] = {std::min(d.x, e.x), std::min(d.y, e.y), std::min(d.z, e.z)};
        const double hi[3] = {std::max(d.x, e.x), std::max(d.y, e.y), std::max(d.z, e.z)};
        const int side = plane.box_side(lo, hi);
        if (side != 0) {
            if (!triangle) mismatch("box_side for a non-finite triangle", side, 0);
            for (int corner = 0; corner < 8; ++corner) {
                const Point x{(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
                expect("box_side at a corner", side, reference::orient3d(a, b, c, x));
            }
            if (is_finite(f)) {
                const Point inside{std::clamp(f.x, lo[0], hi[0]), std::clamp(f.y, lo[1], hi[1]),
                                   std::clamp(f.z, lo[2], hi[2])};
                expect("box_side inside", side, reference::orient3d(a, b, c, inside));
            }
        }
    }
    window_points = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Chain chain = fuzz::decode_chain(data + 1, size - 1, data[0] & 3);
    const std::size_t n = chain.size();
    if (n == 0) return 0;
    // Windows wrap around, so that a short chain repeats points: duplicates
    // and shared vertices are the ties that matter most.
    for (std::size_t start = 0; start < n; ++start) {
        Point w[6];
        for (std::size_t k = 0; k < 6; ++k) w[k] = chain[(start + k) % n];
        check_window(w);
    }
    return 0;
}
