// The interpreter's private functions that the modules use, found when a
// module body runs rather than named at load time.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <stdexcept>
#include <string>

#if !defined(_WIN32) && PY_VERSION_HEX < 0x030D0000
#include <dlfcn.h>
#endif

namespace varnhold::interpreter {

// A module that names a function the loading interpreter lacks is refused
// by the dynamic loader (under the default RTLD_NOW) before its entry point
// can say "Python version mismatch". Python 3.13 dropped these three 3.12
// names, so a 3.12 build looks them up by name once its version has been
// checked; 3.13 and later have public equivalents.
// Each module finds them once, at its first import (no module shares its
// copy with another), and only reads them afterwards: threads that the
// exiting interpreter is ending read them without the interpreter lock.
struct Functions {
    int (*lookup_attr)(PyObject *, PyObject *, PyObject **) = nullptr;
    int (*is_finalizing)() = nullptr;
    PyThreadState *(*thread_state)() = nullptr;
};

inline Functions functions;
inline std::once_flag functions_found;

#if PY_VERSION_HEX >= 0x030D0000
inline void find_functions() {
    std::call_once(functions_found, [] {
        functions.lookup_attr = PyObject_GetOptionalAttr;
        functions.is_finalizing = Py_IsFinalizing;
        functions.thread_state = PyThreadState_GetUnchecked;
    });
}
#elif defined(_WIN32)
// A Windows module imports from python312.dll by name: no other interpreter
// can load it at all, so the names are used directly.
inline void find_functions() {
    std::call_once(functions_found, [] {
        functions.lookup_attr = _PyObject_LookupAttr;
        functions.is_finalizing = _Py_IsFinalizing;
        functions.thread_state = _PyThreadState_UncheckedGet;
    });
}
#else
template <typename Function>
Function find(const char *name, Function ours = nullptr) {
    auto function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr || function == ours) {
        throw std::runtime_error(std::string("the interpreter does not export ") + name);
    }
    return function;
}

// A name that is missing leaves all three unset, and the next import asks again.
inline void find_functions() {
    std::call_once(functions_found, [] {
        Functions found;
        found.lookup_attr = find<decltype(found.lookup_attr)>("_PyObject_LookupAttr");
        found.is_finalizing = find<decltype(found.is_finalizing)>("_Py_IsFinalizing");
        found.thread_state =
            find<decltype(found.thread_state)>("_PyThreadState_UncheckedGet", &_PyThreadState_UncheckedGet);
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
