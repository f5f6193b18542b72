/*
 * Checks the text forms of the library's error value. One parameterised suite builds each
 * KnotError with a factory, passes it to knot_error_message and knot_error_debug, and compares
 * both results with fixed strings. The display form is a per-kind prefix followed by the payload
 * byte for byte. The debug form names the kind and quotes the payload with escapes. A second suite
 * checks os_error_text alone, because the expected Io display of an OS code is the prefix followed
 * by exactly that text. A last test reads the fields the factories set. No case shares state with
 * another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/error.hpp"

namespace morvane {
namespace {

// One row per case: the error under test, the exact display text (message), and the exact debug
// text it must produce.
struct TextCase {
    KnotError error;
    std::string message;
    std::string debug;
};

class KnotErrorTexts : public testing::TestWithParam<TextCase> {};

// Both forms are checked on the same value, so a row fails if either the prefix and payload join
// or the escaping differs.
TEST_P(KnotErrorTexts, DisplayAndDebug) {
    const TextCase& c = GetParam();
    EXPECT_EQ(knot_error_message(c.error), c.message);
    EXPECT_EQ(knot_error_debug(c.error), c.debug);
}

// The rows cover each factory once with ordinary text, then empty payloads and payloads with
// control, quote, backslash, NUL and non-ASCII bytes. The NUL rows build their strings with
// explicit lengths (7, and 22 prefix bytes plus 7 = 29), because a plain literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Variants, KnotErrorTexts,
    testing::Values(
        TextCase{KnotError::polynomial_parse("bad exponent: invalid digit found in string"),
                 "failed to parse polynomial: bad exponent: invalid digit found in string",
                 "PolynomialParse(\"bad exponent: invalid digit found in string\")"},
        TextCase{KnotError::data_parse("line 3: expected 'knot_name polynomial', got '3_1'"),
                 "failed to parse data: line 3: expected 'knot_name polynomial', got '3_1'",
                 "DataParse(\"line 3: expected 'knot_name polynomial', got '3_1'\")"},
        TextCase{KnotError::not_found("1-2*t+3*t^2"),
                 "knot type not found for computed polynomial: 1-2*t+3*t^2",
                 "NotFound(\"1-2*t+3*t^2\")"},
        TextCase{KnotError::io_message("stream did not contain valid UTF-8"),
                 "I/O error: stream did not contain valid UTF-8",
                 "Io(\"stream did not contain valid UTF-8\")"},
        TextCase{KnotError::io_os(ENOENT), "I/O error: No such file or directory (os error 2)",
                 "Io(Os { code: 2, message: \"No such file or directory\" })"},
        TextCase{KnotError::io_os(EISDIR), "I/O error: Is a directory (os error 21)",
                 "Io(Os { code: 21, message: \"Is a directory\" })"},
        // An empty payload leaves the prefix alone, blank included.
        TextCase{KnotError::data_parse(""), "failed to parse data: ", "DataParse(\"\")"},
        TextCase{KnotError::polynomial_parse(""), "failed to parse polynomial: ",
                 "PolynomialParse(\"\")"},
        TextCase{KnotError::not_found(""), "knot type not found for computed polynomial: ",
                 "NotFound(\"\")"},
        // Newlines and quotes stand unchanged in the display text only.
        TextCase{KnotError::data_parse("a\"b\nc"), "failed to parse data: a\"b\nc",
                 "DataParse(\"a\\\"b\\nc\")"},
        TextCase{KnotError::not_found("back\\slash\ttab\rcr"),
                 "knot type not found for computed polynomial: back\\slash\ttab\rcr",
                 "NotFound(\"back\\\\slash\\ttab\\rcr\")"},
        TextCase{KnotError::data_parse(std::string("nul\0end", 7)),
                 std::string("failed to parse data: nul\0end", 29), "DataParse(\"nul\\0end\")"},
        // Other characters that do not print become \u{hex}, lowercase.
        TextCase{KnotError::data_parse("\x1b[0m\x7f"), "failed to parse data: \x1b[0m\x7f",
                 "DataParse(\"\\u{1b}[0m\\u{7f}\")"},
        TextCase{KnotError::data_parse("\xef\xbb\xbf" "3_1\xc2\xa0x\xe2\x80\xa8"),
                 "failed to parse data: \xef\xbb\xbf" "3_1\xc2\xa0x\xe2\x80\xa8",
                 "DataParse(\"\\u{feff}3_1\\u{a0}x\\u{2028}\")"},
        // Printable non-ASCII text and the single quote stay as they are.
        TextCase{KnotError::data_parse("n\xc5\x93ud 'ü' \xe7\xb5\x90 \xf0\x9f\xa7\xb6"),
                 "failed to parse data: n\xc5\x93ud 'ü' \xe7\xb5\x90 \xf0\x9f\xa7\xb6",
                 "DataParse(\"n\xc5\x93ud 'ü' \xe7\xb5\x90 \xf0\x9f\xa7\xb6\")"}));

// Maps a raw OS error number to the text expected from os_error_text.
struct OsCase {
    int code;
    std::string text;
};

class OsErrorText : public testing::TestWithParam<OsCase> {};

TEST_P(OsErrorText, MessageThenCode) {
    EXPECT_EQ(os_error_text(GetParam().code), GetParam().text);
}

// The last row uses a number outside the errno values above, so the expected text falls back to
// "Unknown error" plus the number, still followed by the code in brackets.
INSTANTIATE_TEST_SUITE_P(
    Codes, OsErrorText,
    testing::Values(OsCase{ENOENT, "No such file or directory (os error 2)"},
                    OsCase{EACCES, "Permission denied (os error 13)"},
                    OsCase{EISDIR, "Is a directory (os error 21)"},
                    OsCase{ENOTDIR, "Not a directory (os error 20)"},
                    OsCase{99999, "Unknown error 99999 (os error 99999)"}));

TEST(KnotErrorFactories, SetKindAndPayload) {
    const KnotError io = KnotError::io_os(EACCES);
    EXPECT_EQ(io.kind, KnotErrorKind::Io);
    EXPECT_EQ(io.os_code, EACCES);
    // An OS-code error keeps its number in os_code and leaves text empty, so its display text is
    // built from the code, not from a stored string.
    EXPECT_TRUE(io.text.empty());

    const KnotError fixed = KnotError::io_message("stream did not contain valid UTF-8");
    EXPECT_EQ(fixed.kind, KnotErrorKind::Io);
    // A message-only Io error shares the Io kind but leaves os_code at 0, unlike the OS-code error
    // above.
    EXPECT_EQ(fixed.os_code, 0);

    EXPECT_EQ(KnotError::polynomial_parse("x").kind, KnotErrorKind::PolynomialParse);
    EXPECT_EQ(KnotError::data_parse("x").kind, KnotErrorKind::DataParse);
    EXPECT_EQ(KnotError::not_found("x").kind, KnotErrorKind::NotFound);
}

}  // namespace
}  // namespace morvane
