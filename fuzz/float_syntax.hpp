// An independent statement of the coordinate number syntax of the XYZ and
// PDB readers, and of the XYZ count syntax, to hold the readers' own parsers
// against: what the grammar accepts must be accepted, with the value that
// the C library's correctly rounded strtod gives.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::fuzz {

inline bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

inline bool is_float_literal(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    if (equals_ascii_lower(text, "inf") || equals_ascii_lower(text, "infinity") || equals_ascii_lower(text, "nan")) {
        return true;
    }
    std::size_t i = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

// The value of a literal that is_float_literal accepts.
inline double reference_float(std::string_view text) {
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

// Same value, NaN matching any NaN of the same sign.
inline bool same_float(double got, double want) {
    if (std::isnan(want)) return std::isnan(got) && std::signbit(got) == std::signbit(want);
    return got == want && std::signbit(got) == std::signbit(want);
}

// The count as read from the left: the first character that is not a digit
// makes it invalid, the first digit that passes the range makes it too large,
// whichever comes first.
struct CountReading {
    bool valid = false;
    bool too_large = false;
    std::uint64_t value = 0;
};

inline CountReading reference_count(std::string_view text) {
    CountReading reading;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return reading;
    unsigned __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return reading;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT64_MAX) {
            reading.too_large = true;
            return reading;
        }
    }
    reading.valid = true;
    reading.value = static_cast<std::uint64_t>(value);
    return reading;
}

}  // namespace morvane::fuzz
