/*
 * Fetches NumPy's C array interface from its multiarray module on first use, checks it against
 * this build and keeps it, with a float64 descriptor, for the process; is_float64_array,
 * BorrowedArray and new_output_array each call ensure_array_api before any NumPy macro. Input
 * arrays are read through an ArrayView of data pointer, shape and byte strides, and
 * chain_from_array copies its rows into a Chain. An output array owns its std::vector<double>
 * through a named capsule set as its base object, which deletes the vector when the array goes.
 * Interpreter failures become InternalFault messages carrying the pending exception's text, which
 * is cleared.
 */
#define MORVANE_ARRAY_API_OWNER
#include "python_module/numpy_api.hpp"

#include "python_module/arrays.hpp"

#include <atomic>
#include <charconv>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/memory_limit.hpp"

namespace morvane {
namespace {

// Written only with the interpreter lock held; threads that race to fetch
// the interface store the same values.
std::atomic<bool> array_api_ready{false};
// Created once and never released here; a fetch that failed after creating it reuses it on the
// next attempt instead of asking again.
PyArray_Descr* float64_descr = nullptr;

// The capsule is made with this name and free_holder asks for it by the same name, so the two must
// stay equal.
constexpr const char* holder_name = "morvane.output_buffer";

// The text of the pending interpreter exception, which is cleared: a fault
// message is more useful with the cause it came from.
std::string take_error_text() {
    // With nothing pending there is no cause, and array_fault appends nothing.
    if (!PyErr_Occurred()) return {};
    auto [type, value, traceback] = fetch_error();
    std::string text;
    if (type) {
        // A failure to get the name leaves the text without it; for a ValueError "bad" the result
        // reads "ValueError: bad".
        PyRef name = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(type.get())));
        Py_ssize_t size = 0;
        const char* utf8 = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
        if (utf8 != nullptr) text.assign(utf8, static_cast<std::size_t>(size));
    }
    if (value) {
        PyRef message = PyRef::steal(PyObject_Str(value.get()));
        Py_ssize_t size = 0;
        const char* utf8 = message ? PyUnicode_AsUTF8AndSize(message.get(), &size) : nullptr;
        // An empty message adds no separator, so a bare exception gives only its class name.
        if (utf8 != nullptr && size > 0) {
            text += ": ";
            text.append(utf8, static_cast<std::size_t>(size));
        }
    }
    // Clears anything raised by the name and str calls above, so the fault is thrown with no
    // exception pending.
    PyErr_Clear();
    return text;
}

[[noreturn]] void array_fault(const std::string& what) {
    std::string message = what;
    const std::string cause = take_error_text();
    // For example "could not create an output array (MemoryError)".
    if (!cause.empty()) message += " (" + cause + ")";
    throw InternalFault(message);
}

[[noreturn]] void fetch_fault(const std::string& what) {
    array_fault("NumPy's array interface could not be fetched: " + what);
}

long numpy_major_version(PyObject* numpy) {
    PyRef version = PyRef::steal(PyObject_GetAttrString(numpy, "__version__"));
    if (!version) fetch_fault("numpy.__version__ is missing");
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(version.get()) ? PyUnicode_AsUTF8AndSize(version.get(), &size)
                                                      : nullptr;
    long major = 0;
    // from_chars reads only the leading digits, so "1.26.4" gives 1 and "2.0.1" gives 2; text that
    // starts with no digit fails.
    if (text == nullptr || std::from_chars(text, text + size, major).ec != std::errc{}) {
        fetch_fault("numpy.__version__ does not start with a major version");
    }
    return major;
}

void fetch_array_api() {
    PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
    if (!numpy) fetch_fault("numpy could not be imported");
    // NumPy 2 moved the module under numpy._core; any major below 2 uses numpy.core.
    const char* multiarray_name =
        numpy_major_version(numpy.get()) >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
    PyRef multiarray = PyRef::steal(PyImport_ImportModule(multiarray_name));
    if (!multiarray) fetch_fault(std::string(multiarray_name) + " could not be imported");
    PyRef capsule = PyRef::steal(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
    if (!capsule) fetch_fault("_ARRAY_API is missing");
    if (!PyCapsule_CheckExact(capsule.get())) fetch_fault("_ARRAY_API is not a capsule");
    // With a null name only a capsule created without a name passes; otherwise this is nullptr
    // with an exception set, which the fault reports.
    void** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
    if (table == nullptr) fetch_fault("_ARRAY_API holds no table");

    // No interpreter code runs from here on, so no other thread can see the
    // table before it has been checked.
    MORVANE_ARRAY_API = table;
    // These calls go through the table just stored, which is why it is set before the checks and
    // cleared again on a mismatch.
    const unsigned int abi_version = PyArray_GetNDArrayCVersion();
    const unsigned int feature_version = PyArray_GetNDArrayCFeatureVersion();
    // Accepted only when the running ABI is not newer than the one built against, its feature
    // level is at least the compiled one, and the CPU is little-endian.
    if (abi_version > NPY_VERSION || feature_version < NPY_FEATURE_VERSION ||
        PyArray_GetEndianness() != NPY_CPU_LITTLE) {
        MORVANE_ARRAY_API = nullptr;
        fetch_fault("the running NumPy is incompatible with this build (ABI 0x" +
                    std::to_string(abi_version) + ", feature version " +
                    std::to_string(feature_version) + ")");
    }
    PyArray_RUNTIME_VERSION = static_cast<int>(feature_version);
    if (float64_descr == nullptr) {
        float64_descr = PyArray_DescrFromType(NPY_DOUBLE);
        if (float64_descr == nullptr) fetch_fault("no float64 descriptor");
    }
    // The release store pairs with the acquire load in ensure_array_api, so a thread that sees
    // true also sees the table and the descriptor.
    array_api_ready.store(true, std::memory_order_release);
}

void free_holder(PyObject* capsule) {
    delete static_cast<std::vector<double>*>(PyCapsule_GetPointer(capsule, holder_name));
}

}  // namespace

