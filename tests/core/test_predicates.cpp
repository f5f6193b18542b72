/*
 * Checks the sign predicates orient2d, orient2d_dropping, orient3d, PlaneSide (side and box_side)
 * and compare_crossing_parameters against the ref:: functions, and checks those reference
 * functions themselves on values worked by hand. Each predicate has an expect_* helper that
 * compares one input with the reference and also checks how the sign must change when the points
 * are reordered, so one case covers several call orders. Inputs come from tables of named cases
 * and from generated families, each drawn from an Rng with a fixed seed so that a run repeats
 * exactly. A family flagged hard must also make the plain double formula disagree with the
 * reference at least once. box_side is held to its corners and interior points only when it
 * decides, and non-finite inputs must give 0 from every predicate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "exact_reference.hpp"
#include "geometry/predicates.hpp"

using morvane::Point;
namespace ref = morvane::reference;

namespace {

// NaN and the infinities feed the tests for inputs outside the contract; a NaN z also proves that
// a 2D predicate never reads z.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The least positive subnormal, 2^-1074; its small integer multiples are exact, so 3 * tiny is
// exactly 3 * 2^-1074 and any product of two of them underflows to zero.
constexpr double tiny = std::numeric_limits<double>::denorm_min();
// The largest finite double; huge - (-huge) overflows to inf, which the near-overflow cases depend
// on.
constexpr double huge = std::numeric_limits<double>::max();

// Prints each point with %a, which writes every bit of a double in hexadecimal, so a failing case
// in a trace can be pasted back as exact literals.
std::string describe(std::initializer_list<Point> points) {
    std::string out;
    char buffer[128];
    for (const Point& p : points) {
        std::snprintf(buffer, sizeof buffer, "(%a, %a, %a) ", p.x, p.y, p.z);
        out += buffer;
    }
    return out;
}

// x moved by k units in the last place (towards +inf for k > 0).
double ulps(double x, int k) {
    // Takes one nextafter step per unit of k, so the cost is linear in |k|. Example: ulps(0.5, 1)
    // is 0.5 + 2^-53, while ulps(0.5, -1) is 0.5 - 2^-54, because the spacing halves below 0.5.
    for (; k > 0; --k) x = std::nextafter(x, inf);
    for (; k < 0; ++k) x = std::nextafter(x, -inf);
    return x;
}

// Generators call this to reject points whose construction overflowed, and the family tests assert
// it before any predicate runs.
bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Gives -1, 0 or 1; both comparisons are false for NaN and for either zero, so those give 0.
int sign(double v) { return (v > 0) - (v < 0); }

// Wraps a 64-bit Mersenne Twister whose output sequence is fixed by the standard for a given seed,
// so each test that seeds its own Rng sees the same cases on every run. The distributions are
// built anew on each call and keep no state between draws.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    // Draws from the half-open range [lo, hi).
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
    // Draws from the closed range [lo, hi], both ends included.
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    bool coin() { return integer(0, 1) == 1; }
    Point point(double lo, double hi) { return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)}; }
    Point lattice(int lo, int hi) {
        return {static_cast<double>(integer(lo, hi)), static_cast<double>(integer(lo, hi)),
                static_cast<double>(integer(lo, hi))};
    }
    // Any magnitude from the least subnormal to near the largest double.
    double any_magnitude() {
        // Mantissa in [1, 2) times 2^k with k in [-1074, 1022], so every magnitude stays below
        // 2^1023. At k = -1074, ldexp rounds the result to tiny or 2 * tiny, so the smallest
        // values keep almost no mantissa bits.
        const double v = std::ldexp(uniform(1, 2), integer(-1074, 1022));
        return coin() ? -v : v;
    }
    Point any_point() { return {any_magnitude(), any_magnitude(), any_magnitude()}; }
    // One of a few values that make differences overflow.
    double near_overflow() {
        // A function-local static, built on the first call; the index range 0..6 covers all seven
        // entries. Sums and differences such as 0x1p1023 - (-0x1p1023) = 2^1024 overflow, while
        // the entries 1 and 0 put small values beside huge ones, and a random sign on 0.0 can also
        // give -0.0.
        static const double values[] = {huge, ulps(huge, -1), huge / 2, 0x1p1023, 0x1p1000, 1.0, 0.0};
        const double v = values[integer(0, 6)];
        return coin() ? -v : v;
    }
    Point near_overflow_point() { return {near_overflow(), near_overflow(), near_overflow()}; }
    // Zeros of both signs among a few small values.
    double signed_zero() {
        // No random sign is applied here; both zeros are listed explicitly, so each of the seven
        // values is drawn with equal chance.
        static const double values[] = {0.0, -0.0, 1.0, -1.0, tiny, -tiny, 2.0};
        return values[integer(0, 6)];
    }
    Point signed_zero_point() { return {signed_zero(), signed_zero(), signed_zero()}; }
    // Integers of up to `bits` bits.
    Point wide_lattice(int bits) {
        // Truncating a uniform draw from [-2^bits, 2^bits) gives integers of magnitude below
        // 2^bits, which are exact doubles for every bits used in this file (at most 51).
        const double limit = std::ldexp(1.0, bits);
        auto one = [&] { return std::trunc(uniform(-limit, limit)); };
        return {one(), one(), one()};
    }
    // Every coordinate is an integer multiple of tiny between -40 and 40 times tiny; each one is
    // exact, while any product of two coordinates underflows to zero.
    Point subnormal_point() { return {integer(-40, 40) * tiny, integer(-40, 40) * tiny, integer(-40, 40) * tiny}; }
    // The point with one coordinate moved by a few ulps, or not at all.
    Point nudged(Point p) {
        // k is drawn from -2..2, so one draw in five leaves the point unchanged; only one of the
        // three coordinates is moved.
        const int k = integer(-2, 2);
        switch (integer(0, 2)) {
            case 0: p.x = ulps(p.x, k); break;
            case 1: p.y = ulps(p.y, k); break;
            default: p.z = ulps(p.z, k); break;
        }
        return p;
    }

private:
    std::mt19937_64 engine_;
};

// Each coordinate is rounded, so for most t the result lies a little off the exact line through a
// and b; families built on this helper rely on that to land within rounding of a tie.
Point affine(const Point& a, const Point& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// The same construction on the plane of a, b and c, with parameters s and t and one rounding per
// operation.
Point affine(const Point& a, const Point& b, const Point& c, double s, double t) {
    return {a.x + s * (b.x - a.x) + t * (c.x - a.x), a.y + s * (b.y - a.y) + t * (c.y - a.y),
            a.z + s * (b.z - a.z) + t * (c.z - a.z)};
}

// Multiplying by a power of two is exact unless the result overflows or falls into the subnormal
// range. Orientation determinants are homogeneous, so an exact scaling keeps their sign; when low
// bits are lost, the reference is still computed on the scaled points, so the test stays valid.
Point scaled(const Point& p, int exponent) {
    return {std::ldexp(p.x, exponent), std::ldexp(p.y, exponent), std::ldexp(p.z, exponent)};
}

// x, y with a x + b y = gcd(a, b) > 0, for |a|, |b| below 2^62.
std::int64_t bezout(std::int64_t a, std::int64_t b, std::int64_t& x, std::int64_t& y) {
    // Extended Euclid: throughout the loop a_in * x0 + b_in * y0 == a and a_in * x1 + b_in * y1 ==
    // b. Example: a = 3, b = 5 ends with a = 1, x0 = 2, y0 = -1, and 3 * 2 + 5 * (-1) = 1.
    // Division truncates toward zero, so negative inputs also work; the line after the loop flips
    // all three values when the gcd comes out negative.
    std::int64_t x0 = 1, y0 = 0, x1 = 0, y1 = 1;
    while (b != 0) {
        const std::int64_t q = a / b;
        std::tie(a, b) = std::make_tuple(b, a - q * b);
        std::tie(x0, x1) = std::make_tuple(x1, x0 - q * x1);
        std::tie(y0, y1) = std::make_tuple(y1, y0 - q * y1);
    }
    if (a < 0) a = -a, x0 = -x0, y0 = -y0;
    x = x0;
    y = y0;
    return a;
}

// A lattice step s of up to `bits` bits and a step e with s x e = 1 in the
// plane (x, y): a triangle a, a + k s + e, ... of area 1/2 whatever its size.
void unit_pair(Rng& r, int bits, Point& s, Point& e) {
    // Draws again until both coordinates of w are nonzero and coprime. The casts are exact because
    // |w| < 2^bits ≤ 2^50, and the coefficients from Euclid are no larger than the inputs, so e
    // has no more bits than s.
    for (;;) {
        const Point w = r.wide_lattice(bits);
        std::int64_t x, y;
        if (w.x == 0 || w.y == 0) continue;
        if (bezout(static_cast<std::int64_t>(w.x), static_cast<std::int64_t>(w.y), x, y) != 1) continue;
        // w.x x + w.y y = 1, so w x (-y, x) = w.x x + w.y y = 1.
        s = {w.x, w.y, 0};
        e = {static_cast<double>(-y), static_cast<double>(x), 0};
        return;
    }
}

// Coordinates of size 2^940 or 2^(940 + spread): every product overflows, so
// no filter decides, and the integers of the exact path have about
// 53 + spread bits.
Point overflowing_spread(Rng& r, int spread) {
    // Each coordinate draws two coins: one picks whether the exponent gets the extra spread, the
    // other picks the sign. With spread up to 80, coordinates stay below 2^1021 and their
    // differences below 2^1022, so the points pass the finite checks and only the products
    // overflow.
    auto one = [&] {
        const double v = std::ldexp(r.uniform(1, 2), 940 + (r.coin() ? spread : 0));
        return r.coin() ? -v : v;
    };
    return {one(), one(), one()};
}

// The plain double evaluations, to show that a family is hard.
int naive_orient2d(const Point& a, const Point& b, const Point& c) {
    // One rounding per operation; an overflow gives inf or NaN, and sign maps a NaN result to 0.
    return sign((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// The determinant of the three difference rows, expanded along the third row, with every step in
// doubles.
int naive_orient3d(const Point& a, const Point& b, const Point& c, const Point& d) {
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double wx = d.x - a.x, wy = d.y - a.y, wz = d.z - a.z;
    return sign((uy * vz - uz * vy) * wx + (uz * vx - ux * vz) * wy + (ux * vy - uy * vx) * wz);
}

// ---------------------------------------------------------------------------
// The reference itself, on values small enough to check by hand

TEST(ExactReference, AgreesWithHandArithmetic) {
    // Units first: the counter-clockwise unit triangle gives +1, a swap gives -1, and collinear or
    // coplanar lattice points give 0.
    EXPECT_EQ(ref::orient2d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 1);
    EXPECT_EQ(ref::orient2d({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), -1);
    EXPECT_EQ(ref::orient2d({0, 0, 0}, {1, 1, 0}, {2, 2, 0}), 0);
    EXPECT_EQ(ref::orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1);
    EXPECT_EQ(ref::orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}), -1);
    EXPECT_EQ(ref::orient3d({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 7, 0}), 0);
    // 3 * 2^-1074 squared against 2^-1074 * 2^1000: only exact arithmetic
    // sees either.
    EXPECT_EQ(ref::orient2d({0, 0, 0}, {3 * tiny, tiny, 0}, {6 * tiny, 3 * tiny, 0}), 1);
    // With a = (tiny, 0), b - a and c - a are (2^1000 - tiny, 2^1000) and (2^1001 - tiny, 2^1001);
    // the exact determinant is -tiny * 2^1000 < 0. In doubles the subtractions drop tiny and the
    // products 2^2001 overflow to inf.
    EXPECT_EQ(ref::orient2d({tiny, 0, 0}, {0x1p1000, 0x1p1000, 0}, {0x1p1001, 0x1p1001, 0}), -1);
    // s = 1/4 against s = 3/4 on the unit segment.
    EXPECT_EQ(ref::compare_crossing_parameters({0, 0, 0}, {1, 0, 0}, {0.25, -1, 0}, {0.25, 1, 0}, {0.75, -1, 0},
                                               {0.75, 1, 0}),
              -1);
}

// ---------------------------------------------------------------------------
// orient2d and orient2d_dropping

// orient2d on the points, their permutations, with z replaced by NaN, and
// orient2d_dropping on the points laid into each coordinate plane, all held
// against the reference.
void expect_orient2d(const Point& a, const Point& b, const Point& c) {
    // The trace attaches the exact coordinates to every failure raised below, including failures
    // from the nested loop.
    SCOPED_TRACE(describe({a, b, c}));
    // The reference is computed once; cyclic rotations must keep its sign, and each swap of two
    // points must negate it.
    const int want = ref::orient2d(a, b, c);
    EXPECT_EQ(morvane::orient2d(a, b, c), want);
    EXPECT_EQ(morvane::orient2d(b, c, a), want);
    EXPECT_EQ(morvane::orient2d(c, a, b), want);
    EXPECT_EQ(morvane::orient2d(b, a, c), -want);
    EXPECT_EQ(morvane::orient2d(a, c, b), -want);
    EXPECT_EQ(morvane::orient2d(c, b, a), -want);
    const Point an{a.x, a.y, nan}, bn{b.x, b.y, nan}, cn{c.x, c.y, nan};
    EXPECT_EQ(morvane::orient2d(an, bn, cn), want) << "z was read";
    // Dropping x, the plane is (y, z); dropping y, (z, x); dropping z, (x, y).
    auto into = [](const Point& p, int dropped) {
        switch (dropped) {
            case 0: return Point{nan, p.x, p.y};
            case 1: return Point{p.y, nan, p.x};
            default: return Point{p.x, p.y, nan};
        }
    };
    // The dropped axis holds NaN, so an answer equal to want also shows that the dropped
    // coordinate is never read.
    for (int dropped = 0; dropped < 3; ++dropped) {
        EXPECT_EQ(morvane::orient2d_dropping(into(a, dropped), into(b, dropped), into(c, dropped), dropped), want)
            << "dropping axis " << dropped;
    }
    // On the original points, dropping z must agree with orient2d, which works in (x, y).
    EXPECT_EQ(morvane::orient2d_dropping(a, b, c, 2), morvane::orient2d(a, b, c));
}

// name becomes the gtest parameter name, so it must be unique in its table and made only of
// letters, digits and underscores.
struct Orient2dCase {
    std::string name;
    Point a, b, c;
    int expected;
};

class Orient2dKnown : public ::testing::TestWithParam<Orient2dCase> {};

// The table row is checked against the reference first, so that a wrong row is reported apart from
// a wrong predicate.
TEST_P(Orient2dKnown, GivesTheExactSign) {
    const Orient2dCase& t = GetParam();
    EXPECT_EQ(ref::orient2d(t.a, t.b, t.c), t.expected) << "the reference disagrees with the table";
    expect_orient2d(t.a, t.b, t.c);
}

// Example of a huge row: in huge_spread_off the exact determinant is (2 huge)(huge) - (2
// huge)(huge - tiny) = 2 huge tiny > 0, while in doubles 2 huge already overflows to inf. The last
// argument names each instance by its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, Orient2dKnown,
    ::testing::Values(
        Orient2dCase{"counter_clockwise", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1},
        Orient2dCase{"clockwise", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, -1},
        Orient2dCase{"lattice_collinear", {-3, -1, 0}, {0, 0, 0}, {6, 2, 0}, 0},
        Orient2dCase{"duplicated_point", {1, 2, 0}, {1, 2, 0}, {3, 4, 0}, 0},
        Orient2dCase{"one_point_thrice", {0.1, 0.7, 0}, {0.1, 0.7, 0}, {0.1, 0.7, 0}, 0},
        Orient2dCase{"negative_zeros", {-0.0, 0.0, 0}, {1, -0.0, 0}, {0.0, 1, 0}, 1},
        Orient2dCase{"negative_zero_collinear", {-0.0, -0.0, 0}, {0.0, 0.0, 0}, {1, 1, 0}, 0},
        // (0.5, 0.5), (12, 12), (24, 24) lie on y = x; one ulp to the right
        // turns the triangle clockwise by -12 ulp of area.
        Orient2dCase{"exactly_on_line", {0.5, 0.5, 0}, {12, 12, 0}, {24, 24, 0}, 0},
        Orient2dCase{"one_ulp_right", {ulps(0.5, 1), 0.5, 0}, {12, 12, 0}, {24, 24, 0}, -1},
        Orient2dCase{"one_ulp_up", {0.5, ulps(0.5, 1), 0}, {12, 12, 0}, {24, 24, 0}, 1},
        // The area is 3 * 2^-2148 or 2^1000 * 2^-1074 or 2^1024 * 2^-1074:
        // the products underflow, or overflow in some orders.
        Orient2dCase{"subnormal_area", {0, 0, 0}, {3 * tiny, tiny, 0}, {6 * tiny, 3 * tiny, 0}, 1},
        Orient2dCase{"subnormal_collinear", {0, 0, 0}, {3 * tiny, tiny, 0}, {6 * tiny, 2 * tiny, 0}, 0},
        Orient2dCase{"tiny_off_huge_line", {tiny, 0, 0}, {0x1p1000, 0x1p1000, 0}, {0x1p1001, 0x1p1001, 0}, -1},
        Orient2dCase{"tiny_off_largest_line", {tiny, 0, 0}, {0x1p1023, 0x1p1023, 0}, {-0x1p1023, -0x1p1023, 0}, 1},
        Orient2dCase{"huge_spread", {-huge, -huge, 0}, {huge, huge, 0}, {0, 0, 0}, 0},
        Orient2dCase{"huge_spread_off", {-huge, -huge, 0}, {huge, huge, 0}, {-tiny, 0, 0}, 1},
        Orient2dCase{"scale_1e300", {1e300, 1e300, 0}, {2e300, 3e300, 0}, {3e300, 5e300, 0}, 0},
        Orient2dCase{"scale_1e_minus_300", {1e-300, 2e-300, 0}, {2e-300, 1e-300, 0}, {0, 0, 0}, -1}),
    [](const auto& info) { return info.param.name; });

// Generated families: each case is checked against the reference; a family
// marked hard must also defeat the plain double evaluation somewhere, so that
// it really exercises the exact path.
struct Family2 {
    // Used as the gtest parameter name, so it must be unique among the families.
    std::string name;
    // The number of cases drawn; the loop also stops at the first failure.
    int count;
    // When set, at least one case must defeat naive_orient2d, so that the family reaches the exact
    // path.
    bool hard;
    // Called with the shared Rng and the case index; index-driven families such as ulp_grid ignore
    // the Rng entirely.
    std::function<std::array<Point, 3>(Rng&, int)> make;
};

class Orient2dFamily : public ::testing::TestWithParam<Family2> {};

// Every family starts from the same seed, so a given family always draws the same cases.
TEST_P(Orient2dFamily, MatchesTheReference) {
    const Family2& family = GetParam();
    Rng rng(0x5eed2d);
    int naive_wrong = 0;
    // Stopping at the first failure keeps one bad family from producing thousands of repeated
    // messages.
    for (int i = 0; i < family.count && !HasFailure(); ++i) {
        const auto [a, b, c] = family.make(rng, i);
        // ASSERT returns from the test body, so a generator that produced a non-finite point ends
        // the family at once.
        ASSERT_TRUE(finite(a) && finite(b) && finite(c)) << describe({a, b, c});
        expect_orient2d(a, b, c);
        // Counts the cases where the plain double sign differs from the reference; only families
        // flagged hard check the count.
        naive_wrong += naive_orient2d(a, b, c) != ref::orient2d(a, b, c);
    }
    if (family.hard) {
        EXPECT_GT(naive_wrong, 0) << "the family is not hard for plain doubles";
    }
}

// c is built in doubles at a parameter in [-2, 3) and then moved by at most two ulps in one
// coordinate, so its exact side of line a-b is usually 0 or decided only by rounding.
std::array<Point, 3> on_line(Rng& r) {
    const Point a = r.point(-10, 10), b = r.point(-10, 10);
    return {a, b, r.nudged(affine(a, b, r.uniform(-2, 3)))};
}

INSTANTIATE_TEST_SUITE_P(
    Families, Orient2dFamily,
    ::testing::Values(
        Family2{"general", 2000, false,
                [](Rng& r, int) { return std::array{r.point(-1, 1), r.point(-1, 1), r.point(-1, 1)}; }},
        Family2{"on_line_in_double", 4000, true, [](Rng& r, int) { return on_line(r); }},
        // The grid of one-ulp steps around (0.5, 0.5) against the line y = x.
        Family2{"ulp_grid", 64 * 64, true,
                [](Rng&, int i) {
                    // x is 0.5 + (i % 64) ulps and y is 0.5 + (i / 64) ulps, all with spacing
                    // 2^-53. The determinant is 12 (dy - dx), so the sign is the sign of i / 64 -
                    // i % 64: zero on the diagonal, +1 above it, -1 below.
                    return std::array{Point{ulps(0.5, i % 64), ulps(0.5, i / 64), 0}, Point{12, 12, 0},
                                      Point{24, 24, 0}};
                }},
        Family2{"lattice", 3000, false,
                [](Rng& r, int) { return std::array{r.lattice(-2, 2), r.lattice(-2, 2), r.lattice(-2, 2)}; }},
        // Collinear integers (or one unit off) of 12 to 52 bits: exact ties
        // around the widths where the double value stops being exact and
        // where the exact path leaves __int128.
        Family2{"wide_lattice", 3000, false,
                [](Rng& r, int) {
                    // a has up to bits bits and step one bit fewer, so every coordinate stays
                    // below 2^52 and is exact. b = a + step and c = a - step are exactly collinear
                    // before c.y moves.
                    const int bits = r.integer(12, 51);
                    const Point a = r.wide_lattice(bits), step = r.wide_lattice(bits - 1);
                    const Point b{a.x + step.x, a.y + step.y, 0};
                    Point c{a.x - step.x, a.y - step.y, 0};
                    // Moving c.y by delta gives a determinant of step.x * delta, so a third of the
                    // cases are exact ties and the rest take the sign of step.x * delta (0 when
                    // step.x is 0).
                    c.y += r.integer(-1, 1);
                    return std::array{a, b, c};
                }},
        // Lattice triangles of area 1/2 with coordinates of 12 to 51 bits.
        Family2{"unit_area_lattice", 3000, true,
                [](Rng& r, int) {
                    // b - a = s and c - a = k s + sign e, so the determinant is sign * (s x e) =
                    // ±1 whatever k is. Coordinates stay below 2^52, but each naive product is
                    // near 2^100, so the ±1 is lost in rounding.
                    const int bits = r.integer(12, 50);
                    Point s, e;
                    unit_pair(r, bits, s, e);
                    const Point a = r.wide_lattice(bits);
                    const double k = r.integer(-1, 2);
                    const double sign = r.coin() ? 1 : -1;
                    return std::array{a, Point{a.x + s.x, a.y + s.y, 0},
                                      Point{a.x + k * s.x + sign * e.x, a.y + k * s.y + sign * e.y, 0}};
                }},
        Family2{"overflowing_spread", 3000, false,
                [](Rng& r, int) {
                    // Around 2^126, where the value leaves the 256 bits of
                    // the modular way.
                    const int spread = r.integer(60, 80);
                    // All three points share the same spread, so each case sits at one width of
                    // integer.
                    return std::array{overflowing_spread(r, spread), overflowing_spread(r, spread),
                                      overflowing_spread(r, spread)};
                }},
        Family2{"duplicates", 1000, false,
                [](Rng& r, int i) {
                    // Copies the point after position i % 3 onto position i % 3, cycling which
                    // pair repeats; two equal points force an exact answer of 0.
                    auto t = on_line(r);
                    t[i % 3] = t[(i + 1) % 3];
                    return t;
                }},
        Family2{"scaled", 3000, false,
                [](Rng& r, int) {
                    auto t = on_line(r);
                    // on_line coordinates stay below 70, so after scaling by at most 2^1015 they
                    // stay below 2^1022 and remain finite. At the low end of the exponent range,
                    // points collapse to a few subnormals or to zero.
                    const int e = r.integer(-1100, 1015);
                    for (Point& p : t) p = scaled(p, e);
                    return t;
                }},
        Family2{"mixed_magnitudes", 3000, false,
                [](Rng& r, int) { return std::array{r.any_point(), r.any_point(), r.any_point()}; }},
        Family2{"mixed_on_line", 3000, false,
                [](Rng& r, int) {
                    // a or b near 2^1023 can make b - a, or t times it, overflow; the loop draws
                    // again until c is finite.
                    for (;;) {
                        const Point a = r.any_point(), b = r.any_point();
                        const Point c = r.nudged(affine(a, b, r.uniform(-2, 3)));
                        if (finite(c)) return std::array{a, b, c};
                    }
                }},
        Family2{"subnormal", 3000, false,
                [](Rng& r, int) { return std::array{r.subnormal_point(), r.subnormal_point(), r.subnormal_point()}; }},
        Family2{"near_overflow", 3000, false,
                [](Rng& r, int) {
                    // Coordinates come only from the near_overflow table, so most cases mix
                    // overflowing differences with exact zeros and ones.
                    return std::array{r.near_overflow_point(), r.near_overflow_point(), r.near_overflow_point()};
                }},
        Family2{"signed_zero", 1000, false,
                [](Rng& r, int) {
                    // Mixes +0.0 and -0.0 with small values, so the sign of a zero coordinate must
                    // never change the answer.
                    return std::array{r.signed_zero_point(), r.signed_zero_point(), r.signed_zero_point()};
                }}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// orient3d and PlaneSide::side

// orient3d on the points and some of their permutations, and PlaneSide on
// the triangle in three orders, all held against the reference.
void expect_orient3d(const Point& a, const Point& b, const Point& c, const Point& d) {
    // The trace attaches the coordinates to every failure raised below.
    SCOPED_TRACE(describe({a, b, c, d}));
    // Swapping two points negates the sign and a 3-cycle keeps it. PlaneSide(a, b, c).side(d) is
    // held to the sign of orient3d(a, b, c, d): the same for a cyclic rotation of the triangle and
    // the opposite for a swapped one.
    const int want = ref::orient3d(a, b, c, d);
    EXPECT_EQ(morvane::orient3d(a, b, c, d), want);
    EXPECT_EQ(morvane::orient3d(b, a, c, d), -want);
    EXPECT_EQ(morvane::orient3d(a, b, d, c), -want);
    EXPECT_EQ(morvane::orient3d(b, c, d, a), -want);  // a 4-cycle is odd
    EXPECT_EQ(morvane::orient3d(c, a, b, d), want);
    EXPECT_EQ(morvane::PlaneSide(a, b, c).side(d), want);
    EXPECT_EQ(morvane::PlaneSide(b, c, a).side(d), want);
    EXPECT_EQ(morvane::PlaneSide(a, c, b).side(d), -want);
}

// Same layout as Orient2dCase, with a fourth point d.
struct Orient3dCase {
    std::string name;
    Point a, b, c, d;
    int expected;
};

class Orient3dKnown : public ::testing::TestWithParam<Orient3dCase> {};

// Checks the table row against the reference before checking the predicates.
TEST_P(Orient3dKnown, GivesTheExactSign) {
    const Orient3dCase& t = GetParam();
    EXPECT_EQ(ref::orient3d(t.a, t.b, t.c, t.d), t.expected) << "the reference disagrees with the table";
    expect_orient3d(t.a, t.b, t.c, t.d);
}

// For a = (e, 0, 0) and b, c, d on the plane x = y as below, the determinant
// is e h^2: a tiny e against a huge h.
Orient3dCase off_plane(std::string name, double e, double h) {
    // The subtractions h - e round back to h in doubles, so the double differences have already
    // lost e. Example: at h = 2^340 the exact value e h^2 is 2^-394 for e = tiny, while the terms
    // of the expansion are about h^3 = 2^1020.
    return {std::move(name), {e, 0, 0}, {h, h, 0}, {0, 0, h}, {h, h, h}, sign(e)};
}

// In lattice_coplanar, d = b + c - a, because (2, 1, 3) + (-1, 4, 1) = (1, 5, 4), so d lies on the
// plane of a, b and c.
INSTANTIATE_TEST_SUITE_P(
    Cases, Orient3dKnown,
    ::testing::Values(
        Orient3dCase{"positive", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1},
        Orient3dCase{"negative", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, -1},
        Orient3dCase{"lattice_coplanar", {0, 0, 0}, {2, 1, 3}, {-1, 4, 1}, {1, 5, 4}, 0},
        Orient3dCase{"duplicated_point", {1, 2, 3}, {4, 5, 6}, {1, 2, 3}, {7, 1, 0}, 0},
        Orient3dCase{"collinear_triangle", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}, 0},
        Orient3dCase{"negative_zeros", {-0.0, -0.0, -0.0}, {1, 0, -0.0}, {-0.0, 1, 0}, {0, -0.0, 1}, 1},
        // Plane x = y through (0.5, 0.5, 0.5): one ulp in x or y decides.
        Orient3dCase{"exactly_on_plane", {0.5, 0.5, 0.5}, {12, 12, 0}, {24, 24, 7}, {3, 3, -5}, 0},
        Orient3dCase{"one_ulp_in_x", {ulps(0.5, 1), 0.5, 0.5}, {12, 12, 0}, {24, 24, 7}, {3, 3, -5}, -1},
        Orient3dCase{"one_ulp_in_y", {0.5, ulps(0.5, 1), 0.5}, {12, 12, 0}, {24, 24, 7}, {3, 3, -5}, 1},
        off_plane("tiny_off_moderate_plane", tiny, 0x1p340),
        off_plane("minus_tiny_off_moderate_plane", -tiny, 0x1p340),
        // h^3 overflows: only the exact path can tell.
        off_plane("tiny_off_huge_plane", tiny, 0x1p1000),
        off_plane("tiny_off_largest_plane", -tiny, huge),
        // The normal is 2^-2148 in size: it underflows to zero in doubles.
        Orient3dCase{"subnormal_triangle", {0, 0, 0}, {tiny, 0, 0}, {0, tiny, 0}, {0, 0, 1}, 1},
        Orient3dCase{"subnormal_coplanar", {0, 0, 0}, {tiny, 0, 0}, {0, tiny, 0}, {5 * tiny, 3 * tiny, 0}, 0},
        // One term of the dot product overflows to -inf while the exact sum
        // is positive: an infinite value must not decide.
        Orient3dCase{"dot_product_overflow", {0, 0, 0}, {0, 2, -2}, {2, 0, -2}, {0.45e308, -0.449e308, -0.449e308}, 1},
        Orient3dCase{"scale_1e300", {1e300, 0, 0}, {0, 1e300, 0}, {0, 0, 1e300}, {1e300, 1e300, 1e300}, 1},
        Orient3dCase{"scale_1e_minus_300", {1e-300, 0, 0}, {0, 1e-300, 0}, {0, 0, 1e-300}, {0, 0, 0}, -1}),
    [](const auto& info) { return info.param.name; });

// Same layout as Family2, for four-point orient3d cases.
struct Family3 {
    std::string name;
    int count;
    bool hard;
    std::function<std::array<Point, 4>(Rng&, int)> make;
};

class Orient3dFamily : public ::testing::TestWithParam<Family3> {};

// Uses its own fixed seed, separate from the 2D families, and the same first-failure stop.
TEST_P(Orient3dFamily, MatchesTheReference) {
    const Family3& family = GetParam();
    Rng rng(0x5eed3d);
    int naive_wrong = 0;
    for (int i = 0; i < family.count && !HasFailure(); ++i) {
        const auto [a, b, c, d] = family.make(rng, i);
        ASSERT_TRUE(finite(a) && finite(b) && finite(c) && finite(d)) << describe({a, b, c, d});
        expect_orient3d(a, b, c, d);
        // Only families flagged hard check this count.
        naive_wrong += naive_orient3d(a, b, c, d) != ref::orient3d(a, b, c, d);
    }
    if (family.hard) {
        EXPECT_GT(naive_wrong, 0) << "the family is not hard for plain doubles";
    }
}

// d is built in doubles at parameters in [-2, 3) each and then nudged by at most two ulps, so it
// lies within rounding of the plane of a, b and c.
std::array<Point, 4> on_plane(Rng& r) {
    const Point a = r.point(-10, 10), b = r.point(-10, 10), c = r.point(-10, 10);
    return {a, b, c, r.nudged(affine(a, b, c, r.uniform(-2, 3), r.uniform(-2, 3)))};
}

INSTANTIATE_TEST_SUITE_P(
    Families, Orient3dFamily,
    ::testing::Values(
        Family3{"general", 2000, false,
                [](Rng& r, int) { return std::array{r.point(-1, 1), r.point(-1, 1), r.point(-1, 1), r.point(-1, 1)}; }},
        Family3{"on_plane_in_double", 4000, true, [](Rng& r, int) { return on_plane(r); }},
        // One-ulp steps around (0.5, 0.5, 0.5) against the plane x = y.
        Family3{"ulp_grid", 64 * 64, true,
                [](Rng&, int i) {
                    // As in the 2D grid, only the difference between the x and y steps matters for
                    // the plane x = y. Following the one_ulp_in_x and one_ulp_in_y rows, the sign
                    // is that of i / 64 - i % 64.
                    return std::array{Point{ulps(0.5, i % 64), ulps(0.5, i / 64), 0.5}, Point{12, 12, 0},
                                      Point{24, 24, 7}, Point{3, 3, -5}};
                }},
        Family3{"lattice", 3000, false,
                [](Rng& r, int) {
                    return std::array{r.lattice(-2, 2), r.lattice(-2, 2), r.lattice(-2, 2), r.lattice(-2, 2)};
                }},
        // Coplanar integers (or one unit off) of 12 to 50 bits.
        Family3{"wide_lattice", 3000, false,
                [](Rng& r, int) {
                    // u and v have two bits fewer than a, so every coordinate stays below 2^51. d
                    // - a = u - v lies in the span of u and v, so d is exactly coplanar before d.z
                    // moves.
                    const int bits = r.integer(12, 50);
                    const Point a = r.wide_lattice(bits), u = r.wide_lattice(bits - 2), v = r.wide_lattice(bits - 2);
                    const Point b{a.x + u.x, a.y + u.y, a.z + u.z}, c{a.x + v.x, a.y + v.y, a.z + v.z};
                    Point d{a.x + u.x - v.x, a.y + u.y - v.y, a.z + u.z - v.z};
                    // Moving d.z by delta makes the determinant delta times (u.x v.y - u.y v.x),
                    // so ties and both signs all occur.
                    d.z += r.integer(-1, 1);
                    return std::array{a, b, c, d};
                }},
        // Lattice tetrahedra of volume 1/6 with coordinates of 12 to 40
        // bits: edges u = (s, 0), w = (e, 0) with s x e = 1 in (x, y), and
        // v = (vx, vy, 1), so det[u; v; w] = -1; then sheared by
        // z += m1 x + m2 y, which keeps the determinant.
        Family3{"unit_volume_lattice", 3000, true,
                [](Rng& r, int) {
                    // bits is at most 40, so after a shear with multipliers up to 3 and after
                    // adding a, every coordinate stays well inside the 53 bits a double holds
                    // exactly.
                    const int bits = r.integer(12, 40);
                    Point s, e;
                    unit_pair(r, bits, s, e);
                    const Point v0 = r.wide_lattice(bits);
                    const Point v{v0.x, v0.y, 1};
                    const double m1 = r.integer(-3, 3), m2 = r.integer(-3, 3);
                    auto shear = [&](const Point& p) { return Point{p.x, p.y, p.z + m1 * p.x + m2 * p.y}; };
                    const Point a = r.wide_lattice(bits);
                    auto at = [&](const Point& p) {
                        const Point q = shear(p);
                        return Point{a.x + q.x, a.y + q.y, a.z + q.z};
                    };
                    // The edges from a are shear(s), shear(v) and shear(e); the shear has
                    // determinant 1, so orient3d on these four points is the unsheared determinant
                    // ±1.
                    return std::array{a, at(s), at(v), at(e)};
                }},
        Family3{"overflowing_spread", 3000, false,
                [](Rng& r, int) {
                    // All four points share one spread.
                    const int spread = r.integer(0, 45);
                    return std::array{overflowing_spread(r, spread), overflowing_spread(r, spread),
                                      overflowing_spread(r, spread), overflowing_spread(r, spread)};
                }},
        Family3{"duplicates", 1000, false,
                [](Rng& r, int i) {
                    auto t = on_plane(r);
                    // The offset 1 + (i / 4) % 3 is 1..3, so position i % 4 never copies itself,
                    // and every 12 consecutive indices cover all 12 ordered pairs of target and
                    // source.
                    t[i % 4] = t[(i + 1 + i / 4 % 3) % 4];
                    return t;
                }},
        // a, b, c collinear (exactly on a lattice, or nearly when built in
        // doubles): the triangle has no plane, or a badly conditioned one.
        Family3{"collinear_triangle", 3000, false,
                [](Rng& r, int i) {
                    // Even cases are exact: c = a + k step with k in -2..3, where k = 0 and k = 1
                    // repeat a and b. Odd cases put c within rounding of the line in doubles.
                    if (i % 2 == 0) {
                        const Point a = r.lattice(-3, 3), step = r.lattice(-2, 2);
                        const int k = r.integer(-2, 3);
                        return std::array{a, Point{a.x + step.x, a.y + step.y, a.z + step.z},
                                          Point{a.x + k * step.x, a.y + k * step.y, a.z + k * step.z},
                                          r.lattice(-3, 3)};
                    }
                    // d is an independent random point, so the triangle's near-collinearity alone
                    // drives the difficulty.
                    const Point a = r.point(-10, 10), b = r.point(-10, 10);
                    return std::array{a, b, r.nudged(affine(a, b, r.uniform(-2, 3))), r.point(-10, 10)};
                }},
        Family3{"scaled", 3000, false,
                [](Rng& r, int) {
                    auto t = on_plane(r);
                    // on_plane coordinates stay below 130 < 2^8, so at most 2^1010 keeps them
                    // below 2^1018.
                    const int e = r.integer(-1100, 1010);
                    for (Point& p : t) p = scaled(p, e);
                    return t;
                }},
        Family3{"mixed_magnitudes", 2000, false,
                [](Rng& r, int) { return std::array{r.any_point(), r.any_point(), r.any_point(), r.any_point()}; }},
        Family3{"mixed_on_plane", 2000, false,
                [](Rng& r, int) {
                    // Draws again until d is finite, as in the 2D mixed family.
                    for (;;) {
                        const Point a = r.any_point(), b = r.any_point(), c = r.any_point();
                        const Point d = r.nudged(affine(a, b, c, r.uniform(-2, 3), r.uniform(-2, 3)));
                        if (finite(d)) return std::array{a, b, c, d};
                    }
                }},
        Family3{"subnormal", 3000, false,
                [](Rng& r, int) {
                    return std::array{r.subnormal_point(), r.subnormal_point(), r.subnormal_point(),
                                      r.subnormal_point()};
                }},
        Family3{"near_overflow", 3000, false,
                [](Rng& r, int) {
                    return std::array{r.near_overflow_point(), r.near_overflow_point(), r.near_overflow_point(),
                                      r.near_overflow_point()};
                }},
        Family3{"signed_zero", 1000, false,
                [](Rng& r, int) {
                    return std::array{r.signed_zero_point(), r.signed_zero_point(), r.signed_zero_point(),
                                      r.signed_zero_point()};
                }}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// PlaneSide on its own

TEST(PlaneSide, NormalIsTheFloatingCrossProduct) {
    // EXPECT_EQ on doubles requires nx, ny and nz to match this exact order of operations bit for
    // bit; a change inside PlaneSide that rounds differently fails here.
    Rng rng(11);
    for (int i = 0; i < 200; ++i) {
        const Point a = rng.point(-5, 5), b = rng.point(-5, 5), c = rng.point(-5, 5);
        const morvane::PlaneSide plane(a, b, c);
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        EXPECT_EQ(plane.nx(), uy * vz - uz * vy);
        EXPECT_EQ(plane.ny(), uz * vx - ux * vz);
        EXPECT_EQ(plane.nz(), ux * vy - uy * vx);
    }
}

// One triangle against a cloud of points made to be hard for it: its own
// vertices, points on its plane built in doubles, those nudged by an ulp,
// and points far away.
struct Triangle {
    // name is the gtest parameter name; a, b and c are the triangle tested against the whole
    // cloud.
    std::string name;
    Point a, b, c;
};

class PlaneSideCloud : public ::testing::TestWithParam<Triangle> {
protected:
    // The fixed seed makes the cloud the same on every call. Each of the 3000 points built in
    // doubles near the plane is kept together with a nudged copy; then come 200 far points spread
    // by size, a rough extent of the triangle taken from three coordinate differences.
    std::vector<Point> cloud() const {
        const Triangle& t = GetParam();
        Rng rng(77);
        std::vector<Point> points = {t.a, t.b, t.c, affine(t.a, t.b, 0.5), affine(t.b, t.c, 0.5)};
        for (int i = 0; i < 3000; ++i) {
            const Point p = affine(t.a, t.b, t.c, rng.uniform(-3, 3), rng.uniform(-3, 3));
            points.push_back(p);
            points.push_back(rng.nudged(p));
        }
        const double size = std::fabs(t.b.x - t.a.x) + std::fabs(t.c.y - t.a.y) + std::fabs(t.c.z - t.b.z);
        for (int i = 0; i < 200; ++i) {
            const Point p = rng.point(-3, 3);
            points.push_back({t.a.x + size * p.x, t.a.y + size * p.y, t.a.z + size * p.z});
        }
        return points;
    }
};

// The plane is built once and queried with every cloud point; ASSERT stops at the first point
// where side or orient3d differs from the reference.
TEST_P(PlaneSideCloud, SideIsOrient3d) {
    const Triangle& t = GetParam();
    const morvane::PlaneSide plane(t.a, t.b, t.c);
    for (const Point& x : cloud()) {
        // A triangle such as huge can make affine overflow; those points are skipped, not tested.
        if (!finite(x)) continue;
        const int want = ref::orient3d(t.a, t.b, t.c, x);
        ASSERT_EQ(plane.side(x), want) << describe({t.a, t.b, t.c, x});
        ASSERT_EQ(morvane::orient3d(t.a, t.b, t.c, x), want) << describe({t.a, t.b, t.c, x});
    }
}

// thin lifts c one ulp above the line through the origin and (1, 1, 1); far_from_origin rounds the
// small offsets against 1e6; subnormal uses coordinates whose every product underflows.
INSTANTIATE_TEST_SUITE_P(
    Triangles, PlaneSideCloud,
    ::testing::Values(Triangle{"unit", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                      Triangle{"tilted", {0.1, 0.2, 0.3}, {1.7, -0.4, 2.2}, {-0.9, 1.3, 0.6}},
                      Triangle{"far_from_origin", {1e6 + 0.1, 1e6 + 0.2, 1e6 + 0.3}, {1e6 + 1.7, 1e6 - 0.4, 1e6 + 2.2},
                               {1e6 - 0.9, 1e6 + 1.3, 1e6 + 0.6}},
                      Triangle{"thin", {0, 0, 0}, {1, 1, 1}, {2, 2, ulps(2, 1)}},
                      Triangle{"huge", {1e300, -1e300, 3e299}, {-2e300, 1e299, 1e300}, {5e299, 5e299, -1e300}},
                      Triangle{"tiny", {1e-300, -1e-300, 3e-301}, {-2e-300, 1e-301, 1e-300}, {5e-301, 5e-301, -1e-300}},
                      Triangle{"subnormal", {0, 0, 0}, {3 * tiny, tiny, 0}, {0, 2 * tiny, 5 * tiny}}),
    [](const auto& info) { return info.param.name; });

TEST(PlaneSide, CollinearTriangleGivesZeroEverywhere) {
    // (3, 6, 9) is 3 times (1, 2, 3), so the exact normal is zero and every side query and every
    // box must answer 0.
    const morvane::PlaneSide plane({0, 0, 0}, {1, 2, 3}, {3, 6, 9});
    Rng rng(5);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(plane.side(rng.point(-10, 10)), 0);
    const double lo[3] = {5, 5, 5}, hi[3] = {6, 6, 6};
    EXPECT_EQ(plane.box_side(lo, hi), 0);
}

TEST(PlaneSide, NearlyCollinearTriangleStillHasSides) {
    // One ulp off the line: a plane, badly conditioned, but a plane.
    const Point a{0, 0, 0}, b{1, 2, 3}, c{3, 6, ulps(9, 1)};
    const morvane::PlaneSide plane(a, b, c);
    Rng rng(6);
    int nonzero = 0;
    for (int i = 0; i < 200; ++i) {
        const Point x = rng.point(-10, 10);
        const int want = ref::orient3d(a, b, c, x);
        EXPECT_EQ(plane.side(x), want) << describe({x});
        nonzero += want != 0;
    }
    // Random points off y = 2x give nonzero reference answers, so the loop does test real sides.
    EXPECT_GT(nonzero, 0);
}

// ---------------------------------------------------------------------------
// PlaneSide::box_side

struct BoxCase {
    // name is the gtest parameter name; lo and hi are the box's least and greatest corners.
    std::string name;
    std::array<double, 3> lo, hi;
    // Lists more than one value where the box is close enough to the plane that undecided (0) is
    // also acceptable.
    std::vector<int> allowed;  // the answers box_side may give
};

// The plane z = 0, normal +z.
class BoxSideKnown : public ::testing::TestWithParam<BoxCase> {};

// The triangle's normal is (0, 0, 1), so a box with every z > 0 is above (+1) and a box with every
// z < 0 is below (-1).
TEST_P(BoxSideKnown, AnswersAsAllowed) {
    const BoxCase& t = GetParam();
    const morvane::PlaneSide plane({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const int got = plane.box_side(t.lo.data(), t.hi.data());
    EXPECT_NE(std::find(t.allowed.begin(), t.allowed.end(), got), t.allowed.end()) << "got " << got;
}

// A box that touches the plane, lies flat in it or crosses it must give 0, as must a NaN or
// infinite bound. A box one subnormal away may also be left undecided.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxSideKnown,
    ::testing::Values(BoxCase{"far_above", {0, 0, 1}, {1, 1, 2}, {1}},
                      BoxCase{"far_below", {-5, -5, -2}, {5, 5, -1}, {-1}},
                      BoxCase{"point_above", {0.5, 0.5, 1}, {0.5, 0.5, 1}, {1}},
                      BoxCase{"huge_far_above", {-1e300, -1e300, 1e300}, {1e300, 1e300, 1.5e300}, {1}},
                      BoxCase{"straddling", {0, 0, -1}, {1, 1, 1}, {0}},
                      BoxCase{"touching_from_above", {0, 0, 0}, {1, 1, 1}, {0}},
                      BoxCase{"touching_from_below", {0, 0, -1}, {1, 1, -0.0}, {0}},
                      BoxCase{"flat_in_plane", {-1, -1, 0}, {1, 1, 0}, {0}},
                      BoxCase{"point_in_plane", {0.3, 0.3, 0}, {0.3, 0.3, 0}, {0}},
                      BoxCase{"one_subnormal_above", {0, 0, tiny}, {1, 1, 1}, {0, 1}},
                      BoxCase{"one_subnormal_below", {0, 0, -1}, {1, 1, -tiny}, {0, -1}},
                      BoxCase{"one_subnormal_across", {0, 0, -tiny}, {1, 1, 1}, {0}},
                      BoxCase{"nan_bound", {0, 0, nan}, {1, 1, 1}, {0}},
                      BoxCase{"infinite_bound", {0, 0, 1}, {1, 1, inf}, {0}}),
    [](const auto& info) { return info.param.name; });

// Random triangles and boxes placed on, near and away from the plane: a
// decided box must agree with the exact side of its eight corners and of
// points inside it; a box far away must be decided.
struct BoxFamily {
    // name is the gtest parameter name.
    std::string name;
    int exponent;  // the scale of the scene: coordinates of size 2^exponent
};

class BoxSideRandom : public ::testing::TestWithParam<BoxFamily> {};

// Counts far boxes separately, so that both claims are checked: decided boxes agree with the
// reference, and far boxes are always decided.
TEST_P(BoxSideRandom, NeverContradictsTheCorners) {
    const int e = GetParam().exponent;
    // Each scale gets its own seed.
    Rng rng(4242 + e);
    int far_boxes = 0, far_decided = 0;
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        const Point a = scaled(rng.point(-1, 1), e), b = scaled(rng.point(-1, 1), e), c = scaled(rng.point(-1, 1), e);
        const morvane::PlaneSide plane(a, b, c);
        // The unit normal, scaled first so that its square neither
        // underflows nor overflows at these scales.
        const double largest = std::max({std::fabs(plane.nx()), std::fabs(plane.ny()), std::fabs(plane.nz())});
        // !(largest > 0) also rejects a NaN normal; degenerate or overflowing normals are skipped
        // rather than tested.
        if (!(largest > 0) || !std::isfinite(largest)) continue;
        // Dividing by the largest component first keeps the squares inside the double range at
        // scales of 2^330 and 2^-330.
        const double nx = plane.nx() / largest, ny = plane.ny() / largest, nz = plane.nz() / largest;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
        for (int k = 0; k < 20; ++k) {
            // A point on the plane, moved along the normal by 2^-60 .. 2^2
            // of the scene (or not at all), and a box around it of size
            // 2^-60 .. 2^0 of the scene, sometimes flat.
            const Point on = affine(a, b, c, rng.uniform(-1, 2), rng.uniform(-1, 2));
            // integer(0, 4) == 0 holds one time in five, so that share of centres sit on the plane
            // with no offset.
            const int offset_exponent = rng.integer(-60, 2);
            const double offset =
                rng.integer(0, 4) == 0 ? 0.0 : (rng.coin() ? 1 : -1) * std::ldexp(1.0, offset_exponent + e);
            const Point centre{on.x + offset * nx / length, on.y + offset * ny / length, on.z + offset * nz / length};
            const int size_exponent = rng.integer(-60, 0);
            double lo[3], hi[3];
            const double centre_array[3] = {centre.x, centre.y, centre.z};
            for (int i = 0; i < 3; ++i) {
                // One half-width in six is zero, which gives flat boxes, segments and points.
                const double half =
                    rng.integer(0, 5) == 0 ? 0.0 : rng.uniform(0, 1) * std::ldexp(1.0, size_exponent + e);
                lo[i] = centre_array[i] - half;
                hi[i] = centre_array[i] + half;
            }
            // One box in four is pulled so that a corner lies at the point on the plane.
            const bool touching = rng.integer(0, 3) == 0;
            if (touching) {
                // A corner exactly on the plane: the box touches it.
                lo[0] = on.x, lo[1] = on.y, lo[2] = on.z;
                // Raising hi to at least lo keeps lo <= hi after lo has moved.
                for (int i = 0; i < 3; ++i) hi[i] = std::max(hi[i], lo[i]);
            }
            const int got = plane.box_side(lo, hi);
            // At least 2^(e-1) from the plane, with half-widths at most 2^(e-8), the box is
            // clearly on one side; touching or zero-offset boxes are excluded from the count.
            const bool far = offset_exponent >= -1 && size_exponent <= -8 && offset != 0.0 && !touching;
            far_boxes += far;
            far_decided += far && got != 0;
            // An undecided box makes no claim, so there is nothing to check.
            if (got == 0) continue;
            SCOPED_TRACE(describe({a, b, c, Point{lo[0], lo[1], lo[2]}, Point{hi[0], hi[1], hi[2]}}));
            for (int corner = 0; corner < 8; ++corner) {
                // Bits 0, 1 and 2 of corner choose hi over lo for x, y and z, so the loop visits
                // all eight corners once.
                const Point x{(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
                ASSERT_EQ(ref::orient3d(a, b, c, x), got) << "corner " << corner;
            }
            // Interior points are drawn as well, since a decided box must hold for every point
            // inside it, not only its corners.
            for (int inside = 0; inside < 8; ++inside) {
                Point x;
                double* coordinate[3] = {&x.x, &x.y, &x.z};
                for (int i = 0; i < 3; ++i) {
                    *coordinate[i] = std::clamp(lo[i] + rng.uniform(0, 1) * (hi[i] - lo[i]), lo[i], hi[i]);
                }
                // lo + u (hi - lo) can round past hi, so the clamp keeps each drawn point inside
                // the box.
                ASSERT_EQ(ref::orient3d(a, b, c, x), got) << describe({x});
            }
        }
    }
    EXPECT_GT(far_boxes, 0);
    // Every far box counted above must have been decided.
    EXPECT_EQ(far_decided, far_boxes) << "a box far from the plane was left undecided";
}

// At 2^330 and 2^-330 the plane values of far boxes stay within the double
// range (they grow as the cube of the scale); much smaller scenes have
// normals below the filter's absolute floor, where no box is ever decided,
// which is allowed but not what this test measures.
INSTANTIATE_TEST_SUITE_P(Scales, BoxSideRandom,
                         ::testing::Values(BoxFamily{"unit", 0}, BoxFamily{"large", 330}, BoxFamily{"small", -330},
                                           BoxFamily{"mid", 37}),
                         [](const auto& info) { return info.param.name; });

// A box with lo == hi is a single point, so a decided answer must match side on that point; points
// built near the plane are often left undecided.
TEST(BoxSide, APointBoxAgreesWithSide) {
    Rng rng(8);
    for (int i = 0; i < 2000; ++i) {
        const auto [a, b, c, d] = on_plane(rng);
        const morvane::PlaneSide plane(a, b, c);
        const double at[3] = {d.x, d.y, d.z};
        const int got = plane.box_side(at, at);
        if (got != 0) {
            ASSERT_EQ(got, plane.side(d)) << describe({a, b, c, d});
        }
    }
}

// ---------------------------------------------------------------------------
// compare_crossing_parameters

void expect_crossing(const Point& a, const Point& b, const Point& p1, const Point& q1, const Point& p2,
                     const Point& q2) {
    // The trace attaches the six points to every failure raised below.
    SCOPED_TRACE(describe({a, b, p1, q1, p2, q2}));
    // Compares where line p1-q1 and line p2-q2 cross line a-b, as parameters along a toward b. As
    // in the table, -1 means the first crossing comes before the second and 0 covers a tie or a
    // segment parallel to a-b.
    const int want = ref::compare_crossing_parameters(a, b, p1, q1, p2, q2);
    EXPECT_EQ(morvane::compare_crossing_parameters(a, b, p1, q1, p2, q2), want);
    EXPECT_EQ(morvane::compare_crossing_parameters(a, b, p2, q2, p1, q1), -want) << "not antisymmetric";
    // The crossing of a line does not depend on the segment's direction...
    EXPECT_EQ(morvane::compare_crossing_parameters(a, b, q1, p1, p2, q2), want);
    EXPECT_EQ(morvane::compare_crossing_parameters(a, b, p1, q1, q2, p2), want);
    // ...and seen from b, the parameter is 1 - s.
    EXPECT_EQ(morvane::compare_crossing_parameters(b, a, p1, q1, p2, q2), -want);
}

// name is the gtest parameter name; a and b give the line, and p1-q1 and p2-q2 are the two
// segments.
struct CrossingCase {
    std::string name;
    Point a, b, p1, q1, p2, q2;
    int expected;
};

class CrossingKnown : public ::testing::TestWithParam<CrossingCase> {};

// Checks the table row against the reference before the predicate and its symmetries.
TEST_P(CrossingKnown, GivesTheExactSign) {
    const CrossingCase& t = GetParam();
    EXPECT_EQ(ref::compare_crossing_parameters(t.a, t.b, t.p1, t.q1, t.p2, t.q2), t.expected)
        << "the reference disagrees with the table";
    expect_crossing(t.a, t.b, t.p1, t.q1, t.p2, t.q2);
}

// same_point_other_slopes: both segments cross y = 0 at x = 2, parameter 1/2 of the way from a to
// b, so the answer is 0. huge_scene: b - a overflows in doubles, yet the crossings at 0 and tiny
// differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrossingKnown,
    ::testing::Values(
        CrossingCase{"quarter_before_three_quarters", {0, 0, 0}, {1, 0, 0}, {0.25, -1, 0}, {0.25, 1, 0},
                     {0.75, -1, 0}, {0.75, 1, 0}, -1},
        CrossingCase{"beyond_b_after_inside", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, -1, 0}, {0.5, -1, 0}, {0.5, 1, 0},
                     1},
        CrossingCase{"before_a", {0, 0, 0}, {1, 0, 0}, {-1, -1, 0}, {-1, 1, 0}, {0, -1, 0}, {0, 1, 0}, -1},
        CrossingCase{"same_point_other_slopes", {0, 0, 0}, {4, 0, 0}, {1, -1, 0}, {3, 1, 0}, {3, -3, 0}, {1, 3, 0}, 0},
        CrossingCase{"same_segment", {0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, 0},
        // p1 one ulp to the right moves its crossing by about 2^-54.
        CrossingCase{"one_ulp_apart", {0, 0, 0}, {1, 0, 0}, {ulps(0.5, 1), -1, 0}, {0.5, 1, 0}, {0.5, -1, 0},
                     {0.5, 1, 0}, 1},
        CrossingCase{"parallel_segment", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, -1, 0}, {0.5, 1, 0}, 0},
        CrossingCase{"subnormal_scene", {0, 0, 0}, {4 * tiny, 0, 0}, {tiny, -tiny, 0}, {tiny, tiny, 0},
                     {3 * tiny, -tiny, 0}, {3 * tiny, tiny, 0}, -1},
        CrossingCase{"huge_scene", {-huge, 0, 0}, {huge, 0, 0}, {0, -huge, 0}, {0, huge, 0}, {tiny, -huge, 0},
                     {tiny, huge, 0}, -1},
        // Crossings at 2^-1074 and 2^-1073 on a line of length 2^1023.
        CrossingCase{"tiny_parameters", {0, 0, 0}, {0x1p1023, 0, 0}, {tiny, -1, 0}, {tiny, 1, 0}, {2 * tiny, -1, 0},
                     {2 * tiny, 1, 0}, -1}),
    [](const auto& info) { return info.param.name; });

// No hard flag here; each family is only checked against the reference.
struct FamilyCrossing {
    std::string name;
    int count;
    std::function<std::array<Point, 6>(Rng&, int)> make;
};

class CrossingFamily : public ::testing::TestWithParam<FamilyCrossing> {};

// A fixed seed of its own; the loop stops at the first failure.
TEST_P(CrossingFamily, MatchesTheReference) {
    const FamilyCrossing& family = GetParam();
    Rng rng(0x5eedcc);
    for (int i = 0; i < family.count && !HasFailure(); ++i) {
        const auto [a, b, p1, q1, p2, q2] = family.make(rng, i);
        // ASSERT ends the family as soon as a generator gives a non-finite point.
        ASSERT_TRUE(finite(a) && finite(b) && finite(p1) && finite(q1) && finite(p2) && finite(q2));
        expect_crossing(a, b, p1, q1, p2, q2);
    }
}

// Two segments through (nearly, in doubles) the same point of the line a-b.
std::array<Point, 6> shared_crossing(Rng& r) {
    // x lies at a parameter in [-1, 2) on line a-b; each segment runs from x - t dir to x + s dir
    // with t and s in [0.1, 2), and p is nudged, so the two crossings are equal only up to
    // rounding.
    const Point a = r.point(-10, 10), b = r.point(-10, 10);
    const Point x = affine(a, b, r.uniform(-1, 2));
    auto through = [&](Point& p, Point& q) {
        const Point direction = r.point(-5, 5);
        const double t = r.uniform(0.1, 2), s = r.uniform(0.1, 2);
        p = r.nudged({x.x - t * direction.x, x.y - t * direction.y, x.z - t * direction.z});
        q = {x.x + s * direction.x, x.y + s * direction.y, x.z + s * direction.z};
    };
    Point p1, q1, p2, q2;
    through(p1, q1);
    through(p2, q2);
    return {a, b, p1, q1, p2, q2};
}

// Two segments crossing the line a-b at (nearly) one point, each nearly
// parallel to it: the cross products D are tiny beside their terms, and the
// parameters large.
std::array<Point, 6> nearly_parallel(Rng& r) {
    // g is the direction of a-b in (x, y); each segment's direction is g turned by a relative tilt
    // of 2^-52..2^-20 toward (-g.y, g.x), so it runs almost along the line.
    const Point a = r.point(-10, 10), b = r.point(-10, 10);
    const Point x = affine(a, b, r.uniform(-3, 4));
    const Point g{b.x - a.x, b.y - a.y, 0};
    auto through = [&](Point& p, Point& q) {
        const double tilt = std::ldexp(r.uniform(-1, 1), r.integer(-52, -20));
        const Point direction{g.x - tilt * g.y, g.y + tilt * g.x, 0};
        const double t = r.uniform(0.1, 2), s = r.uniform(0.1, 2);
        p = r.nudged({x.x - t * direction.x, x.y - t * direction.y, 0});
        q = {x.x + s * direction.x, x.y + s * direction.y, 0};
    };
    Point p1, q1, p2, q2;
    through(p1, q1);
    through(p2, q2);
    return {a, b, p1, q1, p2, q2};
}

// Two segments crossing the line a-b at parameters a relative 2^-50 .. 2^-20
// apart, some nearly parallel to it: the filter's decisions fall on both
// sides of its bound here.
std::array<Point, 6> close_crossings(Rng& r) {
    // The second crossing sits at s + apart (|s| + 1), so the gap is relative. Example: s = 2 and
    // apart = 2^-30 give parameters 2 and 2 + 3 * 2^-30.
    const Point a = r.point(-10, 10), b = r.point(-10, 10);
    const Point g{b.x - a.x, b.y - a.y, 0};
    const double s = r.uniform(-3, 4);
    const double apart = std::ldexp(r.coin() ? 1.0 : -1.0, r.integer(-50, -20));
    auto through = [&](double at, Point& p, Point& q) {
        const Point x = affine(a, b, at);
        // The tilt runs from 2^-40 to 1 of the line's direction, from nearly parallel to steeply
        // crossing.
        const double tilt = std::ldexp(r.uniform(-1, 1), r.integer(-40, 0));
        const Point direction{g.x - tilt * g.y, g.y + tilt * g.x, 0};
        const double t = r.uniform(0.1, 2), u = r.uniform(0.1, 2);
        p = {x.x - t * direction.x, x.y - t * direction.y, 0};
        q = {x.x + u * direction.x, x.y + u * direction.y, 0};
    };
    Point p1, q1, p2, q2;
    through(s, p1, q1);
    through(s + apart * (std::fabs(s) + 1), p2, q2);
    return {a, b, p1, q1, p2, q2};
}

// Lattice segments through one lattice point of the line a-b: exact ties,
// unless a segment happens to run along the line. `bits` sets the size of
// the integers.
std::array<Point, 6> lattice_tie(Rng& r, int bits = 2) {
    // At most 2 bits uses the small lattice; larger values use wide integers, whose sums stay
    // below 2^48 for bits up to 46 and so stay exact.
    const Point a = bits <= 2 ? r.lattice(-3, 3) : r.wide_lattice(bits);
    const Point step = bits <= 2 ? r.lattice(-2, 2) : r.wide_lattice(bits - 2);
    const Point b{a.x + step.x, a.y + step.y, 0};
    // x = a + m step lies exactly on the line at parameter m, and m = -1, 0, 1, 2 puts it before
    // a, at a, at b or beyond b.
    const int m = r.integer(-1, 2);
    const Point x{a.x + m * step.x, a.y + m * step.y, 0};
    auto through = [&](Point& p, Point& q) {
        const Point d = bits <= 2 ? r.lattice(-2, 2) : r.wide_lattice(bits - 2);
        const int k = r.integer(1, 3);
        // p = x - d and q = x + k d with k in 1..3, so each segment's line passes exactly through
        // x.
        p = {x.x - d.x, x.y - d.y, 0};
        q = {x.x + k * d.x, x.y + k * d.y, 0};
    };
    Point p1, q1, p2, q2;
    through(p1, q1);
    through(p2, q2);
    return {a, b, p1, q1, p2, q2};
}

INSTANTIATE_TEST_SUITE_P(
    Families, CrossingFamily,
    ::testing::Values(
        FamilyCrossing{"general", 2000,
                       [](Rng& r, int) {
                           return std::array{r.point(-1, 1), r.point(-1, 1), r.point(-1, 1),
                                             r.point(-1, 1), r.point(-1, 1), r.point(-1, 1)};
                       }},
        FamilyCrossing{"shared_crossing", 4000, [](Rng& r, int) { return shared_crossing(r); }},
        FamilyCrossing{"lattice_tie", 3000, [](Rng& r, int) { return lattice_tie(r); }},
        // Ties among integers of 20 to 46 bits, around the width where the
        // exact path leaves __int128.
        FamilyCrossing{"wide_lattice_tie", 3000, [](Rng& r, int) { return lattice_tie(r, r.integer(20, 46)); }},
        FamilyCrossing{"nearly_parallel", 4000, [](Rng& r, int) { return nearly_parallel(r); }},
        FamilyCrossing{"overflowing_spread", 3000,
                       [](Rng& r, int) {
                           // Six points share one spread of 0..25.
                           const int spread = r.integer(0, 25);
                           return std::array{overflowing_spread(r, spread), overflowing_spread(r, spread),
                                             overflowing_spread(r, spread), overflowing_spread(r, spread),
                                             overflowing_spread(r, spread), overflowing_spread(r, spread)};
                       }},
        FamilyCrossing{"close_crossings", 6000, [](Rng& r, int) { return close_crossings(r); }},
        FamilyCrossing{"lattice", 3000,
                       [](Rng& r, int) {
                           return std::array{r.lattice(-2, 2), r.lattice(-2, 2), r.lattice(-2, 2), r.lattice(-2, 2),
                                             r.lattice(-2, 2), r.lattice(-2, 2)};
                       }},
        FamilyCrossing{"one_ulp_apart", 2000,
                       [](Rng& r, int) {
                           // The second segment copies the first with p nudged by up to two ulps,
                           // so the crossings differ by at most a few ulps or tie exactly.
                           auto t = shared_crossing(r);
                           t[4] = r.nudged(t[2]);
                           t[5] = t[3];
                           return t;
                       }},
        FamilyCrossing{"scaled", 3000,
                       [](Rng& r, int) {
                           auto t = shared_crossing(r);
                           // Scaling is exact unless points overflow or reach the subnormal range;
                           // the reference sees the same scaled points.
                           const int e = r.integer(-1100, 1010);
                           for (Point& p : t) p = scaled(p, e);
                           return t;
                       }},
        FamilyCrossing{"mixed_magnitudes", 2000,
                       [](Rng& r, int) {
                           // Magnitudes from tiny to near 2^1023, so differences and products
                           // overflow and underflow together.
                           return std::array{r.any_point(), r.any_point(), r.any_point(), r.any_point(), r.any_point(),
                                             r.any_point()};
                       }},
        FamilyCrossing{"subnormal", 3000,
                       [](Rng& r, int) {
                           // Every product of two coordinates underflows, so only the exact path
                           // can tell the crossings apart.
                           return std::array{r.subnormal_point(), r.subnormal_point(), r.subnormal_point(),
                                             r.subnormal_point(), r.subnormal_point(), r.subnormal_point()};
                       }},
        FamilyCrossing{"near_overflow", 3000,
                       [](Rng& r, int) {
                           // Differences that overflow mixed with exact zeros and ones.
                           return std::array{r.near_overflow_point(), r.near_overflow_point(), r.near_overflow_point(),
                                             r.near_overflow_point(), r.near_overflow_point(), r.near_overflow_point()};
                       }},
        FamilyCrossing{"signed_zero", 1000, [](Rng& r, int) {
                           // Signed zeros must never change the answer.
                           return std::array{r.signed_zero_point(), r.signed_zero_point(), r.signed_zero_point(),
                                             r.signed_zero_point(), r.signed_zero_point(), r.signed_zero_point()};
                       }}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Inputs outside the contract: no failure, and the answer 0

struct NonFiniteCase {
    // name is the gtest parameter name; value is the non-finite number put into one coordinate.
    std::string name;
    double value;
};

class NonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// Puts value into each coordinate of each of six good points in turn and checks each predicate
// only where that coordinate is among its inputs.
TEST_P(NonFinite, EveryPredicateAnswersZero) {
    const double v = GetParam().value;
    const Point good[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, -1, 0}, {0.5, 1, 0}};
    for (int at = 0; at < 6; ++at) {
        for (int coordinate = 0; coordinate < 3; ++coordinate) {
            Point p[6];
            std::copy(std::begin(good), std::end(good), p);
            (coordinate == 0 ? p[at].x : coordinate == 1 ? p[at].y : p[at].z) = v;
            SCOPED_TRACE(describe({p[0], p[1], p[2], p[3], p[4], p[5]}));
            // orient2d reads only x and y of the first three points.
            if (at < 3 && coordinate < 2) {
                EXPECT_EQ(morvane::orient2d(p[0], p[1], p[2]), 0);
            }
            if (at < 3) {
                for (int dropped = 0; dropped < 3; ++dropped) {
                    // Poisoning the dropped axis leaves a valid triangle with a nonzero answer, so
                    // only the other two axes are checked.
                    if (dropped != coordinate) {
                        EXPECT_EQ(morvane::orient2d_dropping(p[0], p[1], p[2], dropped), 0);
                    }
                }
            }
            // orient3d reads all coordinates of the first four points.
            if (at < 4) {
                EXPECT_EQ(morvane::orient3d(p[0], p[1], p[2], p[3]), 0);
            }
            // The points used here are a = p[0], b = p[1] and the segment p[4]-p[5], passed twice;
            // p[2] and p[3] and the z coordinates are never passed in.
            if (coordinate < 2 && at != 2 && at != 3) {
                EXPECT_EQ(morvane::compare_crossing_parameters(p[0], p[1], p[4], p[5], p[4], p[5]), 0);
            }
            if (at < 3) {
                // A triangle with a non-finite vertex must answer 0 for a point and for a box that
                // would otherwise be clearly above it.
                const morvane::PlaneSide plane(p[0], p[1], p[2]);
                EXPECT_EQ(plane.side({0.2, 0.3, 5}), 0);
                const double lo[3] = {0, 0, 1}, hi[3] = {1, 1, 2};
                EXPECT_EQ(plane.box_side(lo, hi), 0);
            }
            if (at == 3) {
                // A good triangle with a non-finite query point must also give 0.
                EXPECT_EQ(morvane::PlaneSide(p[0], p[1], p[2]).side(p[3]), 0);
            }
        }
    }
}

// NaN and both infinities each run the whole sweep.
INSTANTIATE_TEST_SUITE_P(Values, NonFinite,
                         ::testing::Values(NonFiniteCase{"nan", nan}, NonFiniteCase{"plus_inf", inf},
                                           NonFiniteCase{"minus_inf", -inf}),
                         [](const auto& info) { return info.param.name; });

// An axis index outside 0..2 must answer 0 even though the triangle is a valid counter-clockwise
// one.
TEST(Orient2dDropping, NoSuchAxisAnswersZero) {
    const Point a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    EXPECT_EQ(morvane::orient2d_dropping(a, b, c, -1), 0);
    EXPECT_EQ(morvane::orient2d_dropping(a, b, c, 3), 0);
}

}  // namespace
