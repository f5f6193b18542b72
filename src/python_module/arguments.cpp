/*
 * Bridges interpreter calls to C++ function bodies. extract_arguments places vectorcall positional
 * and keyword arguments into the slots of a FunctionSignature, and the convert_ functions turn
 * slot objects into C++ values, naming the parameter in any TypeError. Each failure either sets a
 * Python exception and throws ErrorAlreadySet, or throws some other C++ exception. call_guarded
 * catches both, and raise_current_exception maps them onto Python exceptions. Broken invariants go
 * to the class made by create_fault_exception, held in fault_type, or to SystemError before that
 * class exists.
 */
#include "python_module/arguments.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "python_module/pyref.hpp"

namespace morvane {
namespace {

// What the fault exception says when the fault carries no text of its own.
constexpr const char* fault_fallback_text = "internal fault";

// Null until create_fault_exception succeeds; raise_fault checks for that.
PyObject* fault_type = nullptr;

[[noreturn]] void throw_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw ErrorAlreadySet{};
}

// Example: with required 1, count 3 and 4 given, the message is "f() takes from 1 to 3 positional
// arguments but 4 were given". A negative nargs also lands here.
[[noreturn]] void too_many_positional(const FunctionSignature& signature, Py_ssize_t given) {
    const char* verb = given == 1 ? "was" : "were";
    if (signature.required == signature.count) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd %s given",
                     signature.name, signature.count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError,
                     "%s() takes from %zu to %zu positional arguments but %zd %s given",
                     signature.name, signature.required, signature.count, given, verb);
    }
    throw ErrorAlreadySet{};
}

// Lists the absent required names in order, joined as in English. Two names give 'a' and 'b'. With
// three missing, listed 1 adds ", " and listed 2 adds ", and " (since 2 + 1 == 3), giving 'a',
// 'b', and 'c'.
[[noreturn]] void missing_required(const FunctionSignature& signature, const ArgumentSlots& slots) {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < signature.required; ++i) missing += slots[i] == nullptr;
    std::string message = std::string(signature.name) + "() missing " + std::to_string(missing) +
                          " required positional " + (missing == 1 ? "argument" : "arguments") + ": ";
    std::size_t listed = 0;
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (slots[i] != nullptr) continue;
        if (listed > 0) {
            if (missing == 2) {
                message += " and ";
            } else {
                message += listed + 1 == missing ? ", and " : ", ";
            }
        }
        message += '\'';
        message += signature.parameters[i];
        message += '\'';
        ++listed;
    }
    throw_type_error(message);
}

// The conversion of `parameter` has just failed with an exception set. An
// exception of exactly TypeError is replaced by one that names the
// parameter; every other class passes unchanged.
[[noreturn]] void throw_conversion_error(const char* parameter) {
    // With no exception set there is nothing to rewrite, so this is treated as a broken invariant.
    if (!PyErr_Occurred()) throw InternalFault("a parameter conversion failed without an exception");
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw ErrorAlreadySet{};
    auto [type, value, traceback] = fetch_error();
    if (!value || reinterpret_cast<PyObject*>(Py_TYPE(value.get())) != PyExc_TypeError) {
        // A subclass of TypeError keeps its own identity.
        PyErr_Restore(type.release(), value.release(), traceback.release());
        throw ErrorAlreadySet{};
    }
    // %S uses str(value), so "'int' object cannot be cast as 'str'" becomes "argument 'p': 'int'
    // object cannot be cast as 'str'".
    PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %S", parameter, value.get()));
    if (!message) throw ErrorAlreadySet{};
    PyRef replacement =
        PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (!replacement) throw ErrorAlreadySet{};
    // GetCause returns a new reference and SetCause steals one, so the original cause moves to the
    // replacement without a leak.
    if (PyObject* cause = PyException_GetCause(value.get())) {
        PyException_SetCause(replacement.get(), cause);
    }
    PyErr_SetObject(PyExc_TypeError, replacement.get());
    throw ErrorAlreadySet{};
}

