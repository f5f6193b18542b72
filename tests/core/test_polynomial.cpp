/*
 * Tests the polynomial routines end to end: reading and writing the table notation, equality and
 * hashing, arithmetic, normal form, exact division and the Bareiss determinant. Coefficient lists
 * are stored lowest power first, so "t" reads as {0, 1}. Most groups are parameterised suites in
 * which each case pairs an input with the exact expected list or message. Overflow is expected as
 * ArithmeticOverflow and misuse of division or of the determinant as InternalFault. The
 * determinant is also checked against a cofactor expansion that shares no elimination code with
 * it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algebra/polynomial.hpp"

namespace morvane {
namespace {

using Coeffs = std::vector<std::int64_t>;
// The 64-bit extremes probe each boundary; only max64 can be negated, since -min64 is one above
// max64.
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();

// Renders a list as "[a, b, c]" for failure output; an empty list gives "[]".
std::string describe(const Coeffs& c) {
    std::string s = "[";
    // The separator is put before every element except the first.
    for (std::size_t k = 0; k < c.size(); ++k) s += (k ? ", " : "") + std::to_string(c[k]);
    return s + "]";
}

// --- Reading the table notation -------------------------------------------

struct ParseCase {
    std::string text;
    // Expected result, lowest power first and already trimmed of zero top coefficients.
    Coeffs coeffs;
};

class ParseReads : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseReads, AsWritten) {
    auto p = parse_polynomial(GetParam().text);
    // The streamed message is evaluated only when the assertion fails, so error() is read only
    // when there is an error.
    ASSERT_TRUE(p.has_value()) << knot_error_message(p.error());
    // Exact list, not only equality: results come back trimmed.
    EXPECT_EQ(p->coeffs, GetParam().coeffs) << describe(p->coeffs);
}

// Cases show that blank or zero texts give the empty list, equal powers add up, a bare or starred
// t has coefficient 1, and repeated '*' is accepted. The escaped multibyte texts are skipped
// wherever ASCII blanks are. "9223372036854775807-9223372036854775808" works because the second
// term is read with its sign as min64, which fits, and the sum is -1. Test names are indices
// because the texts are not valid names.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseReads,
    testing::Values(
        ParseCase{"", {}}, ParseCase{"   \t ", {}}, ParseCase{"\xe3\x80\x80\xc2\xa0", {}},
        ParseCase{"0", {}}, ParseCase{"t^2-t^2", {}}, ParseCase{"t^0", {1}},
        ParseCase{"+t", {0, 1}}, ParseCase{"-t", {0, -1}}, ParseCase{"t", {0, 1}},
        ParseCase{"3t", {0, 3}}, ParseCase{"3*t", {0, 3}}, ParseCase{"3**t", {0, 3}},
        ParseCase{"*t", {0, 1}}, ParseCase{"-**t", {0, -1}}, ParseCase{"t-t^2", {0, 1, -1}},
        ParseCase{"2*t^2+t^2", {0, 0, 3}}, ParseCase{" -1 +t -t^2 ", {-1, 1, -1}},
        ParseCase{"1 -t", {1, -1}}, ParseCase{"-1+t-t^2", {-1, 1, -1}},
        ParseCase{"1-3*t+5*t^2-3*t^3+t^4", {1, -3, 5, -3, 1}},
        ParseCase{"t^2+3-t^2", {3}}, ParseCase{"t^3+t^1+t^0", {1, 1, 0, 1}},
        ParseCase{"007*t^002", {0, 0, 7}}, ParseCase{"+5", {5}},
        ParseCase{"9223372036854775807", {max64}}, ParseCase{"-9223372036854775808", {min64}},
        ParseCase{"-9223372036854775808*t^3", {0, 0, 0, min64}},
        ParseCase{"9223372036854775807-9223372036854775808", {-1}},
        ParseCase{"\xe2\x80\x83-1\xe2\x80\x83+t\xe2\x80\x83", {-1, 1}},
        ParseCase{"t^100000-t^100000", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::to_string(info.index); });

struct ParseErrorCase {
    std::string text;
    // The bare message that ends up in error().text, without the prefix added by
    // knot_error_message.
    std::string message;
};

class ParseFails : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(ParseFails, WithMessage) {
    auto p = parse_polynomial(GetParam().text);
    // The streamed describe runs only on failure, that is, only when a value is present.
    ASSERT_FALSE(p.has_value()) << describe(p->coeffs);
    EXPECT_EQ(p.error().kind, KnotErrorKind::PolynomialParse);
    EXPECT_EQ(p.error().text, GetParam().message);
    EXPECT_EQ(knot_error_message(p.error()), "failed to parse polynomial: " + GetParam().message);
}

// The messages show how a term is cut. A '+' or '-' starts the next term, so "t^-1" leaves an
// empty exponent. Text before t, with its '*', is the coefficient and keeps inner blanks, as in '2
// * '. A term without t is a constant. Exponents that exceed 64 unsigned bits fail to parse, while
// 18446744073709551615 parses and is then refused by the power limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFails,
    testing::Values(
        ParseErrorCase{"-", "bad constant '-': invalid digit found in string"},
        ParseErrorCase{"+", "bad constant '+': invalid digit found in string"},
        ParseErrorCase{"1+", "bad constant '+': invalid digit found in string"},
        ParseErrorCase{"1+-t", "bad constant '+': invalid digit found in string"},
        ParseErrorCase{"1++2", "bad constant '+': invalid digit found in string"},
        ParseErrorCase{"1 - t", "bad coefficient '- ': invalid digit found in string"},
        ParseErrorCase{"2 * t", "bad coefficient '2 * ': invalid digit found in string"},
        ParseErrorCase{"x", "bad constant 'x': invalid digit found in string"},
        ParseErrorCase{"T", "bad constant 'T': invalid digit found in string"},
        ParseErrorCase{"1_000", "bad constant '1_000': invalid digit found in string"},
        ParseErrorCase{"1 2", "bad constant '1 2': invalid digit found in string"},
        ParseErrorCase{"1\xe2\x80\x83-\xe2\x80\x83t",
                       "bad coefficient '-\xe2\x80\x83': invalid digit found in string"},
        ParseErrorCase{"x*t", "bad coefficient 'x': invalid digit found in string"},
        ParseErrorCase{"t2", "unexpected after t: '2'"},
        ParseErrorCase{"tt", "unexpected after t: 't'"},
        ParseErrorCase{"t ^ 2", "unexpected after t: ' ^ 2'"},
        ParseErrorCase{"3*t*", "unexpected after t: '*'"},
        ParseErrorCase{"t^", "bad exponent: cannot parse integer from empty string"},
        ParseErrorCase{"t^-1", "bad exponent: cannot parse integer from empty string"},
        ParseErrorCase{"t^+2", "bad exponent: cannot parse integer from empty string"},
        ParseErrorCase{"t^2t", "bad exponent: invalid digit found in string"},
        ParseErrorCase{"t^ 2", "bad exponent: invalid digit found in string"},
        ParseErrorCase{"t^18446744073709551616",
                       "bad exponent: number too large to fit in target type"},
        ParseErrorCase{"t^99999999999999999999x",
                       "bad exponent: number too large to fit in target type"},
        ParseErrorCase{"9223372036854775808",
                       "bad constant '9223372036854775808': number too large to fit in target type"},
        ParseErrorCase{"-9223372036854775809",
                       "bad constant '-9223372036854775809': number too small to fit in target type"},
        // The first failing character decides: here the digit that overflows.
        ParseErrorCase{"92233720368547758070x",
                       "bad constant '92233720368547758070x': number too large to fit in target type"},
        ParseErrorCase{"922337203685477580x",
                       "bad constant '922337203685477580x': invalid digit found in string"},
        ParseErrorCase{"-99999999999999999999*t",
                       "bad coefficient '-99999999999999999999': number too small to fit in target type"},
        // The first failing term wins, and the coefficient is read before the power.
        ParseErrorCase{"x+t2", "bad constant 'x': invalid digit found in string"},
        ParseErrorCase{"1+t2+x", "unexpected after t: '2'"},
        ParseErrorCase{"y*t2", "bad coefficient 'y': invalid digit found in string"},
        // Powers are bounded so that a typo cannot ask for an enormous list.
        ParseErrorCase{"t^100001", "bad exponent: power 100001 exceeds the limit of 100000"},
        ParseErrorCase{"2*t^18446744073709551615",
                       "bad exponent: power 18446744073709551615 exceeds the limit of 100000"},
        // Terms of equal power that add up beyond 64 bits are refused, not wrapped.
        ParseErrorCase{"9223372036854775807+1",
                       "arithmetic overflow adding up the terms of power 0"},
        ParseErrorCase{"-9223372036854775808-1",
                       "arithmetic overflow adding up the terms of power 0"},
        ParseErrorCase{"9223372036854775807*t^4+t^4",
                       "arithmetic overflow adding up the terms of power 4"}));

// The limit is inclusive: power 100000 needs indices 0 through 100000, so the list holds 100001
// entries.
TEST(ParsePolynomial, BoundItselfIsAccepted) {
    auto p = parse_polynomial("1+t^100000");
    ASSERT_TRUE(p.has_value());
    ASSERT_EQ(p->coeffs.size(), 100001u);
    EXPECT_EQ(p->coeffs.front(), 1);
    EXPECT_EQ(p->coeffs.back(), 1);
}

// --- Writing the table notation -------------------------------------------

struct FormatCase {
    Coeffs coeffs;
    // Expected text: lowest power first, zero terms left out, coefficient 1 or -1 shown only by
    // its sign before t, and power 1 written as plain t.
    std::string text;
};

class Format : public testing::TestWithParam<FormatCase> {};

// Every expected list is trimmed, so the parsed-back list must equal it exactly and no formatting
// loses information.
TEST_P(Format, WritesThenReadsBack) {
    const Polynomial p(GetParam().coeffs);
    EXPECT_EQ(format_polynomial(p), GetParam().text);
    auto back = parse_polynomial(format_polynomial(p));
    ASSERT_TRUE(back.has_value()) << knot_error_message(back.error());
    EXPECT_EQ(back->coeffs, GetParam().coeffs) << describe(back->coeffs);
}

INSTANTIATE_TEST_SUITE_P(
    Polynomials, Format,
    testing::Values(
        FormatCase{{}, "0"}, FormatCase{{-1, 3, -1}, "-1+3*t-t^2"},
        FormatCase{{1, -3, 5, -3, 1}, "1-3*t+5*t^2-3*t^3+t^4"}, FormatCase{{0, 0, 5}, "5*t^2"},
        FormatCase{{2, 0, -1}, "2-t^2"}, FormatCase{{0, -2}, "-2*t"},
        FormatCase{{3, 0, 0, -7}, "3-7*t^3"}, FormatCase{{-1}, "-1"}, FormatCase{{1}, "1"},
        FormatCase{{0, 1}, "t"}, FormatCase{{0, 0, -1}, "-t^2"}, FormatCase{{0, 0, 1}, "t^2"},
        FormatCase{{7}, "7"}, FormatCase{{0, -1, 1}, "-t+t^2"},
        FormatCase{{min64}, "-9223372036854775808"}, FormatCase{{max64}, "9223372036854775807"},
        FormatCase{{min64, max64, min64},
                   "-9223372036854775808+9223372036854775807*t-9223372036854775808*t^2"},
        FormatCase{{max64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, min64},
                   "9223372036854775807-9223372036854775808*t^11"},
        FormatCase{{0, 1, -1, 2, -2, 1, -1}, "t-t^2+2*t^3-2*t^4+t^5-t^6"}));

// Each entry is a sign flag (true for negative) and a decimal digit string, so coefficients too
// wide for 64 bits use the same notation. Default-constructed entries are left out as zero terms.
// A digit string "1" is dropped before t, so {true, "1"} at index 3 gives "-t^3".
TEST(FormatCoefficientDigits, WritesCoefficientsBeyond64BitsInTheSameNotation) {
    const std::vector<CoefficientDigits> wide{{true, "18446744073709551616"}, {}, {false, "1"}, {true, "1"},
                                              {false, "99999999999999999999999"}};
    EXPECT_EQ(format_coefficient_digits(wide), "-18446744073709551616+t^2-t^3+99999999999999999999999*t^4");
    const std::vector<CoefficientDigits> leading{{}, {true, "12345678901234567890123"}, {false, "1"}};
    EXPECT_EQ(format_coefficient_digits(leading), "-12345678901234567890123*t+t^2");
    EXPECT_EQ(format_coefficient_digits({}), "0");
    // Three default entries are all zero terms, so the result is the same as for an empty list.
    EXPECT_EQ(format_coefficient_digits(std::vector<CoefficientDigits>(3)), "0");
}

// --- Equality and hash ------------------------------------------------------

TEST(PolynomialEquality, TrailingZerosDoNotMatter) {
    // Equality compares polynomials up to trailing zeros, so {1, 2} and {1, 2, 0} are equal.
    const Polynomial a{1, 2};
    const Polynomial b{1, 2, 0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(Polynomial{}, (Polynomial{0, 0}));
    EXPECT_TRUE((Polynomial{0, 0}).is_zero());
    EXPECT_FALSE((Polynomial{0, 1}).is_zero());
    EXPECT_NE(a, (Polynomial{1, 3}));
    EXPECT_NE((Polynomial{1}), (Polynomial{1, 1}));
    EXPECT_NE((Polynomial{0, 1}), (Polynomial{1}));
    // Hashing must agree with equality for every seed, including 0 and all bits set.
    for (std::uint64_t seed : {0ULL, 1ULL, 0x0123456789abcdefULL, ~0ULL}) {
        EXPECT_EQ(hash_polynomial(seed, a), hash_polynomial(seed, b));
        EXPECT_EQ(hash_polynomial(seed, Polynomial{}), hash_polynomial(seed, Polynomial{0}));
    }
}

TEST(PolynomialHash, SeedAndContentChangeIt) {
    const Polynomial p{-1, 1, -1};
    // The same content under different seeds, and the same seed over coefficients with flipped
    // signs, must give different hashes.
    EXPECT_NE(hash_polynomial(1, p), hash_polynomial(2, p));
    EXPECT_NE(hash_polynomial(1, p), hash_polynomial(1, Polynomial{1, -1, 1}));
    // The length goes in first, so a shift of the coefficients is seen.
    EXPECT_NE(hash_polynomial(1, Polynomial{5}), hash_polynomial(1, Polynomial{0, 5}));
}

// --- Sum, difference, product, negation, normal form -----------------------

enum class Op { Add, Subtract, Multiply };

struct ArithmeticCase {
    Op op;
    Coeffs a;
    Coeffs b;
    // Expected list after the operation; it must already be trimmed.
    Coeffs result;
};

class Arithmetic : public testing::TestWithParam<ArithmeticCase> {};

// Dispatches a case to the routine under test so one test body covers all three operations.
Polynomial apply(Op op, const Polynomial& a, const Polynomial& b) {
    switch (op) {
        case Op::Add: return add_polynomials(a, b);
        case Op::Subtract: return subtract_polynomials(a, b);
        case Op::Multiply: return multiply_polynomials(a, b);
    }
    // Reached only for a value outside the three enumerators; it gives the zero polynomial.
    return {};
}

TEST_P(Arithmetic, TrimmedResult) {
    const ArithmeticCase& c = GetParam();
    // Comparing raw lists requires trimmed results: {1, 2, 3} plus {-1, -2, -3} must be {}, not
    // {0, 0, 0}.
    EXPECT_EQ(apply(c.op, Polynomial(c.a), Polynomial(c.b)).coeffs, c.result);
}

// The edge cases stay just inside 64 bits: max64 + min64 = -1, 0 - max64 = -max64, and
// -4611686018427387904 * 2 = min64 exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, Arithmetic,
    testing::Values(
        ArithmeticCase{Op::Add, {1, 2}, {3}, {4, 2}}, ArithmeticCase{Op::Add, {}, {}, {}},
        ArithmeticCase{Op::Add, {1, 2, 3}, {-1, -2, -3}, {}},
        ArithmeticCase{Op::Add, {0, 1, 1}, {5, 0, -1}, {5, 1}},
        ArithmeticCase{Op::Add, {max64}, {min64}, {-1}},
        ArithmeticCase{Op::Subtract, {1, 2}, {3, 4, 5}, {-2, -2, -5}},
        ArithmeticCase{Op::Subtract, {1, -1, 1}, {1, -1, 1}, {}},
        ArithmeticCase{Op::Subtract, {min64}, {-1}, {min64 + 1}},
        ArithmeticCase{Op::Subtract, {}, {max64}, {-max64}},
        ArithmeticCase{Op::Multiply, {1, -1}, {1, 1}, {1, 0, -1}},
        ArithmeticCase{Op::Multiply, {}, {1, 2}, {}}, ArithmeticCase{Op::Multiply, {3}, {}, {}},
        ArithmeticCase{Op::Multiply, {0, 1}, {0, 0, 2}, {0, 0, 0, 2}},
        ArithmeticCase{Op::Multiply, {1, 1, 1}, {1, -1}, {1, 0, 0, -1}},
        ArithmeticCase{Op::Multiply, {min64}, {1}, {min64}},
        ArithmeticCase{Op::Multiply, {-4611686018427387904}, {2}, {min64}}));

TEST(NegatePolynomial, KeepsLength) {
    // Unlike the sums, negation keeps a trailing zero: {1, -2, 0} becomes {-1, 2, 0}.
    EXPECT_EQ(negate_polynomial(Polynomial{1, -2, 0}).coeffs, (Coeffs{-1, 2, 0}));
    EXPECT_EQ(negate_polynomial(Polynomial{}).coeffs, Coeffs{});
    EXPECT_EQ(negate_polynomial(Polynomial{max64}).coeffs, Coeffs{-max64});
}

struct NormalizeCase {
    Coeffs input;
    Coeffs result;
};

class Normalize : public testing::TestWithParam<NormalizeCase> {};

// Judging by the cases, normal form drops the lowest zero coefficients and trailing zeros, then
// negates the whole list when the top coefficient is negative. For {0, 0, -1, 2, -3}, dropping the
// shift leaves {-1, 2, -3} and the top -3 forces a negation to {1, -2, 3}.
TEST_P(Normalize, NonZeroConstantPositiveTop) {
    EXPECT_EQ(normalize_polynomial(Polynomial(GetParam().input)).coeffs, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Normalize,
    testing::Values(NormalizeCase{{}, {}}, NormalizeCase{{0, 0}, {}}, NormalizeCase{{0, 5}, {5}},
                    NormalizeCase{{-1, 1, -1}, {1, -1, 1}},
                    NormalizeCase{{0, 0, -1, 2, -3}, {1, -2, 3}},
                    NormalizeCase{{0, -3, 0, 0}, {3}}, NormalizeCase{{-2, 5, -2}, {2, -5, 2}},
                    NormalizeCase{{1, -1, 1}, {1, -1, 1}},
                    NormalizeCase{{min64, 1}, {min64, 1}}));

// --- Overflow ----------------------------------------------------------------

struct OverflowCase {
    std::string name;
    // Runs one operation that must throw; the name becomes the test name.
    std::function<void()> run;
};

class Overflow : public testing::TestWithParam<OverflowCase> {};

TEST_P(Overflow, ThrowsArithmeticOverflow) {
    try {
        // Any exception other than ArithmeticOverflow escapes the handler, and the test framework
        // reports it as a failure.
        GetParam().run();
        FAIL() << "no overflow reported";
    } catch (const ArithmeticOverflow& fault) {
        // Every arithmetic routine reports overflow with this same text.
        EXPECT_STREQ(fault.what(), "arithmetic overflow in polynomial arithmetic");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overflow,
    testing::Values(
        OverflowCase{"AddUp", [] { add_polynomials(Polynomial{max64}, Polynomial{1}); }},
        OverflowCase{"AddDown", [] { add_polynomials(Polynomial{0, min64}, Polynomial{0, -1}); }},
        OverflowCase{"Subtract", [] { subtract_polynomials(Polynomial{min64}, Polynomial{1}); }},
        OverflowCase{"SubtractMin", [] { subtract_polynomials(Polynomial{0}, Polynomial{min64}); }},
        OverflowCase{"Product", [] { multiply_polynomials(Polynomial{max64}, Polynomial{2}); }},
        OverflowCase{"ProductSum",
                     [] {
                         // Each product 2^62 fits, but the middle coefficient adds two of them,
                         // 2^63, one above max64.
                         multiply_polynomials(Polynomial{4611686018427387904, 4611686018427387904},
                                              Polynomial{1, 1});
                     }},
        OverflowCase{"MinTimesMinusOne",
                     [] { multiply_polynomials(Polynomial{min64}, Polynomial{-1}); }},
        OverflowCase{"Negate", [] { negate_polynomial(Polynomial{1, min64}); }},
        OverflowCase{"NormalizeNegation", [] { normalize_polynomial(Polynomial{min64, -1}); }},
        OverflowCase{"DivideMinByMinusOne",
                     [] { exact_divide(Polynomial{min64}, Polynomial{-1}); }},
        OverflowCase{"DivideMinByMinusT",
                     [] { exact_divide(Polynomial{0, min64}, Polynomial{0, -1}); }},
        OverflowCase{"DivideStep", [] { exact_divide(Polynomial{min64, 1}, Polynomial{1, 1}); }},
        OverflowCase{"Determinant",
                     [] {
                         // The product of the two diagonal entries is 2^32 * 2^32 = 2^64.
                         bareiss_determinant({{Polynomial{4294967296}, Polynomial{1}},
                                              {Polynomial{1}, Polynomial{4294967296}}});
                     }},
        OverflowCase{"DeterminantSign",
                     [] {
                         // The true determinant 0*5 - 1*min64 is 2^63, which cannot be returned
                         // whatever order the elimination uses.
                         bareiss_determinant({{Polynomial{0}, Polynomial{1}},
                                              {Polynomial{min64}, Polynomial{5}}});
                     }}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return info.param.name; });

// --- Exact division -----------------------------------------------------------

struct DivideCase {
    Coeffs a;
    Coeffs d;
    // Expected quotient, trimmed.
    Coeffs q;
};

class ExactDivide : public testing::TestWithParam<DivideCase> {};

TEST_P(ExactDivide, Quotient) {
    EXPECT_EQ(exact_divide(Polynomial(GetParam().a), Polynomial(GetParam().d)).coeffs,
              GetParam().q);
}

// Division runs from the top power down. For {1, 0, 1} / {1, 1}, the quotient is 1 at power 1,
// leaving 1 - t, then -1 at power 0, leaving 2 unchecked. A trailing zero in the dividend, as in
// {3, 0}, is trimmed before dividing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactDivide,
    testing::Values(DivideCase{{-1, 0, 1}, {-1, 1}, {1, 1}},
                    DivideCase{{-1, 0, 1}, {1, -1}, {-1, -1}}, DivideCase{{}, {3, 1}, {}},
                    DivideCase{{}, {1}, {}}, DivideCase{{6, 5, 1}, {2, 1}, {3, 1}},
                    DivideCase{{0, 0, 6}, {0, 3}, {0, 2}}, DivideCase{{4, -2}, {-2}, {-2, 1}},
                    // Only the divided coefficients are examined: the remainder is left aside.
                    DivideCase{{1, 0, 1}, {1, 1}, {-1, 1}},
                    DivideCase{{min64}, {1}, {min64}}, DivideCase{{min64}, {2}, {-4611686018427387904}},
                    DivideCase{{max64}, {-1}, {-max64}}, DivideCase{{3, 0}, {3}, {1}}));

struct DivideFaultCase {
    Coeffs a;
    Coeffs d;
    std::string message;
};

class ExactDivideFault : public testing::TestWithParam<DivideFaultCase> {};

TEST_P(ExactDivideFault, InternalFaultWithText) {
    try {
        // ArithmeticOverflow is handled before InternalFault, so an overflow counts as a failure
        // and is never compared with a division message.
        exact_divide(Polynomial(GetParam().a), Polynomial(GetParam().d));
        FAIL() << "no fault";
    } catch (const ArithmeticOverflow& fault) {
        FAIL() << "an overflow is not a division fault: " << fault.what();
    } catch (const InternalFault& fault) {
        EXPECT_EQ(std::string(fault.what()), GetParam().message);
    }
}

// An empty or all-zero divisor is division by zero, and a nonzero dividend of lower degree than
// the divisor is non-exact without detail. Otherwise the message names the degree, the running
// remainder at full length and the divisor's top coefficient. For {0, 1, 4} / {1, 2}: 4/2 = 2 at
// power 1 leaves [0, -1, 0], and -1 is not a multiple of 2 at degree 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactDivideFault,
    testing::Values(
        DivideFaultCase{{1, 2}, {}, "polynomial division by zero"},
        DivideFaultCase{{}, {}, "polynomial division by zero"},
        DivideFaultCase{{}, {0, 0}, "polynomial division by zero"},
        DivideFaultCase{{1}, {1, 1}, "non-exact polynomial division"},
        DivideFaultCase{{0, 5}, {0, 0, 1}, "non-exact polynomial division"},
        DivideFaultCase{{0, 1, 4}, {1, 2}, "non-exact polynomial division at degree 1: [0, -1, 0] / 2"},
        DivideFaultCase{{1, 0, 1}, {2, 2}, "non-exact polynomial division at degree 2: [1, 0, 1] / 2"},
        DivideFaultCase{{5}, {2}, "non-exact polynomial division at degree 0: [5] / 2"},
        DivideFaultCase{{1, 3}, {-2}, "non-exact polynomial division at degree 1: [1, 3] / -2"},
        DivideFaultCase{{min64, 1}, {min64},
                        "non-exact polynomial division at degree 1: [-9223372036854775808, 1] / "
                        "-9223372036854775808"}));

// --- Determinant ------------------------------------------------------------

// Cofactor expansion along the first row: slow, but shares nothing with the
// elimination under test.
Polynomial expansion_determinant(const PolynomialMatrix& m) {
    // The expansion recurses through n levels of minors, about n! products, which is affordable
    // for the sizes used below.
    const std::size_t n = m.size();
    // The empty matrix has determinant 1, the empty product, matching the "Empty" case.
    if (n == 0) return Polynomial{1};
    if (n == 1) return m[0][0];
    Polynomial total;
    for (std::size_t col = 0; col < n; ++col) {
        // Each minor drops row 0 and the current column.
        PolynomialMatrix minor;
        for (std::size_t r = 1; r < n; ++r) {
            std::vector<Polynomial> row;
            for (std::size_t c = 0; c < n; ++c) {
                if (c != col) row.push_back(m[r][c]);
            }
            minor.push_back(row);
        }
        const Polynomial term = multiply_polynomials(m[0][col], expansion_determinant(minor));
        // Signs alternate along the first row: even columns are added and odd columns subtracted.
        total = col % 2 == 0 ? add_polynomials(total, term) : subtract_polynomials(total, term);
    }
    return total;
}

// Builds a matrix of constant polynomials; zero becomes the empty Polynomial{} so no entry stores
// a zero coefficient.
PolynomialMatrix constants(const std::vector<std::vector<std::int64_t>>& rows) {
    PolynomialMatrix m;
    for (const auto& row : rows) {
        std::vector<Polynomial> out;
        for (std::int64_t v : row) out.push_back(v == 0 ? Polynomial{} : Polynomial{v});
        m.push_back(out);
    }
    return m;
}

struct DeterminantCase {
    std::string name;
    PolynomialMatrix m;
    Coeffs det;
};

class Determinant : public testing::TestWithParam<DeterminantCase> {};

TEST_P(Determinant, ValueAndCallerMatrixUnchanged) {
    // The copy taken beforehand shows that the determinant leaves the caller's matrix as it was.
    const PolynomialMatrix before = GetParam().m;
    PolynomialMatrix m = GetParam().m;
    EXPECT_EQ(bareiss_determinant(m).coeffs, GetParam().det);
    EXPECT_EQ(m, before);
}

// Trefoil: (1 - t)^2 - (-1)(t) = 1 - 2t + t^2 + t = 1 - t + t^2. ExchangeThenElimination: 0*(36 -
// 35) - 1*(27 - 30) + 2*(21 - 24) = -3, after a zero first pivot. RowsSumToZero is singular
// because every row adds up to zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Determinant,
    testing::Values(
        DeterminantCase{"Empty", {}, {1}},
        DeterminantCase{"Single", {{Polynomial{2, 0, -3}}}, {2, 0, -3}},
        DeterminantCase{"SingleZero", {{Polynomial{}}}, {}},
        DeterminantCase{"Trefoil",
                        {{Polynomial{1, -1}, Polynomial{-1}}, {Polynomial{0, 1}, Polynomial{1, -1}}},
                        {1, -1, 1}},
        DeterminantCase{"OneExchange", constants({{0, 1}, {1, 0}}), {-1}},
        DeterminantCase{"Singular", constants({{1, 2}, {2, 4}}), {}},
        DeterminantCase{"FirstColumnZero", constants({{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}), {}},
        DeterminantCase{"ExchangeThenElimination", constants({{0, 1, 2}, {3, 4, 5}, {6, 7, 9}}), {-3}},
        DeterminantCase{"TwoExchanges", constants({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}), {1}},
        DeterminantCase{"ThreeExchanges",
                        constants({{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}),
                        {-1}},
        DeterminantCase{"LaterPivotZero", constants({{1, 1, 1}, {1, 1, 2}, {1, 2, 1}}), {-1}},
        DeterminantCase{"LastPivotZero", constants({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), {}},
        DeterminantCase{"RowsSumToZero",
                        {{Polynomial{1, -1}, Polynomial{0, 1}, Polynomial{-1}},
                         {Polynomial{-1}, Polynomial{1, -1}, Polynomial{0, 1}},
                         {Polynomial{0, 1}, Polynomial{-1}, Polynomial{1, -1}}},
                        {}}),
    [](const testing::TestParamInfo<DeterminantCase>& info) { return info.param.name; });

TEST(Determinant, AgreesWithCofactorExpansion) {
    // A fixed seed makes every trial reproducible, and the trial index is printed on failure.
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<int> value(-3, 3);
    std::uniform_int_distribution<int> length(0, 3);
    for (int trial = 0; trial < 300; ++trial) {
        // Sizes cycle through 2 to 6.
        const std::size_t n = 2 + static_cast<std::size_t>(trial % 5);
        PolynomialMatrix m(n, std::vector<Polynomial>(n));
        for (auto& row : m) {
            for (auto& entry : row) {
                // Many zero entries, so that pivots must be searched for.
                if (value(random) <= 0) continue;
                Coeffs c(static_cast<std::size_t>(length(random)));
                for (auto& v : c) v = value(random);
                while (!c.empty() && c.back() == 0) c.pop_back();
                entry = Polynomial(c);
            }
        }
        const PolynomialMatrix before = m;
        const Polynomial expected = expansion_determinant(m);
        const Polynomial got = bareiss_determinant(m);
        ASSERT_EQ(got.coeffs, expected.coeffs) << "trial " << trial;
        // Each trial also checks that the caller's matrix is unchanged.
        ASSERT_EQ(m, before);
    }
}

TEST(Determinant, ExchangingRowsReversesTheSign) {
    const PolynomialMatrix m = {{Polynomial{2, 1}, Polynomial{0, 3}, Polynomial{1}},
                                {Polynomial{}, Polynomial{1, 1}, Polynomial{-1, 0, 1}},
                                {Polynomial{4}, Polynomial{}, Polynomial{0, 2}}};
    PolynomialMatrix swapped = m;
    // Swapping rows 0 and 2 is one exchange, so the determinant must change sign.
    std::swap(swapped[0], swapped[2]);
    const Polynomial det = bareiss_determinant(m);
    // A zero determinant would equal its own negation and prove nothing, so it is ruled out first.
    ASSERT_FALSE(det.is_zero());
    EXPECT_EQ(bareiss_determinant(swapped), negate_polynomial(det));
    EXPECT_EQ(det, expansion_determinant(m));
}

TEST(Determinant, NonSquareIsAFault) {
    // The second row holds one entry instead of two, so the matrix is not square.
    const PolynomialMatrix m = {{Polynomial{1}, Polynomial{2}}, {Polynomial{3}}};
    EXPECT_THROW(bareiss_determinant(m), InternalFault);
}

}  // namespace
}  // namespace morvane
