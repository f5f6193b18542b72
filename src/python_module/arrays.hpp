// NumPy access for the module functions: the float64 array test, read-only
// borrowed views of input arrays, and new output arrays over buffers that the
// module fills. Only arrays.cpp includes the NumPy headers; the array
// interface is fetched on first use and kept for the process.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/chain.hpp"
#include "io/failure.hpp"
#include "python_module/pyref.hpp"

namespace morvane {

// Fetches NumPy's array interface unless this process already has it.
// Throws InternalFault when NumPy cannot be imported or its interface is unusable.
void ensure_array_api();

// Whether the object is a NumPy array (an instance of its array type or of a
// subclass) of exactly `ndim` dimensions whose dtype is equivalent to float64.
// Converts nothing and raises no interpreter exception; throws InternalFault
// only when the array interface cannot be fetched.
bool is_float64_array(PyObject* object, int ndim);

// The layout of a borrowed float64 array exactly as NumPy presents it. Strides
// are kept in bytes: NumPy allows strides that are not a multiple of eight
// (a field of a packed record array), which element strides would misread.
struct ArrayView {
    const char* data = nullptr;
    int ndim = 0;
    std::array<std::int64_t, 3> shape{};
    std::array<std::int64_t, 3> byte_strides{};

    // Element [i, j] of a two-dimensional array.
    double at(std::int64_t i, std::int64_t j) const noexcept {
        return load(data + i * byte_strides[0] + j * byte_strides[1]);
    }
    // Element [f, i, j] of a three-dimensional array.
    double at(std::int64_t f, std::int64_t i, std::int64_t j) const noexcept {
        return load(data + f * byte_strides[0] + i * byte_strides[1] + j * byte_strides[2]);
    }

private:
    // Elements need not be aligned.
    static double load(const char* address) noexcept {
        double value;
        std::memcpy(&value, address, sizeof value);
        return value;
    }
};

// A float64 array held read-only while its values are copied: it keeps a
// reference of its own and releases it when destroyed, on every path.
// Move-only. Input arrays are never written to.
class BorrowedArray {
public:
    // `array` must have passed is_float64_array (of one, two or three dimensions).
    explicit BorrowedArray(PyObject* array);

    BorrowedArray(BorrowedArray&&) noexcept = default;
    BorrowedArray& operator=(BorrowedArray&&) noexcept = default;

    const ArrayView& view() const noexcept { return view_; }

    // Ends the borrow now; the view must not be read afterwards.
    void release() noexcept {
        array_.reset();
        view_ = {};
    }

private:
    PyRef array_;
    ArrayView view_;
};

// Copies the rows of a borrowed two-dimensional float64 array into a new
// Chain, releasing the borrow in every case. Fails with RuntimeError
// "Expected array with shape (N, 3) or (F, N, 3)." when the second dimension
// is not 3. May throw std::bad_alloc or std::length_error for a huge array.
ModuleResult<Chain> chain_from_array(BorrowedArray array);

// A new float64 array of the given shape (at most three dimensions) over
// `buffer`, whose size must be the product of the shape. The array is
// C-ordered and writeable and owns the buffer through a holder object that
// frees it with the array. Throws InternalFault when the holder or the array
// cannot be created.
PyRef new_output_array(std::vector<double>&& buffer, std::span<const std::int64_t> shape);

}  // namespace morvane
