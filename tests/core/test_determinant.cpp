// The exact determinant of Alexander minors: the multimodular path against
// the checked fraction-free elimination wherever that stays in range, and
// against independent computations where it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algebra/determinant.hpp"
#include "algebra/polynomial.hpp"

namespace morvane {

void PrintTo(const Polynomial& p, std::ostream* os) { *os << format_polynomial(p); }

namespace {

using i128 = __int128;

const Polynomial kMinusOne{-1};
const Polynomial kT{0, 1};
const Polynomial kOneMinusT{1, -1};

PolynomialMatrix zero_matrix(std::size_t n) {
    return PolynomialMatrix(n, std::vector<Polynomial>(n));
}

// The minor of a diagram-like matrix: crossing i of n + 1 has its under arcs
// i and i + 1 (-1 and t, in either order by the crossing's sign) and 1 - t on
// a random over arc, entries added so that coinciding arcs merge; now and then
// an extra small entry. Rows and columns of the minor are then shuffled.
PolynomialMatrix alexander_like(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::size_t c = n + 1;
    std::uniform_int_distribution<std::size_t> arc(0, c - 1);
    std::uniform_int_distribution<int> coin(0, 9);
    const std::vector<Polynomial> extras{{1}, {-1}, {0, 1}, {0, -1}, {1, -1}, {-1, 1}, {2}, {0, 2}};
    std::uniform_int_distribution<std::size_t> pick(0, extras.size() - 1);
    PolynomialMatrix full = zero_matrix(c);
    for (std::size_t i = 0; i < c; ++i) {
        std::size_t over = arc(rng), in = i, out = (i + 1) % c;
        bool positive = coin(rng) < 5;
        full[i][over] = add_polynomials(full[i][over], kOneMinusT);
        full[i][in] = add_polynomials(full[i][in], positive ? kMinusOne : kT);
        full[i][out] = add_polynomials(full[i][out], positive ? kT : kMinusOne);
        if (coin(rng) == 0) {
            std::size_t j = arc(rng);
            full[i][j] = add_polynomials(full[i][j], extras[pick(rng)]);
        }
    }
    std::vector<std::size_t> rows(n), cols(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = cols[i] = i;
    std::shuffle(rows.begin(), rows.end(), rng);
    std::shuffle(cols.begin(), cols.end(), rng);
    PolynomialMatrix m = zero_matrix(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) m[i][j] = full[rows[i]][cols[j]];
    }
    return m;
}

// --- An independent evaluation: det(A + xB) at an integer x by Gaussian
// elimination modulo two 61-bit primes, recombined in 128 bits.

std::uint64_t mulmod61(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % p);
}

std::uint64_t powmod61(std::uint64_t a, std::uint64_t e, std::uint64_t p) {
    std::uint64_t r = 1;
    for (; e != 0; e >>= 1, a = mulmod61(a, a, p)) {
        if (e & 1) r = mulmod61(r, a, p);
    }
    return r;
}

std::uint64_t det_mod(const std::vector<std::vector<i128>>& m, std::uint64_t p) {
    const std::size_t n = m.size();
    std::vector<std::vector<std::uint64_t>> w(n, std::vector<std::uint64_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            i128 r = m[i][j] % static_cast<i128>(p);
            w[i][j] = static_cast<std::uint64_t>(r < 0 ? r + p : r);
        }
    }
    std::uint64_t det = 1;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t r = k;
        while (r < n && w[r][k] == 0) ++r;
        if (r == n) return 0;
        if (r != k) {
            std::swap(w[r], w[k]);
            det = (p - det) % p;
        }
        det = mulmod61(det, w[k][k], p);
        std::uint64_t inv = powmod61(w[k][k], p - 2, p);
        for (std::size_t i = k + 1; i < n; ++i) {
            std::uint64_t f = mulmod61(w[i][k], inv, p);
            for (std::size_t j = k; j < n; ++j) {
                w[i][j] = (w[i][j] + p - mulmod61(f, w[k][j], p)) % p;
            }
        }
    }
    return det;
}

// Exact det(A + xB); the caller keeps its magnitude below 2^120.
i128 det_at(const PolynomialMatrix& m, std::int64_t x) {
    const std::uint64_t p1 = 2305843009213693951ull;  // 2^61 - 1
    const std::uint64_t p2 = 2305843009213693921ull;  // 2^61 - 31
    std::vector<std::vector<i128>> v(m.size(), std::vector<i128>(m.size()));
    for (std::size_t i = 0; i < m.size(); ++i) {
        for (std::size_t j = 0; j < m.size(); ++j) {
            const auto& c = m[i][j].coeffs;
            i128 a = c.empty() ? 0 : c[0];
            i128 b = c.size() < 2 ? 0 : c[1];
            v[i][j] = a + b * x;
        }
    }
    std::uint64_t r1 = det_mod(v, p1), r2 = det_mod(v, p2);
    std::uint64_t k = mulmod61((r2 + p2 - r1 % p2) % p2, powmod61(p1 % p2, p2 - 2, p2), p2);
    i128 value = static_cast<i128>(r1) + static_cast<i128>(p1) * k;
    i128 modulus = static_cast<i128>(p1) * p2;
    if (value > modulus / 2) value -= modulus;
    return value;
}

