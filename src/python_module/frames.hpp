// Conversions between interpreter inputs and Frames, and Frames back into a
// NaN-padded float64 array.
#pragma once

#include <Python.h>

#include "base/chain.hpp"
#include "io/failure.hpp"

namespace morvane {

// What becomes of the rows of NaN that end a frame (see io/padding.hpp).
enum class FramePadding {
    // Every row is a point: the frames are written out as they were given,
    // the lines of a file as the file holds them.
    kept,
    // Rows whose three coordinates are all NaN at the end of a frame are the
    // padding of a shorter frame (as read_xyz and read_pdb return it, and as
    // write_xyz writes such an array to a file), not points: the frame ends
    // at its last row that is not all NaN. Frames of an array and of a file
    // are cut alike, so that a file written from an array names the knots
    // of the array.
    dropped,
};

// An XYZ file name (str), a float64 (F, N, 3) array or a float64 (N, 3) array.
// Called with the interpreter lock held; a named file is read with the lock
// let go, and the lock is held again when this returns.
ModuleResult<Frames> frames_from_input(PyObject* input_data, FramePadding padding);

// A new float64 array of shape (F, M, 3), shorter frames padded with NaN.
// Returns a new reference; throws InternalFault or std::bad_alloc.
PyObject* frames_to_array(const Frames& frames);

}  // namespace morvane
