#include <Python.h>

static PyModuleDef morvane_module = {PyModuleDef_HEAD_INIT, "morvane", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

extern "C" PyObject* PyInit_morvane() { return PyModule_Create2(&morvane_module, 3); }