double log2_hadamard_at(const PolynomialMatrix& m, std::int64_t x) {
    double bits = 0;
    for (const auto& row : m) {
        double s = 0;
        for (const Polynomial& e : row) {
            double a = e.coeffs.empty() ? 0.0 : static_cast<double>(e.coeffs[0]);
            double b = e.coeffs.size() < 2 ? 0.0 : static_cast<double>(e.coeffs[1]);
            s += (a + b * x) * (a + b * x);
        }
        bits += 0.5 * std::log2(std::max(s, 1.0));
    }
    return bits;
}

i128 evaluate(const Polynomial& p, std::int64_t x) {
    i128 v = 0;
    for (std::size_t k = p.coeffs.size(); k-- > 0;) v = v * x + p.coeffs[k];
    return v;
}

i128 magnitude(i128 v) { return v < 0 ? -v : v; }

// --- Decimal coefficients of (a + bt)^n, for determinants beyond 64 bits.

using Decimal = std::vector<std::uint32_t>;  // base 10^9, least significant first

Decimal decimal_mul_add(const Decimal& x, std::uint32_t m, const Decimal& y) {
    Decimal out;
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < std::max(x.size(), y.size()) || carry != 0; ++i) {
        std::uint64_t v = carry;
        if (i < x.size()) v += static_cast<std::uint64_t>(x[i]) * m;
        if (i < y.size()) v += y[i];
        out.push_back(static_cast<std::uint32_t>(v % 1000000000u));
        carry = v / 1000000000u;
    }
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

std::string decimal_text(const Decimal& d) {
    if (d.empty()) return "0";
    std::string s = std::to_string(d.back());
    for (std::size_t i = d.size() - 1; i-- > 0;) {
        std::string part = std::to_string(d[i]);
        s += std::string(9 - part.size(), '0') + part;
    }
    return s;
}

// The table notation of (a + bt)^n for positive a, b > 1.
std::string power_text(std::uint32_t a, std::uint32_t b, std::size_t n) {
    std::vector<Decimal> c{{1}};
    for (std::size_t step = 0; step < n; ++step) {
        std::vector<Decimal> next(c.size() + 1);
        for (std::size_t k = 0; k < next.size(); ++k) {
            Decimal lower = k < c.size() ? decimal_mul_add(c[k], a, {}) : Decimal{};
            next[k] = k > 0 ? decimal_mul_add(c[k - 1], b, lower) : lower;
        }
        c = std::move(next);
    }
    std::string text;
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (k > 0) text += "+";
        text += decimal_text(c[k]);
        if (k == 1) text += "*t";
        if (k >= 2) text += "*t^" + std::to_string(k);
    }
    return text;
}

// An upper triangular pencil with diagonal a + bt, mixed by integer row and
// column operations that keep every entry of degree at most 1 and leave the
// determinant (a + bt)^n unchanged.
PolynomialMatrix scrambled_power(std::int64_t a, std::int64_t b, std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(-1, 1);
    std::uniform_int_distribution<std::size_t> idx(0, n - 1);
    PolynomialMatrix m = zero_matrix(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i][i] = Polynomial{a, b};
        for (std::size_t j = i + 1; j < n; ++j) {
            m[i][j] = Polynomial{small(rng), small(rng)};
            if (m[i][j].coeffs[1] == 0) m[i][j].coeffs.pop_back();
            if (m[i][j].coeffs.size() == 1 && m[i][j].coeffs[0] == 0) m[i][j].coeffs.clear();
        }
    }
    for (std::size_t step = 0; step < 2 * n; ++step) {
        std::size_t i = idx(rng), j = idx(rng);
        if (i == j) continue;
        bool rows = step % 2 == 0;
        for (std::size_t k = 0; k < n; ++k) {
            Polynomial& target = rows ? m[i][k] : m[k][i];
            const Polynomial& source = rows ? m[j][k] : m[k][j];
            target = (step % 4 < 2) ? add_polynomials(target, source) : subtract_polynomials(target, source);
        }
    }
    return m;
}

std::optional<Polynomial> checked_bareiss(const PolynomialMatrix& m) {
    try {
        return normalize_polynomial(bareiss_determinant(m));
    } catch (const ArithmeticOverflow&) {
        return std::nullopt;
    }
}

