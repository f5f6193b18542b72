/*
 * Reads and writes the XYZ text format. A frame is a count line, a comment line that is skipped,
 * and that many lines of "type x y z". parse_xyz reads frames until the input ends, and
 * load_xyz_file adds the existence and open checks around it. Writing goes through BufferedWriter,
 * which owns a descriptor and one fixed buffer. write_xyz_frame formats each line either straight
 * into reserved buffer space, then commits its length, or into a scratch array passed to write.
 * The destructor calls discard, so close is the only way to learn of a failed final write.
 */
#include "io/xyz.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

namespace morvane {
namespace {

// Storage for a frame is reserved from its count only up to this many points;
// a larger frame grows as its lines arrive, so a count alone cannot exhaust
// memory.
constexpr std::uint64_t max_reserved_points = std::uint64_t{1} << 16;

// At most 20 digits for a u64, so 24 bytes always suffice.
std::string decimal(std::uint64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}


// The first `capacity` tokens of a line split at white space, without
// allocating; returns how many were found.
std::size_t leading_tokens(std::string_view line, std::string_view* tokens, std::size_t capacity) {
    std::size_t found = 0;
    std::size_t index = 0;
    std::size_t token_start = 0;
    bool in_token = false;
    while (index < line.size() && found < capacity) {
        char32_t code = 0;
        // The line was checked to be valid UTF-8 when it was read.
        const std::size_t length = decode_utf8_at(line, index, code);
        if (is_white_space(code)) {
            if (in_token) {
                tokens[found++] = line.substr(token_start, index - token_start);
                in_token = false;
            }
        } else if (!in_token) {
            token_start = index;
            in_token = true;
        }
        index += length;
    }
    // A token that runs to the end of the line has no white space after it to close it.
    if (in_token && found < capacity) tokens[found++] = line.substr(token_start);
    return found;
}

KnotError data_parse(std::string message) { return KnotError::data_parse(std::move(message)); }

}  // namespace

// The buffer is allocated at full size once, and used_ counts its filled prefix.
BufferedWriter::BufferedWriter(int fd) : fd_(fd), buffer_(buffer_size) {}

BufferedWriter::~BufferedWriter() { discard(); }

KnotResult<void> BufferedWriter::flush() {
    std::size_t written = 0;
    KnotResult<void> result;
    while (written < used_) {
        const ssize_t count = ::write(fd_, buffer_.data() + written, used_ - written);
        // EINTR retries the same write; any other error stops the loop with what was written so
        // far.
        if (count < 0) {
            if (errno == EINTR) continue;
            result = std::unexpected(KnotError::io_os(errno));
            break;
        }
        // A zero count is made an error so that the loop cannot spin forever.
        if (count == 0) {
            result = std::unexpected(KnotError::io_message("failed to write whole buffer"));
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // What a failed write left behind stays buffered for a later attempt.
    std::memmove(buffer_.data(), buffer_.data() + written, used_ - written);
    // used_ becomes the length of the unwritten tail, which is 0 after a full flush.
    used_ -= written;
    return result;
}

KnotResult<void> BufferedWriter::write(std::string_view bytes) {
    // A flush happens only when the bytes do not fit in the free space. For example, with 8000
    // bytes used, a 500-byte write flushes first and is then copied.
    if (bytes.size() > buffer_size - used_) {
        if (auto flushed = flush(); !flushed) return flushed;
    }
    // After the flush above, a write at least as large as the buffer goes straight to the
    // descriptor, behind the bytes that were buffered before it.
    if (bytes.size() >= buffer_size) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
            if (count < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(KnotError::io_os(errno));
            }
            if (count == 0) return std::unexpected(KnotError::io_message("failed to write whole buffer"));
            written += static_cast<std::size_t>(count);
        }
        return {};
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
}

KnotResult<char*> BufferedWriter::reserve(std::size_t size) {
    // No flush could make room for such a request, so it is treated as a fault in the calling
    // code, not as an I/O error.
    if (size > buffer_size) throw InternalFault("BufferedWriter::reserve: request larger than the buffer");
    if (size > buffer_size - used_) {
        if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
    }
    // The pointer is valid only until the next call that may flush or write.
    return buffer_.data() + used_;
}

void BufferedWriter::commit(std::size_t used) {
    // Checked only against the free space: used must not exceed what reserve returned room for.
    if (used > buffer_size - used_) throw InternalFault("BufferedWriter::commit: more than was reserved");
    used_ += used;
}

KnotResult<void> BufferedWriter::close() {
    // A writer already closed returns success, so close and discard may follow one another.
    if (fd_ < 0) return {};
    auto flushed = flush();
    // The descriptor is closed even when the flush failed, and errno is saved at once, before
    // later code can change it.
    const int status = ::close(fd_);
    const int close_errno = errno;
    fd_ = -1;
    // Bytes a failed flush left behind are dropped with the descriptor.
    used_ = 0;
    // A flush error takes precedence over a close error.
    if (!flushed) return flushed;
    // On Linux the descriptor is gone even when close reports EINTR; only a
    // real failure (such as a deferred write error) is reported.
    if (status != 0 && close_errno != EINTR) return std::unexpected(KnotError::io_os(close_errno));
    return {};
}

void BufferedWriter::discard() {
    if (fd_ < 0) return;
    (void)flush();
    ::close(fd_);
    fd_ = -1;
    used_ = 0;
}

KnotResult<int> open_xyz_output(const std::string& path, bool append) {
    // The system would stop the name at the first NUL and open another file.
    if (path.find('\0') != std::string::npos) return std::unexpected(KnotError::io_os(EINVAL));
    // O_CLOEXEC keeps the descriptor out of programs this process executes.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    for (;;) {
        // The open is retried when a signal interrupts it, and fails on any other error.
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd >= 0) return fd;
        if (errno != EINTR) return std::unexpected(KnotError::io_os(errno));
    }
}

