/*
 * Tests the text helpers: the white-space code point set, trimming and splitting UTF-8 text on
 * that set, strict UTF-8 validation, path_exists, the descriptor-owning InputFile, LineReader, and
 * strip_line_end. Every LineReader case runs twice, from a string_view and from a file opened with
 * InputFile, so reading from a descriptor, with its refills, is held to the same expected lines as
 * reading from memory. read_all collects the lines a reader yields and turns an error into a final
 * entry holding its message text. Errors are compared through knot_error_message, so the exact
 * wording is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/text.hpp"
#include "temp_dir.hpp"

namespace morvane {
namespace {

using testing_support::TempDir;

struct WhiteSpaceCase {
    char32_t code_point;
    bool white;
};

class WhiteSpaceSet : public testing::TestWithParam<WhiteSpaceCase> {};

TEST_P(WhiteSpaceSet, Membership) {
    // The code point is printed in hex on failure to identify the case.
    EXPECT_EQ(is_white_space(GetParam().code_point), GetParam().white)
        << std::hex << static_cast<unsigned>(GetParam().code_point);
}

INSTANTIATE_TEST_SUITE_P(
    CodePoints, WhiteSpaceSet,
    testing::Values(WhiteSpaceCase{0x09, true}, WhiteSpaceCase{0x0A, true},
                    WhiteSpaceCase{0x0B, true}, WhiteSpaceCase{0x0C, true},
                    WhiteSpaceCase{0x0D, true}, WhiteSpaceCase{0x20, true},
                    WhiteSpaceCase{0x85, true}, WhiteSpaceCase{0xA0, true},
                    WhiteSpaceCase{0x1680, true}, WhiteSpaceCase{0x2000, true},
                    WhiteSpaceCase{0x2005, true}, WhiteSpaceCase{0x200A, true},
                    WhiteSpaceCase{0x2028, true}, WhiteSpaceCase{0x2029, true},
                    WhiteSpaceCase{0x202F, true}, WhiteSpaceCase{0x205F, true},
                    WhiteSpaceCase{0x3000, true},
                    // Neighbours of the set, and look-alikes that are not in it.
                    WhiteSpaceCase{0x00, false}, WhiteSpaceCase{0x08, false},
                    WhiteSpaceCase{0x0E, false}, WhiteSpaceCase{0x1F, false},
                    WhiteSpaceCase{0x21, false}, WhiteSpaceCase{0x84, false},
                    WhiteSpaceCase{0x86, false}, WhiteSpaceCase{0x9F, false},
                    WhiteSpaceCase{0xA1, false}, WhiteSpaceCase{0x167F, false},
                    WhiteSpaceCase{0x1681, false}, WhiteSpaceCase{0x180E, false},
                    WhiteSpaceCase{0x1FFF, false}, WhiteSpaceCase{0x200B, false},
                    WhiteSpaceCase{0x2027, false}, WhiteSpaceCase{0x202A, false},
                    WhiteSpaceCase{0x2030, false}, WhiteSpaceCase{0x205E, false},
                    WhiteSpaceCase{0x2060, false}, WhiteSpaceCase{0x3001, false},
                    WhiteSpaceCase{0xFEFF, false}));

struct TrimCase {
    std::string text;
    std::string trimmed;
};

class Trim : public testing::TestWithParam<TrimCase> {};

// Trimming removes white-space code points from both ends only; inner spaces stay, as in "a b".
TEST_P(Trim, BothEnds) { EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Trim,
    testing::Values(TrimCase{"", ""}, TrimCase{" \t\r\n\v\f", ""}, TrimCase{"abc", "abc"},
                    TrimCase{"  a b  ", "a b"}, TrimCase{"3_1\r\n", "3_1"},
                    TrimCase{"\xc2\xa0x\xc2\x85", "x"},
                    TrimCase{"\xe3\x80\x80\xe2\x80\xa8x y\xe2\x80\x80\xe1\x9a\x80", "x y"},
                    TrimCase{"\xe2\x80\xaf\xe2\x81\x9f\xe2\x80\xa9", ""},
                    // Characters whose last byte is that of a space stay.
                    TrimCase{"x\xc3\x85", "x\xc3\x85"}, TrimCase{"\xc3\xa0x\xc3\xa0", "\xc3\xa0x\xc3\xa0"},
                    TrimCase{"x\xe2\x80\xa6", "x\xe2\x80\xa6"},
                    // The byte-order mark and the zero-width space are not white space.
                    TrimCase{"\xef\xbb\xbf" "3_1 ", "\xef\xbb\xbf" "3_1"},
                    TrimCase{"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
                    TrimCase{"x\xf0\x9f\xa7\xb6 ", "x\xf0\x9f\xa7\xb6"}));

struct SplitCase {
    std::string text;
    std::vector<std::string> parts;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, MaximalRuns) {
    std::vector<std::string> parts;
    // Each part is copied into a string so the parts compare as one vector; parts are maximal runs
    // of non-white text, and empty or all-white input gives none.
    for (std::string_view part : split_white_space(GetParam().text)) parts.emplace_back(part);
    EXPECT_EQ(parts, GetParam().parts);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Split,
    testing::Values(SplitCase{"", {}}, SplitCase{" \t ", {}}, SplitCase{"abc", {"abc"}},
                    SplitCase{"C 1.0\t-2.5   3e1\r\n", {"C", "1.0", "-2.5", "3e1"}},
                    SplitCase{"a\xc2\xa0" "b\xe3\x80\x80" "c\xe2\x80\x82" "d", {"a", "b", "c", "d"}},
                    SplitCase{"\xc3\x85\xc3\x85 \xe7\xb5\x90", {"\xc3\x85\xc3\x85", "\xe7\xb5\x90"}},
                    SplitCase{"\xef\xbb\xbf" "x y", {"\xef\xbb\xbf" "x", "y"}}));

struct Utf8Case {
    std::string bytes;
    bool valid;
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

// The valid cases cover each sequence length, and the ASCII-padded cases put a multibyte or bad
// sequence past the first eight or sixteen bytes, so long ASCII runs are checked too.
TEST_P(Utf8, Strict) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8,
    testing::Values(
        Utf8Case{"", true}, Utf8Case{"plain ASCII, longer than one word", true},
        Utf8Case{"\xc2\x80", true}, Utf8Case{"\xdf\xbf", true}, Utf8Case{"\xe0\xa0\x80", true},
        Utf8Case{"\xed\x9f\xbf", true}, Utf8Case{"\xee\x80\x80", true},
        Utf8Case{"\xef\xbf\xbf", true}, Utf8Case{"\xf0\x90\x80\x80", true},
        Utf8Case{"\xf4\x8f\xbf\xbf", true}, Utf8Case{"abcdefgh\xe7\xb5\x90ijklmnop", true},
        // Overlong forms.
        Utf8Case{"\xc0\x80", false}, Utf8Case{"\xc1\xbf", false}, Utf8Case{"\xe0\x80\x80", false},
        Utf8Case{"\xe0\x9f\xbf", false}, Utf8Case{"\xf0\x8f\xbf\xbf", false},
        // Surrogates and values above U+10FFFF.
        Utf8Case{"\xed\xa0\x80", false}, Utf8Case{"\xed\xbf\xbf", false},
        Utf8Case{"\xf4\x90\x80\x80", false}, Utf8Case{"\xf5\x80\x80\x80", false},
        Utf8Case{"\xff", false}, Utf8Case{"\xfe", false},
        // Stray continuation bytes and sequences cut short.
        Utf8Case{"\x80", false}, Utf8Case{"a\xbf", false}, Utf8Case{"\xe2\x80", false},
        Utf8Case{"\xe2\x80x", false}, Utf8Case{"\xf0\x9f\xa7", false},
        Utf8Case{"abcdefghijklmnop\xc3", false}, Utf8Case{"abcdefgh\x80ijklmnop", false},
        Utf8Case{"\xc3\xa9\xc3", false}));

// path_exists follows links, so a dangling link reads as missing, and any failure, such as an
// empty path, a file used as a directory, or an embedded NUL, gives false instead of an error.
TEST(PathExists, FollowsLinksAndTreatsFailureAsMissing) {
    TempDir dir;
    const std::string file = dir.file("a.txt", "x");
    EXPECT_TRUE(path_exists(file));
    EXPECT_TRUE(path_exists(dir.path()));
    EXPECT_FALSE(path_exists(dir.path() + "/missing"));
    EXPECT_FALSE(path_exists(""));
    EXPECT_FALSE(path_exists(file + "/below_a_file"));
    // The length argument keeps the NUL and the bytes after it, which a plain literal would cut
    // off.
    EXPECT_FALSE(path_exists(std::string(file) + std::string("\0tail", 5)));

    const std::string good_link = dir.path() + "/good_link";
    const std::string dangling = dir.path() + "/dangling";
    ASSERT_EQ(::symlink(file.c_str(), good_link.c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/missing").c_str(), dangling.c_str()), 0);
    EXPECT_TRUE(path_exists(good_link));
    EXPECT_FALSE(path_exists(dangling));
}

TEST(InputFile, MissingFileGivesOsError) {
    TempDir dir;
    auto file = InputFile::open(dir.path() + "/missing");
    ASSERT_FALSE(file.has_value());
    // The message combines the system's error text with the errno value.
    EXPECT_EQ(knot_error_message(file.error()),
              "I/O error: No such file or directory (os error 2)");
}

TEST(InputFile, NameWithNulIsRefused) {
    TempDir dir;
    const std::string path = dir.file("a.txt", "x");
    // The path is otherwise a real file, so the refusal comes from the NUL byte alone.
    auto file = InputFile::open(path + std::string("\0", 1));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(knot_error_message(file.error()),
              "I/O error: file name contained an unexpected NUL byte");
}

TEST(InputFile, OwnsItsDescriptor) {
    TempDir dir;
    const std::string path = dir.file("a.txt", "x");
    int fd = -1;
    {
        auto opened = InputFile::open(path);
        ASSERT_TRUE(opened.has_value());
        InputFile file = std::move(*opened);
        // Moving out leaves the source holding -1, so only one object closes the descriptor.
        EXPECT_EQ(opened->fd(), -1);
        fd = file.fd();
        ASSERT_GE(fd, 0);
        // The descriptor is opened close-on-exec and read-only.
        const int flags = ::fcntl(fd, F_GETFD);
        EXPECT_NE(flags & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    }
    // errno is cleared so that EBADF can only come from this call; the destructor closed fd when
    // the block ended.
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// Each line as read, or the display text of the error that ended reading.
std::vector<std::string> read_all(LineReader& reader) {
    std::vector<std::string> lines;
    // The line starts out stale, so a reader that appended to it rather than replacing it would
    // show in the results.
    std::string line = "stale";
    for (;;) {
        auto more = reader.read_line(line);
        // An error ends reading; a value of false means end of input.
        if (!more) {
            lines.push_back("error: " + knot_error_message(more.error()));
            return lines;
        }
        if (!*more) return lines;
        lines.push_back(line);
    }
}

struct LinesCase {
    std::string name;
    std::string input;
    std::vector<std::string> lines;
};

class Lines : public testing::TestWithParam<LinesCase> {};

TEST_P(Lines, FromMemory) {
    LineReader reader(std::string_view(GetParam().input));
    EXPECT_EQ(read_all(reader), GetParam().lines);
}

TEST_P(Lines, FromFile) {
    TempDir dir;
    // The InputFile stays alive for the whole test, so the descriptor given to the reader remains
    // open.
    auto file = InputFile::open(dir.file("lines.txt", GetParam().input));
    ASSERT_TRUE(file.has_value());
    LineReader reader(file->fd());
    EXPECT_EQ(read_all(reader), GetParam().lines);
}

// Longer than one read of the buffer, so a single line is built across several reads.
const std::string long_line = std::string(20000, 'a') + "\n";
// A two-byte character whose bytes fall on both sides of the first refill.
const std::string straddling = std::string(8191, 'b') + "\xc3\xa9\n";
// The invalid byte comes after the first refill, so later reads must be validated too.
const std::string invalid_after_buffer = std::string(9000, 'c') + "\xff\n";

// Line ends are kept, a lone carriage return does not end a line, a byte-order mark is dropped
// only at the very start of input, and an invalid sequence ends reading with an error before later
// lines.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Lines,
    testing::Values(
        LinesCase{"Empty", "", {}},
        LinesCase{"OneWithoutEnd", "abc", {"abc"}},
        LinesCase{"KeepsLineEnds", "a\nb\r\n\nc", {"a\n", "b\r\n", "\n", "c"}},
        LinesCase{"LoneCarriageReturn", "a\rb\n", {"a\rb\n"}},
        LinesCase{"BlankLines", "\n\n", {"\n", "\n"}},
        LinesCase{"Utf8", "n\xc5\x93ud\n\xf0\x9f\xa7\xb6\n", {"n\xc5\x93ud\n", "\xf0\x9f\xa7\xb6\n"}},
        LinesCase{"InvalidSecondLine",
                  "ok\nbad \xc0\x80\nnever\n",
                  {"ok\n", "error: I/O error: stream did not contain valid UTF-8"}},
        LinesCase{"SurrogateLine", "\xed\xa0\x80", {"error: I/O error: stream did not contain valid UTF-8"}},
        LinesCase{"LongerThanBuffer", long_line + "x\n", {long_line, "x\n"}},
        LinesCase{"CharacterAcrossRefill", straddling + "y", {straddling, "y"}},
        LinesCase{"InvalidAfterRefill", "z\n" + invalid_after_buffer,
                  {"z\n", "error: I/O error: stream did not contain valid UTF-8"}},
        LinesCase{"ByteOrderMarkAtStartDropped", "\xef\xbb\xbf" "a\nb\n", {"a\n", "b\n"}},
        LinesCase{"ByteOrderMarkBeforeLineEnd", "\xef\xbb\xbf" "\nb", {"\n", "b"}},
        LinesCase{"ByteOrderMarkAlone", "\xef\xbb\xbf", {}},
        LinesCase{"OnlyTheFirstByteOrderMarkDropped", "\xef\xbb\xbf\xef\xbb\xbf" "a\n",
                  {"\xef\xbb\xbf" "a\n"}},
        LinesCase{"ByteOrderMarkLaterKept", "a\n\xef\xbb\xbf" "b\n", {"a\n", "\xef\xbb\xbf" "b\n"}},
        LinesCase{"ByteOrderMarkInsideFirstLineKept", "a\xef\xbb\xbf" "b\n", {"a\xef\xbb\xbf" "b\n"}},
        LinesCase{"ByteOrderMarkThenInvalid", "\xef\xbb\xbf" "\xff\n",
                  {"error: I/O error: stream did not contain valid UTF-8"}},
        LinesCase{"TruncatedByteOrderMarkIsInvalid", "\xef\xbb" "a\n",
                  {"error: I/O error: stream did not contain valid UTF-8"}},
        LinesCase{"ByteOrderMarkBeforeLongLine", "\xef\xbb\xbf" + long_line, {long_line}}),
    [](const testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

TEST(LineReader, DirectoryReadFails) {
    TempDir dir;
    // Opening a directory read-only succeeds; the failure appears at the first read.
    auto file = InputFile::open(dir.path());
    ASSERT_TRUE(file.has_value());
    LineReader reader(file->fd());
    std::string line;
    auto more = reader.read_line(line);
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().kind, KnotErrorKind::Io);
    EXPECT_EQ(more.error().os_code, EISDIR);
    EXPECT_EQ(knot_error_message(more.error()), "I/O error: Is a directory (os error 21)");
}

TEST(LineReader, ReadsFromAPipeInPieces) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Written before reading so that each read returns what one write left.
    const std::string text = "first\nsec";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    LineReader reader(fds[0]);
    std::string line;
    ASSERT_EQ(reader.read_line(line), true);
    EXPECT_EQ(line, "first\n");
    ASSERT_EQ(::write(fds[1], "ond\n", 4), 4);
    ::close(fds[1]);
    ASSERT_EQ(reader.read_line(line), true);
    EXPECT_EQ(line, "second\n");
    // With the write end closed, the next read finds end of input, so read_line returns false.
    ASSERT_EQ(reader.read_line(line), false);
    ::close(fds[0]);
}

struct StripCase {
    std::string line;
    std::string stripped;
};

class StripLineEnd : public testing::TestWithParam<StripCase> {};

// Only a final line feed is removed, together with one carriage return just before it: "a\r\r\n"
// keeps one carriage return, while "a\r" and "a\n\r" stay as they are.
TEST_P(StripLineEnd, LineFeedThenCarriageReturn) {
    EXPECT_EQ(strip_line_end(GetParam().line), GetParam().stripped);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StripLineEnd,
    testing::Values(StripCase{"", ""}, StripCase{"\n", ""}, StripCase{"\r\n", ""},
                    StripCase{"a\n", "a"}, StripCase{"a\r\n", "a"}, StripCase{"a\r\r\n", "a\r"},
                    StripCase{"a\r", "a\r"}, StripCase{"a\n\r", "a\n\r"}, StripCase{"a", "a"},
                    StripCase{"a \n", "a "}));

}  // namespace
}  // namespace morvane
