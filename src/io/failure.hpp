// A failure of a module function as the interpreter will see it: an exception
// class and its message. Python-free, so that the readers, the table location
// and the batch drivers can be tested without an interpreter.
#pragma once

#include <expected>
#include <string>

namespace morvane {

enum class ErrorClass { TypeError, ValueError, FileNotFoundError, RuntimeError, MemoryError };

struct ModuleFailure {
    ErrorClass error_class = ErrorClass::RuntimeError;
    std::string message;
};

template <class T>
using ModuleResult = std::expected<T, ModuleFailure>;

inline ModuleFailure runtime_failure(std::string message) {
    return {ErrorClass::RuntimeError, std::move(message)};
}

}  // namespace morvane
