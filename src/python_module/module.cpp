// The module object as the interpreter sees it: the init export, the module
// definition and the six function records.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "python_module/arguments.hpp"
#include "python_module/functions.hpp"
#include "python_module/pyref.hpp"

namespace morvane {
namespace {

// Every function's entry: the fast-call-with-keywords signature, with the
// module as the unused first argument, and nothing but the guard in it.
template <FunctionBody Body, const char* Name>
PyObject* entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
    return call_guarded(Name, Body, args, nargs, kwnames);
}

template <FunctionBody Body, const char* Name>
PyCFunction entry_point() {
    // The interpreter calls a METH_FASTCALL | METH_KEYWORDS function through
    // its real signature; the record only stores it as a PyCFunction.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry<Body, Name>));
}

constexpr char read_xyz_name[] = "read_xyz";
constexpr char read_pdb_name[] = "read_pdb";
constexpr char write_xyz_name[] = "write_xyz";
constexpr char knot_type_name[] = "knot_type";
constexpr char knot_size_name[] = "knot_size";
constexpr char kmt_name[] = "kmt";

constexpr int calling_convention = METH_FASTCALL | METH_KEYWORDS;

// In __all__ order.
PyMethodDef function_records[] = {
    {read_xyz_name, entry_point<read_xyz_body, read_xyz_name>(), calling_convention,
     "read_xyz(filename)\n--\n\n"
     "Read XYZ file into a NumPy array with shape `(frames, atoms, 3)`.\n\n"
     "If frames have different atom counts, shorter frames are padded with `NaN`."},
    {read_pdb_name, entry_point<read_pdb_body, read_pdb_name>(), calling_convention,
     "read_pdb(filename, atom_filter=\"all\")\n--\n\n"
     "Read PDB file into a NumPy array with shape `(frames, atoms, 3)`.\n\n"
     "If frames have different atom counts, shorter frames are padded with `NaN`."},
    {write_xyz_name, entry_point<write_xyz_body, write_xyz_name>(), calling_convention,
     "write_xyz(filename, input_data, append=False)\n--\n\n"},
    {knot_type_name, entry_point<knot_type_body, knot_type_name>(), calling_convention,
     "knot_type(input_data, chain_type=\"ring\", threads=None)\n--\n\n"},
    {knot_size_name, entry_point<knot_size_body, knot_size_name>(), calling_convention,
     "knot_size(input_data, chain_type=\"ring\", threads=None)\n--\n\n"},
    {kmt_name, entry_point<kmt_body, kmt_name>(), calling_convention,
     "kmt(input_data, chain_type=\"ring\")\n--\n\n"},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "morvane",  // m_name
    "",         // m_doc
    0,          // m_size: no per-module state
    nullptr,    // m_methods: init_module adds the functions
    nullptr,    // m_slots: single-phase initialisation
    nullptr,    // m_traverse
    nullptr,    // m_clear
    nullptr,    // m_free
};

// The module lives for the rest of the process once created; only the
// interpreter lock guards this reference.
PyObject* module_object = nullptr;

constexpr std::int64_t no_interpreter = -1;
std::atomic<std::int64_t> first_interpreter{no_interpreter};

// Held while one thread creates the module. The thread that creates it is
// remembered so that a re-entrant import on that thread (importing morvane
// from code that runs during its own initialisation) fails instead of
// waiting for itself.
std::mutex creation_mutex;
std::atomic<std::thread::id> creating_thread{};

// Appends to the module's __all__, creating the list on the first call.
bool append_to_all(PyObject* module, PyObject* name) {
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = PyRef::steal(PyList_New(0));
        if (!all) return false;
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    } else if (!PyList_Check(all.get())) {
        PyErr_SetString(PyExc_TypeError, "morvane.__all__ must be a list");
        return false;
    }
    if (PyList_Append(all.get(), name) < 0) {
        PyErr_Clear();
        throw InternalFault("could not append a function name to morvane.__all__");
    }
    return true;
}

bool init_module(PyObject* module) {
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    for (PyMethodDef& record : function_records) {
        PyRef function = PyRef::steal(PyCFunction_NewEx(&record, module, module_name.get()));
        if (!function) return false;
        PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
        if (!name) return false;
        if (!PyUnicode_Check(name.get())) {
            PyErr_SetString(PyExc_TypeError, "a function's __name__ must be a str");
            return false;
        }
        if (!append_to_all(module, name.get())) return false;
        if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return false;
    }
    return true;
}

PyObject* create_module() {
    PyRef module = PyRef::steal(PyModule_Create2(&module_definition, PYTHON_ABI_VERSION));
    if (!module) return nullptr;
    if (!create_fault_exception()) return nullptr;
    if (!init_module(module.get())) return nullptr;
    module_object = module.release();
    Py_INCREF(module_object);
    return module_object;
}

PyObject* import_module() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    const std::int64_t id = PyInterpreterState_GetID(interpreter);
    if (id < 0) return nullptr;
    std::int64_t expected = no_interpreter;
    if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
        PyErr_SetString(PyExc_ImportError, "morvane does not support sub-interpreters");
        return nullptr;
    }

    if (module_object != nullptr) {
        Py_INCREF(module_object);
        return module_object;
    }
    if (creating_thread.load() == std::this_thread::get_id()) {
        PyErr_SetString(PyExc_ImportError, "morvane is imported during its own initialisation");
        return nullptr;
    }
    std::unique_lock lock(creation_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread is creating the module and may need the interpreter
        // lock to finish.
        Py_BEGIN_ALLOW_THREADS
        lock.lock();
        Py_END_ALLOW_THREADS
    }
    if (module_object != nullptr) {
        Py_INCREF(module_object);
        return module_object;
    }
    creating_thread.store(std::this_thread::get_id());
    PyObject* module = nullptr;
    try {
        module = create_module();
    } catch (...) {
        raise_current_exception("the import of morvane");
    }
    creating_thread.store(std::thread::id{});
    return module;
}

}  // namespace
}  // namespace morvane

PyMODINIT_FUNC PyInit_morvane() {
    return morvane::import_module();
}
