// The one way into NumPy's C API for the module's files. Every file that uses
// the array API includes this header and calls ensure_array_api() (arrays.hpp)
// before its first NumPy call; arrays.cpp alone defines MORVANE_ARRAY_API_OWNER
// and so holds the API table, which it fills from NumPy's capsule on first use.
#pragma once

#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL MORVANE_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
// Built against NumPy 2 headers, run on NumPy 1.23 and later as well.
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION

#ifdef MORVANE_ARRAY_API_OWNER
// NumPy's own import function comes with the table but is not used: the
// table is fetched lazily by ensure_array_api.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <numpy/arrayobject.h>
#pragma GCC diagnostic pop
#else
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>
#endif
