#include "io/table_location.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"

namespace morvane {
namespace {

// An environment value is bytes; only one that is valid UTF-8 counts as
// text, anything else is treated as if the variable were not set.
std::optional<std::string> text_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> chosen_table_path() {
    if (std::optional<std::string> named = text_variable(table_path_variable)) return named;
    std::optional<std::string> home = text_variable("HOME");
    if (!home) return std::nullopt;
    std::string candidate = per_user_table_path(*home);
    if (!path_exists(candidate)) return std::nullopt;
    return candidate;
}

}  // namespace

std::string per_user_table_path(std::string_view home) {
    std::string path(home);
    if (!path.empty() && path.back() != '/') path += '/';
    path += ".local/share/velkora/table_knot_Alexander_polynomial.txt";
    return path;
}

ModuleResult<AlexanderTable> load_knot_table() {
    std::optional<std::string> path = chosen_table_path();
    if (!path) return builtin_table();
    // Tested again for the per-user file too: it may have gone since.
    if (!path_exists(*path)) {
        return std::unexpected(
            ModuleFailure{ErrorClass::FileNotFoundError, "Alexander table file not found: " + *path});
    }
    AlexanderTable table = builtin_table();
    KnotResult<AlexanderTable> extra = load_table_file(*path);
    if (!extra) return std::unexpected(runtime_failure(knot_error_message(extra.error())));
    merge_tables(table, std::move(*extra));
    return table;
}

}  // namespace morvane
