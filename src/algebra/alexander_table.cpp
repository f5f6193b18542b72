/*
 * Reads rows of a knot name and an Alexander polynomial, split at the first tab or space, into a
 * hash map from polynomial to the sorted names that have it. Each row is entered under its
 * polynomial and, when that differs, under its negation, and `lookup_knot_name` also tries the
 * negation. Names in a list are ordered by their (crossings, index) key and repeats are dropped.
 * The built-in text, a file and in-memory text all go through `read_table`. `merge_tables` moves
 * one table's keys into another without repeating a name already listed.
 */
#include "algebra/alexander_table.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <random>
#include <utility>

#include "base/text.hpp"

namespace morvane {

namespace {

// The unknot and the prime knots of up to nine crossings.
constexpr char builtin_text[] =
    "1\t1\n"
    "3_1\t-1+t-t^2\n"
    "4_1\t-1+3*t-t^2\n"
    "5_1\t1-t+t^2-t^3+t^4\n"
    "5_2\t2-3*t+2*t^2\n"
    "6_1\t-2+5*t-2*t^2\n"
    "6_2\t1-3*t+3*t^2-3*t^3+t^4\n"
    "6_3\t1-3*t+5*t^2-3*t^3+t^4\n"
    "7_1\t1-t+t^2-t^3+t^4-t^5+t^6\n"
    "7_2\t3-5*t+3*t^2\n"
    "7_3\t2-3*t+3*t^2-3*t^3+2*t^4\n"
    "7_4\t4-7*t+4*t^2\n"
    "7_5\t2-4*t+5*t^2-4*t^3+2*t^4\n"
    "7_6\t1-5*t+7*t^2-5*t^3+t^4\n"
    "7_7\t1-5*t+9*t^2-5*t^3+t^4\n"
    "8_1\t3-7*t+3*t^2\n"
    "8_2\t1-3*t+3*t^2-3*t^3+3*t^4-3*t^5+t^6\n"
    "8_3\t4-9*t+4*t^2\n"
    "8_4\t2-5*t+5*t^2-5*t^3+2*t^4\n"
    "8_5\t1-3*t+4*t^2-5*t^3+4*t^4-3*t^5+t^6\n"
    "8_6\t2-6*t+7*t^2-6*t^3+2*t^4\n"
    "8_7\t1-3*t+5*t^2-5*t^3+5*t^4-3*t^5+t^6\n"
    "8_8\t2-6*t+9*t^2-6*t^3+2*t^4\n"
    "8_9\t1-3*t+5*t^2-7*t^3+5*t^4-3*t^5+t^6\n"
    "8_10\t1-3*t+6*t^2-7*t^3+6*t^4-3*t^5+t^6\n"
    "8_11\t2-7*t+9*t^2-7*t^3+2*t^4\n"
    "8_12\t1-7*t+13*t^2-7*t^3+t^4\n"
    "8_13\t2-7*t+11*t^2-7*t^3+2*t^4\n"
    "8_14\t2-8*t+11*t^2-8*t^3+2*t^4\n"
    "8_15\t3-8*t+11*t^2-8*t^3+3*t^4\n"
    "8_16\t1-4*t+8*t^2-9*t^3+8*t^4-4*t^5+t^6\n"
    "8_17\t1-4*t+8*t^2-11*t^3+8*t^4-4*t^5+t^6\n"
    "8_18\t1-5*t+10*t^2-13*t^3+10*t^4-5*t^5+t^6\n"
    "8_19\t1-t+t^3-t^5+t^6\n"
    "8_20\t1-2*t+3*t^2-2*t^3+t^4\n"
    "8_21\t1-4*t+5*t^2-4*t^3+t^4\n"
    "9_1\t1-t+t^2-t^3+t^4-t^5+t^6-t^7+t^8\n"
    "9_2\t4-7*t+4*t^2\n"
    "9_3\t2-3*t+3*t^2-3*t^3+3*t^4-3*t^5+2*t^6\n"
    "9_4\t3-5*t+5*t^2-5*t^3+3*t^4\n"
    "9_5\t6-11*t+6*t^2\n"
    "9_6\t2-4*t+5*t^2-5*t^3+5*t^4-4*t^5+2*t^6\n"
    "9_7\t3-7*t+9*t^2-7*t^3+3*t^4\n"
    "9_8\t2-8*t+11*t^2-8*t^3+2*t^4\n"
    "9_9\t2-4*t+6*t^2-7*t^3+6*t^4-4*t^5+2*t^6\n"
    "9_10\t4-8*t+9*t^2-8*t^3+4*t^4\n"
    "9_11\t1-5*t+7*t^2-7*t^3+7*t^4-5*t^5+t^6\n"
    "9_12\t2-9*t+13*t^2-9*t^3+2*t^4\n"
    "9_13\t4-9*t+11*t^2-9*t^3+4*t^4\n"
    "9_14\t2-9*t+15*t^2-9*t^3+2*t^4\n"
    "9_15\t2-10*t+15*t^2-10*t^3+2*t^4\n"
    "9_16\t2-5*t+8*t^2-9*t^3+8*t^4-5*t^5+2*t^6\n"
    "9_17\t1-5*t+9*t^2-9*t^3+9*t^4-5*t^5+t^6\n"
    "9_18\t4-10*t+13*t^2-10*t^3+4*t^4\n"
    "9_19\t2-10*t+17*t^2-10*t^3+2*t^4\n"
    "9_20\t1-5*t+9*t^2-11*t^3+9*t^4-5*t^5+t^6\n"
    "9_21\t2-11*t+17*t^2-11*t^3+2*t^4\n"
    "9_22\t1-5*t+10*t^2-11*t^3+10*t^4-5*t^5+t^6\n"
    "9_23\t4-11*t+15*t^2-11*t^3+4*t^4\n"
    "9_24\t1-5*t+10*t^2-13*t^3+10*t^4-5*t^5+t^6\n"
    "9_25\t3-12*t+17*t^2-12*t^3+3*t^4\n"
    "9_26\t1-5*t+11*t^2-13*t^3+11*t^4-5*t^5+t^6\n"
    "9_27\t1-5*t+11*t^2-15*t^3+11*t^4-5*t^5+t^6\n"
    "9_28\t1-5*t+12*t^2-15*t^3+12*t^4-5*t^5+t^6\n"
    "9_29\t1-5*t+12*t^2-15*t^3+12*t^4-5*t^5+t^6\n"
    "9_30\t1-5*t+12*t^2-17*t^3+12*t^4-5*t^5+t^6\n"
    "9_31\t1-5*t+13*t^2-17*t^3+13*t^4-5*t^5+t^6\n"
    "9_32\t1-6*t+14*t^2-17*t^3+14*t^4-6*t^5+t^6\n"
    "9_33\t1-6*t+14*t^2-19*t^3+14*t^4-6*t^5+t^6\n"
    "9_34\t1-6*t+16*t^2-23*t^3+16*t^4-6*t^5+t^6\n"
    "9_35\t7-13*t+7*t^2\n"
    "9_36\t1-5*t+8*t^2-9*t^3+8*t^4-5*t^5+t^6\n"
    "9_37\t2-11*t+19*t^2-11*t^3+2*t^4\n"
    "9_38\t5-14*t+19*t^2-14*t^3+5*t^4\n"
    "9_39\t3-14*t+21*t^2-14*t^3+3*t^4\n"
    "9_40\t1-7*t+18*t^2-23*t^3+18*t^4-7*t^5+t^6\n"
    "9_41\t3-12*t+19*t^2-12*t^3+3*t^4\n"
    "9_42\t1-2*t+t^2-2*t^3+t^4\n"
    "9_43\t1-3*t+2*t^2-t^3+2*t^4-3*t^5+t^6\n"
    "9_44\t1-4*t+7*t^2-4*t^3+t^4\n"
    "9_45\t1-6*t+9*t^2-6*t^3+t^4\n"
    "9_46\t2-5*t+2*t^2\n"
    "9_47\t1-4*t+6*t^2-5*t^3+6*t^4-4*t^5+t^6\n"
    "9_48\t1-7*t+11*t^2-7*t^3+t^4\n"
    "9_49\t3-6*t+7*t^2-6*t^3+3*t^4\n";

AlexanderTable new_table() {
    // A fresh seed per table: keys may come from a user's file. Opening the
    // device costs far more than a draw, so each thread keeps one open.
    thread_local std::random_device device;
    // The shift puts the first 32-bit draw in the high half and the XOR adds the second in the low
    // half. The table starts with zero buckets.
    const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return AlexanderTable(0, PolynomialHasher{seed});
}

// The negation of a key, or nothing when a coefficient is the most negative
// 64-bit value: no polynomial in range can then equal the negation.
std::optional<Polynomial> negated_key(const Polynomial& p) {
    Polynomial negated = p;
    // The copy is negated in place, and the first most-negative coefficient stops the loop with no
    // result.
    for (std::int64_t& c : negated.coeffs) {
        if (c == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        c = -c;
    }
    return negated;
}

// An unsigned 32-bit decimal as the table tools read one: one leading '+' at
// most, no '-', no blanks.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    // Only one '+' is stripped before the emptiness test, so "+" alone and "++3" both give
    // nothing. Overflow is caught at either step: "4294967296" reaches 429496729 * 10 =
    // 4294967290, and adding 6 overflows.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint32_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::string separator_error(std::size_t line_number, std::string_view line) {
    std::string message = "line ";
    char digits[24];
    // 24 chars hold any 64-bit decimal, which has at most 20 digits.
    const auto end = std::to_chars(digits, digits + sizeof digits, line_number).ptr;
    message.append(digits, end);
    message += ": expected 'knot_name polynomial', got '";
    message += line;
    message += "'";
    return message;
}

KnotResult<AlexanderTable> read_table(LineReader& reader, std::size_t expected_keys) {
    AlexanderTable table = new_table();
    table.reserve(expected_keys);
    std::string line;
    // Counts every line read, blank ones included, so error messages give the line's place in the
    // input.
    std::size_t line_number = 0;
    for (;;) {
        auto more = reader.read_line(line);
        // A reader failure, such as invalid UTF-8, is passed on unchanged.
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        ++line_number;
        // Trimming takes the line feed and a carriage return before it too.
        const std::string_view row = trim_white_space(line);
        if (row.empty()) continue;
        std::size_t separator = 0;
        while (separator < row.size() && row[separator] != '\t' && row[separator] != ' ') {
            ++separator;
        }
        // A row with no blank inside it, such as "3_1" alone, is an error rather than a name with
        // an empty polynomial.
        if (separator == row.size()) {
            return std::unexpected(KnotError::data_parse(separator_error(line_number, row)));
        }
        const std::string_view name = trim_white_space(row.substr(0, separator));
        // The text after the separator is trimmed again, so several blanks between name and
        // polynomial are allowed.
        auto p = parse_polynomial(trim_white_space(row.substr(separator + 1)));
        if (!p) return std::unexpected(std::move(p.error()));
        std::optional<Polynomial> negated = negated_key(*p);
        // p equals its negation only when every coefficient is zero; entering it twice would list
        // the name twice under one key.
        const bool enter_negation = negated.has_value() && !(negated->coeffs == p->coeffs);
        table_entry(table, std::move(*p)).emplace_back(name);
        if (enter_negation) table_entry(table, std::move(*negated)).emplace_back(name);
    }
    // Sorting first brings equal names with equal keys together, and `unique` then drops the
    // adjacent repeats.
    for (auto& [key, names] : table) {
        sort_knot_names(names);
        names.erase(std::unique(names.begin(), names.end()), names.end());
    }
    return table;
}

}  // namespace

// The terminating NUL of the array is not part of the text.
std::string_view builtin_table_text() { return {builtin_text, sizeof builtin_text - 1}; }

AlexanderTable builtin_table() {
    LineReader reader(builtin_table_text());
    // 160 is only a reservation hint: rows entered under both signs and rows sharing a polynomial
    // make the real key count differ.
    auto table = read_table(reader, 160);
    if (!table) {
        // A parse failure of the built-in text is thrown, not returned.
        throw InternalFault("built-in table is known-valid: " + knot_error_debug(table.error()));
    }
    return std::move(*table);
}

KnotResult<AlexanderTable> load_table_file(const std::string& path) {
    auto file = InputFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // `file` owns the descriptor and stays open until the read below has finished.
    LineReader reader(file->fd());
    return read_table(reader, 0);
}

KnotResult<AlexanderTable> read_table_text(std::string_view text) {
    LineReader reader(text);
    return read_table(reader, 0);
}

void merge_tables(AlexanderTable& base, AlexanderTable&& extra) {
    while (!extra.empty()) {
        // Extracting the node lets its key and names be moved into base. The loop ends with extra
        // empty.
        auto node = extra.extract(extra.begin());
        // An existing list in base is reused, and a missing key gets an empty one.
        std::vector<std::string>& names = table_entry(base, std::move(node.key()));
        for (std::string& name : node.mapped()) {
            // A name already in base's list is skipped, so merging the same table twice adds
            // nothing.
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(std::move(name));
            }
        }
        // The list is sorted again after each key so that its front stays the smallest knot key.
        sort_knot_names(names);
    }
}

