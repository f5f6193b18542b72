// The knot table: Alexander polynomials to the names of the knots that have
// them. Built per call, then only read (concurrently) by the analysis.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "algebra/polynomial.hpp"
#include "base/error.hpp"

namespace morvane {

struct KnotKey {
    std::uint32_t crossings = 0;
    std::uint32_t index = 0;
    friend auto operator<=>(const KnotKey&, const KnotKey&) = default;
};

// Hashes with a seed drawn at random when the table is created.
struct PolynomialHasher {
    std::uint64_t seed = 0;
    std::size_t operator()(const Polynomial& p) const { return hash_polynomial(seed, p); }
};

using AlexanderTable = std::unordered_map<Polynomial, std::vector<std::string>, PolynomialHasher>;

// The 85 built-in rows, exactly as stored (2,617 bytes).
std::string_view builtin_table_text();

AlexanderTable builtin_table();                                   // InternalFault if the text fails
KnotResult<AlexanderTable> load_table_file(const std::string& path);
KnotResult<AlexanderTable> read_table_text(std::string_view text); // same rules, from memory
void merge_tables(AlexanderTable& base, AlexanderTable&& extra);
std::optional<std::string_view> lookup_knot_name(const AlexanderTable& table, const Polynomial& p);
// The key of a name of the form crossings, underscore, index ("3_1", "+8_010"),
// each an unsigned 32-bit decimal with an optional "+"; none for any other name.
std::optional<KnotKey> read_knot_key(std::string_view name);
KnotKey knot_sort_key(std::string_view name);  // (0, 0) where read_knot_key gives none
void sort_knot_names(std::vector<std::string>& names);
std::vector<std::string>& table_entry(AlexanderTable& table, Polynomial key);

}  // namespace morvane
