/*
 * Tests the XYZ module end to end: fixed-width coordinate formatting, open_xyz_output and
 * BufferedWriter including write failures, the point-count and decimal-number parsers, parse_xyz
 * over a LineReader, written-then-parsed round trips, and load_xyz_file's error classes and
 * messages. The TempDir fixture gives each test its own directory, and written() runs frames
 * through open, write_xyz_frame and close and then reads the file's bytes back. Values are
 * compared with same_value, which tells 0.0 from -0.0 and NaN from -NaN where == cannot.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/xyz.hpp"
#include "temp_dir.hpp"

using morvane::BufferedWriter;
using morvane::Chain;
using morvane::ErrorClass;
using morvane::Frames;
using morvane::KnotErrorKind;
using morvane::LineReader;
using morvane::Point;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// memcpy reads the double's bytes as an integer without the undefined behaviour of a pointer cast.
std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Equal values with equal sign bits; any NaN equals any NaN of the same sign.
bool same_value(double a, double b) {
    // NaNs match on the sign bit alone, with payload bits ignored. Other values match bitwise, so
    // 0.0 and -0.0 differ even though == calls them equal.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return bits(a) == bits(b);
}

// format_coordinate fills at most max_coordinate_text chars and returns the length it used; no
// terminating NUL is read.
std::string format_field(double value) {
    char out[morvane::max_coordinate_text];
    const std::size_t length = morvane::format_coordinate(value, out);
    return std::string(out, length);
}

// Each test gets its own directory from dir_. slurp and spit read and write whole files in binary
// mode, so line ends are never translated.
class TempDir : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return dir_.path(name); }
    static std::string slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void spit(const std::string& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }
    // The bytes that write_xyz_frame produces for the frames, through a file.
    std::string written(const Frames& frames) {
        // The output is opened with append false, so a file left by an earlier call in the same
        // test is truncated.
        const std::string file = path("out.xyz");
        auto fd = morvane::open_xyz_output(file, false);
        EXPECT_TRUE(fd.has_value());
        BufferedWriter writer(*fd);
        for (const Chain& chain : frames) EXPECT_TRUE(morvane::write_xyz_frame(writer, chain).has_value());
        EXPECT_TRUE(writer.close().has_value());
        return slurp(file);
    }

    morvane::testing_support::TempDir dir_;
};

// Parses in-memory text through the same LineReader path that files use.
morvane::KnotResult<Frames> parse_text(std::string_view text) {
    LineReader reader(text);
    return morvane::parse_xyz(reader);
}

// ---------------------------------------------------------------- writer

struct FieldCase {
    double value;
    const char* field;
};

class CoordinateField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CoordinateField, IsFixedFiveDecimalsRightAligned) {
    EXPECT_EQ(format_field(GetParam().value), GetParam().field);
}

// Fields have five decimals and are padded with spaces to at least 10 characters, and wider values
// are never cut. Exact binary ties round to even: 0.015625 gives 0.01562 and 0.046875 gives
// 0.04688. Tiny negatives keep their minus sign, while NaN drops its sign. 99999.999999 rounds up
// to a 12-character field.
INSTANTIATE_TEST_SUITE_P(
    Values, CoordinateField,
    ::testing::Values(FieldCase{1.0, "   1.00000"}, FieldCase{-0.0, "  -0.00000"}, FieldCase{0.0, "   0.00000"},
                      FieldCase{nan_value, "       NaN"}, FieldCase{-nan_value, "       NaN"},
                      FieldCase{inf, "       inf"}, FieldCase{-inf, "      -inf"},
                      FieldCase{123456.789, "123456.78900"}, FieldCase{-123456.789, "-123456.78900"},
                      FieldCase{0.015625, "   0.01562"}, FieldCase{0.046875, "   0.04688"},
                      FieldCase{0.000004, "   0.00000"}, FieldCase{-0.000004, "  -0.00000"},
                      FieldCase{0.000001, "   0.00000"}, FieldCase{-2.5, "  -2.50000"}, FieldCase{0.5, "   0.50000"},
                      FieldCase{99999.999999, "100000.00000"}, FieldCase{1e20, "100000000000000000000.00000"},
                      FieldCase{5e-324, "   0.00000"}, FieldCase{-5e-324, "  -0.00000"}));

// The largest double has 309 integer digits; with ".00000" that makes 315 characters. The negative
// one adds a sign, which must equal max_coordinate_text, so the buffer fits the widest possible
// field exactly.
TEST(CoordinateField, LargestValuesWriteEveryDigit) {
    const double largest = std::numeric_limits<double>::max();
    const std::string positive = format_field(largest);
    const std::string negative = format_field(-largest);
    EXPECT_EQ(positive.size(), 315u);
    EXPECT_EQ(negative.size(), morvane::max_coordinate_text);
    EXPECT_EQ(positive.substr(0, 17), "17976931348623157");
    EXPECT_EQ(positive.substr(positive.size() - 6), ".00000");
    EXPECT_EQ(negative, "-" + positive);
}

TEST(CoordinateField, NaNWithPayloadIsStillNaN) {
    double payload;
    const std::uint64_t pattern = 0xFFF0000000000123ULL;
    std::memcpy(&payload, &pattern, sizeof payload);
    ASSERT_TRUE(std::isnan(payload));
    // A NaN whose bits differ from quiet_NaN's must still print as NaN.
    EXPECT_EQ(format_field(payload), "       NaN");
}

using Writer = TempDir;

// Even an empty chain writes its count line and an empty comment line.
TEST_F(Writer, EmptyChainIsCountAndEmptyComment) { EXPECT_EQ(written({Chain{}}), "0\n\n"); }

TEST_F(Writer, FramesFollowEachOtherDirectly) {
    // Each point line is a "1" type column and three fields, all tab-separated. Frames follow each
    // other with no blank line between them, so an empty frame is just "0\n\n".
    const Frames frames = {Chain{{1.0, -0.0, nan_value}, {-inf, 123456.789, -2.5}}, Chain{}, Chain{{0.5, 0, 0}}};
    EXPECT_EQ(written(frames),
              "2\n\n"
              "1\t   1.00000\t  -0.00000\t       NaN\n"
              "1\t      -inf\t123456.78900\t  -2.50000\n"
              "0\n\n"
              "1\n\n"
              "1\t   0.50000\t   0.00000\t   0.00000\n");
}

// The expected text is built with format_field, so this checks that 5000 long lines are not split
// or lost around buffer flushes; number formatting is checked elsewhere.
TEST_F(Writer, FramesLongerThanTheBufferAreWrittenWhole) {
    Chain chain;
    std::string expected = "5000\n\n";
    for (int i = 0; i < 5000; ++i) {
        const double value = -1e6 * i - 0.25;
        chain.push_back({value, 1e300, static_cast<double>(i)});
        expected += "1\t" + format_field(value) + "\t" + format_field(1e300) + "\t" + format_field(i) + "\n";
    }
    EXPECT_EQ(written({chain}), expected);
}

TEST_F(Writer, RawWritesLargerThanTheBufferKeepTheirOrder) {
    const std::string file = path("raw.txt");
    auto fd = morvane::open_xyz_output(file, false);
    ASSERT_TRUE(fd.has_value());
    BufferedWriter writer(*fd);
    const std::string small = "head\n";
    // A write three buffers long between two small ones must not overtake the small text still
    // waiting in the buffer.
    const std::string big(3 * BufferedWriter::buffer_size, 'x');
    ASSERT_TRUE(writer.write(small).has_value());
    ASSERT_TRUE(writer.write(big).has_value());
    ASSERT_TRUE(writer.write(small).has_value());
    ASSERT_TRUE(writer.close().has_value());
    EXPECT_EQ(slurp(file), small + big + small);
}

// In append mode the frame is added straight after old text, even text with no line end. Reopening
// without append truncates the file even when nothing is written.
TEST_F(Writer, TruncatesOrAppends) {
    const std::string file = path("mode.xyz");
    spit(file, "old text without line end");
    {
        auto fd = morvane::open_xyz_output(file, true);
        ASSERT_TRUE(fd.has_value());
        BufferedWriter writer(*fd);
        ASSERT_TRUE(morvane::write_xyz_frame(writer, Chain{}).has_value());
        ASSERT_TRUE(writer.close().has_value());
    }
    EXPECT_EQ(slurp(file), "old text without line end0\n\n");
    {
        auto fd = morvane::open_xyz_output(file, false);
        ASSERT_TRUE(fd.has_value());
        BufferedWriter writer(*fd);
        ASSERT_TRUE(writer.close().has_value());
    }
    EXPECT_EQ(slurp(file), "");
}

TEST_F(Writer, NewFileModeIsReducedByTheUmask) {
    const std::string file = path("new.xyz");
    // The umask is set to 022 only around the open and restored right after, so other tests keep
    // the process's own mask.
    const mode_t old_mask = ::umask(022);
    auto fd = morvane::open_xyz_output(file, false);
    ::umask(old_mask);
    ASSERT_TRUE(fd.has_value());
    ::close(*fd);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(WriterFailure, OpenFailureCarriesTheSystemCode) {
    // Opening in a missing directory reports kind Io with errno ENOENT.
    auto fd = morvane::open_xyz_output("/nonexistent-dir-h4/out.xyz", false);
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().kind, KnotErrorKind::Io);
    EXPECT_EQ(fd.error().os_code, ENOENT);
}

TEST(WriterFailure, NameWithNulIsRefusedNotCut) {
    // The 16-byte name holds an embedded NUL. A C-string open would have created "/tmp/h4-cut",
    // and the access check shows no such file appeared.
    auto fd = morvane::open_xyz_output(std::string("/tmp/h4-cut\0.xyz", 16), false);
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().os_code, EINVAL);
    EXPECT_NE(::access("/tmp/h4-cut", F_OK), 0);
}

TEST(WriterFailure, FullDeviceFailsAtTheFlush) {
    // On Linux, /dev/full opens and takes writes, but each write fails with ENOSPC.
    auto fd = morvane::open_xyz_output("/dev/full", false);
    ASSERT_TRUE(fd.has_value());
    BufferedWriter writer(*fd);
    // A one-point frame only fills the buffer, so the failure first shows at flush. Close after
    // the failed flush also fails.
    ASSERT_TRUE(morvane::write_xyz_frame(writer, Chain{{1, 2, 3}}).has_value());
    auto flushed = writer.flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().kind, KnotErrorKind::Io);
    EXPECT_EQ(flushed.error().os_code, ENOSPC);
    EXPECT_FALSE(writer.close().has_value());
}

TEST(WriterFailure, FullDeviceFailsInsideALargeFrame) {
    auto fd = morvane::open_xyz_output("/dev/full", false);
    ASSERT_TRUE(fd.has_value());
    BufferedWriter writer(*fd);
    // The frame is large enough that write_xyz_frame fails partway through with ENOSPC, before any
    // explicit flush.
    const Chain chain(1000, Point{1, 2, 3});
    auto result = morvane::write_xyz_frame(writer, chain);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().os_code, ENOSPC);
    // The message has the form "I/O error: <system text> (os error <code>)".
    EXPECT_EQ(morvane::knot_error_message(result.error()), "I/O error: No space left on device (os error 28)");
}

// ---------------------------------------------------------------- numbers

struct CountCase {
    const char* text;
    std::optional<std::uint64_t> value;
    const char* error;
};

class CountSyntax : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountSyntax, ReadsOrNamesTheFirstProblem) {
    // On failure, the expected error text is compared exactly.
    const auto result = morvane::parse_xyz_count(GetParam().text);
    if (GetParam().value) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *GetParam().value);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), GetParam().error);
    }
}

constexpr const char* invalid_digit = "invalid digit found in string";
constexpr const char* too_large = "number too large to fit in target type";

// One leading plus sign and leading zeros are accepted, and the 64-bit maximum fits.
// "99999999999999999999x" reports too large but "1x999..." reports an invalid digit, so the first
// problem met from the left is the one named. Minus signs, decimals, trailing words, leading
// non-digit bytes and hex are refused with the invalid-digit text.
INSTANTIATE_TEST_SUITE_P(
    Texts, CountSyntax,
    ::testing::Values(CountCase{"3", 3, nullptr}, CountCase{"+3", 3, nullptr}, CountCase{"0003", 3, nullptr},
                      CountCase{"0", 0, nullptr},
                      CountCase{"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), nullptr},
                      CountCase{"18446744073709551616", std::nullopt, too_large},
                      CountCase{"99999999999999999999x", std::nullopt, too_large},
                      CountCase{"1x999999999999999999999", std::nullopt, invalid_digit},
                      CountCase{"-1", std::nullopt, invalid_digit}, CountCase{"+", std::nullopt, invalid_digit},
                      CountCase{"++3", std::nullopt, invalid_digit}, CountCase{"3.0", std::nullopt, invalid_digit},
                      CountCase{"3 atoms", std::nullopt, invalid_digit},
                      CountCase{"\xEF\xBB\xBF" "3", std::nullopt, invalid_digit},
                      CountCase{"\xD9\xA3", std::nullopt, invalid_digit}, CountCase{"0x10", std::nullopt, invalid_digit}));

struct FloatCase {
    const char* text;
    std::optional<double> value;
};

class FloatSyntax : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatSyntax, ReadsOrRefuses) {
    const auto result = morvane::parse_decimal_number(GetParam().text);
    if (GetParam().value) {
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(same_value(*result, *GetParam().value)) << *result;
    } else {
        EXPECT_FALSE(result.has_value()) << *result;
    }
}

// Digits are optional on one side of the point. The exponent may carry a sign, and
// nan/inf/infinity match in any case with a sign. Overflow gives ±inf and underflow gives ±0 with
// the sign kept. -3e-324 rounds to the smallest subnormal, -5e-324, while 2e-324 rounds to 0. The
// exponent combines with the mantissa's scale: 1000e306 overflows but 0.0001e310 is 1e306. A zero
// mantissa stays zero under any exponent.
INSTANTIATE_TEST_SUITE_P(
    Accepted, FloatSyntax,
    ::testing::Values(FloatCase{"5.", 5.0}, FloatCase{".5", 0.5}, FloatCase{"5", 5.0}, FloatCase{"1e3", 1000.0},
                      FloatCase{"1E+03", 1000.0}, FloatCase{"-2.5e-3", -0.0025}, FloatCase{"+4", 4.0},
                      FloatCase{"-0", -0.0}, FloatCase{"+0.0", 0.0}, FloatCase{"-.0e7", -0.0},
                      FloatCase{"0.1", 0.1}, FloatCase{"123456.78900", 123456.789},
                      FloatCase{"2.2250738585072011e-308", 2.2250738585072011e-308},
                      FloatCase{"nan", nan_value}, FloatCase{"NaN", nan_value}, FloatCase{"+nAn", nan_value},
                      FloatCase{"-nan", -nan_value}, FloatCase{"INF", inf}, FloatCase{"-Infinity", -inf},
                      FloatCase{"+iNfInItY", inf}, FloatCase{"-inf", -inf},
                      FloatCase{"1e400", inf}, FloatCase{"-1e400", -inf}, FloatCase{"1000e306", inf},
                      FloatCase{"1.7976931348623159e308", inf}, FloatCase{"1e99999999999999999999", inf},
                      FloatCase{"-1e99999999999999999999999999999", -inf},
                      FloatCase{"1e-400", 0.0}, FloatCase{"-1e-400", -0.0}, FloatCase{"100000e-330", 0.0},
                      FloatCase{"2e-324", 0.0}, FloatCase{"-1e-99999999999999999999", -0.0},
                      FloatCase{"1e-320", 1e-320}, FloatCase{"-3e-324", -5e-324},
                      FloatCase{"0.0001e310", 1e306}, FloatCase{"0e99999999999999999999", 0.0},
                      FloatCase{"-0e-99999999999999999999", -0.0}));

// Refused: a lone sign or point, commas, underscores, hex, an exponent without digits, doubled
// signs, partial or extended nan/inf words, a nan payload, trailing whitespace, a 'd' exponent,
// and non-ASCII bytes.
INSTANTIATE_TEST_SUITE_P(
    Refused, FloatSyntax,
    ::testing::Values(FloatCase{".", std::nullopt}, FloatCase{"+", std::nullopt}, FloatCase{"-", std::nullopt},
                      FloatCase{"1,5", std::nullopt}, FloatCase{"1_000", std::nullopt},
                      FloatCase{"0x1p3", std::nullopt}, FloatCase{"0x10", std::nullopt},
                      FloatCase{"e5", std::nullopt}, FloatCase{"1e", std::nullopt}, FloatCase{"1e+", std::nullopt},
                      FloatCase{"1.5e3.2", std::nullopt}, FloatCase{"--1", std::nullopt},
                      FloatCase{"+-1", std::nullopt}, FloatCase{"1..2", std::nullopt},
                      FloatCase{"infin", std::nullopt}, FloatCase{"infinityy", std::nullopt},
                      FloatCase{"nan(1)", std::nullopt}, FloatCase{"nanq", std::nullopt},
                      FloatCase{"1 ", std::nullopt}, FloatCase{"1d3", std::nullopt},
                      FloatCase{"\xD9\xA3", std::nullopt}, FloatCase{"1\xC2\xA0", std::nullopt}));

// Mantissas far past double precision round to nearest: 99 threes give 1.0/3.0, a 401-digit
// integer overflows to inf, and a negative beyond the smallest subnormal gives -0.0.
TEST(FloatSyntax, LongMantissaRoundsToNearest) {
    const std::string hundred_digits = "0." + std::string(99, '3');
    EXPECT_TRUE(same_value(*morvane::parse_decimal_number(hundred_digits), 1.0 / 3.0));
    EXPECT_TRUE(same_value(*morvane::parse_decimal_number("1" + std::string(400, '0')), inf));
    EXPECT_TRUE(same_value(*morvane::parse_decimal_number("-0." + std::string(400, '0') + "1"), -0.0));
}

// ---------------------------------------------------------------- reader

struct ParseFailureCase {
    // name becomes the generated test's suffix through the lambda passed to the instantiation.
    const char* name;
    std::string text;
    std::string message;
};

class ParseFailure : public ::testing::TestWithParam<ParseFailureCase> {};

TEST_P(ParseFailure, GivesTheDataMessage) {
    const auto result = parse_text(GetParam().text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, KnotErrorKind::DataParse);
    EXPECT_EQ(result.error().text, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFailure,
    ::testing::Values(
        ParseFailureCase{"CountAloneAtEnd", "0", "unexpected EOF after XYZ point count"},
        ParseFailureCase{"CountLineWithEndThenNothing", "2\n", "unexpected EOF after XYZ point count"},
        ParseFailureCase{"EndRightAfterComment", "3\n\n", "unexpected EOF in XYZ data line 1"},
        ParseFailureCase{"EndBeforeThirdLine", "3\n\n1 0 0 0\n1 0 0 0\n", "unexpected EOF in XYZ data line 3"},
        ParseFailureCase{"HugeCountLittleData", "18446744073709551615\n\n1 0 0 0\n1 0 0 0\n",
                         "unexpected EOF in XYZ data line 3"},
        ParseFailureCase{"NegativeCount", "-1\n\n", "invalid point count: invalid digit found in string"},
        ParseFailureCase{"CountWithWord", "3 atoms\n\n", "invalid point count: invalid digit found in string"},
        ParseFailureCase{"DecimalCount", "3.0\n\n", "invalid point count: invalid digit found in string"},
        // Only a mark at the very start of the text is skipped.
        ParseFailureCase{"ByteOrderMarkAfterBlankLine", "\n\xEF\xBB\xBF" "3\n\n",
                         "invalid point count: invalid digit found in string"},
        ParseFailureCase{"ByteOrderMarkOnSecondFrame", "1\n\n1 0 0 0\n\xEF\xBB\xBF" "1\n\n1 0 0 0\n",
                         "invalid point count: invalid digit found in string"},
        ParseFailureCase{"TwoByteOrderMarks", "\xEF\xBB\xBF\xEF\xBB\xBF" "3\n\n",
                         "invalid point count: invalid digit found in string"},
        ParseFailureCase{"ByteOrderMarkInCountLine", "3\xEF\xBB\xBF\n\n",
                         "invalid point count: invalid digit found in string"},
        ParseFailureCase{"CountTooLarge", "18446744073709551616\n\n",
                         "invalid point count: number too large to fit in target type"},
        ParseFailureCase{"ThreeTokens", "1\n\n1 2 3\n", "line 3: expected 'type x y z', got '1 2 3'"},
        ParseFailureCase{"ThreeTokensTrimmed", "1\n\n \t1 2\xC2\xA0" "3 \r\n",
                         "line 3: expected 'type x y z', got '1 2\xC2\xA0" "3'"},
        ParseFailureCase{"BlankDataLine", "2\n\n1 0 0 0\n\n1 0 0 0\n", "line 4: expected 'type x y z', got ''"},
        ParseFailureCase{"WhiteDataLine", "1\n\n \xE3\x80\x80 \r\n", "line 3: expected 'type x y z', got ''"},
        ParseFailureCase{"BadX", "1\n\n1 a 0 0\n", "bad x at line 3: invalid float literal"},
        ParseFailureCase{"BadY", "2\n\n1 0 0 0\n1 0 0,5 0\n", "bad y at line 4: invalid float literal"},
        ParseFailureCase{"BadZ", "1\n\n1 0 0 0x1\n", "bad z at line 3: invalid float literal"},
        ParseFailureCase{"XCheckedBeforeZ", "1\n\n1 . 0 .\n", "bad x at line 3: invalid float literal"},
        ParseFailureCase{"SecondFrameRestartsTheCount", "1\n\n1 0 0 0\n\n\n\n2\ncomment\n1 x 0 0\n",
                         "bad x at line 3: invalid float literal"},
        ParseFailureCase{"LeadingBlankLinesNotCounted", "\n \n\r\n1\n\n1 0 q 0\n", "bad y at line 3: invalid float literal"},
        ParseFailureCase{"SecondFrameEof", "1\n\n1 0 0 0\n2\n\n1 0 0 0", "unexpected EOF in XYZ data line 2"},
        ParseFailureCase{"NoFrameSeparatorAllowed", "1\n\n1 0 0 0\nx\n", "invalid point count: invalid digit found in string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad UTF-8 in a comment line, a count line, after data tokens or at the very end is an Io error,
// not DataParse.
TEST(Parse, InvalidUtf8IsAnIoFailureAnywhere) {
    for (const char* text : {"1\n\xFF\n1 0 0 0\n", "\xC3\x28\n", "1\n\n1 0 0 0 \xED\xA0\x80\n", "1\n\n1 0 0 0\n\xC0\xAF"}) {
        const auto result = parse_text(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().kind, KnotErrorKind::Io);
        EXPECT_EQ(morvane::knot_error_message(result.error()), "I/O error: stream did not contain valid UTF-8");
    }
}

TEST(Parse, NoFramesFromEmptyOrBlankText) {
    // Text that is empty or holds only blank lines gives no frames and no error; the last case has
    // whitespace-like escaped bytes.
    for (const char* text : {"", "\n", "\n\n  \r\n\t\n", "\xC2\xA0\n\xE2\x80\xA8"}) {
        const auto result = parse_text(text);
        ASSERT_TRUE(result.has_value()) << text;
        EXPECT_TRUE(result->empty());
    }
}

TEST(Parse, EmptyFrames) {
    // The text holds two empty frames (the second has "not data" as its comment) and blank lines,
    // then a trailing "0" with no comment line, which fails. Without that trailing count the same
    // text gives exactly two empty frames.
    const auto result = parse_text("0\n\n0\nnot data\n\n\n0\n");
    ASSERT_FALSE(result.has_value());
    const auto two = parse_text("0\n\n0\nnot data\n\n\n");
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_TRUE((*two)[0].empty());
    EXPECT_TRUE((*two)[1].empty());
}

struct CountLineCase {
    const char* count_line;
};

class CountLineForms : public ::testing::TestWithParam<CountLineCase> {};

TEST_P(CountLineForms, AllReadAsThree) {
    // The count line's own \n ends it, so the next \n makes an empty comment line, followed by
    // three data lines.
    const std::string text = std::string(GetParam().count_line) + "\n1 0 0 0\n1 1 0 0\n1 2 0 0\n";
    const auto result = parse_text(text);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Lines, CountLineForms,
                         ::testing::Values(CountLineCase{"3\n"}, CountLineCase{"+3\n"}, CountLineCase{"  3  \n"},
                                           CountLineCase{"3\r\n"}, CountLineCase{"\t003\xC2\xA0\n"},
                                           CountLineCase{"\n\n   \n3\n"},
                                           // A byte-order mark that opens the text is no part of it.
                                           CountLineCase{"\xEF\xBB\xBF" "3\n"},
                                           CountLineCase{"\xEF\xBB\xBF" "\n \n3\n"}));

TEST(Parse, TokensAndSeparators) {
    // Tokens after the fourth are ignored, and the type token may be any text. CRLF ends lines,
    // the escaped byte sequences between tokens split them as whitespace does, and the last line
    // needs no line end.
    const auto result = parse_text(
        "5\r\n"
        "comment\r\n"
        "1 0 0 0 0\r\n"
        "C\t1.5 -2 3e2 extra tokens 7\n"
        "1\xC2\xA0" "0.5\xC2\xA0" "1\xC2\xA0" "2\n"
        "  H\xE3\x80\x80" "4\xE2\x80\x83" "5\xE2\x80\xAF" "6\xC2\x85\r\n"
        "1 nan INF -Infinity");
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_EQ(result->size(), 1u);
    const Chain& chain = (*result)[0];
    ASSERT_EQ(chain.size(), 5u);
    const Point expected[] = {{0, 0, 0}, {1.5, -2, 300}, {0.5, 1, 2}, {4, 5, 6}, {nan_value, inf, -inf}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(same_value(chain[i].x, expected[i].x)) << i;
        EXPECT_TRUE(same_value(chain[i].y, expected[i].y)) << i;
        EXPECT_TRUE(same_value(chain[i].z, expected[i].z)) << i;
    }
}

TEST(Parse, CommentIsNeverData) {
    // The line after each count is always the comment, even when it looks like a count or a point,
    // so "1 9 9 9" and "3" are skipped.
    const auto result = parse_text("1\n1 9 9 9\n1 1 2 3\n2\n3\n1 0 0 0\n1 4 5 6\n");
    ASSERT_TRUE(result.has_value()) << result.error().text;
    ASSERT_EQ(result->size(), 2u);
    ASSERT_EQ((*result)[0].size(), 1u);
    EXPECT_EQ((*result)[0][0].x, 1.0);
    ASSERT_EQ((*result)[1].size(), 2u);
    EXPECT_EQ((*result)[1][1].z, 6.0);
}

TEST(Parse, LargeFrameGrowsPastTheReservation) {
    // 2^16 + 10 points, so a frame with more points than the reader first reserves must still be
    // read whole.
    const std::size_t points = (std::size_t{1} << 16) + 10;
    std::string text = std::to_string(points) + "\n\n";
    for (std::size_t i = 0; i < points; ++i) text += "1 " + std::to_string(i) + " 0 0\n";
    const auto result = parse_text(text);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ((*result)[0].size(), points);
    EXPECT_EQ((*result)[0].back().x, static_cast<double>(points - 1));
}

// ---------------------------------------------------------------- round trip

using RoundTrip = TempDir;

TEST_F(RoundTrip, ValuesComeBackAsWritten) {
    // Round-tripping keeps only five decimals: 1.234567 comes back as 1.23457, ±0.000004 as ±0,
    // NaN loses its sign, and ties round to even as in the field cases.
    const Frames frames = {Chain{{0.000004, -0.000004, -0.0}, {nan_value, -nan_value, inf}, {-inf, 1.234567, -98765.4321}},
                           Chain{}, Chain{{0.015625, 0.046875, 1e20}}};
    const std::string text = written(frames);
    const auto back = parse_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    ASSERT_EQ(back->size(), 3u);
    const Frames expected = {Chain{{0.0, -0.0, -0.0}, {nan_value, nan_value, inf}, {-inf, 1.23457, -98765.4321}},
                             Chain{}, Chain{{0.01562, 0.04688, 1e20}}};
    for (std::size_t f = 0; f < expected.size(); ++f) {
        ASSERT_EQ((*back)[f].size(), expected[f].size());
        for (std::size_t i = 0; i < expected[f].size(); ++i) {
            EXPECT_TRUE(same_value((*back)[f][i].x, expected[f][i].x)) << f << " " << i;
            EXPECT_TRUE(same_value((*back)[f][i].y, expected[f][i].y)) << f << " " << i;
            EXPECT_TRUE(same_value((*back)[f][i].z, expected[f][i].z)) << f << " " << i;
        }
    }
}

TEST_F(RoundTrip, FrameAppendedToUnterminatedLineFailsToReadBack) {
    const std::string file = path("joined.xyz");
    // The old file has no final line end, so the appended count joins the last token as "nan1",
    // which no longer parses as z.
    spit(file, "1\n\n1 0 0 nan");
    auto fd = morvane::open_xyz_output(file, true);
    ASSERT_TRUE(fd.has_value());
    {
        BufferedWriter writer(*fd);
        ASSERT_TRUE(morvane::write_xyz_frame(writer, Chain{{1, 1, 1}}).has_value());
        ASSERT_TRUE(writer.close().has_value());
    }
    EXPECT_EQ(slurp(file), "1\n\n1 0 0 nan1\n\n1\t   1.00000\t   1.00000\t   1.00000\n");
    const auto loaded = morvane::load_xyz_file(file);
    ASSERT_FALSE(loaded.has_value());
    // load_xyz_file puts "failed to parse data: " before the parser's text.
    EXPECT_EQ(loaded.error().message, "failed to parse data: bad z at line 3: invalid float literal");
}

// ---------------------------------------------------------------- named files

using LoadFile = TempDir;

TEST_F(LoadFile, ReadsFrames) {
    const std::string file = path("two.xyz");
    spit(file, "2\nfirst\n1 1 2 3\n1 4 5 6\n\n1\nsecond\nO 7 8 9\n");
    const auto frames = morvane::load_xyz_file(file);
    ASSERT_TRUE(frames.has_value()) << frames.error().message;
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].size(), 2u);
    EXPECT_EQ((*frames)[1][0].z, 9.0);
}

TEST_F(LoadFile, ByteOrderMarkAtTheStartReadsLikeTheFileWithout) {
    // The second frame starts right after the first frame's last point, with no blank line between
    // them.
    const std::string text = "2\nfirst\n1 1 2 3\n1 4 5 6\n1\n\n1 7 8 9\n";
    const std::string plain = path("plain.xyz");
    const std::string marked = path("marked.xyz");
    spit(plain, text);
    spit(marked, "\xEF\xBB\xBF" + text);
    const auto expected = morvane::load_xyz_file(plain);
    const auto frames = morvane::load_xyz_file(marked);
    ASSERT_TRUE(expected.has_value()) << expected.error().message;
    ASSERT_TRUE(frames.has_value()) << frames.error().message;
    ASSERT_EQ(frames->size(), expected->size());
    for (std::size_t f = 0; f < frames->size(); ++f) {
        ASSERT_EQ((*frames)[f].size(), (*expected)[f].size());
        for (std::size_t i = 0; i < (*frames)[f].size(); ++i) {
            EXPECT_EQ((*frames)[f][i].x, (*expected)[f][i].x);
            EXPECT_EQ((*frames)[f][i].y, (*expected)[f][i].y);
            EXPECT_EQ((*frames)[f][i].z, (*expected)[f][i].z);
        }
    }
}

TEST_F(LoadFile, LongLinesAcrossTheReadBuffer) {
    const std::string file = path("long.xyz");
    const std::string padding(3 * LineReader::buffer_size, ' ');
    // Padding three buffers long puts leading and trailing whitespace on lines that span several
    // reads; the last line has no line end.
    spit(file, "2\n" + padding + "comment\n1 1 2 3" + padding + "\n" + padding + "1 4 5 6");
    const auto frames = morvane::load_xyz_file(file);
    ASSERT_TRUE(frames.has_value()) << frames.error().message;
    ASSERT_EQ((*frames)[0].size(), 2u);
    EXPECT_EQ((*frames)[0][1].x, 4.0);
}

TEST_F(LoadFile, MissingFile) {
    // A missing file is a FileNotFoundError whose message carries the path as given.
    const std::string missing = dir_.path("missing.xyz");
    const auto result = morvane::load_xyz_file(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error_class, ErrorClass::FileNotFoundError);
    EXPECT_EQ(result.error().message, "Cannot open file: " + missing);
}

TEST_F(LoadFile, MissingDirectoryAndNulAreMissing) {
    // The 18-byte second name holds an embedded NUL. It must be reported as missing rather than
    // opening the part before the NUL, and the message repeats the whole name.
    const std::string names[] = {dir_.path("no/such/dir.xyz"), std::string("/etc/hostname\0.xyz", 18)};
    for (const std::string& name : names) {
        const auto result = morvane::load_xyz_file(name);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().error_class, ErrorClass::FileNotFoundError);
        EXPECT_EQ(result.error().message, "Cannot open file: " + name);
    }
}

TEST_F(LoadFile, DirectoryFailsAsRuntimeError) {
    // A directory path is a RuntimeError carrying the system I/O text, not a FileNotFoundError.
    const auto result = morvane::load_xyz_file(dir_.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error_class, ErrorClass::RuntimeError);
    EXPECT_EQ(result.error().message, "I/O error: Is a directory (os error 21)");
}

struct LoadFailureCase {
    const char* name;
    std::string text;
    std::string message;
};

class LoadFailure : public TempDir, public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(LoadFailure, IsARuntimeErrorWithTheDisplayText) {
    const std::string file = path("bad.xyz");
    spit(file, GetParam().text);
    const auto result = morvane::load_xyz_file(file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error_class, ErrorClass::RuntimeError);
    EXPECT_EQ(result.error().message, GetParam().message);
}

// Parse failures carry the "failed to parse data: " prefix, while invalid UTF-8 keeps its bare I/O
// text.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailure,
    ::testing::Values(
        LoadFailureCase{"Eof", "3\n\n1 0 0 0\n1 0 0 0\n", "failed to parse data: unexpected EOF in XYZ data line 3"},
        LoadFailureCase{"Count", "3 atoms\n", "failed to parse data: invalid point count: invalid digit found in string"},
        LoadFailureCase{"Tokens", "1\n\n1 2 3\n", "failed to parse data: line 3: expected 'type x y z', got '1 2 3'"},
        LoadFailureCase{"Float", "1\n\n1 2 3 0x4\n", "failed to parse data: bad z at line 3: invalid float literal"},
        LoadFailureCase{"Utf8", "1\n\xFE\n1 2 3 4\n", "I/O error: stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
