// The one error value of the knot analysis core (also used by the XYZ reader
// and writer), and the internal-fault exception for broken invariants.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>

namespace morvane {

enum class KnotErrorKind { Io, PolynomialParse, DataParse, NotFound };

struct KnotError {
    KnotErrorKind kind = KnotErrorKind::DataParse;
    // PolynomialParse, DataParse, NotFound: the payload text.
    // Io: the fixed message of a failure the I/O layer detects itself
    // (such as "stream did not contain valid UTF-8"); empty when os_code is set.
    std::string text;
    // Io only: the operating-system error code (errno), 0 when the failure
    // carries a fixed message instead.
    int os_code = 0;

    static KnotError io_os(int code);
    static KnotError io_message(std::string message);
    static KnotError polynomial_parse(std::string message);
    static KnotError data_parse(std::string message);
    static KnotError not_found(std::string polynomial_text);
};

template <class T>
using KnotResult = std::expected<T, KnotError>;

// "{} (os error {})": the system's message for the code, then the code.
std::string os_error_text(int code);
// The text of an Io error: the system's message when it carries a code.
std::string io_failure_text(const KnotError& error);

// Display text: "I/O error: {}", "failed to parse polynomial: {}",
// "failed to parse data: {}", "knot type not found for computed polynomial: {}".
std::string knot_error_message(const KnotError& error);

// Debug text: the variant name with its payload in parentheses, text payloads
// quoted and escaped.
std::string knot_error_debug(const KnotError& error);

// A broken internal invariant. It ends the call; the module layer raises it
// in the interpreter as its fault exception with what() as the message.
class InternalFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checked 64-bit arithmetic left the signed range. Kept apart from other
// faults so that the Alexander step can retry on its exact path.
class ArithmeticOverflow : public InternalFault {
public:
    using InternalFault::InternalFault;
};

}  // namespace morvane
