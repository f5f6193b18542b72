// The PDB reader's line handling on arbitrary bytes (invalid UTF-8, short
// and overlong lines, huge model numbers): the memory and the descriptor
// paths of the line reader agree, a failure is a RuntimeError with one of
// the reader's own messages, and the coordinate parser agrees with an
// independent statement of its syntax. The first byte picks the filter.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "float_syntax.hpp"
#include "fuzz_support.hpp"
#include "io/failure.hpp"
#include "io/pdb.hpp"

using namespace morvane;

namespace {

bool is_reader_message(std::string_view m) {
    if (m == "stream did not contain valid UTF-8" || m == "No ATOM/HETATM records found in PDB file.") return true;
    if (fuzz::starts_with(m, "Invalid MODEL number at PDB line ")) {
        return m.ends_with(" exceeds the limit of 1000000");
    }
    if (fuzz::starts_with(m, "Invalid x at PDB line ") || fuzz::starts_with(m, "Invalid y at PDB line ") ||
        fuzz::starts_with(m, "Invalid z at PDB line ")) {
        return m.ends_with(": cannot parse float from empty string") || m.ends_with(": invalid float literal");
    }
    return false;
}

// Lines as the reader sees them: valid UTF-8 (it refuses the others first).
void check_fields(std::string_view line) {
    if (!is_valid_utf8(line)) return;
    static constexpr std::size_t cuts[][2] = {{12, 16}, {30, 38}, {38, 46}, {46, 54}};
    for (const auto& cut : cuts) {
        const std::string_view field = pdb_field(line, cut[0], cut[1]);
        fuzz::check(field.empty() || field.size() == cut[1] - cut[0], "field length", line);
        if (!field.empty()) fuzz::check(is_valid_utf8(field), "field cuts a character", line);
    }
    const std::string_view text = line.size() > 64 ? line.substr(0, 64) : line;
    const std::string_view token = trim_white_space(is_valid_utf8(text) ? text : std::string_view{});
    if (token.empty()) return;
    const bool literal = fuzz::is_float_literal(token);
    const std::optional<double> value = parse_decimal_number(token);
    fuzz::check(value.has_value() == literal, "PDB float acceptance", token);
    if (value) fuzz::check(fuzz::same_float(*value, fuzz::reference_float(token)), "PDB float value", token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const AtomFilter filter = (data[0] & 1) ? AtomFilter::Ca : AtomFilter::All;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        check_fields(text.substr(start, end - start));
        start = end;
    }

    LineReader memory_reader(text);
    const ModuleResult<Frames> from_memory = read_pdb_lines(memory_reader, filter);

    const int fd = fuzz::memory_file(text);
    LineReader file_reader(fd);
    const ModuleResult<Frames> from_file = read_pdb_lines(file_reader, filter);
    ::close(fd);

    fuzz::check(from_memory.has_value() == from_file.has_value(), "memory and descriptor readers disagree");
    if (!from_memory) {
        const ModuleFailure& failure = from_memory.error();
        fuzz::check(failure.error_class == ErrorClass::RuntimeError, "failure of another class", failure.message);
        fuzz::check(is_reader_message(failure.message), "unexpected reader message", failure.message);
        fuzz::check(failure.message == from_file.error().message, "memory and descriptor messages differ");
        return 0;
    }
    fuzz::check(fuzz::same_frames(*from_memory, *from_file), "memory and descriptor frames differ");

    // Frames come from model numbers up to the limit and one per MODEL line
    // without a number; points from atom lines only.
    const Frames& frames = *from_memory;
    fuzz::check(!frames.empty(), "success without a frame");
    fuzz::check(frames.size() <= max_model_number + lines, "more frames than allowed");
    std::size_t points = 0;
    for (const Chain& chain : frames) points += chain.size();
    fuzz::check(points > 0 && points <= lines, "point count");
    return 0;
}
