/*
 * Reads PDB text into frames of points, one line at a time. read_pdb_lines feeds each line to a
 * PdbReader. The reader switches its current frame on MODEL records and appends the x, y and z
 * columns of ATOM and HETATM records to that frame, keeping only atoms named CA when the filter
 * asks for that. read_pdb_file checks the path and the filter text before anything is opened.
 * Every failure reaches the caller as a ModuleFailure, and frames created for a model number but
 * never filled stay empty.
 */
#include "io/pdb.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace morvane {
namespace {

// Zero-based byte columns of the atom name; the field is trimmed before it is compared with "CA".
constexpr std::size_t atom_name_start = 12;
constexpr std::size_t atom_name_end = 16;

// A u64 has at most 20 decimal digits, so 24 bytes always hold the result and to_chars cannot run
// out of room.
std::string decimal(std::uint64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}


// An index equal to the size counts as a boundary, and one beyond it does not. Inside the text, a
// byte whose top two bits are 10 continues a UTF-8 character, so a cut there would split it.
bool is_char_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) return index == text.size();
    return (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

// Optional "+", then ASCII digits only; nullopt when invalid or above u64.
std::optional<std::uint64_t> parse_model_number(std::string_view token) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : token) {
        if (!is_ascii_digit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit fits only while value <= (max - digit) / 10. With value
        // 1844674407370955161, digit 5 passes, while digit 6 gives (max - 6) / 10 =
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

class PdbReader {
public:
    explicit PdbReader(AtomFilter filter) : filter_(filter) {}

    // An error message ends reading.
    std::optional<std::string> add_line(std::string_view line) {
        ++line_number_;
        // The text after the five letters of the keyword goes to add_model, which reads only its
        // first token.
        if (line.starts_with("MODEL")) return add_model(line.substr(5));
        if (line.starts_with("ATOM") || line.starts_with("HETATM")) return add_atom(line);
        return std::nullopt;
    }

    bool found() const { return found_; }
    Frames take_frames() { return std::move(frames_); }

private:
    std::optional<std::string> add_model(std::string_view rest) {
        const auto tokens = split_white_space(rest);
        // A MODEL line without a readable number opens a new frame at the end.
        const auto number = tokens.empty() ? std::nullopt : parse_model_number(tokens.front());
        if (!number) {
            frames_.emplace_back();
            current_ = frames_.size() - 1;
            return std::nullopt;
        }
        // The limit is checked before the resize below, so one huge number cannot ask for that
        // many frames.
        if (*number > max_model_number) {
            return "Invalid MODEL number at PDB line " + decimal(line_number_) + ": " + decimal(*number) +
                   " exceeds the limit of " + decimal(max_model_number);
        }
        // Models 0 and 1 both map to frame 0, and model n maps to n - 1. A gap is filled with
        // empty frames, and a repeated number returns to its frame and appends to it.
        const std::size_t index = *number == 0 ? 0 : static_cast<std::size_t>(*number - 1);
        if (index >= frames_.size()) frames_.resize(index + 1);
        current_ = index;
        return std::nullopt;
    }

    std::optional<std::string> add_atom(std::string_view line) {
        // Atoms that come before any MODEL record go to a first frame created here.
        if (frames_.empty()) {
            frames_.emplace_back();
            current_ = 0;
        }
        if (filter_ == AtomFilter::Ca) {
            const auto name = trim_white_space(pdb_field(line, atom_name_start, atom_name_end));
            if (name != "CA") return std::nullopt;
        }
        // Fixed columns 30..38, 38..46 and 46..54. The first field that fails ends reading with
        // its message.
        const auto x = parse_pdb_coordinate(line, 30, 38, "x", line_number_);
        if (!x) return x.error();
        const auto y = parse_pdb_coordinate(line, 38, 46, "y", line_number_);
        if (!y) return y.error();
        const auto z = parse_pdb_coordinate(line, 46, 54, "z", line_number_);
        if (!z) return z.error();
        frames_[current_].push_back(Point{*x, *y, *z});
        // Set only when a point is kept, so a file whose atoms are all filtered out counts as
        // having none.
        found_ = true;
        return std::nullopt;
    }

    AtomFilter filter_;
    Frames frames_;
    std::size_t current_ = 0;
    bool found_ = false;
    std::uint64_t line_number_ = 0;
};

}  // namespace

std::optional<AtomFilter> parse_atom_filter(std::string_view text) {
    if (equals_ignoring_ascii_case(text, "all")) return AtomFilter::All;
    if (equals_ignoring_ascii_case(text, "ca")) return AtomFilter::Ca;
    return std::nullopt;
}

std::string_view pdb_field(std::string_view line, std::size_t start, std::size_t end) {
    // An out-of-range or inverted cut gives the empty text, which parse_pdb_coordinate reports as
    // an empty string.
    if (start > end || end > line.size()) return {};
    if (!is_char_boundary(line, start) || !is_char_boundary(line, end)) return {};
    return line.substr(start, end - start);
}

std::expected<double, std::string> parse_pdb_coordinate(std::string_view line, std::size_t start,
                                                        std::size_t end, std::string_view field_name,
                                                        std::uint64_t line_number) {
    const auto text = trim_white_space(pdb_field(line, start, end));
    if (const auto value = parse_decimal_number(text)) return *value;
    std::string message = "Invalid ";
    message += field_name;
    message += " at PDB line ";
    message += decimal(line_number);
    message += ": ";
    message += text.empty() ? "cannot parse float from empty string" : "invalid float literal";
    return std::unexpected(std::move(message));
}

ModuleFailure runtime_error_from_message(std::string message) {
    return runtime_failure(std::move(message));
}

ModuleResult<Frames> read_pdb_lines(LineReader& reader, AtomFilter filter) {
    PdbReader pdb(filter);
    std::string line;
    for (;;) {
        const auto read = reader.read_line(line);
        // An error is an I/O failure, and false means the end of the input.
        if (!read) return std::unexpected(runtime_error_from_message(io_failure_text(read.error())));
        if (!*read) break;
        if (auto message = pdb.add_line(line)) {
            return std::unexpected(runtime_error_from_message(std::move(*message)));
        }
    }
    if (!pdb.found()) {
        return std::unexpected(runtime_error_from_message("No ATOM/HETATM records found in PDB file."));
    }
    return pdb.take_frames();
}

ModuleResult<Frames> read_pdb_file(const std::string& filename, std::string_view atom_filter) {
    // Existence is tested before the filter, so a missing file gives FileNotFoundError even when
    // the filter text is bad.
    if (!path_exists(filename)) {
        return std::unexpected(ModuleFailure{ErrorClass::FileNotFoundError, "Cannot open file: " + filename});
    }
    const auto filter = parse_atom_filter(atom_filter);
    if (!filter) {
        return std::unexpected(
            ModuleFailure{ErrorClass::ValueError, "Invalid atom_filter. Expected 'all' or 'ca'."});
    }
    auto file = InputFile::open(filename);
    if (!file) return std::unexpected(runtime_error_from_message(io_failure_text(file.error())));
    LineReader reader(file->fd());
    return read_pdb_lines(reader, *filter);
}

}  // namespace morvane
