/*
 * Tests the PDB reader: column cuts by pdb_field, the number grammar of parse_decimal_number, the
 * messages from parse_pdb_coordinate, how read_pdb_lines groups ATOM/HETATM records into frames by
 * MODEL number, parse_atom_filter, and read_pdb_file on real paths. Input text comes from pdb_line
 * and atom, which place a record's fields at the format's fixed columns. read_text passes that
 * text through a LineReader to read_pdb_lines. Results are compared mostly through frame_xs, and
 * failures are compared by exact message, with the file tests also checking the error class.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "io/pdb.hpp"
#include "temp_dir.hpp"

namespace morvane {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A record in the fixed columns of the format: name in columns 13-16,
// coordinates right-aligned in 31-38, 39-46 and 47-54, then occupancy,
// temperature factor and element out to column 78.
std::string pdb_line(std::string_view record, std::string_view name, std::string_view x, std::string_view y,
                     std::string_view z, std::string_view line_end = "\n") {
    // Every record starts as 78 blanks so each field lands at its fixed place; indices are
    // zero-based, so column 13 is index 12.
    std::string line(78, ' ');
    line.replace(0, record.size(), record);
    line.replace(6, 5, "    1");
    line.replace(12, name.size(), name);
    line.replace(17, 3, "ALA");
    line[21] = 'A';
    line.replace(22, 4, "   1");
    // put right-aligns text so its last byte sits just before index end; x "11.104" with end 38
    // fills indices 32..37, which are columns 33-38.
    auto put = [&](std::size_t end, std::string_view text) { line.replace(end - text.size(), text.size(), text); };
    put(38, x);
    put(46, y);
    put(54, z);
    put(60, "1.00");
    put(66, "0.00");
    put(78, " C");
    // line_end follows the 78 columns, so a CRLF line keeps every field at the same place as an LF
    // line.
    line += line_end;
    return line;
}

std::string atom(std::string_view name, double x, double y, double z, std::string_view record = "ATOM") {
    // Each coordinate gets three decimals, as in the format's coordinate fields; 1 becomes "1.000"
    // and is right-aligned into its eight columns.
    char fields[3][32];
    std::snprintf(fields[0], sizeof fields[0], "%.3f", x);
    std::snprintf(fields[1], sizeof fields[1], "%.3f", y);
    std::snprintf(fields[2], sizeof fields[2], "%.3f", z);
    return pdb_line(record, name, fields[0], fields[1], fields[2]);
}

// Reads from an in-memory string through LineReader, so line parsing is tested without files; the
// filter defaults to All.
ModuleResult<Frames> read_text(std::string_view text, AtomFilter filter = AtomFilter::All) {
    LineReader reader(text);
    return read_pdb_lines(reader, filter);
}

// Adds a test failure and returns an empty string when reading succeeded. Otherwise it also
// expects the RuntimeError class and returns the message for the caller to compare.
std::string failure_message(const ModuleResult<Frames>& result) {
    EXPECT_FALSE(result.has_value());
    if (result) return {};
    EXPECT_EQ(result.error().error_class, ErrorClass::RuntimeError);
    return result.error().message;
}

// Frame lengths and the x coordinates in order: enough to tell which record
// went into which frame.
std::vector<std::vector<double>> frame_xs(const Frames& frames) {
    std::vector<std::vector<double>> xs;
    for (const auto& chain : frames) {
        auto& row = xs.emplace_back();
        for (const auto& point : chain) row.push_back(point.x);
    }
    return xs;
}

TEST(PdbField, CutsOnlyWholeCharactersInsideTheLine) {
    EXPECT_EQ(pdb_field("abcdef", 1, 4), "bcd");
    EXPECT_EQ(pdb_field("abcdef", 2, 6), "cdef");
    EXPECT_EQ(pdb_field("abcdef", 2, 7), "");  // partly present counts as absent
    EXPECT_EQ(pdb_field("abc", 5, 8), "");
    // "é" is two bytes at 1..3: cuts at 2 fall inside it.
    EXPECT_EQ(pdb_field("a\xC3\xA9" "bc", 1, 3), "\xC3\xA9");
    // A cut that starts or ends inside the two-byte character gives an empty field, never half of
    // it.
    EXPECT_EQ(pdb_field("a\xC3\xA9" "bc", 2, 4), "");
    EXPECT_EQ(pdb_field("a\xC3\xA9" "bc", 0, 2), "");
}

struct FloatCase {
    const char* text;
    double value;
};

class PdbFloatValid : public ::testing::TestWithParam<FloatCase> {};

// Bits are compared so that -0.0 differs from 0.0 and only the exactly nearest double passes,
// which == would not check.
TEST_P(PdbFloatValid, GivesTheNearestDouble) {
    const auto value = parse_decimal_number(GetParam().text);
    ASSERT_TRUE(value.has_value()) << GetParam().text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(GetParam().value))
        << GetParam().text << " gave " << *value;
}

// Covers an optional sign, digits missing on one side of the point, leading zeros, exponents in
// either case, the largest finite and smallest subnormal doubles, and infinity words in any mix of
// case.
INSTANTIATE_TEST_SUITE_P(
    Literals, PdbFloatValid,
    ::testing::Values(FloatCase{"1", 1.0}, FloatCase{"+1.5", 1.5}, FloatCase{"-12.250", -12.25},
                      FloatCase{"5.", 5.0}, FloatCase{".5", 0.5}, FloatCase{"-.5", -0.5}, FloatCase{"007", 7.0},
                      FloatCase{"-0", -0.0}, FloatCase{"+0.0", 0.0}, FloatCase{"1e3", 1000.0},
                      FloatCase{"1E+3", 1000.0}, FloatCase{"2.5e-1", 0.25}, FloatCase{"0.1", 0.1},
                      FloatCase{"1.7976931348623157e308", std::numeric_limits<double>::max()},
                      FloatCase{"4.9e-324", std::numeric_limits<double>::denorm_min()},
                      // Halfway between 1 and the next double: ties go to even.
                      FloatCase{"1.00000000000000011102230246251565404236316680908203125", 1.0},
                      FloatCase{"inf", inf}, FloatCase{"-INF", -inf}, FloatCase{"+Infinity", inf},
                      FloatCase{"iNfInItY", inf},
                      // Out of range: an infinity or a zero of the literal's sign.
                      FloatCase{"1e400", inf}, FloatCase{"-1e400", -inf}, FloatCase{"1.8e308", inf},
                      FloatCase{"1e-400", 0.0}, FloatCase{"-1e-400", -0.0}, FloatCase{"2e-324", 0.0},
                      FloatCase{"1e99999999999999999999999999", inf},
                      FloatCase{"-1e-99999999999999999999999999", -0.0},
                      FloatCase{"0.0000000000000000000000000000000000001e-300", 0.0},
                      FloatCase{"100000000000000000000000000000000000000e300", inf},
                      FloatCase{"0e99999999999999999999", 0.0}));

// NaN has no single bit pattern to match, so only isnan is checked; signed spellings are accepted
// too.
TEST(PdbFloat, NanInAnyCase) {
    for (const char* text : {"nan", "NaN", "NAN", "+nan", "-nan"}) {
        const auto value = parse_decimal_number(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_TRUE(std::isnan(*value)) << text;
    }
}

class PdbFloatInvalid : public ::testing::TestWithParam<const char*> {};

TEST_P(PdbFloatInvalid, IsRejected) { EXPECT_FALSE(parse_decimal_number(GetParam()).has_value()) << GetParam(); }

// Rejected forms include empty or sign-only text, an exponent without digits, repeated points or
// signs, inner blanks, hex forms, digit separators, decimal commas, cut-short or extended infinity
// and nan words, letter suffixes and a non-ASCII character.
INSTANTIATE_TEST_SUITE_P(Literals, PdbFloatInvalid,
                         ::testing::Values("", "+", "-", ".", "+.", "e5", ".e5", "1e", "1e+", "1.2.3", "1..2",
                                           "--1", "+-1", "1 2", "0x10", "0x1p3", "1_000", "1,5", "infinit",
                                           "infinityy", "nan(1)", "nana", "in", "1f", "1d0", "١"));

struct CoordinateCase {
    const char* name;
    std::string line;
    std::size_t start;
    std::size_t end;
    const char* field;
    std::string expected;  // message, or the printed value when it parses
};

class PdbCoordinate : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(PdbCoordinate, ReadsTheFieldOrNamesTheFailure) {
    const auto& c = GetParam();
    const auto value = parse_pdb_coordinate(c.line, c.start, c.end, c.field, 7);
    if (value) {
        char printed[64];
        // %.17g prints enough digits to identify the double exactly, so "11.104" shows as
        // 11.103999999999999, its nearest double.
        std::snprintf(printed, sizeof printed, "%.17g", *value);
        EXPECT_EQ(printed, c.expected);
    } else {
        EXPECT_EQ(value.error(), c.expected);
    }
}

// start and end are zero-based byte indices with end excluded: 30..38 is x, 38..46 is y, 46..54 is
// z. A field that is blank or cut short gives the empty-string message, and unparsable text gives
// the invalid-literal message. Blanks, including multibyte white space, are trimmed from both
// ends, but a blank between digits is rejected. The result can be an infinity.
INSTANTIATE_TEST_SUITE_P(
    Fields, PdbCoordinate,
    ::testing::Values(
        CoordinateCase{"Full", pdb_line("ATOM", " CA ", "11.104", "6.134", "-6.504"), 30, 38, "x", "11.103999999999999"},
        CoordinateCase{"LastField", pdb_line("ATOM", " CA ", "11.104", "6.134", "-6.504"), 46, 54, "z", "-6.5039999999999996"},
        CoordinateCase{"Blank", pdb_line("ATOM", " CA ", "1.0", "", "2.0"), 38, 46, "y",
                       "Invalid y at PDB line 7: cannot parse float from empty string"},
        CoordinateCase{"Junk", pdb_line("ATOM", " CA ", "1.0", "abc", "2.0"), 38, 46, "y",
                       "Invalid y at PDB line 7: invalid float literal"},
        CoordinateCase{"InnerBlank", pdb_line("ATOM", " CA ", "1.0", "1 2", "2.0"), 38, 46, "y",
                       "Invalid y at PDB line 7: invalid float literal"},
        // The line end is white space inside the range.
        CoordinateCase{"EndsAtLineFeed", std::string(46, ' ') + "    1.5\n", 46, 54, "z", "1.5"},
        CoordinateCase{"EndsAtCrLf", std::string(46, ' ') + "   1.5\r\n", 46, 54, "z", "1.5"},
        // One byte short of the range: the part that is there does not count.
        CoordinateCase{"PartlyThere", std::string(46, ' ') + "  12.5\n", 46, 54, "z",
                       "Invalid z at PDB line 7: cannot parse float from empty string"},
        CoordinateCase{"Beyond", "ATOM\n", 30, 38, "x", "Invalid x at PDB line 7: cannot parse float from empty string"},
        // A two-byte character across byte 38 empties both neighbouring fields.
        CoordinateCase{"CutCharacter", std::string(37, ' ') + "\xC3\xA9" + std::string(15, ' ') + "\n", 30, 38,
                       "x", "Invalid x at PDB line 7: cannot parse float from empty string"},
        CoordinateCase{"WideWhiteSpace", std::string(30, ' ') + "\xE3\x80\x80" "2.5" "\xC2\xA0" "\n", 30, 38, "x",
                       "2.5"},
        CoordinateCase{"Infinity", pdb_line("ATOM", " CA ", "-inf", "0", "0"), 30, 38, "x", "-inf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PdbLines, WithoutModelRecordsAllAtomsFormOneFrame) {
    // Without MODEL lines every record goes into frame zero, and HEADER and END lines add nothing.
    const auto frames = read_text("HEADER    TEST\n" + atom(" N  ", 1, 0, 0) + atom(" CA ", 2, 0, 0) +
                                  atom(" C  ", 3, 0, 0) + "END\n");
    ASSERT_TRUE(frames.has_value());
    EXPECT_EQ(frame_xs(*frames), (std::vector<std::vector<double>>{{1, 2, 3}}));
    EXPECT_EQ((*frames)[0][1].y, 0.0);
}

TEST(PdbLines, ReadsAllThreeCoordinates) {
    // Coordinates may use exponent form such as 1e2 because each field goes through
    // parse_decimal_number.
    const auto frames = read_text(pdb_line("ATOM", " CA ", "-11.104", "6.134", "1e2"));
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 1u);
    ASSERT_EQ((*frames)[0].size(), 1u);
    // Exact equality holds because the parser returns the nearest double, which the literal
    // -11.104 also is.
    EXPECT_EQ((*frames)[0][0].x, -11.104);
    EXPECT_EQ((*frames)[0][0].y, 6.134);
    EXPECT_EQ((*frames)[0][0].z, 100.0);
}

struct LinesCase {
    const char* name;
    std::string text;
    AtomFilter filter;
    std::vector<std::vector<double>> xs;
};

class PdbFrames : public ::testing::TestWithParam<LinesCase> {};

// frame_xs catches both a wrong frame count and a record placed in the wrong frame.
TEST_P(PdbFrames, PutsEachKeptRecordIntoItsFrame) {
    const auto frames = read_text(GetParam().text, GetParam().filter);
    ASSERT_TRUE(frames.has_value()) << frames.error().message;
    EXPECT_EQ(frame_xs(*frames), GetParam().xs);
}

using Xs = std::vector<std::vector<double>>;

// MODEL n selects frame n-1 and creates any missing frames before it, with 0 treated as 1. A
// repeated number goes back to its frame. A MODEL line with no number, junk, a sign alone, a
// negative or a value past the largest 64-bit integer appends a new frame instead. Only the first
// token after MODEL counts, and any white space ends it. ENDMDL, TER and END change nothing.
// Record names are case-sensitive, ATOMX counts as ATOM, and HETAT does not count.
INSTANTIATE_TEST_SUITE_P(
    Records, PdbFrames,
    ::testing::Values(
        LinesCase{"LeadingAtomsThenModels",
                  atom(" CA ", 1, 0, 0) + "MODEL        1\n" + atom(" CA ", 2, 0, 0) + "ENDMDL\n" +
                      "MODEL        2\n" + atom(" CA ", 3, 0, 0) + "ENDMDL\n",
                  AtomFilter::All, Xs{{1, 2}, {3}}},
        LinesCase{"ModelThreeFirst", "MODEL        3\n" + atom(" CA ", 1, 0, 0), AtomFilter::All, Xs{{}, {}, {1}}},
        LinesCase{"RepeatedNumberMerges",
                  "MODEL 1\n" + atom(" CA ", 1, 0, 0) + "MODEL 2\n" + atom(" CA ", 2, 0, 0) + "MODEL 1\n" +
                      atom(" CA ", 3, 0, 0),
                  AtomFilter::All, Xs{{1, 3}, {2}}},
        LinesCase{"ZeroMeansOne", "MODEL 0\n" + atom(" CA ", 1, 0, 0) + "MODEL 1\n" + atom(" CA ", 2, 0, 0),
                  AtomFilter::All, Xs{{1, 2}}},
        LinesCase{"PlusAndLeadingZeros", "MODEL +0002\n" + atom(" CA ", 1, 0, 0), AtomFilter::All, Xs{{}, {1}}},
        LinesCase{"NoSpaceAfterRecordName", "MODEL2\n" + atom(" CA ", 1, 0, 0), AtomFilter::All, Xs{{}, {1}}},
        LinesCase{"OnlyFirstTokenCounts", "MODEL        2 extra 9 text\n" + atom(" CA ", 1, 0, 0), AtomFilter::All,
                  Xs{{}, {1}}},
        LinesCase{"UnicodeWhiteSpaceSeparates", "MODEL\xC2\xA0" "2\xE2\x80\x83junk\n" + atom(" CA ", 1, 0, 0),
                  AtomFilter::All, Xs{{}, {1}}},
        LinesCase{"NoNumberAppendsEachTime",
                  "MODEL\n" + atom(" CA ", 1, 0, 0) + "MODEL     \n" + atom(" CA ", 2, 0, 0) + "MODEL", AtomFilter::All,
                  Xs{{1}, {2}, {}}},
        LinesCase{"JunkNumberAppends",
                  "MODEL 1\n" + atom(" CA ", 1, 0, 0) + "MODEL 1x\n" + atom(" CA ", 2, 0, 0) + "MODEL -1\n" +
                      atom(" CA ", 3, 0, 0) + "MODEL +\n" + atom(" CA ", 4, 0, 0) + "MODEL 18446744073709551616\n" +
                      atom(" CA ", 5, 0, 0),
                  AtomFilter::All, Xs{{1}, {2}, {3}, {4}, {5}}},
        LinesCase{"EndmdlAndTerChangeNothing",
                  "MODEL 1\n" + atom(" CA ", 1, 0, 0) + "TER\nENDMDL\n" + atom(" CA ", 2, 0, 0) + "END\n",
                  AtomFilter::All, Xs{{1, 2}}},
        LinesCase{"CaseSensitiveRecordNames",
                  atom(" CA ", 1, 0, 0) + atom(" CA ", 2, 0, 0, "atom") + atom(" CA ", 3, 0, 0, "Hetatm") +
                      "model 5\n" + atom(" CA ", 4, 0, 0, "ATOMX") + atom(" CA ", 5, 0, 0, "HETATM") +
                      atom(" CA ", 6, 0, 0, "HETAT"),
                  AtomFilter::All, Xs{{1, 4, 5}}},
        LinesCase{"HetatmUnderCa", atom(" CA ", 1, 0, 0, "HETATM") + atom(" CB ", 2, 0, 0, "HETATM"), AtomFilter::Ca,
                  Xs{{1}}},
        LinesCase{"CaNameWithBlanks",
                  pdb_line("ATOM", "CA", "1", "0", "0") + pdb_line("ATOM", "  CA", "2", "0", "0") +
                      pdb_line("ATOM", " CA ", "3", "0", "0") + pdb_line("ATOM", "CA\t ", "4", "0", "0"),
                  AtomFilter::Ca, Xs{{1, 2, 3, 4}}},
        // Only the name columns decide; no coordinate of a dropped record is read.
        LinesCase{"CaDropsOthersWithoutReadingThem",
                  pdb_line("ATOM", " CB ", "junk", "", "") + pdb_line("ATOM", " ca ", "x", "y", "z") +
                      pdb_line("ATOM", " C A", "1", "1", "1") + pdb_line("ATOM", "CAL", "1", "1", "1") +
                      "ATOM      1 CA\n" + "ATOM   \n" + "ATOM\n" + pdb_line("ATOM", " CA ", "7", "0", "0"),
                  AtomFilter::Ca, Xs{{7}}},
        LinesCase{"DroppedFirstRecordMakesFrameZero",
                  atom(" CB ", 1, 0, 0) + "MODEL 2\n" + atom(" CA ", 2, 0, 0), AtomFilter::Ca, Xs{{}, {2}}},
        LinesCase{"DroppedRecordAfterModelAddsNothing",
                  "MODEL 1\n" + atom(" CA ", 1, 0, 0) + "MODEL 2\n" + atom(" CB ", 2, 0, 0), AtomFilter::Ca,
                  Xs{{1}, {}}},
        LinesCase{"CrLfLineEnds",
                  pdb_line("ATOM", " CA ", "1.5", "2", "3", "\r\n") + "MODEL 2\r\n" +
                      pdb_line("ATOM", " CA ", "4", "5", "6.25", "\r\n"),
                  AtomFilter::All, Xs{{1.5}, {4}}},
        // A byte-order mark that opens the file is no part of its first record.
        LinesCase{"ByteOrderMarkBeforeFirstAtom", "\xEF\xBB\xBF" + atom(" CA ", 1, 0, 0) + atom(" CA ", 2, 0, 0),
                  AtomFilter::Ca, Xs{{1, 2}}},
        LinesCase{"ByteOrderMarkBeforeFirstModel",
                  "\xEF\xBB\xBF" "MODEL 2\n" + atom(" CA ", 1, 0, 0), AtomFilter::All, Xs{{}, {1}}},
        // Anywhere else the mark is text: the record name no longer opens the line.
        LinesCase{"ByteOrderMarkOnALaterLine",
                  atom(" CA ", 1, 0, 0) + "\xEF\xBB\xBF" + atom(" CA ", 2, 0, 0) + atom(" CA ", 3, 0, 0),
                  AtomFilter::All, Xs{{1, 3}}},
        LinesCase{"SecondByteOrderMarkAtTheStart",
                  "\xEF\xBB\xBF\xEF\xBB\xBF" + atom(" CA ", 1, 0, 0) + atom(" CA ", 2, 0, 0), AtomFilter::All,
                  Xs{{2}}},
        // Bytes 30..54 exactly, the last field ending at the line end.
        LinesCase{"LineEndingRightAfterZ", std::string(30, ' ').replace(0, 4, "ATOM") + "     1.0     2.0     3.0",
                  AtomFilter::All, Xs{{1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One input and its filter, with the exact message reading must stop with.
struct FailureCase {
    const char* name;
    std::string text;
    AtomFilter filter;
    std::string message;
};

class PdbFailure : public ::testing::TestWithParam<FailureCase> {};

// Reading stops at the first failure, and its message is compared whole; failure_message also
// requires the RuntimeError class.
TEST_P(PdbFailure, EndsReadingWithTheMessage) {
    EXPECT_EQ(failure_message(read_text(GetParam().text, GetParam().filter)), GetParam().message);
}

// A text with no kept record fails even if MODEL lines made frames. Line numbers count every line,
// blank ones included, and a leading byte-order mark does not shift them. Fields are read x, y, z,
// and the first failure is reported. Invalid UTF-8 is reported only if reading gets that far, so
// an earlier coordinate error wins. A MODEL number above 1000000 is an error, even when written
// with a plus sign and leading zeros.
INSTANTIATE_TEST_SUITE_P(
    Records, PdbFailure,
    ::testing::Values(
        FailureCase{"Empty", "", AtomFilter::All, "No ATOM/HETATM records found in PDB file."},
        FailureCase{"OnlyModels", "MODEL 1\nENDMDL\nMODEL 2\nENDMDL\nEND\n", AtomFilter::All,
                    "No ATOM/HETATM records found in PDB file."},
        FailureCase{"NoCa", atom(" N  ", 1, 0, 0) + atom(" CB ", 2, 0, 0), AtomFilter::Ca,
                    "No ATOM/HETATM records found in PDB file."},
        FailureCase{"LineNumbersCountEveryLine",
                    "HEADER\n\n" + atom(" CA ", 1, 0, 0) + "REMARK\n\n" + pdb_line("ATOM", " CA ", "1", "x", "2"),
                    AtomFilter::All, "Invalid y at PDB line 6: invalid float literal"},
        FailureCase{"FirstFailingFieldWins", pdb_line("ATOM", " CA ", "", "junk", ""), AtomFilter::All,
                    "Invalid x at PDB line 1: cannot parse float from empty string"},
        FailureCase{"ShortLineUnderAll", "ATOM      1  N   ALA A   1      11.104   6.134\n", AtomFilter::All,
                    "Invalid z at PDB line 1: cannot parse float from empty string"},
        FailureCase{"ShortCaLine", "ATOM      1  CA  ALA A   1      11.104\n", AtomFilter::Ca,
                    "Invalid y at PDB line 1: cannot parse float from empty string"},
        FailureCase{"BlankZ", pdb_line("HETATM", " CA ", "1", "2", ""), AtomFilter::Ca,
                    "Invalid z at PDB line 1: cannot parse float from empty string"},
        FailureCase{"AtomxIsAnAtomRecord", pdb_line("ATOMX", " CA ", "1", "2", "3z"), AtomFilter::All,
                    "Invalid z at PDB line 1: invalid float literal"},
        FailureCase{"ByteOrderMarkKeepsLineNumbers", "\xEF\xBB\xBF" "HEADER\n" + pdb_line("ATOM", " CA ", "1", "x", "2"),
                    AtomFilter::All, "Invalid y at PDB line 2: invalid float literal"},
        FailureCase{"ByteOrderMarkAloneHasNoRecords", "\xEF\xBB\xBF", AtomFilter::All,
                    "No ATOM/HETATM records found in PDB file."},
        FailureCase{"InvalidUtf8", atom(" CA ", 1, 0, 0) + "REMARK \xFF\n", AtomFilter::All,
                    "stream did not contain valid UTF-8"},
        FailureCase{"InvalidUtf8AfterError", pdb_line("ATOM", " CA ", "x", "", "") + "REMARK \xC3\n",
                    AtomFilter::All, "Invalid x at PDB line 1: invalid float literal"},
        FailureCase{"HugeModelNumber", atom(" CA ", 1, 0, 0) + "MODEL 18446744073709551615\n", AtomFilter::All,
                    "Invalid MODEL number at PDB line 2: 18446744073709551615 exceeds the limit of 1000000"},
        FailureCase{"JustAboveTheLimit", "REMARK\nMODEL  +001000001 junk\n" + atom(" CA ", 1, 0, 0),
                    AtomFilter::All, "Invalid MODEL number at PDB line 2: 1000001 exceeds the limit of 1000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit itself is allowed: MODEL 1000000 creates max_model_number frames, all empty except the
// last.
TEST(PdbLines, ModelNumberAtTheLimitIsRead) {
    const auto frames = read_text("MODEL 1000000\n" + atom(" CA ", 1, 0, 0));
    ASSERT_TRUE(frames.has_value()) << frames.error().message;
    ASSERT_EQ(frames->size(), max_model_number);
    EXPECT_EQ(frames->back().size(), 1u);
    EXPECT_TRUE(frames->front().empty());
}

// Only all and ca in any ASCII case are accepted; non-ASCII letters are not lowered, and extra
// spaces or characters make the text invalid.
TEST(PdbAtomFilter, LowersAsciiLettersOnly) {
    EXPECT_EQ(parse_atom_filter("all"), AtomFilter::All);
    EXPECT_EQ(parse_atom_filter("ALL"), AtomFilter::All);
    EXPECT_EQ(parse_atom_filter("All"), AtomFilter::All);
    EXPECT_EQ(parse_atom_filter("ca"), AtomFilter::Ca);
    EXPECT_EQ(parse_atom_filter("Ca"), AtomFilter::Ca);
    EXPECT_EQ(parse_atom_filter("CA"), AtomFilter::Ca);
    for (const char* text : {"all ", " ca", "c", "", "a", "alll", "cb", "c\xC3\x84", "\xC3\x84LL"}) {
        EXPECT_FALSE(parse_atom_filter(text).has_value()) << text;
    }
}

// Each test gets a fresh TempDir; write creates a file there and returns its path.
class PdbFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) { return dir_.file(name, text); }
    testing_support::TempDir dir_;
};

TEST_F(PdbFile, ReadsModelsFromDisk) {
    const auto path = write("two.pdb", "MODEL 1\n" + atom(" N  ", 0, 0, 0) + atom(" CA ", 1, 0, 0) + "ENDMDL\n" +
                                           "MODEL 2\n" + atom(" CA ", 2, 0, 0) + "ENDMDL\nEND\n");
    const auto all = read_pdb_file(path, "ALL");
    ASSERT_TRUE(all.has_value()) << all.error().message;
    EXPECT_EQ(frame_xs(*all), (Xs{{0, 1}, {2}}));
    const auto ca = read_pdb_file(path, "Ca");
    ASSERT_TRUE(ca.has_value()) << ca.error().message;
    EXPECT_EQ(frame_xs(*ca), (Xs{{1}, {2}}));
}

// The file is opened before the filter is checked, so the invalid filter xyz still gives
// FileNotFoundError for a missing file.
TEST_F(PdbFile, MissingFileComesBeforeTheFilter) {
    const std::string missing = dir_.path("missing.pdb");
    for (const char* filter : {"all", "xyz"}) {
        const auto result = read_pdb_file(missing, filter);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().error_class, ErrorClass::FileNotFoundError);
        EXPECT_EQ(result.error().message, "Cannot open file: " + missing);
    }
}

TEST_F(PdbFile, NameWithNulNamesNoFile) {
    const auto path = write("nul.pdb", atom(" CA ", 1, 0, 0));
    // The name carries an embedded NUL after the real path, and the message repeats the whole
    // name.
    const std::string name = path + std::string("\0.pdb", 5);
    const auto result = read_pdb_file(name, "all");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error_class, ErrorClass::FileNotFoundError);
    EXPECT_EQ(result.error().message, "Cannot open file: " + name);
}

// Once the file opens, a bad filter gives ValueError with a fixed message, whatever the file
// holds.
TEST_F(PdbFile, BadFilterOnAnExistingFile) {
    const auto path = write("one.pdb", atom(" CA ", 1, 0, 0));
    for (const char* filter : {"all ", "c", "", "C A"}) {
        const auto result = read_pdb_file(path, filter);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().error_class, ErrorClass::ValueError);
        EXPECT_EQ(result.error().message, "Invalid atom_filter. Expected 'all' or 'ca'.");
    }
}

TEST_F(PdbFile, LinesLongerThanTheReaderBuffer) {
    const std::string long_remark = "REMARK " + std::string(3 * LineReader::buffer_size, 'x') + "\n";
    const std::string head = long_remark + atom(" CA ", 1, 0, 0) + long_remark + "MODEL 2\n" + atom(" CA ", 2, 0, 0);
    const auto good = read_pdb_file(write("long.pdb", head), "all");
    ASSERT_TRUE(good.has_value()) << good.error().message;
    EXPECT_EQ(frame_xs(*good), (Xs{{1}, {2}}));
    const auto bad = read_pdb_file(write("long_bad.pdb", head + long_remark + pdb_line("ATOM", " CA ", "", "", "")), "all");
    EXPECT_EQ(failure_message(bad), "Invalid x at PDB line 7: cannot parse float from empty string");
}

TEST_F(PdbFile, DirectoryExistsButCannotBeRead) {
    // Failures from the system come back as RuntimeError with the system's text and error number.
    const auto result = read_pdb_file(dir_.path(), "all");
    EXPECT_EQ(failure_message(result), "Is a directory (os error 21)");
}

// The socket file exists but cannot be opened for reading; the descriptor is closed only after the
// read so the path stays bound.
TEST_F(PdbFile, SocketExistsButCannotBeOpened) {
    const std::string path = dir_.path("socket.pdb");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    // The terminating NUL is copied too; the size check above keeps it inside sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(failure_message(read_pdb_file(path, "all")), "No such device or address (os error 6)");
    close(fd);
}

TEST_F(PdbFile, UnreadableFileGivesTheSystemText) {
    // Root is not stopped by mode bits, so the permission error would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const auto path = write("locked.pdb", atom(" CA ", 1, 0, 0));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(failure_message(read_pdb_file(path, "all")), "Permission denied (os error 13)");
}

TEST_F(PdbFile, ClosesTheFileOnEveryPath) {
    const auto good = write("good.pdb", atom(" CA ", 1, 0, 0));
    const auto bad = write("bad.pdb", pdb_line("ATOM", " CA ", "x", "0", "0"));
    const auto none = write("none.pdb", "END\n");
    const auto utf8 = write("utf8.pdb", "\xFF\n");
    // Leaked descriptors would exhaust the process limit long before this ends.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(read_pdb_file(good, "ca").has_value());
        ASSERT_FALSE(read_pdb_file(bad, "all").has_value());
        ASSERT_FALSE(read_pdb_file(none, "all").has_value());
        ASSERT_FALSE(read_pdb_file(utf8, "all").has_value());
    }
    // dup returns the lowest free descriptor, so a value under 64 after 20000 reads shows each
    // read released its file.
    const int probe = dup(0);
    ASSERT_GE(probe, 0);
    EXPECT_LT(probe, 64);
    close(probe);
}

// Expected CA and all-atom record counts for one chain file in the data directory.
struct KnottedChain {
    const char* file;
    std::size_t ca_atoms;
    std::size_t all_atoms;
};

class PdbRealFile : public ::testing::TestWithParam<KnottedChain> {};

// Each data file holds a single model, so both filters give one frame and only the atom counts
// differ.
TEST_P(PdbRealFile, ReadsOneModelOfCaAtoms) {
    const std::string path = std::string(MORVANE_DATA_DIR) + "/" + GetParam().file;
    // The data files are found through MORVANE_DATA_DIR, and a missing file fails here with its
    // path.
    ASSERT_TRUE(path_exists(path)) << path << " is absent";
    const auto frames = read_pdb_file(path, "ca");
    ASSERT_TRUE(frames.has_value()) << frames.error().message;
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front().size(), GetParam().ca_atoms);
    const auto all = read_pdb_file(path, "all");
    ASSERT_TRUE(all.has_value()) << all.error().message;
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().size(), GetParam().all_atoms);
}

INSTANTIATE_TEST_SUITE_P(Data, PdbRealFile,
                         ::testing::Values(KnottedChain{"4ypz_A.pdb", 246, 1889}, KnottedChain{"3ulk_A.pdb", 500, 3880}));

}  // namespace
}  // namespace morvane
