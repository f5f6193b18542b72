#include <Python.h>

#include <string>
#include <string_view>

#include "arguments.hpp"
#include "failure.hpp"
#include "frames.hpp"
#include "functions.hpp"
#include "pdb.hpp"

namespace morvane {

PyObject* read_pdb_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(read_pdb_signature, args, nargs, kwnames);
    const std::string filename(convert_text(slots[0], "filename"));
    const std::string_view atom_filter = slots[1] != nullptr ? convert_text(slots[1], "atom_filter") : "all";
    // The file is closed by the time the frames come back, so the array is
    // built with no descriptor held.
    const Frames frames = value_or_throw(read_pdb_file(filename, atom_filter));
    return frames_to_array(frames);
}

}  // namespace morvane
