// Ownership of one interpreter object reference. Every PyObject* that the
// module layer owns lives in a PyRef, so that an early return or a C++
// exception can never leak or double-release a reference.
#pragma once

#include <Python.h>

#include <utility>

namespace morvane {

class PyRef {
public:
    PyRef() noexcept = default;

    // Takes over a new reference (as returned by most API calls); nullptr is allowed.
    static PyRef steal(PyObject* object) noexcept { return PyRef(object); }

    // Adds a reference of its own to a borrowed one; nullptr is allowed.
    static PyRef borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return PyRef(object);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;

    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }

    ~PyRef() { Py_XDECREF(object_); }

    // The object, still owned by this handle.
    PyObject* get() const noexcept { return object_; }

    // Hands the reference to the caller, leaving the handle empty.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

    // Drops the reference now (the handle becomes empty).
    void reset() noexcept {
        PyObject* old = std::exchange(object_, nullptr);
        Py_XDECREF(old);
    }

    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit PyRef(PyObject* object) noexcept : object_(object) {}

    PyObject* object_ = nullptr;
};

// The pending exception, taken out of the interpreter and normalised; all
// three are empty when none was set.
struct FetchedError {
    PyRef type;
    PyRef value;
    PyRef traceback;
};

inline FetchedError fetch_error() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type != nullptr) PyErr_NormalizeException(&type, &value, &traceback);
    return {PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback)};
}

}  // namespace morvane
