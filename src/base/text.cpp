/*
 * Forms the text layer under the readers: strict UTF-8 decoding, Unicode white-space trimming and
 * splitting, a line reader over a descriptor or a memory view, file opening, fixed-width
 * coordinate formatting and locale-free decimal parsing. decode_at is the one UTF-8 decoder, and
 * validation, the white-space scans and decode_utf8_at all go through it. LineReader keeps either
 * a window [start_, end_) into its buffer or an offset into memory. It drops a leading byte-order
 * mark once and validates each line before returning it. parse_decimal_number checks the grammar
 * itself, then lets from_chars round, working out only the out-of-range result.
 */
#include "base/text.hpp"

#include <cerrno>
#include <optional>
#include <limits>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

namespace {


char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The power of ten of the leading non-zero digit, saturated far beyond the
// f64 range so that absurd exponents cannot overflow the arithmetic.
std::int64_t leading_decimal_exponent(std::string_view integer_digits, std::string_view fraction_digits,
                                      std::int64_t exponent) {
    // The cap is 2^40, far beyond any decimal exponent a double can reach, so sums with it stay
    // well inside int64.
    constexpr std::int64_t saturation = std::int64_t{1} << 40;
    std::int64_t position = 0;
    const auto integer_lead = integer_digits.find_first_not_of('0');
    if (integer_lead != std::string_view::npos) {
        // For example, integer digits "0120" have their lead at index 1, giving position 2, that
        // is 10^2.
        position = static_cast<std::int64_t>(integer_digits.size() - 1 - integer_lead);
    } else {
        const auto fraction_lead = fraction_digits.find_first_not_of('0');
        if (fraction_lead != std::string_view::npos) {
            // For example, fraction digits "005" give -3, as 0.005 is 5e-3. When every digit is
            // zero, position stays 0.
            position = -static_cast<std::int64_t>(fraction_lead + 1);
        }
    }
    return std::clamp(position + exponent, -saturation, saturation);
}

// Length of the valid UTF-8 sequence starting at text[i], with its code
// point; 0 when the bytes there are not one.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& code_point) {
    // The caller must ensure i < text.size(). Later bytes are read only after the length check
    // below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // Lead bytes 0xC0 and 0xC1 can only start overlong two-byte forms, and 0xF5 and above would
    // exceed U+10FFFF, so both fall to the rejecting branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected, not read past.
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, for example E0 80 80 decodes to 0, which is below 0x800.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) return 0;
    // Rejects surrogates and values past U+10FFFF, such as F4 90 80 80, which decodes to 0x110000.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code_point = value;
    return length;
}

// Byte length of the white-space character starting at text[i], or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A continuation byte or a bad lead decodes to 0, so it counts as a non-space byte rather than
    // an error.
    if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
    char32_t c = 0;
    const std::size_t length = decode_at(text, i, c);
    return length != 0 && is_white_space(c) ? length : 0;
}

// Byte length of the white-space character that ends text[0, end), or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // The caller must ensure end > 0.
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) return is_white_space(last) ? 1 : 0;
    // Every non-ASCII white-space character is two or three bytes long.
    for (std::size_t length = 2; length <= 3 && length <= end; ++length) {
        char32_t c = 0;
        // A candidate counts only when it decodes to exactly `length` bytes, so that it ends at
        // `end`. The shortest match decides, and `length <= end` keeps the start from wrapping
        // below zero.
        if (decode_at(text, end - length, c) == length) {
            return is_white_space(c) ? length : 0;
        }
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    // Tab through carriage return (0x09 to 0x0D) and the space.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = white_space_at(text, begin);
        if (length == 0) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Scanning text.substr(begin) keeps the backward search from reaching into the prefix
        // already trimmed. Text that is all white space ends with begin == end and yields an empty
        // view.
        const std::size_t length = white_space_before(text.substr(begin), end - begin);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    std::size_t start = 0;
    bool in_part = false;
    while (i < text.size()) {
        const std::size_t space = white_space_at(text, i);
        if (space != 0) {
            // Runs of separators emit nothing, so leading, trailing or doubled white space never
            // yields an empty part.
            if (in_part) parts.push_back(text.substr(start, i - start));
            in_part = false;
            i += space;
        } else {
            if (!in_part) start = i;
            in_part = true;
            // Steps one byte at a time. Continuation bytes never test as white space, so a part is
            // never split inside a character.
            ++i;
        }
    }
    if (in_part) parts.push_back(text.substr(start));
    return parts;
}

