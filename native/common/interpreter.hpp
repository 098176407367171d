// The interpreter's functions that differ between versions, found when a
// module body runs rather than named at load time.
#pragma once

#include "version.hpp"

#include <pybind11/pybind11.h>

#include <mutex>
#include <stdexcept>
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace varnhold::interpreter {

// A module that names a function the loading interpreter lacks is refused
// by the dynamic loader (under the default RTLD_NOW) before its entry point
// can say "Python version mismatch". So the functions that an older (or
// newer) interpreter lacks are never named: each build looks up those of
// its own version by name once the version has been checked. A 3.12 build
// needs three 3.12 names that 3.13 dropped; a 3.13 or 3.14 build needs
// their public 3.13 successors, and two 3.13 functions that pybind11 calls
// itself (interpreter.cpp stands in for those and for the thread state).
// Each module finds them once, at its first import (no module shares its
// copy with another), and only reads them afterwards: threads that the
// exiting interpreter is ending read them without the interpreter lock.
struct Functions {
    int (*lookup_attr)(PyObject *, PyObject *, PyObject **) = nullptr;
    int (*is_finalizing)() = nullptr;
    PyThreadState *(*thread_state)() = nullptr;
#if VARNHOLD_PUBLIC_THREAD_FUNCTIONS
    int (*visit_managed_dict)(PyObject *, visitproc, void *) = nullptr;
    void (*clear_managed_dict)(PyObject *) = nullptr;
#endif
};

inline Functions functions;
inline std::once_flag functions_found;

// The names each build looks up, in the order of Functions' fields.
#if VARNHOLD_PUBLIC_THREAD_FUNCTIONS
#define VARNHOLD_FUNCTION_NAMES                                                                                \
    {"PyObject_GetOptionalAttr", "Py_IsFinalizing", "PyThreadState_GetUnchecked", "PyObject_VisitManagedDict", \
     "PyObject_ClearManagedDict"}
#else
#define VARNHOLD_FUNCTION_NAMES {"_PyObject_LookupAttr", "_Py_IsFinalizing", "_PyThreadState_UncheckedGet"}
#endif

#if defined(_WIN32)
// A Windows module imports from python3XY.dll by name: no other interpreter
// can load it at all, so the names are used directly.
inline void find_functions() {
    std::call_once(functions_found, [] {
#if VARNHOLD_PUBLIC_THREAD_FUNCTIONS
        functions = {PyObject_GetOptionalAttr, Py_IsFinalizing, PyThreadState_GetUnchecked, PyObject_VisitManagedDict,
                     PyObject_ClearManagedDict};
#else
        functions = {_PyObject_LookupAttr, _Py_IsFinalizing, _PyThreadState_UncheckedGet};
#endif
    });
}
#else
// The interpreter's function of that name, never the module's own stand-in
// (interpreter.cpp), which the version script keeps local but a lookup in
// the module itself would still find.
template <typename Function>
Function find(const char *name, const void *ours) {
    auto function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr || reinterpret_cast<const void *>(function) == ours) {
        throw std::runtime_error(std::string("the interpreter does not export ") + name);
    }
    return function;
}

// The module's stand-ins for the functions pybind11 calls itself
// (interpreter.cpp).
const void *stand_in(const char *name) noexcept;

// A name that is missing leaves all of them unset, and the next import asks again.
inline void find_functions() {
    std::call_once(functions_found, [] {
        const char *const names[] = VARNHOLD_FUNCTION_NAMES;
        Functions found;
        found.lookup_attr = find<decltype(found.lookup_attr)>(names[0], stand_in(names[0]));
        found.is_finalizing = find<decltype(found.is_finalizing)>(names[1], stand_in(names[1]));
        found.thread_state = find<decltype(found.thread_state)>(names[2], stand_in(names[2]));
#if VARNHOLD_PUBLIC_THREAD_FUNCTIONS
        found.visit_managed_dict = find<decltype(found.visit_managed_dict)>(names[3], stand_in(names[3]));
        found.clear_managed_dict = find<decltype(found.clear_managed_dict)>(names[4], stand_in(names[4]));
#endif
        functions = found;
    });
}
#endif

// Whether this thread holds the interpreter lock: exactly while it has a
// thread state attached. (PyGILState_Check is no test for this: it answered
// true on threads being torn down at exit.) Threads are torn down only
// while the interpreter is finalising, so the cheaper test comes first.
// A destructor run by the unwinding that ends a thread at exit asks this
// before it touches anything the lock guards.
inline bool holds_the_lock() noexcept { return !functions.is_finalizing() || functions.thread_state() != nullptr; }

}  // namespace varnhold::interpreter
