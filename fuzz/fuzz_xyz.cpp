// parse_xyz on arbitrary bytes (invalid UTF-8, huge counts, odd numbers):
// the memory and the descriptor paths of the line reader agree, a failure is
// one of the reader's own messages, and what was read writes out and reads
// back to the same frames, to five decimals. The count and coordinate
// parsers are also held against an independent statement of their syntax.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "float_syntax.hpp"
#include "fuzz_support.hpp"
#include "io/xyz.hpp"

using namespace morvane;

namespace {

bool is_reader_message(const KnotError& error) {
    if (error.kind == KnotErrorKind::Io) return error.text == "stream did not contain valid UTF-8";
    if (error.kind != KnotErrorKind::DataParse) return false;
    const std::string_view m = error.text;
    return m == "invalid point count: invalid digit found in string" ||
           m == "invalid point count: number too large to fit in target type" ||
           m == "unexpected EOF after XYZ point count" || fuzz::starts_with(m, "unexpected EOF in XYZ data line ") ||
           (fuzz::starts_with(m, "line ") && m.find(": expected 'type x y z', got '") != std::string_view::npos) ||
           ((fuzz::starts_with(m, "bad x at line ") || fuzz::starts_with(m, "bad y at line ") ||
             fuzz::starts_with(m, "bad z at line ")) &&
            m.ends_with(": invalid float literal"));
}

bool same_error(const KnotError& a, const KnotError& b) {
    return a.kind == b.kind && a.text == b.text && a.os_code == b.os_code;
}

void check_tokens(std::string_view text) {
    // ASCII blanks suffice to cut tokens here: only the parsers are tested.
    std::size_t start = 0;
    int budget = 64;
    while (start < text.size() && budget-- > 0) {
        std::size_t end = text.find_first_of(" \t\n\r\v\f", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view token = text.substr(start, end - start);
        start = end + 1;
        if (token.empty()) continue;

        const bool literal = fuzz::is_float_literal(token);
        const std::optional<double> xyz = parse_decimal_number(token);
        fuzz::check(xyz.has_value() == literal, "XYZ float acceptance", token);
        if (xyz) fuzz::check(fuzz::same_float(*xyz, fuzz::reference_float(token)), "XYZ float value", token);

        const fuzz::CountReading want = fuzz::reference_count(token);
        const auto count = parse_xyz_count(token);
        if (want.valid) {
            fuzz::check(count.has_value() && *count == want.value, "XYZ count value", token);
        } else {
            fuzz::check(!count.has_value(), "XYZ count accepted", token);
            fuzz::check(count.error() == (want.too_large ? "number too large to fit in target type"
                                                         : "invalid digit found in string"),
                        "XYZ count reason", token);
        }
    }
}

std::string written_form(const Frames& frames) {
    const int fd = fuzz::memory_file({});
    const int owned = ::dup(fd);
    if (owned < 0) fuzz::fail("dup");
    BufferedWriter writer(owned);
    for (const Chain& chain : frames) {
        if (!write_xyz_frame(writer, chain)) fuzz::fail("write_xyz_frame to memory failed");
    }
    if (!writer.close()) fuzz::fail("closing the writer failed");
    std::string text = fuzz::file_contents(fd);
    ::close(fd);
    return text;
}

// A coordinate after one trip through the five-decimal text.
bool written_close(double original, double read) {
    // NaN is written without its sign.
    if (std::isnan(original)) return std::isnan(read);
    if (std::signbit(original) != std::signbit(read)) return false;
    if (std::isinf(original)) return read == original;
    // Half a unit of the fifth decimal, plus the rounding of reading that
    // text back into a double.
    const double error = std::fabs(original - read);
    return error <= 5e-6 + std::fabs(original) * 1e-15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_tokens(text);

    LineReader memory_reader(text);
    const KnotResult<Frames> from_memory = parse_xyz(memory_reader);

    const int fd = fuzz::memory_file(text);
    LineReader file_reader(fd);
    const KnotResult<Frames> from_file = parse_xyz(file_reader);
    ::close(fd);

    fuzz::check(from_memory.has_value() == from_file.has_value(), "memory and descriptor readers disagree");
    if (!from_memory) {
        fuzz::check(is_reader_message(from_memory.error()), "unexpected reader message", from_memory.error().text);
        fuzz::check(same_error(from_memory.error(), from_file.error()), "memory and descriptor errors differ",
                    from_file.error().text);
        return 0;
    }
    fuzz::check(fuzz::same_frames(*from_memory, *from_file), "memory and descriptor frames differ");

    const std::string written = written_form(*from_memory);
    LineReader written_reader(written);
    const KnotResult<Frames> reread = parse_xyz(written_reader);
    if (!reread) fuzz::fail("written frames do not read back", reread.error().text);
    fuzz::check(reread->size() == from_memory->size(), "frame count after writing");
    for (std::size_t f = 0; f < reread->size(); ++f) {
        const Chain& original = (*from_memory)[f];
        const Chain& read = (*reread)[f];
        fuzz::check(read.size() == original.size(), "point count after writing");
        for (std::size_t i = 0; i < read.size(); ++i) {
            fuzz::check(written_close(original[i].x, read[i].x) && written_close(original[i].y, read[i].y) &&
                            written_close(original[i].z, read[i].z),
                        "coordinate after writing", written);
        }
    }
    return 0;
}
