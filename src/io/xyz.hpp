// The XYZ text format: the frame writer over a buffered file writer, the
// reader over a LineReader, and the named-file loader. Python-free, so that
// both directions can be tested without an interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chain.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "io/failure.hpp"

namespace morvane {

// Gathers small writes into one 8,192-byte buffer over a file descriptor that
// it owns. Every failure is the Io error of the system call that failed.
class BufferedWriter {
public:
    static constexpr std::size_t buffer_size = 8192;

    explicit BufferedWriter(int fd);
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    // Writes what is still buffered if it can, ignoring a failure, and closes.
    ~BufferedWriter();

    KnotResult<void> write(std::string_view bytes);

    // Room for `size` bytes (at most buffer_size) at the end of the buffer,
    // flushing first when the buffer has less; fill it, then `commit` the
    // bytes actually used.
    KnotResult<char*> reserve(std::size_t size);
    void commit(std::size_t used);
    // Free bytes left in the buffer.
    std::size_t available() const { return buffer_size - used_; }

    KnotResult<void> flush();
    // Flushes, then closes the descriptor; the descriptor is closed even when
    // the flush fails.
    KnotResult<void> close();
    // Best effort: writes what is buffered, ignoring any failure, and closes.
    void discard();

private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Opens `path` for writing, created with mode 0666 (less the umask) when
// missing, appended to or truncated to length 0 first. The error carries the
// system's code.
KnotResult<int> open_xyz_output(const std::string& path, bool append);


// One frame: the count line, an empty comment line, one line per point.
// Does not flush.
KnotResult<void> write_xyz_frame(BufferedWriter& writer, const Chain& chain);

// Optional "+", then ASCII digits, up to 18446744073709551615. The error is
// "invalid digit found in string" or "number too large to fit in target type",
// whichever comes first from the left.
std::expected<std::uint64_t, std::string> parse_xyz_count(std::string_view text);

// Every frame of the text; the first failure discards what was read.
KnotResult<Frames> parse_xyz(LineReader& reader);

// Existence test, open, parse: FileNotFoundError "Cannot open file: {}",
// RuntimeError with the system's text when the open fails, RuntimeError with
// the KnotError display text when reading or parsing fails.
ModuleResult<Frames> load_xyz_file(const std::string& filename);

}  // namespace morvane