std::optional<std::string_view> lookup_knot_name(const AlexanderTable& table,
                                                 const Polynomial& p) {
    if (table.empty()) return std::nullopt;
    // The front name is the one with the smallest knot key, such as "3_1" before "9_46". An empty
    // list counts as not found.
    if (auto found = table.find(p); found != table.end() && !found->second.empty()) {
        return std::string_view(found->second.front());
    }
    const std::optional<Polynomial> negated = negated_key(p);
    // A coefficient equal to the most negative value has no negation, so there is nothing more to
    // try.
    if (!negated) return std::nullopt;
    if (auto found = table.find(*negated); found != table.end() && !found->second.empty()) {
        return std::string_view(found->second.front());
    }
    return std::nullopt;
}

std::optional<KnotKey> read_knot_key(std::string_view name) {
    const std::size_t underscore = name.find('_');
    // Exactly one underscore is required, so "3_1_a" and "31" give no key.
    if (underscore == std::string_view::npos ||
        name.find('_', underscore + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    // Each side follows `read_u32`, so "+8_010" reads as (8, 10).
    const auto crossings = read_u32(name.substr(0, underscore));
    const auto index = read_u32(name.substr(underscore + 1));
    if (!crossings || !index) return std::nullopt;
    return KnotKey{*crossings, *index};
}

// Names with no key sort as (0, 0), ahead of every valid knot name except "0_0".
KnotKey knot_sort_key(std::string_view name) { return read_knot_key(name).value_or(KnotKey{}); }

void sort_knot_names(std::vector<std::string>& names) {
    // Most lists hold one name; the stable sort would still allocate.
    if (names.size() < 2) return;
    // The stable sort keeps names with equal keys in their existing order.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return knot_sort_key(a) < knot_sort_key(b);
    });
}

std::vector<std::string>& table_entry(AlexanderTable& table, Polynomial key) {
    // `try_emplace` adds an empty list only when the key is missing and returns the stored list
    // either way.
    return table.try_emplace(std::move(key)).first->second;
}

}  // namespace morvane
