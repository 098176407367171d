// Python references that the modules hold across calls into the interpreter.
#pragma once

#include "dispatch.hpp"
#include "exceptions.hpp"
#include "interpreter.hpp"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

namespace varnhold {

namespace py = pybind11;

// An owned reference to a Python object.
//
// Python 3.12 ends a daemon thread that wants the interpreter lock back
// during finalisation with pthread_exit. The forced unwinding runs the
// destructors of every C++ frame on that thread's stack, without the lock,
// and a py::object would release its object there and crash the exiting
// process. A ref releases its object only while this thread holds the lock;
// otherwise the interpreter is going away with the object, and leaving its
// count alone is the one safe thing to do. Every reference that lives while
// the modules call Python code is therefore a ref, never a py::object.
class ref {
public:
    ref() noexcept = default;
    ref(ref &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ref &operator=(ref &&other) noexcept {
        if (this != &other) {
            ref gone(std::move(*this));
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ref(const ref &) = delete;
    ref &operator=(const ref &) = delete;
    ~ref() {
        if (object_ != nullptr && interpreter::holds_the_lock()) let_go(object_);
    }

    // Takes over a new reference. A null one means the call that should
    // have made it failed, with its Python error set.
    static ref steal(PyObject *object) {
        if (object == nullptr) throw py::error_already_set();
        return ref(object);
    }
    static ref borrow(PyObject *object) noexcept {
        Py_XINCREF(object);
        return ref(object);
    }

    PyObject *get() const noexcept { return object_; }
    py::handle handle() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference on, to a caller that will own it.
    PyObject *release() noexcept { return std::exchange(object_, nullptr); }

private:
    explicit ref(PyObject *object) noexcept : object_(object) {}

    // The last reference can run a __del__, and Python code may give the
    // lock up and be ended there while the interpreter exits. Anything else
    // that unwinds out of Py_DECREF came from another module's native code
    // through the __del__; a destructor cannot pass it on, so it is
    // reported as Python reports an error in a __del__.
    static void let_go(PyObject *object) noexcept {
        try {
            Py_DECREF(object);
        } catch (...) {
            report_unraisable(nullptr);
        }
    }

    PyObject *object_ = nullptr;
};

// Runs the body of a binding that calls Python code. A thread that the
// exiting interpreter ends inside it stops here: our own frames have been
// unwound by then, and their refs let go of nothing, but pybind11's frames
// above would release objects without the lock (with libstdc++) or stop
// the unwinding (with libc++, whose catch (...) takes it).
template <typename Body>
decltype(auto) calling_python(Body &&body) {
    try {
        return body();
    } catch (...) {
        wait_if_thread_is_ending();
        throw;
    }
}

// An interned str, for names looked up on every call: interned strings are
// immortal and carry their hash, so a call site keeps one in a static and
// each lookup is a plain dict probe. The handle owns nothing.
inline PyObject *intern(const char *text) {
    PyObject *name = PyUnicode_InternFromString(text);
    if (name == nullptr) throw py::error_already_set();
    return name;
}

inline ref getattr(PyObject *object, PyObject *name) { return ref::steal(PyObject_GetAttr(object, name)); }

// Calls through the vectorcall protocol: no argument tuple is built.
template <typename... Args>
ref call(PyObject *callable, Args... args) {
    PyObject *arguments[] = {nullptr, args...};
    return ref::steal(
        PyObject_Vectorcall(callable, arguments + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

inline ref call(PyObject *callable) { return ref::steal(PyObject_CallNoArgs(callable)); }

// The has-attribute test as Python's hasattr makes it: only AttributeError
// means absent; any other error (a RecursionError, a KeyboardInterrupt, a
// MemoryError inside a property) propagates as it is.
inline bool hasattr(PyObject *object, PyObject *name) {
    PyObject *value = nullptr;
    const int found = interpreter::functions.lookup_attr(object, name, &value);
    if (found < 0) throw py::error_already_set();
    Py_XDECREF(value);
    return found != 0;
}

// A result that a binding hands its caller as the very object it holds:
// no copy and no count of its own. Each kind derives from it and names, as
// `signature`, the type that its signatures show; none is an argument.
struct handed_on {
    ref object;
};

// The name of a type as a signature shows it.
template <std::size_t size>
constexpr auto signature_name(const char (&text)[size]) {
    return py::detail::const_name(text);
}

}  // namespace varnhold

namespace pybind11::detail {

template <typename Result>
struct type_caster<Result, enable_if_t<std::is_base_of<varnhold::handed_on, Result>::value>> {
    PYBIND11_TYPE_CASTER(Result, Result::signature);

    bool load(handle, bool) { return false; }

    static handle cast(Result src, return_value_policy, handle) { return src.object.release(); }
};

}  // namespace pybind11::detail
