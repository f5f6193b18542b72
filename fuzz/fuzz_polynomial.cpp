// parse_polynomial on arbitrary bytes: it either reads a trimmed polynomial
// that its own written form reads back to, or fails with one of its four
// messages (or the overflow of terms of equal power, which is the text's
// error, not a fault). Nothing is caught here: any exception is a defect.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "algebra/polynomial.hpp"
#include "base/error.hpp"
#include "fuzz_support.hpp"

using namespace morvane;

namespace {

bool has_documented_reason(std::string_view message) {
    return fuzz::starts_with(message, "bad constant '") || fuzz::starts_with(message, "bad coefficient '") ||
           fuzz::starts_with(message, "unexpected after t: '") || fuzz::starts_with(message, "bad exponent: ") ||
           fuzz::starts_with(message, "arithmetic overflow adding up the terms of power ");
}

bool holds_most_negative(const Polynomial& p) {
    for (std::int64_t c : p.coeffs) {
        if (c == std::numeric_limits<std::int64_t>::min()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const KnotResult<Polynomial> parsed = parse_polynomial(text);
    if (!parsed) {
        const KnotError& error = parsed.error();
        fuzz::check(error.kind == KnotErrorKind::PolynomialParse, "parse error of another kind");
        fuzz::check(has_documented_reason(error.text), "undocumented parse message", error.text);
        fuzz::check(knot_error_message(error) == "failed to parse polynomial: " + error.text,
                    "display text", knot_error_message(error));
        return 0;
    }

    const Polynomial& p = *parsed;
    fuzz::check(p.coeffs.empty() || p.coeffs.back() != 0, "parse result not trimmed");

    const std::string written = format_polynomial(p);
    fuzz::check(!written.empty(), "empty written form");
    const KnotResult<Polynomial> again = parse_polynomial(written);
    if (!again) fuzz::fail("written form does not read back", written + " -> " + again.error().text);
    fuzz::check(again->coeffs == p.coeffs, "written form reads back differently", written);
    fuzz::check(format_polynomial(*again) == written, "written form not stable", written);

    // Equal polynomials hash alike, whatever trailing zeros they carry.
    Polynomial padded = p;
    padded.coeffs.push_back(0);
    fuzz::check(padded == p, "trailing zero changes equality", written);
    fuzz::check(hash_polynomial(12345, padded) == hash_polynomial(12345, p), "trailing zero changes the hash",
                written);

    // Checked arithmetic: negation fails only where the most negative value
    // has no negation, and then as ArithmeticOverflow.
    try {
        const Polynomial negated = negate_polynomial(p);
        const Polynomial back = negate_polynomial(negated);
        fuzz::check(back == p, "double negation", written);
        const Polynomial normal = normalize_polynomial(p);
        fuzz::check(normalize_polynomial(normal) == normal, "normal form not idempotent", written);
        if (!normal.is_zero()) {
            fuzz::check(normal.coeffs.front() != 0 && normal.coeffs.back() > 0, "normal form shape", written);
        }
    } catch (const ArithmeticOverflow&) {
        fuzz::check(holds_most_negative(p), "overflow without the most negative coefficient", written);
    }
    return 0;
}
