#include "base/error.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace morvane {

// Text stays empty here. The renderers test os_code != 0 to choose the system message over text.
KnotError KnotError::io_os(int code) {
    KnotError error;
    error.kind = KnotErrorKind::Io;
    error.os_code = code;
    return error;
}

KnotError KnotError::io_message(std::string message) {
    KnotError error;
    error.kind = KnotErrorKind::Io;
    error.text = std::move(message);
    return error;
}

KnotError KnotError::polynomial_parse(std::string message) {
    KnotError error;
    error.kind = KnotErrorKind::PolynomialParse;
    error.text = std::move(message);
    return error;
}

KnotError KnotError::data_parse(std::string message) {
    KnotError error;
    error.kind = KnotErrorKind::DataParse;
    error.text = std::move(message);
    return error;
}

// The payload is the polynomial text itself, shown after the not-found prefix.
KnotError KnotError::not_found(std::string polynomial_text) {
    KnotError error;
    error.kind = KnotErrorKind::NotFound;
    error.text = std::move(polynomial_text);
    return error;
}

namespace {

// glibc offers the GNU strerror_r (returns the text, which may or may not be
// the buffer) and other C libraries the POSIX one (fills the buffer, returns
// a status); the overloads pick the right reading of whichever is declared.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
// The POSIX form returns 0 when it has filled the buffer. Any other status gives nullptr, and
// system_message then falls back to its generic text.
[[maybe_unused]] const char* strerror_result(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}

// Yields "Unknown error N" when strerror_r fails or gives an empty string, so the result is never
// empty.
std::string system_message(int code) {
    char buffer[256] = {};
    const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "Unknown error " + std::to_string(code);
    }
    return text;
}


// Printable means: not a control, format, separator (other than the ASCII
// space), private-use or noncharacter code point.
bool prints(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F)) return false;
    if ((c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F)) return false;
    if (c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    if ((c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F) return false;
    if (c == 0x180E || c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F)) return false;
    if ((c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A)) return false;
    if (c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F)) return false;
    // The c >= 0xF0000 test covers both supplementary private-use planes, U+F0000 through
    // U+10FFFF.
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
    // The mask catches the last two code points of every plane, such as U+FFFE, U+1FFFF and
    // U+10FFFE.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
    return true;
}

// Writes lower-case hex with no leading zeros, most significant digit first, for example 0x1F
// gives "1f". The do-while makes 0 give "0", and eight slots hold any 32-bit value.
void append_hex(std::string& out, std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    char reversed[8];
    int count = 0;
    do {
        reversed[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count > 0) out.push_back(reversed[--count]);
}

void append_escaped(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t length = decode_utf8_at(text, i, c);
        if (length == 0) {
            // Not UTF-8 at all: show the byte itself rather than lose it.
            out += "\\x";
            const auto value = static_cast<unsigned char>(text[i]);
            // Two lower-case digits per byte, for example byte 0xFF gives \xff.
            out.push_back("0123456789abcdef"[value >> 4]);
            out.push_back("0123456789abcdef"[value & 0xF]);
            ++i;
            continue;
        }
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (prints(c)) {
                    // A printable character is copied as its original bytes, not re-encoded.
                    out.append(text.substr(i, length));
                } else {
                    out += "\\u{";
                    append_hex(out, static_cast<std::uint32_t>(c));
                    out.push_back('}');
                }
        }
        i += length;
    }
    out.push_back('"');
}

}  // namespace

std::string io_failure_text(const KnotError& error) {
    // A non-zero code wins over text, matching the way io_os leaves text empty.
    if (error.os_code != 0) return os_error_text(error.os_code);
    return error.text;
}

std::string os_error_text(int code) {
    return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string knot_error_message(const KnotError& error) {
    switch (error.kind) {
        case KnotErrorKind::Io: return "I/O error: " + io_failure_text(error);
        case KnotErrorKind::PolynomialParse: return "failed to parse polynomial: " + error.text;
        case KnotErrorKind::DataParse: return "failed to parse data: " + error.text;
        case KnotErrorKind::NotFound:
            return "knot type not found for computed polynomial: " + error.text;
    }
    // Reached only for a kind value outside the four enumerators.
    return "unknown error";
}

std::string knot_error_debug(const KnotError& error) {
    std::string out;
    switch (error.kind) {
        case KnotErrorKind::Io:
            out = "Io(";
            if (error.os_code != 0) {
                // The message is fetched from the system again here and escaped like any text
                // payload.
                out += "Os { code: " + std::to_string(error.os_code) + ", message: ";
                append_escaped(out, system_message(error.os_code));
                out += " }";
            } else {
                append_escaped(out, error.text);
            }
            break;
        case KnotErrorKind::PolynomialParse:
            out = "PolynomialParse(";
            append_escaped(out, error.text);
            break;
        case KnotErrorKind::DataParse:
            out = "DataParse(";
            append_escaped(out, error.text);
            break;
        case KnotErrorKind::NotFound:
            out = "NotFound(";
            append_escaped(out, error.text);
            break;
    }
    // Every branch above opens a parenthesis, so this single close serves all four kinds.
    out.push_back(')');
    return out;
}

}  // namespace morvane