KnotResult<void> write_xyz_frame(BufferedWriter& writer, const Chain& chain) {
    {
        // 20 digits at most for the count, plus the two newlines.
        auto space = writer.reserve(22);
        if (!space) return std::unexpected(std::move(space.error()));
        char* out = *space;
        const auto result = std::to_chars(out, out + 20, static_cast<std::uint64_t>(chain.size()));
        char* end = result.ptr;
        *end++ = '\n';
        *end++ = '\n';
        writer.commit(static_cast<std::size_t>(end - out));
    }
    // Lines are formatted in place while the buffer has room for the longest
    // one; near its end a line goes through a scratch area instead, so that
    // every system write carries a nearly full buffer.
    char scratch[max_point_line];
    for (const Point& point : chain) {
        // With at least max_point_line bytes free, reserve never needs to flush, so it always
        // holds a value here.
        const bool in_place = writer.available() >= max_point_line;
        char* const start = in_place ? *writer.reserve(max_point_line) : scratch;
        const std::size_t length = format_point_line(point, start);
        if (in_place) {
            writer.commit(length);
        } else if (auto written = writer.write(std::string_view(scratch, length)); !written) {
            return written;
        }
    }
    return {};
}

std::expected<std::uint64_t, std::string> parse_xyz_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::unexpected(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!is_ascii_digit(c)) return std::unexpected(std::string("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // For "18446744073709551616", the last digit 6 meets value 1844674407370955161, which is
        // above (max - 6) / 10, so the count is too large.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::unexpected(std::string("number too large to fit in target type"));
        }
        value = value * 10 + digit;
    }
    return value;
}

KnotResult<Frames> parse_xyz(LineReader& reader) {
    Frames frames;
    std::string line;
    for (;;) {
        auto got = reader.read_line(line);
        if (!got) return std::unexpected(std::move(got.error()));
        // The input may end only where a count line is expected; an empty input gives no frames.
        if (!*got) return frames;
        const std::string_view count_text = trim_white_space(line);
        // Blank lines where a count is expected are skipped, so frames may be separated by them.
        if (count_text.empty()) continue;
        const auto count = parse_xyz_count(count_text);
        if (!count) return std::unexpected(data_parse("invalid point count: " + count.error()));

        // The comment line is required but its content is ignored.
        got = reader.read_line(line);
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return std::unexpected(data_parse("unexpected EOF after XYZ point count"));

        Chain chain;
        chain.reserve(static_cast<std::size_t>(std::min(*count, max_reserved_points)));
        // k counts points from 1; k + 2 in messages counts lines from the count line of this
        // frame, not from the start of the file.
        for (std::uint64_t k = 1; k <= *count; ++k) {
            got = reader.read_line(line);
            if (!got) return std::unexpected(std::move(got.error()));
            if (!*got) return std::unexpected(data_parse("unexpected EOF in XYZ data line " + decimal(k)));
            std::string_view tokens[4];
            // Only four tokens are collected, so text after z is ignored.
            if (leading_tokens(line, tokens, 4) < 4) {
                std::string message = "line " + decimal(k + 2) + ": expected 'type x y z', got '";
                message += trim_white_space(line);
                message += '\'';
                return std::unexpected(data_parse(std::move(message)));
            }
            double coordinates[3];
            static constexpr const char* names[3] = {"x", "y", "z"};
            for (int axis = 0; axis < 3; ++axis) {
                // The first token, the atom type, is never parsed or kept.
                const auto value = parse_decimal_number(tokens[axis + 1]);
                if (!value) {
                    return std::unexpected(data_parse(std::string("bad ") + names[axis] + " at line " +
                                                      decimal(k + 2) + ": invalid float literal"));
                }
                coordinates[axis] = *value;
            }
            chain.push_back(Point{coordinates[0], coordinates[1], coordinates[2]});
        }
        frames.push_back(std::move(chain));
    }
}

ModuleResult<Frames> load_xyz_file(const std::string& filename) {
    // A name holding a NUL is reported as not found, since the system would open a file under a
    // shorter name.
    if (filename.find('\0') != std::string::npos || !path_exists(filename)) {
        return std::unexpected(ModuleFailure{ErrorClass::FileNotFoundError, "Cannot open file: " + filename});
    }
    auto file = InputFile::open(filename);
    if (!file) return std::unexpected(runtime_failure(io_failure_text(file.error())));
    LineReader reader(file->fd());
    auto frames = parse_xyz(reader);
    // Read and parse failures both become a RuntimeError carrying the KnotError's display text.
    if (!frames) return std::unexpected(runtime_failure(knot_error_message(frames.error())));
    return std::move(*frames);
}

}  // namespace morvane
