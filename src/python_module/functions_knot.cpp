#include <Python.h>

#include "arguments.hpp"
#include "failure.hpp"
#include "functions.hpp"

namespace morvane {

namespace {

void convert_knot_parameters(const ArgumentSlots& slots) {
    if (slots[1] != nullptr) convert_text(slots[1], "chain_type");
    if (slots[2] != nullptr && !is_none(slots[2])) convert_count(slots[2], "threads");
}

}  // namespace

PyObject* knot_type_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    convert_knot_parameters(extract_arguments(knot_type_signature, args, nargs, kwnames));
    return raise_failure(runtime_failure("not implemented yet"));
}

PyObject* knot_size_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    convert_knot_parameters(extract_arguments(knot_size_signature, args, nargs, kwnames));
    return raise_failure(runtime_failure("not implemented yet"));
}

}  // namespace morvane
