#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "temp_dir.hpp"

namespace morvane {
namespace {

// One row of the built-in table as its text gives it: a knot name and the polynomial as written,
// before any sign is added.
struct Row {
    std::string name;
    std::string polynomial;
};

// Written out again here, apart from the source, so that a slip in either shows.
const std::vector<Row> builtin_rows = {
    {"1", "1"},
    {"3_1", "-1+t-t^2"},
    {"4_1", "-1+3*t-t^2"},
    {"5_1", "1-t+t^2-t^3+t^4"},
    {"5_2", "2-3*t+2*t^2"},
    {"6_1", "-2+5*t-2*t^2"},
    {"6_2", "1-3*t+3*t^2-3*t^3+t^4"},
    {"6_3", "1-3*t+5*t^2-3*t^3+t^4"},
    {"7_1", "1-t+t^2-t^3+t^4-t^5+t^6"},
    {"7_2", "3-5*t+3*t^2"},
    {"7_3", "2-3*t+3*t^2-3*t^3+2*t^4"},
    {"7_4", "4-7*t+4*t^2"},
    {"7_5", "2-4*t+5*t^2-4*t^3+2*t^4"},
    {"7_6", "1-5*t+7*t^2-5*t^3+t^4"},
    {"7_7", "1-5*t+9*t^2-5*t^3+t^4"},
    {"8_1", "3-7*t+3*t^2"},
    {"8_2", "1-3*t+3*t^2-3*t^3+3*t^4-3*t^5+t^6"},
    {"8_3", "4-9*t+4*t^2"},
    {"8_4", "2-5*t+5*t^2-5*t^3+2*t^4"},
    {"8_5", "1-3*t+4*t^2-5*t^3+4*t^4-3*t^5+t^6"},
    {"8_6", "2-6*t+7*t^2-6*t^3+2*t^4"},
    {"8_7", "1-3*t+5*t^2-5*t^3+5*t^4-3*t^5+t^6"},
    {"8_8", "2-6*t+9*t^2-6*t^3+2*t^4"},
    {"8_9", "1-3*t+5*t^2-7*t^3+5*t^4-3*t^5+t^6"},
    {"8_10", "1-3*t+6*t^2-7*t^3+6*t^4-3*t^5+t^6"},
    {"8_11", "2-7*t+9*t^2-7*t^3+2*t^4"},
    {"8_12", "1-7*t+13*t^2-7*t^3+t^4"},
    {"8_13", "2-7*t+11*t^2-7*t^3+2*t^4"},
    {"8_14", "2-8*t+11*t^2-8*t^3+2*t^4"},
    {"8_15", "3-8*t+11*t^2-8*t^3+3*t^4"},
    {"8_16", "1-4*t+8*t^2-9*t^3+8*t^4-4*t^5+t^6"},
    {"8_17", "1-4*t+8*t^2-11*t^3+8*t^4-4*t^5+t^6"},
    {"8_18", "1-5*t+10*t^2-13*t^3+10*t^4-5*t^5+t^6"},
    {"8_19", "1-t+t^3-t^5+t^6"},
    {"8_20", "1-2*t+3*t^2-2*t^3+t^4"},
    {"8_21", "1-4*t+5*t^2-4*t^3+t^4"},
    {"9_1", "1-t+t^2-t^3+t^4-t^5+t^6-t^7+t^8"},
    {"9_2", "4-7*t+4*t^2"},
    {"9_3", "2-3*t+3*t^2-3*t^3+3*t^4-3*t^5+2*t^6"},
    {"9_4", "3-5*t+5*t^2-5*t^3+3*t^4"},
    {"9_5", "6-11*t+6*t^2"},
    {"9_6", "2-4*t+5*t^2-5*t^3+5*t^4-4*t^5+2*t^6"},
    {"9_7", "3-7*t+9*t^2-7*t^3+3*t^4"},
    {"9_8", "2-8*t+11*t^2-8*t^3+2*t^4"},
    {"9_9", "2-4*t+6*t^2-7*t^3+6*t^4-4*t^5+2*t^6"},
    {"9_10", "4-8*t+9*t^2-8*t^3+4*t^4"},
    {"9_11", "1-5*t+7*t^2-7*t^3+7*t^4-5*t^5+t^6"},
    {"9_12", "2-9*t+13*t^2-9*t^3+2*t^4"},
    {"9_13", "4-9*t+11*t^2-9*t^3+4*t^4"},
    {"9_14", "2-9*t+15*t^2-9*t^3+2*t^4"},
    {"9_15", "2-10*t+15*t^2-10*t^3+2*t^4"},
    {"9_16", "2-5*t+8*t^2-9*t^3+8*t^4-5*t^5+2*t^6"},
    {"9_17", "1-5*t+9*t^2-9*t^3+9*t^4-5*t^5+t^6"},
    {"9_18", "4-10*t+13*t^2-10*t^3+4*t^4"},
    {"9_19", "2-10*t+17*t^2-10*t^3+2*t^4"},
    {"9_20", "1-5*t+9*t^2-11*t^3+9*t^4-5*t^5+t^6"},
    {"9_21", "2-11*t+17*t^2-11*t^3+2*t^4"},
    {"9_22", "1-5*t+10*t^2-11*t^3+10*t^4-5*t^5+t^6"},
    {"9_23", "4-11*t+15*t^2-11*t^3+4*t^4"},
    {"9_24", "1-5*t+10*t^2-13*t^3+10*t^4-5*t^5+t^6"},
    {"9_25", "3-12*t+17*t^2-12*t^3+3*t^4"},
    {"9_26", "1-5*t+11*t^2-13*t^3+11*t^4-5*t^5+t^6"},
    {"9_27", "1-5*t+11*t^2-15*t^3+11*t^4-5*t^5+t^6"},
    {"9_28", "1-5*t+12*t^2-15*t^3+12*t^4-5*t^5+t^6"},
    {"9_29", "1-5*t+12*t^2-15*t^3+12*t^4-5*t^5+t^6"},
    {"9_30", "1-5*t+12*t^2-17*t^3+12*t^4-5*t^5+t^6"},
    {"9_31", "1-5*t+13*t^2-17*t^3+13*t^4-5*t^5+t^6"},
    {"9_32", "1-6*t+14*t^2-17*t^3+14*t^4-6*t^5+t^6"},
    {"9_33", "1-6*t+14*t^2-19*t^3+14*t^4-6*t^5+t^6"},
    {"9_34", "1-6*t+16*t^2-23*t^3+16*t^4-6*t^5+t^6"},
    {"9_35", "7-13*t+7*t^2"},
    {"9_36", "1-5*t+8*t^2-9*t^3+8*t^4-5*t^5+t^6"},
    {"9_37", "2-11*t+19*t^2-11*t^3+2*t^4"},
    {"9_38", "5-14*t+19*t^2-14*t^3+5*t^4"},
    {"9_39", "3-14*t+21*t^2-14*t^3+3*t^4"},
    {"9_40", "1-7*t+18*t^2-23*t^3+18*t^4-7*t^5+t^6"},
    {"9_41", "3-12*t+19*t^2-12*t^3+3*t^4"},
    {"9_42", "1-2*t+t^2-2*t^3+t^4"},
    {"9_43", "1-3*t+2*t^2-t^3+2*t^4-3*t^5+t^6"},
    {"9_44", "1-4*t+7*t^2-4*t^3+t^4"},
    {"9_45", "1-6*t+9*t^2-6*t^3+t^4"},
    {"9_46", "2-5*t+2*t^2"},
    {"9_47", "1-4*t+6*t^2-5*t^3+6*t^4-4*t^5+t^6"},
    {"9_48", "1-7*t+11*t^2-7*t^3+t^4"},
    {"9_49", "3-6*t+7*t^2-6*t^3+3*t^4"}
};

// Parses a literal that the test itself supplies; a parse failure throws with the library's
// message, so a mistyped literal fails the test loudly instead of yielding an empty key.
Polynomial poly(std::string_view text) {
    auto p = parse_polynomial(text);
    if (!p) throw std::runtime_error(knot_error_message(p.error()));
    return *p;
}

// The table as sorted text: key in table notation, then its names.
std::map<std::string, std::vector<std::string>> contents(const AlexanderTable& table) {
    // Each key is written back through format_polynomial, so a key that was read as
    // "1-t+t^2+0*t^3" appears here in its formatted form, and the map's ordering makes the result
    // independent of the table's hash seed.
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [key, names] : table) out[format_polynomial(key)] = names;
    return out;
}

std::string lookup(const AlexanderTable& table, std::string_view text) {
    const auto name = lookup_knot_name(table, poly(text));
    return name ? std::string(*name) : std::string("<none>");
}

using testing_support::TempDir;

// Counts the entries of /proc/self/fd, which ties this helper to Linux. The iterator's own
// descriptor is counted on every call, so two counts taken around a call compare like with like.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// --- The built-in table ---------------------------------------------------------

TEST(BuiltinTable, TextIsTheEightyFiveRows) {
    const std::string_view text = builtin_table_text();
    // The size and the exact text are checked separately; the text must equal the rows joined as
    // name, tab, polynomial, line feed, including a final line feed.
    EXPECT_EQ(text.size(), 2617u);
    std::string expected;
    for (const Row& row : builtin_rows) expected += row.name + "\t" + row.polynomial + "\n";
    ASSERT_EQ(builtin_rows.size(), 85u);
    EXPECT_EQ(text, expected);
}

TEST(BuiltinTable, HoldsEveryRowUnderBothSigns) {
    const AlexanderTable table = builtin_table();
    // 85 rows, but five pairs of rows share a polynomial up to sign (7_4/9_2, 8_14/9_8, 8_18/9_24,
    // 9_28/9_29, 6_1/9_46), leaving 80 distinct polynomials, each stored under itself and its
    // negation: 80 × 2 = 160 keys.
    EXPECT_EQ(table.size(), 160u);
    std::size_t two_names = 0;
    for (const auto& [key, names] : table) {
        ASSERT_FALSE(names.empty());
        EXPECT_LE(names.size(), 2u) << format_polynomial(key);
        if (names.size() == 2) ++two_names;
    }
    // Each of the five shared polynomials carries two names under both of its signs: 5 × 2 = 10
    // entries with two names, and none with more.
    EXPECT_EQ(two_names, 10u);
    for (const Row& row : builtin_rows) {
        const Polynomial p = poly(row.polynomial);
        // Each row must be listed under its polynomial and its negation; 6_1 and 9_46 are written
        // with opposite signs but land on the same two keys.
        for (const Polynomial& key : {p, negate_polynomial(p)}) {
            const auto entry = table.find(key);
            ASSERT_NE(entry, table.end()) << row.name;
            EXPECT_NE(std::find(entry->second.begin(), entry->second.end(), row.name),
                      entry->second.end())
                << row.name;
        }
    }
}

struct SharedCase {
    std::string polynomial;
    std::vector<std::string> names;
};

class SharedPolynomials : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedPolynomials, ListBothNamesAndResolveToTheSmaller) {
    const AlexanderTable table = builtin_table();
    const Polynomial p = poly(GetParam().polynomial);
    for (const Polynomial& key : {p, negate_polynomial(p)}) {
        const auto entry = table.find(key);
        ASSERT_NE(entry, table.end());
        EXPECT_EQ(entry->second, GetParam().names);
        // Lookup returns the front of the name list, and both names of a shared pair are listed in
        // sort-key order, so the pair's smaller name wins under either sign.
        const auto name = lookup_knot_name(table, key);
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(*name, GetParam().names.front());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SharedPolynomials,
    testing::Values(SharedCase{"4-7*t+4*t^2", {"7_4", "9_2"}},
                    SharedCase{"2-8*t+11*t^2-8*t^3+2*t^4", {"8_14", "9_8"}},
                    SharedCase{"1-5*t+10*t^2-13*t^3+10*t^4-5*t^5+t^6", {"8_18", "9_24"}},
                    SharedCase{"1-5*t+12*t^2-15*t^3+12*t^4-5*t^5+t^6", {"9_28", "9_29"}},
                    SharedCase{"2-5*t+2*t^2", {"6_1", "9_46"}}));

struct LookupCase {
    std::string polynomial;
    std::string name;
};

class BuiltinLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(BuiltinLookup, FindsName) {
    // The cases show that a key matches regardless of its sign and regardless of trailing zero
    // coefficients, but not after a shift by a power of t: "t-t^2+t^3" and "1+t" are both absent.
    EXPECT_EQ(lookup(builtin_table(), GetParam().polynomial), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Polynomials, BuiltinLookup,
    testing::Values(LookupCase{"1", "1"}, LookupCase{"-1", "1"}, LookupCase{"-1+t-t^2", "3_1"},
                    LookupCase{"1-t+t^2", "3_1"}, LookupCase{"1-3*t+t^2", "4_1"},
                    LookupCase{"2-5*t+2*t^2", "6_1"}, LookupCase{"-2+5*t-2*t^2", "6_1"},
                    LookupCase{"-4+7*t-4*t^2", "7_4"}, LookupCase{"3-6*t+7*t^2-6*t^3+3*t^4", "9_49"},
                    LookupCase{"1-5*t+12*t^2-15*t^3+12*t^4-5*t^5+t^6", "9_28"},
                    // Lookups neither normalise nor drop powers of t.
                    LookupCase{"t-t^2+t^3", "<none>"}, LookupCase{"1+t", "<none>"},
                    LookupCase{"0", "<none>"}, LookupCase{"1-t+t^2+0*t^3", "3_1"}));

TEST(BuiltinTable, EveryRowIsFoundUnderItsOwnName) {
    const AlexanderTable table = builtin_table();
    for (const Row& row : builtin_rows) {
        // For the five second names of shared pairs, the row's own polynomial resolves to the
        // smaller partner name instead.
        const std::string found = lookup(table, row.polynomial);
        // Only the second name of a shared polynomial resolves to another knot.
        if (row.name == "9_2" || row.name == "9_8" || row.name == "9_24" || row.name == "9_29" ||
            row.name == "9_46") {
            EXPECT_NE(found, row.name);
        } else {
            EXPECT_EQ(found, row.name);
        }
    }
}

TEST(BuiltinTable, EachTableHasItsOwnSeed) {
    const AlexanderTable a = builtin_table();
    const AlexanderTable b = builtin_table();
    // Two tables built the same way get different hash seeds, yet `contents` still finds them
    // equal, because it reorders the keys.
    EXPECT_NE(a.hash_function().seed, b.hash_function().seed);
    EXPECT_EQ(contents(a), contents(b));
}

// --- Knot names and their order ------------------------------------------------------

struct SortKeyCase {
    std::string name;
    std::uint32_t crossings;
    std::uint32_t index;
};

class SortKey : public testing::TestWithParam<SortKeyCase> {};

TEST_P(SortKey, CrossingsThenIndex) {
    // A name has a numeric key only when it is two unsigned decimal numbers, each fitting in 32
    // bits, joined by one underscore; anything else gets crossings 0 and index 0.
    const KnotKey key = knot_sort_key(GetParam().name);
    EXPECT_EQ(key.crossings, GetParam().crossings);
    EXPECT_EQ(key.index, GetParam().index);
}

// One leading '+' per part and leading zeros are accepted, so "03_001" keys as 3 and 1. The value
// 4294967296, a minus sign, a second '+', an empty part, an extra underscore, a space, a letter,
// or a byte-order mark in front all give 0 and 0.
INSTANTIATE_TEST_SUITE_P(
    Names, SortKey,
    testing::Values(SortKeyCase{"3_1", 3, 1}, SortKeyCase{"+3_+1", 3, 1},
                    SortKeyCase{"03_001", 3, 1}, SortKeyCase{"8_10", 8, 10},
                    SortKeyCase{"0_0", 0, 0}, SortKeyCase{"4294967295_1", 4294967295u, 1},
                    SortKeyCase{"1_4294967295", 1, 4294967295u},
                    SortKeyCase{"4294967296_1", 0, 0}, SortKeyCase{"1_4294967296", 0, 0},
                    SortKeyCase{"99999999999_1", 0, 0}, SortKeyCase{"-3_1", 0, 0},
                    SortKeyCase{"3_-1", 0, 0}, SortKeyCase{"3_", 0, 0}, SortKeyCase{"_1", 0, 0},
                    SortKeyCase{"_", 0, 0}, SortKeyCase{"3_1_2", 0, 0}, SortKeyCase{"3a_1", 0, 0},
                    SortKeyCase{"3 _1", 0, 0}, SortKeyCase{"3_ 1", 0, 0}, SortKeyCase{"1", 0, 0},
                    SortKeyCase{"", 0, 0}, SortKeyCase{"+_1", 0, 0}, SortKeyCase{"-_1", 0, 0},
                    SortKeyCase{"++3_1", 0, 0}, SortKeyCase{"trefoil", 0, 0},
                    SortKeyCase{"\xef\xbb\xbf" "3_1", 0, 0}, SortKeyCase{"\xd9\xa3_1", 0, 0}));

TEST(SortKnotNames, StableAscendingByKey) {
    // The non-numeric names "trefoil", "x" and "1" all key as 0 and 0, so they come first and keep
    // their input order; "3_1" and "3_01" both key as 3 and 1 and also keep their order.
    std::vector<std::string> names = {"9_2", "trefoil", "10_1", "3_1", "x", "3_01", "1", "7_4"};
    sort_knot_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"trefoil", "x", "1", "3_1", "3_01", "7_4", "9_2",
                                               "10_1"}));
}

