/*
 * Reduces a float64 (N, 3) array with kmt_ring or kmt_open, as chain_type chooses ("ring" by
 * default), and returns the reduced chain as a new (M, 3) array.
 */
#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "geometry/kmt.hpp"
#include "io/padding.hpp"
#include "python_module/arguments.hpp"
#include "python_module/arrays.hpp"
#include "python_module/functions.hpp"

namespace morvane {

PyObject* kmt_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const ArgumentSlots slots = extract_arguments(kmt_signature, args, nargs, kwnames);
    std::string_view chain_type = "ring";
    // A non-str chain_type fails here, before the input is looked at, but an unknown text is
    // reported only after the array has been accepted and copied.
    if (slots[1] != nullptr) chain_type = convert_text(slots[1], "chain_type");

    PyObject* input_data = slots[0];
    if (!is_float64_array(input_data, 2)) {
        return raise_failure(runtime_failure("kmt expects a NumPy array with shape (N, 3)."));
    }
    Chain chain = value_or_throw(chain_from_array(BorrowedArray(input_data)));
    // A frame taken from a padded array is reduced as the chain it holds: the
    // padding would join the last point to NaN and block every removal.
    drop_padding(chain);

    if (chain_type == "ring") {
        kmt_ring(chain);
    } else if (chain_type == "open") {
        kmt_open(chain);
    } else {
        return raise_failure(runtime_failure("Invalid chain_type. Expected 'ring' or 'open'."));
    }

    // Points are flattened row by row as x, y, z, so five points give fifteen values and shape (5,
    // 3).
    std::vector<double> coordinates;
    coordinates.reserve(3 * chain.size());
    for (const Point& point : chain) {
        coordinates.push_back(point.x);
        coordinates.push_back(point.y);
        coordinates.push_back(point.z);
    }
    const std::int64_t shape[] = {static_cast<std::int64_t>(chain.size()), 3};
    return new_output_array(std::move(coordinates), shape).release();
}

}  // namespace morvane
