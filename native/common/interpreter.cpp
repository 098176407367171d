#include "interpreter.hpp"

#if !defined(_WIN32)
#include <cstring>

// pybind11 3.1 calls these itself, from the entry point on: the thread
// state getter of each version, and from 3.13 on the managed dict of an
// instance. Defined here, its calls stay inside the module (the version
// script keeps the names local) and reach the interpreter's functions once
// the entry point has checked the interpreter's version.
extern "C" {
#if VARNHOLD_PUBLIC_THREAD_FUNCTIONS
PyThreadState *PyThreadState_GetUnchecked(void) {
    varnhold::interpreter::find_functions();
    return varnhold::interpreter::functions.thread_state();
}

int PyObject_VisitManagedDict(PyObject *object, visitproc visit, void *argument) {
    varnhold::interpreter::find_functions();
    return varnhold::interpreter::functions.visit_managed_dict(object, visit, argument);
}

void PyObject_ClearManagedDict(PyObject *object) {
    varnhold::interpreter::find_functions();
    varnhold::interpreter::functions.clear_managed_dict(object);
}
#else
PyThreadState *_PyThreadState_UncheckedGet(void) {
    varnhold::interpreter::find_functions();
    return varnhold::interpreter::functions.thread_state();
}
#endif
}

namespace varnhold::interpreter {

const void *stand_in(const char *name) noexcept {
#if VARNHOLD_PUBLIC_THREAD_FUNCTIONS
    if (std::strcmp(name, "PyThreadState_GetUnchecked") == 0)
        return reinterpret_cast<const void *>(&PyThreadState_GetUnchecked);
    if (std::strcmp(name, "PyObject_VisitManagedDict") == 0)
        return reinterpret_cast<const void *>(&PyObject_VisitManagedDict);
    if (std::strcmp(name, "PyObject_ClearManagedDict") == 0)
        return reinterpret_cast<const void *>(&PyObject_ClearManagedDict);
#else
    if (std::strcmp(name, "_PyThreadState_UncheckedGet") == 0)
        return reinterpret_cast<const void *>(&_PyThreadState_UncheckedGet);
#endif
    return nullptr;
}

}  // namespace varnhold::interpreter
#endif
