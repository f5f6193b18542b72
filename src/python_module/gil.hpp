// Scoped release of the interpreter lock around pure C++ work.
#pragma once

#include <Python.h>

namespace morvane {

// While an instance lives, the calling thread does not hold the interpreter
// lock: no interpreter object may be touched, not even a reference count.
// The lock is taken back when the scope ends, also when it ends by an
// exception, so results are always converted with the lock held.
class GilRelease {
public:
    GilRelease() noexcept : state_(PyEval_SaveThread()) {}
    ~GilRelease() { PyEval_RestoreThread(state_); }

    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};

}  // namespace morvane