TEST(SortKnotNames, ComparesAsNumbersNotText) {
    // Keys compare as numbers, so 9_10 follows 9_9 and 100_1 follows 10_1, which text order would
    // reverse.
    std::vector<std::string> names = {"10_1", "9_10", "9_9", "4294967295_0", "100_1"};
    sort_knot_names(names);
    EXPECT_EQ(names,
              (std::vector<std::string>{"9_9", "9_10", "10_1", "100_1", "4294967295_0"}));
}

// --- Reading table text -------------------------------------------------------------

using Contents = std::map<std::string, std::vector<std::string>>;

// A read case either expects a table, when `error` is empty, or the exact message of the error it
// must fail with.
struct ReadCase {
    std::string name;
    std::string text;
    Contents table;    // when the text reads
    std::string error; // display text when it fails
};

// Lets the test framework print only the case name when a case fails, instead of the raw text with
// its control and non-ASCII bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTable : public testing::TestWithParam<ReadCase> {};

// On a read that should succeed, the error message is streamed into the assertion so an unexpected
// failure shows why.
void check(const KnotResult<AlexanderTable>& table, const ReadCase& c) {
    if (c.error.empty()) {
        ASSERT_TRUE(table.has_value()) << knot_error_message(table.error());
        EXPECT_EQ(contents(*table), c.table);
    } else {
        ASSERT_FALSE(table.has_value());
        EXPECT_EQ(knot_error_message(table.error()), c.error);
    }
}