void ensure_array_api() {
    // A failed fetch leaves the flag false, so the next call tries again.
    if (!array_api_ready.load(std::memory_order_acquire)) fetch_array_api();
}

bool is_float64_array(PyObject* object, int ndim) {
    ensure_array_api();
    if (!PyArray_Check(object)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    // Dtype equivalence, not pointer identity, is tested against the kept descriptor.
    return PyArray_NDIM(array) == ndim && PyArray_EquivTypes(PyArray_DESCR(array), float64_descr);
}

BorrowedArray::BorrowedArray(PyObject* array) {
    ensure_array_api();
    if (array == nullptr || !PyArray_Check(array)) throw InternalFault("borrowed object is not an array");
    auto* numpy_array = reinterpret_cast<PyArrayObject*>(array);
    const int ndim = PyArray_NDIM(numpy_array);
    if (ndim < 1 || ndim > 3 || !PyArray_EquivTypes(PyArray_DESCR(numpy_array), float64_descr)) {
        throw InternalFault("borrowed array is not a float64 array of one to three dimensions");
    }
    // A reference of its own keeps the data pointer valid for as long as this object lives.
    array_ = PyRef::borrow(array);
    view_.data = PyArray_BYTES(numpy_array);
    view_.ndim = ndim;
    // Only the first ndim entries are filled; the rest stay zero.
    for (int k = 0; k < ndim; ++k) {
        view_.shape[static_cast<std::size_t>(k)] = PyArray_DIMS(numpy_array)[k];
        view_.byte_strides[static_cast<std::size_t>(k)] = PyArray_STRIDES(numpy_array)[k];
    }
}

ModuleResult<Chain> chain_from_array(BorrowedArray array) {
    const ArrayView& view = array.view();
    // A wrong rank is the caller's mistake, while a wrong second dimension is the user's and comes
    // back as a RuntimeError.
    if (view.ndim != 2) throw InternalFault("chain_from_array needs a two-dimensional array");
    if (view.shape[1] != 3) {
        return std::unexpected(runtime_failure("Expected array with shape (N, 3) or (F, N, 3)."));
    }
    // A broadcast view holds few values but can stand for terabytes of points.
    check_allocation(static_cast<std::size_t>(view.shape[0]), sizeof(Point));
    // A (4, 3) array gives four points, row i becoming (x, y, z); the borrow ends when the
    // by-value parameter is destroyed on return.
    Chain chain;
    chain.reserve(static_cast<std::size_t>(view.shape[0]));
    for (std::int64_t i = 0; i < view.shape[0]; ++i) {
        chain.push_back(Point{view.at(i, 0), view.at(i, 1), view.at(i, 2)});
    }
    return chain;
}

PyRef new_output_array(std::vector<double>&& buffer, std::span<const std::int64_t> shape) {
    ensure_array_api();
    if (shape.empty() || shape.size() > 3) throw InternalFault("output arrays have one to three dimensions");
    npy_intp dims[3] = {};
    std::size_t elements = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (shape[k] < 0) throw InternalFault("negative output array dimension");
        dims[k] = static_cast<npy_intp>(shape[k]);
        // Shape {2, 5, 3} needs 30 values; any zero dimension makes the count 0, matching an empty
        // buffer.
        elements *= static_cast<std::size_t>(shape[k]);
    }
    if (elements != buffer.size()) throw InternalFault("output buffer does not match its shape");

    auto holder = std::make_unique<std::vector<double>>(std::move(buffer));
    // NumPy allocates a buffer of its own when given none; an empty array
    // still gets a (one-element) buffer of ours.
    if (holder->data() == nullptr) holder->reserve(1);
    double* data = holder->data();
    // If the capsule cannot be made, the holder still owns and frees the vector.
    PyRef capsule = PyRef::steal(PyCapsule_New(holder.get(), holder_name, &free_holder));
    if (!capsule) array_fault("could not create the holder of an output array");
    // Ownership passes to the capsule only once it exists; from here free_holder deletes the
    // vector.
    holder.release();

    // The array points at the vector's data without owning it; only the base object set next ties
    // the buffer's life to the array.
    PyRef array = PyRef::steal(
        PyArray_SimpleNewFromData(static_cast<int>(shape.size()), dims, NPY_DOUBLE, data));
    if (!array) array_fault("could not create an output array");
    // The base object is taken over even when this fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) {
        array_fault("could not attach the holder of an output array");
    }
    return array;
}

}  // namespace morvane
