#include <Python.h>

#include "arguments.hpp"
#include "failure.hpp"
#include "functions.hpp"

namespace morvane {

PyObject* read_pdb_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(read_pdb_signature, args, nargs, kwnames);
    convert_text(slots[0], "filename");
    if (slots[1] != nullptr) convert_text(slots[1], "atom_filter");
    return raise_failure(runtime_failure("not implemented yet"));
}

}  // namespace morvane
