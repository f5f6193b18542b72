// Knot table text on arbitrary bytes: read_table_text and load_table_file
// (over a descriptor's /proc path) agree, a failure is the separator message,
// a polynomial reader message or the UTF-8 failure, and a table that is read
// keeps its promises: every list in ascending key order with no adjacent
// repeat, every row under both signs, and lookups that find what was entered.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "algebra/alexander_table.hpp"
#include "algebra/polynomial.hpp"
#include "base/error.hpp"
#include "fuzz_support.hpp"

using namespace morvane;

namespace {

bool is_table_error(const KnotError& error) {
    switch (error.kind) {
        case KnotErrorKind::Io: return error.text == "stream did not contain valid UTF-8";
        case KnotErrorKind::DataParse:
            return fuzz::starts_with(error.text, "line ") &&
                   error.text.find(": expected 'knot_name polynomial', got '") != std::string::npos;
        case KnotErrorKind::PolynomialParse: return !error.text.empty();
        case KnotErrorKind::NotFound: return false;
    }
    return false;
}

bool same_tables(const AlexanderTable& a, const AlexanderTable& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, names] : a) {
        const auto found = b.find(key);
        if (found == b.end() || found->second != names) return false;
    }
    return true;
}

std::optional<Polynomial> negation(const Polynomial& p) {
    Polynomial n = p;
    for (std::int64_t& c : n.coeffs) {
        if (c == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        c = -c;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const KnotResult<AlexanderTable> from_memory = read_table_text(text);

    const int fd = fuzz::memory_file(text);
    const KnotResult<AlexanderTable> from_file = load_table_file("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);

    fuzz::check(from_memory.has_value() == from_file.has_value(), "memory and file readers disagree");
    if (!from_memory) {
        const KnotError& error = from_memory.error();
        fuzz::check(is_table_error(error), "unexpected table error", knot_error_debug(error));
        fuzz::check(error.kind == from_file.error().kind && error.text == from_file.error().text,
                    "memory and file errors differ", knot_error_debug(from_file.error()));
        return 0;
    }
    const AlexanderTable& table = *from_memory;
    fuzz::check(same_tables(table, *from_file), "memory and file tables differ");

    for (const auto& [key, names] : table) {
        fuzz::check(!names.empty(), "key without names");
        fuzz::check(key.coeffs.empty() || key.coeffs.back() != 0, "key not trimmed");
        for (std::size_t i = 1; i < names.size(); ++i) {
            fuzz::check(!(knot_sort_key(names[i]) < knot_sort_key(names[i - 1])), "names out of key order",
                        names[i]);
            fuzz::check(names[i] != names[i - 1], "adjacent repeat", names[i]);
        }
        // Every row is entered under both signs, in the same order.
        if (const std::optional<Polynomial> negated = negation(key); negated && !(*negated == key)) {
            const auto other = table.find(*negated);
            fuzz::check(other != table.end() && other->second == names, "row missing under its negation",
                        format_polynomial(key));
        }
        const auto name = lookup_knot_name(table, key);
        fuzz::check(name.has_value() && *name == names.front(), "lookup misses an entered key",
                    format_polynomial(key));
    }

    // Merged into the built-in table, every key of the file is still found.
    AlexanderTable merged = builtin_table();
    AlexanderTable extra = table;
    merge_tables(merged, std::move(extra));
    for (const auto& [key, names] : table) {
        fuzz::check(lookup_knot_name(merged, key).has_value(), "merged table misses a key",
                    format_polynomial(key));
        const auto entry = merged.find(key);
        fuzz::check(entry != merged.end(), "merged key missing");
        for (const std::string& name : names) {
            std::size_t copies = 0;
            for (const std::string& other : entry->second) copies += other == name;
            fuzz::check(copies >= 1, "merged name missing", name);
        }
        for (std::size_t i = 1; i < entry->second.size(); ++i) {
            fuzz::check(!(knot_sort_key(entry->second[i]) < knot_sort_key(entry->second[i - 1])),
                        "merged names out of key order", entry->second[i]);
        }
    }
    return 0;
}