bool is_valid_utf8(std::string_view bytes) {
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Most input is ASCII: skip it eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            // Copying through memcpy avoids an unaligned load. Any byte with its high bit set
            // stops the fast skip.
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= size) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = decode_at(bytes, i, c);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool path_exists(const std::string& path) {
    // A name with a NUL in it cannot name a file.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

KnotResult<InputFile> InputFile::open(const std::string& path) {
    // A NUL would silently cut the name short in c_str(), so it is refused before the system call.
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(KnotError::io_message("file name contained an unexpected NUL byte"));
    }
    int fd;
    // The open is retried when a signal interrupts it. Any other failure keeps its errno as an Io
    // code.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(KnotError::io_os(errno));
    return InputFile(fd);
}

// The moved-from object holds -1, so its destructor closes nothing.
InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        // Closes the descriptor it already holds before taking the other one, so neither
        // descriptor leaks or is closed twice.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InputFile::~InputFile() {
    // Not retried on EINTR: on Linux the descriptor is released either way.
    if (fd_ >= 0) ::close(fd_);
}

// Only descriptor mode allocates the buffer. In memory mode fd_ stays -1, and read_line uses that
// to pick its branch.
LineReader::LineReader(int fd) : fd_(fd), buffer_(buffer_size) {}

LineReader::LineReader(std::string_view text) : memory_(text) {}

