// Argument extraction, parameter conversions and the mapping of C++ failures
// to interpreter exceptions: everything a module function's body needs
// between the raw fast-call arguments and plain C++ values.
//
// A body runs inside the entry guard (call_guarded) and may throw:
//   - ErrorAlreadySet: an interpreter exception is already set (extraction
//     and conversions below throw it); the guard returns nullptr;
//   - InternalFault or any other std::exception: raised as the fault exception;
//   - std::bad_alloc, std::length_error: raised as MemoryError.
// A body may also return nullptr itself with an exception set.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "io/failure.hpp"

namespace morvane {

// Thrown once the interpreter's error indicator has been set. Deliberately
// not a std::exception, so that no handler mistakes it for a fault.
struct ErrorAlreadySet {};

inline constexpr std::size_t max_parameters = 3;

// The parameters of one module function as extraction checks them. All of
// them are positional-or-keyword; the first `required` ones must be given.
struct FunctionSignature {
    const char* name;  // without "()"
    std::array<const char*, max_parameters> parameters;
    std::size_t count;
    std::size_t required;
};

// One slot per parameter, in parameter order: the object passed for it
// (borrowed from the argument vector, valid for the call), or nullptr when
// it was not given. Defaults are the body's business.
using ArgumentSlots = std::array<PyObject*, max_parameters>;

// Fills the slots from a fast call with keywords. On failure sets TypeError
// with the interpreter-style message and throws ErrorAlreadySet. Allocates
// nothing on success.
ArgumentSlots extract_arguments(const FunctionSignature& signature, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames);

// Parameter conversions. On failure each sets an exception and throws
// ErrorAlreadySet; an exception of exactly TypeError is replaced by
// TypeError "argument '<parameter>': <message>", any other class passes as is.

// A str (or subclass instance) as UTF-8, borrowed from the object for the call.
std::string_view convert_text(PyObject* value, const char* parameter);
// True, False, or a NumPy boolean scalar.
bool convert_flag(PyObject* value, const char* parameter);
// An unsigned 64-bit count from an int or any object with __index__.
std::uint64_t convert_count(PyObject* value, const char* parameter);
// Whether the slot holds None itself.
bool is_none(PyObject* value) noexcept;

// Sets the interpreter exception of the failure's class with its message and
// returns nullptr, for `return raise_failure(...)` in a body.
PyObject* raise_failure(const ModuleFailure& failure) noexcept;
// Same, then throws ErrorAlreadySet.
[[noreturn]] void throw_failure(const ModuleFailure& failure);

// The value of a Python-free step, or its failure raised as above.
template <class T>
T value_or_throw(ModuleResult<T>&& result) {
    if (!result) throw_failure(result.error());
    return std::move(*result);
}

// The body of a module function: returns a new reference, or nullptr with an
// exception set; may throw as described at the top.
using FunctionBody = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Runs a body so that no C++ exception reaches the interpreter. `function`
// names the module function in the fault report.
PyObject* call_guarded(const char* function, FunctionBody body, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) noexcept;

// Turns the exception being handled (call only inside a catch block) into an
// interpreter exception, by the rules of the top of this file. Writes the
// fault report for a fault.
void raise_current_exception(const char* where) noexcept;

// Creates the fault exception class, once per process. Returns false with an
// exception set when it cannot.
bool create_fault_exception() noexcept;

// The fault exception class (a direct subclass of BaseException), or nullptr
// before create_fault_exception succeeded.
PyObject* fault_exception() noexcept;

}  // namespace morvane