void expect_consistent(const AlexanderDeterminant& d) {
    if (d.normalized) {
        EXPECT_EQ(d.text, format_polynomial(*d.normalized));
    }
}

// --- Random Alexander-like minors of every size up to 60.

class RandomMinor : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RandomMinor, MatchesBareissAndPointValues) {
    const std::size_t n = GetParam();
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PolynomialMatrix m = alexander_like(n, seed * 7919u + static_cast<std::uint32_t>(n));
        AlexanderDeterminant exact = exact_pencil_determinant(m);
        expect_consistent(exact);
        std::optional<Polynomial> reference = checked_bareiss(m);
        if (reference) {
            ASSERT_TRUE(exact.normalized.has_value());
            EXPECT_EQ(*exact.normalized, *reference);
            EXPECT_EQ(exact.text, format_polynomial(*reference));
        }
        AlexanderDeterminant routed = alexander_determinant(m);
        EXPECT_EQ(routed.text, exact.text);
        EXPECT_EQ(routed.normalized, exact.normalized);
        ASSERT_TRUE(exact.normalized.has_value());
        for (std::int64_t x : {1, -1}) {
            ASSERT_LT(log2_hadamard_at(m, x), 119.0);
            EXPECT_EQ(magnitude(evaluate(*exact.normalized, x)), magnitude(det_at(m, x))) << "t = " << x;
        }
    }
}

std::vector<std::size_t> sizes_to_sixty() {
    std::vector<std::size_t> v;
    for (std::size_t n = 1; n <= 60; ++n) v.push_back(n);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomMinor, ::testing::ValuesIn(sizes_to_sixty()));

TEST(RandomMinor, LargeMinorsOverflowTheCheckedPathButNotTheExactOne) {
    // At this size the fraction-free intermediates leave 64 bits.
    PolynomialMatrix m = alexander_like(90, 12345);
    EXPECT_THROW(bareiss_determinant(m), ArithmeticOverflow);
    AlexanderDeterminant d = alexander_determinant(m);
    ASSERT_TRUE(d.normalized.has_value());
    expect_consistent(d);
    for (std::int64_t x : {1, -1}) {
        ASSERT_LT(log2_hadamard_at(m, x), 119.0);
        EXPECT_EQ(magnitude(evaluate(*d.normalized, x)), magnitude(det_at(m, x))) << "t = " << x;
    }
}

// --- Determinants with known coefficients beyond 64 bits.

struct PowerCase {
    std::int64_t a, b;
    std::size_t n;
    bool fits_64_bits;
};

class KnownPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(KnownPower, GivesTheExactCoefficients) {
    const PowerCase c = GetParam();
    PolynomialMatrix m = scrambled_power(c.a, c.b, c.n, static_cast<std::uint32_t>(c.n));
    AlexanderDeterminant d = alexander_determinant(m);
    EXPECT_EQ(d.text, power_text(static_cast<std::uint32_t>(c.a), static_cast<std::uint32_t>(c.b), c.n));
    EXPECT_EQ(exact_pencil_determinant(m).text, d.text);
    EXPECT_EQ(d.normalized.has_value(), c.fits_64_bits);
    expect_consistent(d);
    if (!c.fits_64_bits) {
        EXPECT_FALSE(checked_bareiss(m).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Powers, KnownPower,
                         ::testing::Values(PowerCase{2, 3, 8, true}, PowerCase{2, 3, 25, true},
                                           PowerCase{2, 3, 45, false}, PowerCase{2, 3, 80, false},
                                           PowerCase{3, 2, 60, false}, PowerCase{7, 5, 30, false}));

TEST(ExactDeterminant, ExtremeEntriesAreExact) {
    PolynomialMatrix single{{Polynomial{std::numeric_limits<std::int64_t>::min()}}};
    AlexanderDeterminant d = alexander_determinant(single);
    EXPECT_EQ(d.text, "9223372036854775808");
    EXPECT_FALSE(d.normalized.has_value());

    const std::int64_t big = std::int64_t{1} << 62;
    PolynomialMatrix diagonal{{Polynomial{big}, Polynomial{}}, {Polynomial{}, Polynomial{0, 4}}};
    EXPECT_THROW(bareiss_determinant(diagonal), ArithmeticOverflow);
    d = alexander_determinant(diagonal);
    EXPECT_EQ(d.text, "18446744073709551616");
    EXPECT_FALSE(d.normalized.has_value());

    PolynomialMatrix mixed{{Polynomial{std::numeric_limits<std::int64_t>::max(), -1}, Polynomial{1}},
                           {Polynomial{0, 1}, Polynomial{-1, std::numeric_limits<std::int64_t>::max()}}};
    // (M - t)(-1 + Mt) - t with M = 2^63 - 1: -M + (M^2 + 1 - 1) t - M t^2.
    d = exact_pencil_determinant(mixed);
    EXPECT_EQ(d.text,
              "9223372036854775807-85070591730234615847396907784232501249*t+9223372036854775807*t^2");

    // Columns that the exact pre-reduction would add up leave 64 bits; the
    // pencil is then taken as it is. (M + t) 2 - (M - t) = M + 3t.
    const std::int64_t m = std::numeric_limits<std::int64_t>::max();
    PolynomialMatrix summed{{Polynomial{m, 1}, Polynomial{m, -1}}, {Polynomial{1}, Polynomial{2}}};
    d = exact_pencil_determinant(summed);
    EXPECT_EQ(d.text, "9223372036854775807+3*t");
    EXPECT_EQ(d.normalized, (Polynomial{m, 3}));

    // Clearing the pivot column would take 2^63: (1 + t) (-2^63).
    const std::int64_t least = std::numeric_limits<std::int64_t>::min();
    PolynomialMatrix cleared{{Polynomial{0, 1}, Polynomial{-1, -1}}, {Polynomial{least}, Polynomial{}}};
    d = exact_pencil_determinant(cleared);
    EXPECT_EQ(d.text, "9223372036854775808+9223372036854775808*t");
    EXPECT_FALSE(d.normalized.has_value());
}

// --- Degenerate pencils.

TEST(ExactDeterminant, EmptyMatrixGivesOne) {
    AlexanderDeterminant d = exact_pencil_determinant(PolynomialMatrix{});
    EXPECT_EQ(d.text, "1");
    EXPECT_EQ(d.normalized, Polynomial{1});
    EXPECT_EQ(alexander_determinant(PolynomialMatrix{}).text, "1");
}

TEST(ExactDeterminant, SingleEntryIsNormalised) {
    AlexanderDeterminant d = exact_pencil_determinant({{Polynomial{0, -2}}});
    EXPECT_EQ(d.text, "2");
    EXPECT_EQ(d.normalized, Polynomial{2});
    d = exact_pencil_determinant({{Polynomial{3, -1}}});
    EXPECT_EQ(d.text, "-3+t");
}

struct ZeroCase {
    const char* name;
    PolynomialMatrix matrix;
};

class ZeroDeterminant : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroDeterminant, GivesTheZeroPolynomial) {
    const PolynomialMatrix& m = GetParam().matrix;
    AlexanderDeterminant d = exact_pencil_determinant(m);
    EXPECT_EQ(d.text, "0");
    ASSERT_TRUE(d.normalized.has_value());
    EXPECT_TRUE(d.normalized->is_zero());
    if (std::optional<Polynomial> reference = checked_bareiss(m)) {
        EXPECT_TRUE(reference->is_zero());
    }
    EXPECT_EQ(alexander_determinant(m).text, "0");
}

PolynomialMatrix with_dependent_row(std::size_t n) {
    PolynomialMatrix m = alexander_like(n, 99);
    // Last row = first row - second row: singular for every t, yet every
    // row and column keeps non-zero entries.
    m[n - 1] = m[0];
    for (std::size_t j = 0; j < n; ++j) m[n - 1][j] = subtract_polynomials(m[0][j], m[1][j]);
    return m;
}

PolynomialMatrix with_zero_column(std::size_t n) {
    PolynomialMatrix m = alexander_like(n, 5);
    for (auto& row : m) row[n / 2] = Polynomial{};
    return m;
}

PolynomialMatrix full_alexander_matrix(std::size_t n) {
    // Rows summing to zero: the full matrix of a diagram, before the minor.
    PolynomialMatrix m = zero_matrix(n);
    for (std::size_t i = 0; i < n; ++i) {
        m[i][(i + 3) % n] = add_polynomials(m[i][(i + 3) % n], kOneMinusT);
        m[i][i] = add_polynomials(m[i][i], kMinusOne);
        m[i][(i + 1) % n] = add_polynomials(m[i][(i + 1) % n], kT);
    }
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Pencils, ZeroDeterminant,
    ::testing::Values(ZeroCase{"DependentRow", with_dependent_row(12)},
                      ZeroCase{"DependentRowLarge", with_dependent_row(40)},
                      ZeroCase{"ZeroColumn", with_zero_column(30)},
                      ZeroCase{"RowsSumToZero", full_alexander_matrix(25)},
                      ZeroCase{"TwoByTwo", {{Polynomial{1}, Polynomial{2}}, {Polynomial{2}, Polynomial{4}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExactDeterminant, SingularB) {
    // Half of the rows carry no t at all.
    PolynomialMatrix m = alexander_like(30, 77);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < m.size(); i += 2) {
        for (Polynomial& e : m[i]) {
            e = (e.coeffs.empty() || e.coeffs[0] == 0) ? Polynomial{} : Polynomial{e.coeffs[0]};
        }
        m[i][i] = add_polynomials(m[i][i], Polynomial{static_cast<std::int64_t>(rng() % 3) + 1});
    }
    std::optional<Polynomial> reference = checked_bareiss(m);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(exact_pencil_determinant(m).normalized, *reference);
}

// Pencils A + tB with B (or A) of a given rank: B = X Y with X n x r and Y
// r x n random, so that no row or column of B is zero and the deflation keeps
// the rank deficiency; the modular path works on the rank of B.
struct LowRankCase {
    std::size_t n;
    std::size_t rank_b;
    std::size_t rank_a;  // n: A random
    std::uint32_t seed;
};

class LowRank : public ::testing::TestWithParam<LowRankCase> {};

TEST_P(LowRank, MatchesTheFractionFreeElimination) {
    const LowRankCase& c = GetParam();
    std::mt19937 rng(c.seed);
    // Sparse factors with entries -1, 0 and 1 keep the fraction-free
    // elimination within 64 bits.
    auto small = [&rng] {
        const std::uint32_t draw = rng() % 6;
        return draw == 0 ? std::int64_t{1} : draw == 1 ? std::int64_t{-1} : std::int64_t{0};
    };
    auto product = [&](std::size_t rank) {
        std::vector<std::vector<std::int64_t>> x(c.n, std::vector<std::int64_t>(rank)), y(rank, std::vector<std::int64_t>(c.n));
        for (std::size_t k = 0; k < rank; ++k) {
            x[k % c.n][k] = 1;  // no factor is all zero
            y[k][(k * 7) % c.n] = 1;
        }
        for (auto& row : x)
            for (auto& v : row) v += small();
        for (auto& row : y)
            for (auto& v : row) v += small();
        std::vector<std::vector<std::int64_t>> m(c.n, std::vector<std::int64_t>(c.n, 0));
        for (std::size_t i = 0; i < c.n; ++i)
            for (std::size_t j = 0; j < c.n; ++j)
                for (std::size_t k = 0; k < rank; ++k) m[i][j] += x[i][k] * y[k][j];
        return m;
    };
    const auto b = product(c.rank_b);
    const auto a = product(c.rank_a);
    PolynomialMatrix m(c.n, std::vector<Polynomial>(c.n));
    for (std::size_t i = 0; i < c.n; ++i)
        for (std::size_t j = 0; j < c.n; ++j) m[i][j] = normalize_polynomial(Polynomial{a[i][j], b[i][j]});
    const std::optional<AlexanderDeterminant> reference = fraction_free_pencil_determinant(sparse_pencil(m));
    ASSERT_TRUE(reference.has_value());
    const AlexanderDeterminant exact = exact_pencil_determinant(m);
    EXPECT_EQ(exact.text, reference->text);
    EXPECT_EQ(exact.normalized, reference->normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Ranks, LowRank,
    ::testing::Values(LowRankCase{6, 0, 6, 1}, LowRankCase{6, 1, 6, 2}, LowRankCase{8, 3, 8, 3},
                      LowRankCase{9, 8, 9, 4}, LowRankCase{10, 10, 10, 5}, LowRankCase{12, 5, 12, 6},
                      LowRankCase{12, 7, 4, 7}, LowRankCase{14, 9, 14, 8}, LowRankCase{14, 11, 9, 9},
                      LowRankCase{16, 2, 16, 10}));

TEST(ExactDeterminant, PencilSingularAtTheFirstShifts) {
    // det = (1 - t)(1 + t)(2 - t): singular at t = 1, -1 and 2, the first
    // shifts tried; the rows are mixed so that no diagonal shows it.
    PolynomialMatrix m{{Polynomial{1, -1}, Polynomial{0, 1}, Polynomial{-1}},
                       {Polynomial{}, Polynomial{1, 1}, Polynomial{1, 1}},
                       {Polynomial{}, Polynomial{}, Polynomial{2, -1}}};
    for (std::size_t j = 0; j < 3; ++j) {
        m[1][j] = add_polynomials(m[1][j], m[0][j]);
        m[2][j] = subtract_polynomials(m[2][j], m[1][j]);
    }
    AlexanderDeterminant d = exact_pencil_determinant(m);
    // (1 - t^2)(2 - t) = 2 - t - 2t^2 + t^3
    EXPECT_EQ(d.text, "2-t-2*t^2+t^3");
    EXPECT_EQ(d.normalized, checked_bareiss(m));
}

TEST(ExactDeterminant, AlexanderMinorOfATrefoil) {
    // Minor of the standard three-crossing trefoil diagram.
    PolynomialMatrix m{{kOneMinusT, kMinusOne}, {kT, kOneMinusT}};
    AlexanderDeterminant d = exact_pencil_determinant(m);
    EXPECT_EQ(d.text, "1-t+t^2");
    EXPECT_EQ(d.normalized, (Polynomial{1, -1, 1}));
}

TEST(ExactDeterminant, RejectsWhatIsNotAPencil) {
    EXPECT_THROW(exact_pencil_determinant({{Polynomial{0, 0, 1}}}), InternalFault);
    EXPECT_THROW(exact_pencil_determinant({{Polynomial{1}, Polynomial{1}}}), InternalFault);
    // Trailing zeros are not degree.
    EXPECT_EQ(exact_pencil_determinant({{Polynomial{std::vector<std::int64_t>{1, 2, 0}}}}).text, "1+2*t");
    // The routing keeps the fraction-free path for entries of higher degree.
    EXPECT_EQ(alexander_determinant({{Polynomial{1, 0, 1}}}).text, "1+t^2");
}


// --- The sparse pencil against the dense reference.
//
// The same contributions a + bt, in a random order, are gathered by a
// PencilBuilder and added up cell by cell in a dense matrix of polynomials.
// The sparse paths must give what the dense matrix gives: the checked
// fraction-free determinant of bareiss_determinant where it stays in range,
// and everywhere det(A + xB) at random points modulo a 61-bit prime, computed
// by dense elimination, equal to the text's value up to the sign and power of
// t that the normal form removes.

struct Contribution {
    std::size_t row, column;
    std::int64_t a, b;
};

struct BothForms {
    PolynomialMatrix dense;
    SparsePencil sparse;
};

BothForms gather(std::size_t n, std::vector<Contribution> contributions, std::mt19937& rng) {
    std::shuffle(contributions.begin(), contributions.end(), rng);
    BothForms out{zero_matrix(n), {}};
    PencilBuilder builder(n);
    for (const Contribution& c : contributions) {
        out.dense[c.row][c.column] = add_polynomials(out.dense[c.row][c.column], Polynomial{c.a, c.b});
        builder.add(c.row, c.column, c.a, c.b);
    }
    out.sparse = std::move(builder).build();
    return out;
}

// The minor of a diagram's matrix with n + 1 crossings: crossing k has its
// under arcs k and k + 1 (-1 and t, in either order by its sign) and 1 - t
// on a random over arc, which may be one of them; now and then only one of
// the two passages was found. Rows and columns are then relabelled at random,
// and row n and column n dropped.
BothForms diagram_pencil(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::size_t c = n + 1;
    std::uniform_int_distribution<std::size_t> arc(0, c - 1);
    std::uniform_int_distribution<int> coin(0, 19);
    std::vector<std::size_t> row_label(c), column_label(c);
    for (std::size_t i = 0; i < c; ++i) row_label[i] = column_label[i] = i;
    std::shuffle(row_label.begin(), row_label.end(), rng);
    std::shuffle(column_label.begin(), column_label.end(), rng);
    std::vector<Contribution> contributions;
    auto add = [&](std::size_t k, std::size_t column, std::int64_t a, std::int64_t b) {
        const std::size_t i = row_label[k], j = column_label[column];
        if (i < n && j < n) contributions.push_back({i, j, a, b});
    };
    for (std::size_t k = 0; k < c; ++k) {
        const int kind = coin(rng);
        const bool positive = kind % 2 == 0;
        if (kind != 0) add(k, arc(rng), 1, -1);
        if (kind != 1) {
            add(k, k, positive ? -1 : 0, positive ? 0 : 1);
            add(k, (k + 1) % c, positive ? 0 : -1, positive ? 1 : 0);
        }
    }
    return gather(n, std::move(contributions), rng);
}

// A pencil with small entries and a density drawn per matrix; some cells get
// two contributions.
BothForms general_pencil(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-3, 3);
    const double density = std::uniform_real_distribution<double>(0.1, 1.0)(rng);
    std::bernoulli_distribution filled(density), twice(0.1);
    std::vector<Contribution> contributions;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (!filled(rng)) continue;
            contributions.push_back({i, j, value(rng), value(rng)});
            if (twice(rng)) contributions.push_back({i, j, value(rng), value(rng)});
        }
    }
    return gather(n, std::move(contributions), rng);
}

constexpr std::uint64_t kPrime61 = 2305843009213693951ull;  // 2^61 - 1

std::uint64_t mod61(std::int64_t v) {
    const i128 r = static_cast<i128>(v) % static_cast<i128>(kPrime61);
    return static_cast<std::uint64_t>(r < 0 ? r + kPrime61 : r);
}

// The table notation read modulo 2^61 - 1, for coefficients of any width.
std::uint64_t text_value_mod61(const std::string& text, std::uint64_t x) {
    if (text == "0") return 0;
    std::uint64_t sum = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        bool negative = false;
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        std::uint64_t c = 0;
        bool digits = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, digits = true) {
            c = (mulmod61(c, 10, kPrime61) + static_cast<std::uint64_t>(text[i] - '0')) % kPrime61;
        }
        if (!digits) c = 1;
        std::uint64_t power = 0;
        if (i < text.size() && text[i] == '*') ++i;
        if (i < text.size() && text[i] == 't') {
            ++i;
            power = 1;
            if (i < text.size() && text[i] == '^') {
                power = 0;
                for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
                    power = power * 10 + static_cast<std::uint64_t>(text[i] - '0');
            }
        }
        const std::uint64_t term = mulmod61(c, powmod61(x, power, kPrime61), kPrime61);
        sum = (sum + (negative ? kPrime61 - term : term)) % kPrime61;
    }
    return sum;
}

