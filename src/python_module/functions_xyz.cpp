#include <Python.h>

#include "arguments.hpp"
#include "failure.hpp"
#include "functions.hpp"

namespace morvane {

PyObject* read_xyz_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(read_xyz_signature, args, nargs, kwnames);
    convert_text(slots[0], "filename");
    return raise_failure(runtime_failure("not implemented yet"));
}

PyObject* write_xyz_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(write_xyz_signature, args, nargs, kwnames);
    convert_text(slots[0], "filename");
    if (slots[2] != nullptr) convert_flag(slots[2], "append");
    return raise_failure(runtime_failure("not implemented yet"));
}

}  // namespace morvane
