// Text helpers shared by every reader: Unicode White_Space trimming and
// splitting of UTF-8 text, strict UTF-8 validation, a buffered line reader
// (8,192-byte buffer) over a file descriptor or a memory buffer, and the file
// existence test used before every named file is opened.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chain.hpp"
#include "base/error.hpp"

namespace morvane {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);

// The input must be valid UTF-8. Trims White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// Maximal runs of non-White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// A file exists when its metadata can be read, symbolic links followed.
bool path_exists(const std::string& path);

// Owns a file descriptor opened for reading only.
class InputFile {
public:
    static KnotResult<InputFile> open(const std::string& path);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
    int fd() const { return fd_; }

private:
    explicit InputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Reads one line at a time through an 8,192-byte buffer. A line is the bytes
// up to and including its line feed (the last line may lack it). Every line
// is checked to be valid UTF-8; one that is not gives the Io error
// "stream did not contain valid UTF-8". A UTF-8 byte-order mark at the very
// start of the input is dropped, so that every reader built on this one sees
// its first line as it would without the mark; anywhere else the mark's
// bytes are ordinary text.
class LineReader {
public:
    static constexpr std::size_t buffer_size = 8192;

    explicit LineReader(int fd);                // borrows the descriptor
    explicit LineReader(std::string_view text); // reads from memory

    // true: a line was read into `line` (replacing its contents);
    // false: end of input; error: a read failure or invalid UTF-8.
    KnotResult<bool> read_line(std::string& line);

private:
    bool refill();  // false at end of input or on error (error_ set)
    bool at_start_ = true;
    int fd_ = -1;
    std::string_view memory_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    int error_ = 0;
};

// Length of the valid UTF-8 sequence at text[index], with its code point;
// 0 when the bytes there are not one.
std::size_t decode_utf8_at(std::string_view text, std::size_t index, char32_t& code_point);

// Whether text equals lower_word (given in lower case) with ASCII letters
// compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word);

// Optional sign, then a decimal literal (digits with an optional point, at
// least one digit, optional exponent) or inf, infinity, nan in any case.
// The nearest double, ties to even; literals beyond the double range give an
// infinity or a zero of their sign. nullopt when the text is anything else.
// Never depends on the locale.
std::optional<double> parse_decimal_number(std::string_view text);

// The UTF-8 encoding of U+FEFF, which some editors put before a text.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Drops a final line feed, then a carriage return directly before it.
std::string_view strip_line_end(std::string_view line);

// The longest text `format_coordinate` produces: sign, 309 integer digits,
// the point and five decimals.
inline constexpr std::size_t max_coordinate_text = 316;

// Fixed point with five decimals, rounded from the exact binary value with
// ties to even, right-aligned in at least ten characters; "NaN" for any NaN,
// "inf" and "-inf"; a minus sign whenever the sign bit is set. Writes to
// `out` (at least max_coordinate_text bytes) and returns the length.
std::size_t format_coordinate(double value, char* out);

// "1", a tab, three fields with their separators and the line feed.
inline constexpr std::size_t max_point_line = 2 + 3 * (max_coordinate_text + 1);

// The point line of the XYZ format, "1\t{x}\t{y}\t{z}\n" with each field as
// `format_coordinate` writes it. Writes to `out` (at least max_point_line
// bytes) and returns the length.
std::size_t format_point_line(const Point& point, char* out);

}  // namespace morvane