// Whether det(A + xB) = s x^k * (the text's value at x) modulo 2^61 - 1 for
// one sign s and one power k at every point x.
void expect_dense_values(const PolynomialMatrix& m, const std::string& text, std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::uint64_t> point(2, kPrime61 - 1);
    std::vector<std::uint64_t> xs, ratios;
    bool zero = false;
    for (int k = 0; k < 3; ++k) {
        const std::uint64_t x = point(rng);
        std::vector<std::vector<i128>> v(m.size(), std::vector<i128>(m.size()));
        for (std::size_t i = 0; i < m.size(); ++i) {
            for (std::size_t j = 0; j < m.size(); ++j) {
                const auto& c = m[i][j].coeffs;
                const std::uint64_t a = c.empty() ? 0 : mod61(c[0]), b = c.size() < 2 ? 0 : mod61(c[1]);
                v[i][j] = static_cast<i128>((a + mulmod61(b, x, kPrime61)) % kPrime61);
            }
        }
        const std::uint64_t det = det_mod(v, kPrime61);
        const std::uint64_t value = text_value_mod61(text, x);
        if (value == 0 || det == 0) {
            // Only the zero polynomial vanishes at all of three random points.
            zero = true;
            EXPECT_EQ(value, 0u) << "at x = " << x;
            EXPECT_EQ(det, 0u) << "at x = " << x;
            continue;
        }
        xs.push_back(x);
        ratios.push_back(mulmod61(det, powmod61(value, kPrime61 - 2, kPrime61), kPrime61));
    }
    if (zero) return;
    for (std::size_t k = 0; k <= m.size(); ++k) {
        for (bool negative : {false, true}) {
            bool all = true;
            for (std::size_t p = 0; p < xs.size() && all; ++p) {
                std::uint64_t want = powmod61(xs[p], k, kPrime61);
                if (negative) want = kPrime61 - want;
                all = ratios[p] == want;
            }
            if (all) return;
        }
    }
    ADD_FAILURE() << "det(A + xB) is not +-x^k times " << text;
}

