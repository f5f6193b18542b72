// Which knot table a knot_type or knot_size call uses: the built-in table,
// extended by the table file that QUINDAR_ALEXANDER_TABLE names, or else by
// the per-user table file under HOME when it exists. Python-free.
#pragma once

#include <string>
#include <string_view>

#include "algebra/alexander_table.hpp"
#include "io/failure.hpp"

namespace morvane {

inline constexpr const char* table_path_variable = "QUINDAR_ALEXANDER_TABLE";

// The per-user table file under the directory `home`, joined with '/':
// no separator is added after a value ending in one, none in front of an
// empty value.
std::string per_user_table_path(std::string_view home);

// Reads the environment and the chosen file anew on every call. Fails with
// FileNotFoundError "Alexander table file not found: {path}" when the chosen
// file does not exist, and with RuntimeError carrying the error's display
// text when it cannot be read or parsed; there is no fallback then.
// Throws InternalFault when the built-in table fails to read.
ModuleResult<AlexanderTable> load_knot_table();

}  // namespace morvane
