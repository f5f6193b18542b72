#include <Python.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "io/failure.hpp"
#include "io/xyz.hpp"
#include "python_module/arguments.hpp"
#include "python_module/frames.hpp"
#include "python_module/functions.hpp"
#include "python_module/gil.hpp"

namespace morvane {

PyObject* read_xyz_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(read_xyz_signature, args, nargs, kwnames);
    const std::string filename(convert_text(slots[0], "filename"));
    ModuleResult<Frames> read;
    {
        // A pipe or a slow disk can keep the read waiting for as long as its
        // writer likes, and the writer may be a thread of this process: the
        // file is read and parsed without the interpreter lock, from the
        // name copied above. The lock comes back when this scope ends, by
        // return or by a fault, before any failure is raised.
        GilRelease unlocked;
        read = load_xyz_file(filename);
    }
    const Frames frames = value_or_throw(std::move(read));
    return frames_to_array(frames);
}

PyObject* write_xyz_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(write_xyz_signature, args, nargs, kwnames);
    const std::string filename(convert_text(slots[0], "filename"));
    const bool append = slots[2] != nullptr ? convert_flag(slots[2], "append") : false;

    // The input is read whole before the output is opened, so the two may be
    // the same file, and a bad input leaves the output untouched.
    const Frames frames = value_or_throw(frames_from_input(slots[1], FramePadding::kept));

    auto fd = open_xyz_output(filename, append);
    if (!fd) {
        const KnotError& error = fd.error();
        return raise_failure(runtime_failure(error.os_code != 0 ? os_error_text(error.os_code) : error.text));
    }
    BufferedWriter writer(*fd);
    for (const Chain& chain : frames) {
        if (auto written = write_xyz_frame(writer, chain); !written) {
            writer.discard();
            return raise_failure(runtime_failure(knot_error_message(written.error())));
        }
    }
    if (auto closed = writer.close(); !closed) {
        return raise_failure(runtime_failure(knot_error_message(closed.error())));
    }
    return Py_NewRef(Py_None);
}

}  // namespace morvane