void expect_matches_dense(const BothForms& forms, std::uint32_t seed) {
    const AlexanderDeterminant routed = alexander_determinant(forms.sparse);
    const AlexanderDeterminant exact = exact_pencil_determinant(forms.sparse);
    expect_consistent(exact);
    EXPECT_EQ(routed.text, exact.text);
    EXPECT_EQ(routed.normalized, exact.normalized);
    if (forms.sparse.size <= 60) {
        if (std::optional<AlexanderDeterminant> ff = fraction_free_pencil_determinant(forms.sparse)) {
            EXPECT_EQ(ff->text, exact.text);
            EXPECT_EQ(ff->normalized, exact.normalized);
        }
        if (std::optional<Polynomial> reference = checked_bareiss(forms.dense)) {
            ASSERT_TRUE(exact.normalized.has_value());
            EXPECT_EQ(*exact.normalized, *reference);
            EXPECT_EQ(exact.text, format_polynomial(*reference));
        }
    }
    expect_dense_values(forms.dense, exact.text, seed);
}

enum class Shape { Diagram, General };

struct SparseCase {
    Shape shape;
    std::size_t size;
};

class SparsePencilAgainstDense : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparsePencilAgainstDense, GivesTheDenseDeterminant) {
    const SparseCase c = GetParam();
    const int seeds = c.size <= 60 ? 4 : 1;
    for (int s = 1; s <= seeds; ++s) {
        const auto seed = static_cast<std::uint32_t>(1000 * c.size + static_cast<std::size_t>(s));
        SCOPED_TRACE("seed " + std::to_string(seed));
        const BothForms forms = c.shape == Shape::Diagram ? diagram_pencil(c.size, seed) : general_pencil(c.size, seed);
        expect_matches_dense(forms, seed);
    }
}