// If the type name cannot be read, that lookup's own exception stays set, and
// throw_conversion_error reports it instead.
void set_cast_error(PyObject* value, const char* target) {
    PyRef type_name = PyRef::steal(PyType_GetQualName(Py_TYPE(value)));
    if (!type_name) return;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", type_name.get(), target);
}

void require_value(PyObject* value) {
    if (value == nullptr) throw InternalFault("an absent argument was converted");
}

// Recognises numpy's boolean scalar by its type's module and name, without importing numpy. Any
// lookup failure is cleared and counts as no match, so the caller falls through to the cast error.
bool is_numpy_bool_scalar(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
        return false;
    }
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
           PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

// A value outside the listed classes falls back to RuntimeError.
PyObject* exception_class(ErrorClass error_class) {
    switch (error_class) {
        case ErrorClass::TypeError: return PyExc_TypeError;
        case ErrorClass::ValueError: return PyExc_ValueError;
        case ErrorClass::FileNotFoundError: return PyExc_FileNotFoundError;
        case ErrorClass::RuntimeError: return PyExc_RuntimeError;
        case ErrorClass::MemoryError: return PyExc_MemoryError;
    }
    return PyExc_RuntimeError;
}

// Sets the exception without letting a message that is not valid UTF-8 turn
// into a decoding error of its own.
void set_exception_text(PyObject* type, std::string_view text) {
    // "replace" turns invalid bytes into U+FFFD. If decoding still fails, the decoder's exception
    // is left set.
    PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!message) return;
    PyErr_SetObject(type, message.get());
}

// Any pending exception is cleared so the fault replaces it. A null or empty text uses the
// fallback, both on stderr and in the exception.
void raise_fault(const char* where, const char* what) noexcept {
    const char* text = (what != nullptr && what[0] != '\0') ? what : fault_fallback_text;
    PyErr_Clear();
    PySys_FormatStderr("morvane: internal fault in %s: %s\n", where, text);
    set_exception_text(fault_type != nullptr ? fault_type : PyExc_SystemError, text);
}

}  // namespace

// Follows vectorcall layout: keyword values follow the positional ones, so keyword k sits at
// args[nargs + k]. A null slot means the argument is absent.
ArgumentSlots extract_arguments(const FunctionSignature& signature, PyObject* const* args,
                                Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs < 0 || static_cast<std::size_t>(nargs) > signature.count) {
        too_many_positional(signature, nargs);
    }
    ArgumentSlots slots{};
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];

    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GetItem(kwnames, k);
        if (name == nullptr) throw ErrorAlreadySet{};
        // signature.count serves as "not found". A keyword name that is not a str is also reported
        // as unexpected.
        std::size_t index = signature.count;
        if (PyUnicode_Check(name)) {
            // The names are ASCII, so a code-point comparison is a byte-wise
            // comparison of the UTF-8 texts, and it cannot fail.
            for (std::size_t p = 0; p < signature.count; ++p) {
                if (PyUnicode_CompareWithASCIIString(name, signature.parameters[p]) == 0) {
                    index = p;
                    break;
                }
            }
        }
        if (index == signature.count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                         signature.name, name);
            throw ErrorAlreadySet{};
        }
        // Rejects a keyword naming a slot already filled, positionally or by an earlier keyword.
        if (slots[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'",
                         signature.name, signature.parameters[index]);
            throw ErrorAlreadySet{};
        }
        slots[index] = args[nargs + k];
    }

    // Only the first `required` slots must be present; optional slots stay null for the caller to
    // test.
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (slots[i] == nullptr) missing_required(signature, slots);
    }
    return slots;
}

// The view points into the str object's cached UTF-8 buffer and is valid only while `value` lives.
// A string with lone surrogates fails with UnicodeEncodeError, which is not exactly TypeError and
// so passes unchanged.
std::string_view convert_text(PyObject* value, const char* parameter) {
    require_value(value);
    if (!PyUnicode_Check(value)) {
        set_cast_error(value, "str");
        throw_conversion_error(parameter);
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) throw_conversion_error(parameter);
    return {text, static_cast<std::size_t>(size)};
}

