// The six module functions: their parameter tables and their bodies. Each
// body lives in its own functions_<subject>.cpp and runs inside the entry
// guard of module.cpp (see arguments.hpp for what a body may return or throw).
#pragma once

#include <Python.h>

#include "python_module/arguments.hpp"

namespace morvane {

inline constexpr FunctionSignature read_xyz_signature{"read_xyz", {"filename"}, 1, 1};
inline constexpr FunctionSignature read_pdb_signature{"read_pdb", {"filename", "atom_filter"}, 2, 1};
inline constexpr FunctionSignature write_xyz_signature{
    "write_xyz", {"filename", "input_data", "append"}, 3, 2};
inline constexpr FunctionSignature knot_type_signature{
    "knot_type", {"input_data", "chain_type", "threads"}, 3, 1};
inline constexpr FunctionSignature knot_size_signature{
    "knot_size", {"input_data", "chain_type", "threads"}, 3, 1};
inline constexpr FunctionSignature kmt_signature{"kmt", {"input_data", "chain_type"}, 2, 1};

PyObject* read_xyz_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* read_pdb_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* write_xyz_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* knot_type_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* knot_size_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* kmt_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace morvane