std::vector<SparseCase> sparse_cases() {
    std::vector<SparseCase> v;
    for (Shape shape : {Shape::Diagram, Shape::General}) {
        for (std::size_t n = 0; n <= 60; ++n) v.push_back({shape, n});
    }
    for (std::size_t n : {150, 400}) v.push_back({Shape::Diagram, n});
    v.push_back({Shape::General, 90});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Pencils, SparsePencilAgainstDense, ::testing::ValuesIn(sparse_cases()),
                         [](const auto& info) {
                             return std::string(info.param.shape == Shape::Diagram ? "Diagram" : "General") +
                                    std::to_string(info.param.size);
                         });

TEST(PencilBuilder, ContributionsToOneCellAddUp) {
    PencilBuilder builder(3);
    builder.add(2, 1, 0, 1);
    builder.add(0, 2, 1, -1);
    builder.add(2, 1, -1, 0);
    builder.add(2, 0, 1, -1);
    builder.add(0, 2, -1, 1);  // cancels the 1 - t before it
    builder.add(1, 1, 0, 0);
    const SparsePencil pencil = std::move(builder).build();
    EXPECT_EQ(pencil.size, 3u);
    EXPECT_EQ(pencil.row_start, (std::vector<std::size_t>{0, 0, 0, 2}));
    ASSERT_EQ(pencil.entries.size(), 2u);
    EXPECT_EQ(pencil.entries[0].column, 0u);
    EXPECT_EQ(pencil.entries[0].a, 1);
    EXPECT_EQ(pencil.entries[0].b, -1);
    EXPECT_EQ(pencil.entries[1].column, 1u);
    EXPECT_EQ(pencil.entries[1].a, -1);
    EXPECT_EQ(pencil.entries[1].b, 1);
    EXPECT_EQ(alexander_determinant(pencil).text, "0");
}

