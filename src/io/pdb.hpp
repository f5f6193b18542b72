// The PDB coordinate reader: MODEL, ATOM and HETATM records by their fixed
// columns, every other line ignored. Python-free, so that the line handling
// can be tested without an interpreter; `read_pdb` turns the frames into the
// padded array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/chain.hpp"
#include "base/text.hpp"
#include "io/failure.hpp"

namespace morvane {

enum class AtomFilter { All, Ca };

// Every frame up to a model number is created, so one huge number in a small
// file would ask for that many frames; numbers above this are refused.
inline constexpr std::uint64_t max_model_number = 1'000'000;

// "all" or "ca" after lowering the ASCII letters; nothing else.
std::optional<AtomFilter> parse_atom_filter(std::string_view text);

// The bytes start..end of the line, or the empty text when end passes the
// line's length or either cut falls inside a multi-byte character.
std::string_view pdb_field(std::string_view line, std::size_t start, std::size_t end);

// The field start..end of the line, trimmed, as an f64; or the message
// "Invalid {field} at PDB line {n}: {reason}".
std::expected<double, std::string> parse_pdb_coordinate(
    std::string_view line, std::size_t start, std::size_t end,
    std::string_view field_name, std::uint64_t line_number);

// Takes the message over as a RuntimeError.
ModuleFailure runtime_error_from_message(std::string message);

// Reads every line of the reader; fails with the I/O failure's text, a
// coordinate message, the MODEL limit, or "No ATOM/HETATM records found in
// PDB file." when no point was kept.
ModuleResult<Frames> read_pdb_lines(LineReader& reader, AtomFilter filter);

// The whole reader short of the array: existence test, filter value, opening,
// reading. The file is closed before this returns, on every path.
ModuleResult<Frames> read_pdb_file(const std::string& filename, std::string_view atom_filter);

}  // namespace morvane
