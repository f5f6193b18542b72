#include <Python.h>

#include <string>
#include <string_view>

#include "io/failure.hpp"
#include "io/pdb.hpp"
#include "python_module/arguments.hpp"
#include "python_module/frames.hpp"
#include "python_module/functions.hpp"
#include "python_module/gil.hpp"

namespace morvane {

PyObject* read_pdb_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(read_pdb_signature, args, nargs, kwnames);
    const std::string filename(convert_text(slots[0], "filename"));
    // A copy, since the text of the str is not to be looked at once the lock
    // is let go.
    const std::string atom_filter(slots[1] != nullptr ? convert_text(slots[1], "atom_filter") : "all");
    ModuleResult<Frames> read;
    {
        // A pipe or a slow disk can keep the read waiting for as long as its
        // writer likes, and the writer may be a thread of this process: the
        // existence test, the filter check and the reading all happen
        // without the interpreter lock, in the order the reader gives them.
        // The lock comes back when this scope ends, by return or by a fault.
        GilRelease unlocked;
        read = read_pdb_file(filename, atom_filter);
    }
    // The file is closed by the time the frames come back, so the array is
    // built with no descriptor held.
    const Frames frames = value_or_throw(std::move(read));
    return frames_to_array(frames);
}

}  // namespace morvane