TEST(PencilBuilder, RejectsCellsOutsideTheMatrixAndSumsBeyond64Bits) {
    PencilBuilder builder(2);
    EXPECT_THROW(builder.add(2, 0, 1, 0), InternalFault);
    EXPECT_THROW(builder.add(0, 2, 1, 0), InternalFault);
    builder.add(0, 0, std::numeric_limits<std::int64_t>::max(), 0);
    builder.add(0, 0, 1, 0);
    EXPECT_THROW(std::move(builder).build(), ArithmeticOverflow);
}

TEST(SparsePencilShape, MalformedPencilsAreFaults) {
    // A column beyond the matrix, columns out of order, offsets that do not
    // cover the entries or the rows.
    const std::vector<SparsePencil> bad{
        {2, {0, 1, 2}, {{0, 1, 0}, {2, 1, 0}}},
        {2, {0, 2, 2}, {{1, 1, 0}, {0, 1, 0}}},
        {2, {0, 1, 1}, {{0, 1, 0}, {1, 1, 0}}},
        {1, {0}, {}},
        {0, {}, {}},
    };
    for (const SparsePencil& pencil : bad) {
        EXPECT_THROW(alexander_determinant(pencil), InternalFault);
        EXPECT_THROW(exact_pencil_determinant(pencil), InternalFault);
    }
}

// --- Sizes beyond memory are refused before the memory is taken.

TEST(PencilMemory, TooManyRowsOrContributionsAreRefused) {
    // 2^40 rows: their start offsets alone would take 8 TiB.
    PencilBuilder huge(std::size_t{1} << 40);
    huge.add(0, 0, 1, 0);
    EXPECT_THROW(std::move(huge).build(), std::bad_alloc);
    PencilBuilder builder(4);
    EXPECT_THROW(builder.reserve(std::numeric_limits<std::size_t>::max() / 8), std::bad_alloc);
}

TEST(PencilMemory, ADenseCoreBeyondMemoryIsRefused) {
    // A diagonal of 2 + 3t has no entry +-1 or +-t for the pre-reduction to
    // take out: sparse it takes a few tens of megabytes, while its dense core
    // would be 2^40 cells.
    const std::size_t n = std::size_t{1} << 20;
    PencilBuilder builder(n);
    builder.reserve(n);
    for (std::size_t i = 0; i < n; ++i) builder.add(i, i, 2, 3);
    const SparsePencil pencil = std::move(builder).build();
    EXPECT_THROW(exact_pencil_determinant(pencil), std::bad_alloc);
    EXPECT_THROW(alexander_determinant(pencil), std::bad_alloc);
    EXPECT_THROW(fraction_free_pencil_determinant(pencil), std::bad_alloc);
}

}  // namespace
}  // namespace morvane