// Accepts only True, False and numpy boolean scalars, so 1 or None is a cast error. A __bool__
// result other than True or False also falls through to the cast error.
bool convert_flag(PyObject* value, const char* parameter) {
    require_value(value);
    if (value == Py_True) return true;
    if (value == Py_False) return false;
    if (is_numpy_bool_scalar(value)) {
        PyRef truth = PyRef::steal(PyObject_CallMethod(value, "__bool__", nullptr));
        if (!truth) throw_conversion_error(parameter);
        if (truth.get() == Py_True) return true;
        if (truth.get() == Py_False) return false;
    }
    set_cast_error(value, "bool");
    throw_conversion_error(parameter);
}

// Non-int values go through __index__, so a float is a TypeError naming the parameter. A negative
// or too-large int raises OverflowError, which passes unrenamed.
std::uint64_t convert_count(PyObject* value, const char* parameter) {
    require_value(value);
    PyRef index;
    if (!PyLong_Check(value)) {
        index = PyRef::steal(PyNumber_Index(value));
        if (!index) throw_conversion_error(parameter);
        value = index.get();
    }
    const unsigned long long count = PyLong_AsUnsignedLongLong(value);
    // The all-ones value is also a valid count, so only a set exception marks failure.
    if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        throw_conversion_error(parameter);
    }
    return count;
}

bool is_none(PyObject* value) noexcept { return value == Py_None; }

// Returns null so that a body can end with `return raise_failure(...)`.
PyObject* raise_failure(const ModuleFailure& failure) noexcept {
    // The whole message: a file name in it may hold a NUL character.
    set_exception_text(exception_class(failure.error_class), failure.message);
    return nullptr;
}

void throw_failure(const ModuleFailure& failure) {
    raise_failure(failure);
    throw ErrorAlreadySet{};
}

// Makes every body keep the interpreter's rule: a result with no exception, or null with one. A
// mismatch is turned into a fault. Names longer than the buffer are truncated in the fault report.
PyObject* call_guarded(const char* function, FunctionBody body, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) noexcept {
    try {
        PyObject* result = body(args, nargs, kwnames);
        if (result == nullptr && !PyErr_Occurred()) {
            throw InternalFault("the function returned no result and raised no exception");
        }
        if (result != nullptr && PyErr_Occurred()) {
            Py_DECREF(result);
            throw InternalFault("the function returned a result with an exception set");
        }
        return result;
    } catch (...) {
        // The fault report names the function as the interpreter does.
        char where[64];
        std::snprintf(where, sizeof where, "%s()", function);
        raise_current_exception(where);
        return nullptr;
    }
}

// Must be called from within a catch handler, since it rethrows the active exception to sort it.
// ErrorAlreadySet keeps the exception already set, and length_error is reported as MemoryError.
void raise_current_exception(const char* where) noexcept {
    try {
        throw;
    } catch (const ErrorAlreadySet&) {
        if (!PyErr_Occurred()) raise_fault(where, "an error was reported without an exception");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A size beyond what a container can hold: an allocation that cannot be made.
        PyErr_NoMemory();
    } catch (const std::exception& fault) {
        raise_fault(where, fault.what());
    } catch (...) {
        raise_fault(where, nullptr);
    }
}

// Calling again after success does nothing. On failure it returns false, leaving the interpreter's
// exception set.
bool create_fault_exception() noexcept {
    if (fault_type != nullptr) return true;
    fault_type = PyErr_NewExceptionWithDoc(
        "morvane.InternalFault",
        "A broken invariant inside morvane. Derived from BaseException so that "
        "'except Exception' does not hide it.",
        PyExc_BaseException, nullptr);
    return fault_type != nullptr;
}

// Null before create_fault_exception has succeeded.
PyObject* fault_exception() noexcept { return fault_type; }

}  // namespace morvane