TEST_P(ReadTable, FromText) { check(read_table_text(GetParam().text), GetParam()); }

TEST_P(ReadTable, FromFile) {
    TempDir dir;
    // The file is written before the first count, so the descriptor count can only differ if
    // load_table_file leaves a descriptor open, on success or on any failure.
    const std::size_t before = open_descriptors();
    check(load_table_file(dir.file("table.txt", GetParam().text)), GetParam());
    EXPECT_EQ(open_descriptors(), before);
}

// The single trefoil row, stored under both signs.
const Contents trefoil = {{"-1+t-t^2", {"3_1"}}, {"1-t+t^2", {"3_1"}}};

// The cases fix the reader's rules. Space and tab separate name from polynomial, but the cases
// reject a no-break space and an inner carriage return. A byte-order mark is skipped only at the
// very start of the text and never shifts line numbers. Names under a key are stably sorted, and
// only adjacent repeats are removed, so a, b, a stays. A key whose negation equals it, like zero,
// or cannot be formed, like the most negative 64-bit coefficient, is entered once. Rows are
// checked in order and the first bad line decides the error, so invalid UTF-8 on a later line
// loses to an earlier bad row.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadTable,
    testing::Values(
        ReadCase{"Empty", "", {}, ""},
        ReadCase{"BlankOnly", "\n \t\n\r\n\xe3\x80\x80\n", {}, ""},
        ReadCase{"Separators", "3_1 \t -1+t-t^2\n", trefoil, ""},
        ReadCase{"CarriageReturns", "3_1\t-1+t-t^2\r\n4_1\t-1+3*t-t^2\r\n",
                 {{"-1+t-t^2", {"3_1"}}, {"1-t+t^2", {"3_1"}}, {"-1+3*t-t^2", {"4_1"}},
                  {"1-3*t+t^2", {"4_1"}}},
                 ""},
        ReadCase{"NoFinalLineFeed", "3_1 -1+t-t^2", trefoil, ""},
        ReadCase{"UnicodeSpaceAroundPolynomial", "\xc2\xa0" "3_1 \xe2\x80\x83-1+t-t^2\xe2\x80\x83",
                 trefoil, ""},
        ReadCase{"RepeatUnderBothSigns", "3_1 -1+t-t^2\n3_1 1-t+t^2\n", trefoil, ""},
        ReadCase{"SortedAndAdjacentRepeatsRemoved", "9_2 4-7*t+4*t^2\nk 4-7*t+4*t^2\n7_4 4-7*t+4*t^2\nk 4-7*t+4*t^2\n",
                 {{"4-7*t+4*t^2", {"k", "7_4", "9_2"}}, {"-4+7*t-4*t^2", {"k", "7_4", "9_2"}}},
                 ""},
        ReadCase{"OnlyAdjacentRepeatsGo", "a 1\nb 1\na 1\n",
                 {{"1", {"a", "b", "a"}}, {"-1", {"a", "b", "a"}}},
                 ""},
        ReadCase{"ZeroPolynomialOnce", "z 0\nw t-t\n", {{"0", {"z", "w"}}}, ""},
        ReadCase{"RowsAsWrittenNotNormalised", "k t-t^2+t^3\n",
                 {{"t-t^2+t^3", {"k"}}, {"-t+t^2-t^3", {"k"}}},
                 ""},
        ReadCase{"MostNegativeCoefficientEnteredOnce", "m -9223372036854775808+t\n",
                 {{"-9223372036854775808+t", {"m"}}},
                 ""},
        ReadCase{"ByteOrderMarkAtTheStartIsSkipped", "\xef\xbb\xbf" "3_1 -1+t-t^2\n", trefoil, ""},
        ReadCase{"ByteOrderMarkBeforeBlankLineIsSkipped", "\xef\xbb\xbf" "\n3_1 -1+t-t^2\n", trefoil, ""},
        ReadCase{"ByteOrderMarkOnALaterLineStaysInTheName",
                 "\n\xef\xbb\xbf" "3_1 -1+t-t^2\n",
                 {{"-1+t-t^2", {"\xef\xbb\xbf" "3_1"}}, {"1-t+t^2", {"\xef\xbb\xbf" "3_1"}}},
                 ""},
        ReadCase{"SecondByteOrderMarkStaysInTheName",
                 "\xef\xbb\xbf\xef\xbb\xbf" "3_1 -1+t-t^2\n",
                 {{"-1+t-t^2", {"\xef\xbb\xbf" "3_1"}}, {"1-t+t^2", {"\xef\xbb\xbf" "3_1"}}},
                 ""},
        ReadCase{"ByteOrderMarkDoesNotShiftLineNumbers", "\xef\xbb\xbf" "\n3_1\n", {},
                 "failed to parse data: line 2: expected 'knot_name polynomial', got '3_1'"},
        ReadCase{"NoSeparatorCountsBlankLines", "\n  \n3_1\n4_1 -1+3*t-t^2\n", {},
                 "failed to parse data: line 3: expected 'knot_name polynomial', got '3_1'"},
        ReadCase{"NoBreakSpaceIsNoSeparator", "3_1\xc2\xa0-1+t-t^2\n", {},
                 "failed to parse data: line 1: expected 'knot_name polynomial', got "
                 "'3_1\xc2\xa0-1+t-t^2'"},
        ReadCase{"InnerCarriageReturnIsNoSeparator", "3_1\r-1+t-t^2\n", {},
                 "failed to parse data: line 1: expected 'knot_name polynomial', got "
                 "'3_1\r-1+t-t^2'"},
        ReadCase{"BadPolynomial", "3_1 -1+t-t^2\n4_1 x\n5_1\n", {},
                 "failed to parse polynomial: bad constant 'x': invalid digit found in string"},
        ReadCase{"BadPolynomialKeepsItsText", "k 1 - t\n", {},
                 "failed to parse polynomial: bad coefficient '- ': invalid digit found in string"},
        ReadCase{"NegativePower", "k 1+t^-1\n", {},
                 "failed to parse polynomial: bad exponent: cannot parse integer from empty string"},
        ReadCase{"HugePower", "k t^18446744073709551615\n", {},
                 "failed to parse polynomial: bad exponent: power 18446744073709551615 exceeds "
                 "the limit of 100000"},
        ReadCase{"InvalidUtf8", "3_1 -1+t-t^2\n4_1 -1+3*t-t^2 \xff\n", {},
                 "I/O error: stream did not contain valid UTF-8"},
        ReadCase{"InvalidUtf8BeforeBadRow", "3_1\n\xc0\x80\n", {},
                 "failed to parse data: line 1: expected 'knot_name polynomial', got '3_1'"},
        ReadCase{"InvalidUtf8InBlankLine", "3_1 1\n \xed\xa0\x80\n", {},
                 "I/O error: stream did not contain valid UTF-8"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(LoadTableFile, LongerThanOneBuffer) {
    // The built-in rows five times over: 13 kB, read across several refills,
    // every repeat adjacent after sorting and so removed.
    std::string text;
    // Five copies give 5 × 2617 = 13085 bytes. Every row then appears five times under each key,
    // all of them adjacent after the stable sort, so the result equals the built-in table.
    for (int i = 0; i < 5; ++i) text += std::string(builtin_table_text());
    TempDir dir;
    auto table = load_table_file(dir.file("big.txt", text));
    ASSERT_TRUE(table.has_value()) << knot_error_message(table.error());
    EXPECT_EQ(contents(*table), contents(builtin_table()));
}

// Each case names a path that fails at the operating-system level; the expected message includes
// the OS error number.
struct FileErrorCase {
    std::string name;
    std::string path_below_dir;  // empty: the directory itself
    std::string message;
};

class LoadTableFileFails : public testing::TestWithParam<FileErrorCase> {};

TEST_P(LoadTableFileFails, WithOsError) {
    TempDir dir;
    dir.file("plain", "3_1 1\n");
    const std::size_t before = open_descriptors();
    // An empty path_below_dir means the directory itself. "plain" is a regular file, so "plain/x"
    // fails with "Not a directory".
    const std::string path =
        GetParam().path_below_dir.empty() ? dir.path() : dir.path() + "/" + GetParam().path_below_dir;
    auto table = load_table_file(path);
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().kind, KnotErrorKind::Io);
    EXPECT_EQ(knot_error_message(table.error()), GetParam().message);
    EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LoadTableFileFails,
    testing::Values(
        FileErrorCase{"Missing", "missing.txt", "I/O error: No such file or directory (os error 2)"},
        FileErrorCase{"Directory", "", "I/O error: Is a directory (os error 21)"},
        FileErrorCase{"BelowAFile", "plain/x", "I/O error: Not a directory (os error 20)"}),
    [](const testing::TestParamInfo<FileErrorCase>& info) { return info.param.name; });

TEST(LoadTableFile, EmptyPathIsMissing) {
    // An empty path gives the same missing-file error as a path that does not exist.
    auto table = load_table_file("");
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(knot_error_message(table.error()), "I/O error: No such file or directory (os error 2)");
}

// --- Merging and looking up ---------------------------------------------------------

AlexanderTable merged_with_builtin(std::string_view file_text) {
    // Builds the built-in table and merges in rows read from the given text; a read error throws,
    // so the merge tests only ever see valid text.
    AlexanderTable base = builtin_table();
    auto extra = read_table_text(file_text);
    if (!extra) throw std::runtime_error(knot_error_message(extra.error()));
    merge_tables(base, std::move(*extra));
    return base;
}

TEST(MergeTables, NameWithoutKeyComesFirst) {
    // "trefoil" has no numeric key, so after merging it sorts before 3_1 and wins the lookup under
    // both signs. No key is added, and the size stays 160.
    const AlexanderTable table = merged_with_builtin("trefoil -1+t-t^2\n");
    EXPECT_EQ(lookup(table, "1-t+t^2"), "trefoil");
    EXPECT_EQ(lookup(table, "-1+t-t^2"), "trefoil");
    const auto entry = table.find(poly("-1+t-t^2"));
    ASSERT_NE(entry, table.end());
    EXPECT_EQ(entry->second, (std::vector<std::string>{"trefoil", "3_1"}));
    EXPECT_EQ(table.size(), 160u);
}

TEST(MergeTables, NamesAlreadyListedChangeNothing) {
    const Contents builtin = contents(builtin_table());
    // Merging rows that are already present, or no rows at all, must leave the table exactly as it
    // was.
    EXPECT_EQ(contents(merged_with_builtin("9_2 4-7*t+4*t^2\n")), builtin);
    EXPECT_EQ(contents(merged_with_builtin("3_1 1-t+t^2\n")), builtin);
    EXPECT_EQ(contents(merged_with_builtin("")), builtin);
    EXPECT_EQ(contents(merged_with_builtin("\n\n  \n")), builtin);
}

TEST(MergeTables, NewKeysAndNamesAreAddedInOrder) {
    const AlexanderTable table = merged_with_builtin("10_1 1-t+t^2-t^3+t^4-t^5+t^6-t^7+t^8-t^9+t^10\n"
                                                     "3_2 -1+t-t^2\n");
    // The new 10_1 polynomial adds one key per sign, so 160 + 2 = 162. 3_2 joins the existing 3_1
    // entry and sorts after it.
    EXPECT_EQ(table.size(), 162u);
    EXPECT_EQ(lookup(table, "1-t+t^2-t^3+t^4-t^5+t^6-t^7+t^8-t^9+t^10"), "10_1");
    const auto entry = table.find(poly("1-t+t^2"));
    ASSERT_NE(entry, table.end());
    EXPECT_EQ(entry->second, (std::vector<std::string>{"3_1", "3_2"}));
}

TEST(MergeTables, DropsRepeatsWithinOneEntryAndConsumesTheExtra) {
    AlexanderTable base = builtin_table();
    AlexanderTable extra = builtin_table();
    extra.clear();
    // table_entry creates an empty name list for an absent key; the list is then filled by hand
    // with repeats that the reader itself would not produce.
    auto& names = table_entry(extra, poly("1-t+t^2"));
    names = {"x", "3_1", "x", "a", "x"};
    merge_tables(base, std::move(extra));
    EXPECT_TRUE(extra.empty());
    const auto entry = base.find(poly("1-t+t^2"));
    ASSERT_NE(entry, base.end());
    // Unlike reading, merging drops every repeat within an entry, not just adjacent ones. The
    // three x's become one, and x and a, both keyed 0 and 0, keep their first-seen order ahead of
    // 3_1. The moved-from extra table is left empty.
    EXPECT_EQ(entry->second, (std::vector<std::string>{"x", "a", "3_1"}));
    // The other sign was not named by the extra table, so it is untouched.
    EXPECT_EQ(base.find(poly("-1+t-t^2"))->second, (std::vector<std::string>{"3_1"}));
}

TEST(TableEntry, KeepsTheExistingEntryForAnEqualKey) {
    AlexanderTable table = builtin_table();
    std::vector<std::string>& first = table_entry(table, Polynomial{1, -1, 1});
    // Trailing zero coefficients do not make a different key, so both calls return a reference to
    // the same stored list. A new key gets an empty list, adding one entry: 160 + 1 = 161.
    std::vector<std::string>& again = table_entry(table, Polynomial{1, -1, 1, 0, 0});
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(first, (std::vector<std::string>{"3_1"}));
    std::vector<std::string>& created = table_entry(table, Polynomial{5, 5});
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(table.size(), 161u);
}

TEST(LookupKnotName, EmptyTableGivesNone) {
    auto empty = read_table_text("");
    ASSERT_TRUE(empty.has_value());
    // Both a nonzero key and the empty polynomial are absent from an empty table.
    EXPECT_FALSE(lookup_knot_name(*empty, Polynomial{1}).has_value());
    EXPECT_FALSE(lookup_knot_name(*empty, Polynomial{}).has_value());
}

TEST(LookupKnotName, KeyWithMostNegativeCoefficient) {
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    auto table = read_table_text("m -9223372036854775808+t\n");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(lookup_knot_name(*table, Polynomial{min64, 1}), std::optional<std::string_view>("m"));
    // Its negation cannot be held in 64 bits, and looking it up must not fault.
    EXPECT_FALSE(lookup_knot_name(*table, Polynomial{min64, -1}).has_value());
    // The built-in table holds no such key, so the lookup returns no name.
    EXPECT_FALSE(lookup_knot_name(builtin_table(), Polynomial{min64, 1}).has_value());
}

TEST(LookupKnotName, BuiltinNamesSurviveAFileThatOnlyRepeatsThem) {
    // 6_1 and 9_2 repeat built-in rows; the second name has a byte-order mark in front because it
    // is not at the start of the text.
    const AlexanderTable table =
        merged_with_builtin("6_1 2-5*t+2*t^2\n\xef\xbb\xbf" "9_2 4-7*t+4*t^2\n");
    // A byte-order mark past the start of the file makes that name one
    // without a key.
    EXPECT_EQ(lookup(table, "4-7*t+4*t^2"), "\xef\xbb\xbf" "9_2");
    EXPECT_EQ(lookup(table, "2-5*t+2*t^2"), "6_1");
    EXPECT_EQ(lookup(table, "-2+5*t-2*t^2"), "6_1");
}

}  // namespace
}  // namespace morvane