bool LineReader::refill() {
    ssize_t count;
    do {
        count = ::read(fd_, buffer_.data(), buffer_.size());
    } while (count < 0 && errno == EINTR);
    // On failure the window is emptied and errno kept, so that read_line can tell an error from
    // end of input, where count is 0.
    if (count < 0) {
        error_ = errno;
        start_ = end_ = 0;
        return false;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(count);
    return count > 0;
}

KnotResult<bool> LineReader::read_line(std::string& line) {
    line.clear();
    if (fd_ < 0) {
        if (start_ >= memory_.size()) return false;
        const std::size_t newline = memory_.find('\n', start_);
        // A final line with no line feed runs to the end of memory.
        const std::size_t stop = newline == std::string_view::npos ? memory_.size() : newline + 1;
        line.assign(memory_.substr(start_, stop - start_));
        start_ = stop;
    } else {
        for (;;) {
            if (start_ == end_ && !refill()) {
                // The error is reported once and then cleared, and any partial line gathered
                // before it is dropped.
                if (error_ != 0) {
                    const int code = error_;
                    error_ = 0;
                    return std::unexpected(KnotError::io_os(code));
                }
                // End of input after a partial line returns that line without its line feed. The
                // next call then returns false.
                if (line.empty()) return false;
                break;
            }
            const char* first = buffer_.data() + start_;
            const auto* newline = static_cast<const char*>(std::memchr(first, '\n', end_ - start_));
            if (newline != nullptr) {
                const auto taken = static_cast<std::size_t>(newline - first) + 1;
                line.append(first, taken);
                start_ += taken;
                break;
            }
            // With no line feed in the window, everything is taken and the loop refills. A line
            // longer than the buffer grows across several reads.
            line.append(first, end_ - start_);
            start_ = end_;
        }
    }
    if (at_start_) {
        at_start_ = false;
        // The mark holds no line feed, so a first line that starts with it
        // holds all of it.
        if (line.starts_with(byte_order_mark)) {
            line.erase(0, byte_order_mark.size());
            // An input of the mark alone holds no line at all.
            if (line.empty()) return false;
        }
    }
    // Line feed bytes never occur inside a multi-byte sequence, so checking line by line gives the
    // same answer as checking the whole stream.
    if (!is_valid_utf8(line)) {
        return std::unexpected(KnotError::io_message("stream did not contain valid UTF-8"));
    }
    return true;
}

std::string_view strip_line_end(std::string_view line) {
    if (line.empty() || line.back() != '\n') return line;
    line.remove_suffix(1);
    // Only a carriage return directly before the line feed goes: "a\r\n" gives "a", but "a\r" is
    // kept as it is.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::size_t format_coordinate(double value, char* out) {
    constexpr std::size_t width = 10;
    std::size_t length;
    // NaN is handled apart so that every NaN prints as "NaN", whatever its sign.
    if (std::isnan(value)) {
        std::memcpy(out, "NaN", 3);
        length = 3;
    } else {
        // For example, 1.5 gives "1.50000", 7 characters, padded to "   1.50000". Infinity gives
        // "inf".
        const auto result = std::to_chars(out, out + max_coordinate_text, value, std::chars_format::fixed, 5);
        // The limit fits the longest finite double, so a failure here means a broken invariant,
        // not bad input.
        if (result.ec != std::errc{}) throw InternalFault("format_coordinate: the field does not fit");
        length = static_cast<std::size_t>(result.ptr - out);
    }
    // Fields already ten characters or longer are returned unpadded.
    if (length >= width) return length;
    const std::size_t fill = width - length;
    // memmove is used because the source and destination overlap.
    std::memmove(out + fill, out, length);
    std::memset(out, ' ', fill);
    return width;
}

// For example (1.5, -2, 0) gives "1\t   1.50000\t  -2.00000\t   0.00000\n".
std::size_t format_point_line(const Point& point, char* out) {
    char* const start = out;
    *out++ = '1';
    *out++ = '\t';
    out += format_coordinate(point.x, out);
    *out++ = '\t';
    out += format_coordinate(point.y, out);
    *out++ = '\t';
    out += format_coordinate(point.z, out);
    *out++ = '\n';
    return static_cast<std::size_t>(out - start);
}

std::size_t decode_utf8_at(std::string_view text, std::size_t index, char32_t& code_point) {
    // Adds the bounds check that decode_at leaves to its callers. An index at or past the end
    // gives 0.
    return index < text.size() ? decode_at(text, index, code_point) : 0;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only text is lowered, so "INF" matches "inf" but an upper-case lower_word never matches.
        if (ascii_lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

std::optional<double> parse_decimal_number(std::string_view text) {
    const std::string_view whole = text;
    bool negative = false;
    // The sign is removed for the grammar checks. The whole literal, sign included, is kept for
    // from_chars.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(text, "nan")) {
        // copysign keeps the sign, so "-nan" yields a NaN with its sign bit set.
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    }

    std::size_t index = 0;
    const std::size_t integer_start = index;
    while (index < text.size() && is_ascii_digit(text[index])) ++index;
    const std::string_view integer_digits = text.substr(integer_start, index - integer_start);
    std::string_view fraction_digits;
    if (index < text.size() && text[index] == '.') {
        ++index;
        const std::size_t fraction_start = index;
        while (index < text.size() && is_ascii_digit(text[index])) ++index;
        fraction_digits = text.substr(fraction_start, index - fraction_start);
    }
    // Rejects "", "." and a bare sign, but accepts "5." and ".5".
    if (integer_digits.empty() && fraction_digits.empty()) return std::nullopt;
    std::int64_t exponent = 0;
    if (index < text.size() && (text[index] == 'e' || text[index] == 'E')) {
        ++index;
        bool exponent_negative = false;
        if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
            exponent_negative = text[index] == '-';
            ++index;
        }
        const std::size_t exponent_start = index;
        constexpr std::int64_t exponent_saturation = std::int64_t{1} << 40;
        while (index < text.size() && is_ascii_digit(text[index])) {
            // Saturating keeps a long exponent such as e99999999999999 from overflowing. It stays
            // at 2^40.
            exponent = std::min(exponent * 10 + (text[index] - '0'), exponent_saturation);
            ++index;
        }
        // A marker with no digits, such as "1e" or "1e+", is rejected.
        if (index == exponent_start) return std::nullopt;
        if (exponent_negative) exponent = -exponent;
    }
    // Any trailing character, such as in "1.5x", rejects the whole text.
    if (index != text.size()) return std::nullopt;

    // from_chars takes a minus sign but not a plus sign.
    const std::string_view literal = negative ? whole : text;
    double value = 0.0;
    const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc{} && result.ptr == literal.data() + literal.size()) return value;
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range leaves the value unset: it rounded to an infinity or to
        // zero, and the leading digit's power of ten tells which.
        const double magnitude = leading_decimal_exponent(integer_digits, fraction_digits, exponent) >= 0
                                     ? std::numeric_limits<double>::infinity()
                                     : 0.0;
        return negative ? -magnitude : magnitude;
    }
    throw InternalFault("parse_decimal_number: from_chars refused a checked literal");
}

}  // namespace morvane
