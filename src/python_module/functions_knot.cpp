#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/failure.hpp"
#include "io/table_location.hpp"
#include "parallel/batch.hpp"
#include "parallel/thread_pool.hpp"
#include "python_module/arguments.hpp"
#include "python_module/frames.hpp"
#include "python_module/functions.hpp"
#include "python_module/gil.hpp"
#include "python_module/pyref.hpp"

namespace morvane {
namespace {

// What knot_type and knot_size have in hand once every check has passed.
struct KnotCall {
    Frames frames;
    AlexanderTable table;
    KnotParams params;
    std::optional<std::uint64_t> threads;
};

// The checks shared by both functions, in the order that decides which
// failure a call with several faults reports.
KnotCall prepare_knot_call(const FunctionSignature& signature, PyObject* const* args,
                           Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(signature, args, nargs, kwnames);
    std::string_view chain_type = "ring";
    if (slots[1] != nullptr) chain_type = convert_text(slots[1], "chain_type");
    std::optional<std::uint64_t> threads;
    if (slots[2] != nullptr && !is_none(slots[2])) threads = convert_count(slots[2], "threads");

    if (threads && *threads == 0) {
        throw_failure(ModuleFailure{ErrorClass::ValueError, "threads must be >= 1"});
    }
    KnotCall call;
    // An array read back from a file names the knots of the file itself,
    // and a file written from a padded array those of the array.
    call.frames = value_or_throw(frames_from_input(slots[0], FramePadding::dropped));
    call.table = value_or_throw(load_knot_table());
    // Tested last, so that a bad value is reported only for sound input.
    if (chain_type == "ring") {
        call.params.is_ring = 1;
    } else if (chain_type == "open") {
        call.params.is_ring = 0;
    } else {
        throw_failure(runtime_failure("Invalid chain_type. Expected 'ring' or 'open'."));
    }
    call.params.closure_tolerance = 0.005;
    call.params.closure_scale = 100.0;
    call.params.ring_rotations = 4;
    call.params.use_kmt = 1;
    call.params.verbose = 0;
    call.threads = threads;
    // The default pool reads its size from the environment when it is first
    // made; making it here, with the interpreter lock held, keeps that read
    // apart from the interpreter's own changes to the environment.
    if (!threads) (void)default_thread_pool();
    return call;
}

PyRef new_str(const std::string& text) {
    PyRef item = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!item) throw ErrorAlreadySet{};
    return item;
}

PyRef new_int(std::int32_t value) {
    PyRef item = PyRef::steal(PyLong_FromLong(value));
    if (!item) throw ErrorAlreadySet{};
    return item;
}

PyRef new_list(Py_ssize_t size) {
    PyRef list = PyRef::steal(PyList_New(size));
    if (!list) throw ErrorAlreadySet{};
    return list;
}

void set_list_item(PyObject* list, Py_ssize_t index, PyRef item) {
    // PyList_SetItem takes the reference over, also when it fails.
    if (PyList_SetItem(list, index, item.release()) < 0) throw ErrorAlreadySet{};
}

PyRef str_list(const std::vector<std::string>& texts) {
    PyRef list = new_list(static_cast<Py_ssize_t>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        set_list_item(list.get(), static_cast<Py_ssize_t>(i), new_str(texts[i]));
    }
    return list;
}

PyRef core_list(const std::vector<KnotCoreRange>& cores) {
    PyRef list = new_list(static_cast<Py_ssize_t>(cores.size()));
    for (std::size_t i = 0; i < cores.size(); ++i) {
        PyRef triple = new_list(3);
        set_list_item(triple.get(), 0, new_int(cores[i].start));
        set_list_item(triple.get(), 1, new_int(cores[i].end));
        set_list_item(triple.get(), 2, new_int(cores[i].size));
        set_list_item(list.get(), static_cast<Py_ssize_t>(i), std::move(triple));
    }
    return list;
}

}  // namespace

PyObject* knot_type_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::expected<std::vector<std::string>, std::string> types;
    {
        KnotCall call = prepare_knot_call(knot_type_signature, args, nargs, kwnames);
        // The lock comes back when this scope ends, by return or by a fault.
        GilRelease unlocked;
        types = knot_type_batch(call.frames, call.table, call.params, call.threads);
    }
    if (!types) return raise_failure(runtime_failure(std::move(types.error())));
    return str_list(*types).release();
}

PyObject* knot_size_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::expected<KnotSizeOutput, std::string> output;
    {
        KnotCall call = prepare_knot_call(knot_size_signature, args, nargs, kwnames);
        GilRelease unlocked;
        output = knot_size_batch(call.frames, call.table, call.params, call.threads);
    }
    if (!output) return raise_failure(runtime_failure(std::move(output.error())));
    PyRef types = str_list(output->knot_types);
    PyRef cores = core_list(output->cores);
    PyRef pair = PyRef::steal(PyTuple_Pack(2, types.get(), cores.get()));
    if (!pair) throw ErrorAlreadySet{};
    return pair.release();
}

}  // namespace morvane
