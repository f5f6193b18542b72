// Conversions between interpreter inputs and Frames, and Frames back into a
// NaN-padded float64 array.
#pragma once

#include <Python.h>

#include "chain.hpp"
#include "failure.hpp"

namespace morvane {

// An XYZ file name (str), a float64 (F, N, 3) array or a float64 (N, 3) array.
ModuleResult<Frames> frames_from_input(PyObject* input_data);

// A new float64 array of shape (F, M, 3), shorter frames padded with NaN.
// Returns a new reference; throws InternalFault or std::bad_alloc.
PyObject* frames_to_array(const Frames& frames);

}  // namespace morvane
