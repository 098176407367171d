// The edge of the interpreter: the Python error made of whatever a C++
// entry caught, the template every entry runs through, and pybind11's
// dispatcher with every piece of Python code it runs inside the exit-time
// guard (see calling_python). One of the two files that reach pybind11's
// internals (the other is instances.hpp).
//
// pybind11 runs Python code in two places of its own: inside a function's
// impl (its argument casters, the body, the result's conversion) and, when
// the arguments do not fit, in the repr() of every argument for the
// "incompatible function arguments" message, after its own frames hold
// objects that their destructors release. A daemon thread that the exiting
// interpreter ends in there is unwound through those frames without the
// interpreter lock, and one ended in the __del__ of a repr's result dies in
// a destructor. So every function of the module gets a guarded dispatcher
// and a guarded impl: the impl parks such a thread before it reaches
// pybind11's frames, and a call whose arguments do not fit gets its message
// made here, inside the guard, in pybind11's exact words, before pybind11
// would make it.
//
// Checked against pybind11 3.1.0 (cpp_function::dispatcher in pybind11.h):
// fits() is the first three steps of its matching loop, for one overload
// without *args or **kwargs (every function of these modules), and
// mismatch() its message. tests/test_bindings.py compares both with a plain
// pybind11 module, so a release that changes either fails it.
#pragma once

#include "exceptions.hpp"
#include "making.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnhold {

namespace py = pybind11;

// Sets the Python error for the exception being handled, as pybind11's
// dispatcher does; a failed allocation stays the MemoryError it is. Only
// valid inside a catch (...).
inline void set_python_error() noexcept {
    wait_if_thread_is_ending();
    if (memory_ran_out()) return;
    try {
        try {
            throw;
        } catch (py::error_already_set &error) {
            error.restore();
        } catch (...) {
            py::detail::try_translate_exceptions();
        }
    } catch (...) {
        // A translator that fails is no reason to let anything through.
    }
    // An exception of another C++ runtime reaches no translator.
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_RuntimeError, "Caught an unknown exception!");
}

// Reports the exception being handled as Python reports an error in a
// __del__, for code that has no caller to hand it to (a destructor, a
// deallocator); an error already pending stays so. Only valid inside a
// catch (...).
//
// The pending error is kept with PyErr_Fetch, which 3.12 deprecates: its
// successor PyErr_GetRaisedException is new in 3.12, and a module that names
// it could not even be loaded by another version to be told "Python version
// mismatch".
inline void report_unraisable(PyObject *where) noexcept {
    wait_if_thread_is_ending();
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    PyErr_Fetch(&type, &value, &traceback);
    set_python_error();
    PyErr_WriteUnraisable(where);
    PyErr_Restore(type, value, traceback);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// The edge of the interpreter: every C function that the interpreter calls
// (a slot, a module's create and exec steps, a function's dispatcher) runs
// its body through here, so that no C++ exception reaches the
// interpreter's C frames. The thread is prepared first; whatever the body
// throws becomes the Python error, `then` adds to it (an ImportError's
// cause, say), and the interpreter is answered `failed`.
template <typename Result, typename Body, typename Then>
Result at_the_edge(Result failed, Body &&body, Then &&then) noexcept {
    prepare_this_thread();
    try {
        return body();
    } catch (...) {
        set_python_error();
        then();
        return failed;
    }
}

template <typename Result, typename Body>
Result at_the_edge(Result failed, Body &&body) noexcept {
    return at_the_edge(failed, static_cast<Body &&>(body), [] {});
}

namespace detail {

namespace pd = pybind11::detail;

using Impl = pybind11::handle (*)(pd::function_call &);

// One call as the interpreter made it.
struct Call {
    const pd::function_record *record;
    PyObject *const *args;
    std::size_t positional;
    PyObject *keywords;
};

// What a guarded impl hands back, through pybind11's dispatcher, for
// arguments that its casters refused: the guarded dispatcher, which has the
// call as it was made, answers with the message. A static object that no
// Python code ever sees.
struct Refused {
    PyObject_HEAD
};
inline Refused refused = {PyObject_HEAD_INIT(&PyBaseObject_Type)};

// pybind11's dispatcher, and the impl of each record that was guarded. The
// table is written when a module body runs and read by every call, all
// under the interpreter lock; a record made again at the same address (an
// interpreter made anew) takes its entry over.
//
// pybind11 gives every function it binds the same C entry, its one
// dispatcher, which finds the function's record from its self. So a single
// pointer keeps it for every guarded function of this module (each module
// holds its own copy of pybind11, and of this header's state).
struct Guarded {
    const pd::function_record *record;
    Impl impl;
};

inline std::vector<Guarded> &guarded_impls() {
    static std::vector<Guarded> table;
    return table;
}

inline PyObject *(*pybind11_dispatcher)(PyObject *, PyObject *const *, std::size_t, PyObject *) = nullptr;

inline Impl impl_of(const pd::function_record *record) noexcept {
    for (const Guarded &entry : guarded_impls()) {
        if (entry.record == record) return entry.impl;
    }
    return nullptr;
}

inline std::ptrdiff_t keyword_index(PyObject *keywords, const char *name) {
    if (keywords == nullptr) return -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keywords); ++i) {
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(keywords, i), name) == 0) return i;
    }
    return -1;
}

// Whether the dispatcher gets as far as the impl: the given arguments and
// keywords fill the parameters, every keyword names one that no argument
// filled, and None goes only where it may.
inline bool fits(const Call &call) {
    const pd::function_record &func = *call.record;
    const std::size_t parameters = func.nargs, positional = func.nargs_pos, given = call.positional;
    if (given > positional) return false;
    if (given < positional && func.args.size() < positional) return false;
    std::size_t filled = func.is_new_style_constructor ? 1 : 0;
    for (; filled < (std::min)(positional, given); ++filled) {
        const pd::argument_record *parameter = filled < func.args.size() ? &func.args[filled] : nullptr;
        if (parameter && parameter->name && keyword_index(call.keywords, parameter->name) >= 0) return false;
        if (parameter && !parameter->none && call.args[filled] == Py_None) return false;
    }
    for (; filled < func.nargs_pos_only; ++filled) {
        if (!func.args[filled].value) return false;
    }
    std::size_t used = 0;
    for (; filled < parameters; ++filled) {
        const pd::argument_record &parameter = func.args[filled];
        PyObject *value = nullptr;
        const std::ptrdiff_t index = parameter.name ? keyword_index(call.keywords, parameter.name) : -1;
        if (index >= 0) {
            value = call.args[given + static_cast<std::size_t>(index)];
            ++used;
        } else {
            value = parameter.value.ptr();
        }
        if (value == nullptr || (!parameter.none && value == Py_None)) return false;
    }
    return used == static_cast<std::size_t>(call.keywords ? PyTuple_GET_SIZE(call.keywords) : 0);
}

// repr() as the message shows it. The repr's result is let go here, so
// that its __del__ runs inside the guard too.
inline std::string shown(PyObject *argument) {
    PyObject *text = PyObject_Repr(argument);
    const char *utf8 = nullptr;
    Py_ssize_t size = 0;
    if (text != nullptr) utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    std::string result = utf8 != nullptr ? std::string(utf8, static_cast<std::size_t>(size)) : "<repr raised Error>";
    if (utf8 == nullptr) PyErr_Clear();
    Py_XDECREF(text);
    return result;
}

// pybind11's TypeError for arguments that do not fit, word for word.
[[noreturn]] inline void mismatch(const Call &call) {
    const pd::function_record &func = *call.record;
    std::string message = std::string(func.name) + "(): incompatible " +
                          (func.is_constructor ? "constructor" : "function") +
                          " arguments. The following argument types are supported:\n";
    int number = 0;
    for (const pd::function_record *overload = &func; overload != nullptr; overload = overload->next) {
        message += "    " + std::to_string(++number) + ". ";
        bool written = false;
        if (func.is_constructor) {
            // `(self: Object, arg0, ...) -> NoneType` is shown as `Object(arg0, ...)`.
            const std::string signature = overload->signature;
            const std::size_t start = signature.find('(') + 7;
            if (start < signature.size()) {
                std::size_t end = signature.find(", "), next = end + 2;
                const std::size_t result = signature.rfind(" -> ");
                if (end >= signature.size()) next = end = signature.find(')');
                if (start < end && next < signature.size()) {
                    message.append(signature, start, end - start);
                    message += '(';
                    message.append(signature, next, result - next);
                    written = true;
                }
            }
        }
        if (!written) message += overload->signature;
        message += '\n';
    }
    message += "\nInvoked with: ";
    bool some = false;
    for (std::size_t i = func.is_constructor ? 1 : 0; i < call.positional; ++i) {
        message += some ? ", " : "";
        some = true;
        message += shown(call.args[i]);
    }
    if (call.keywords != nullptr && PyTuple_GET_SIZE(call.keywords) > 0) {
        message += some ? "; kwargs: " : "kwargs: ";
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(call.keywords); ++i) {
            message += i > 0 ? ", " : "";
            message += pybind11::reinterpret_borrow<pybind11::str>(PyTuple_GET_ITEM(call.keywords, i));
            message += '=';
            message += shown(call.args[call.positional + static_cast<std::size_t>(i)]);
        }
    }
    if (message.find("std::") != std::string::npos) {
        message +=
            "\n\n"
            "Did you forget to `#include <pybind11/stl.h>`? Or <pybind11/complex.h>,\n"
            "<pybind11/functional.h>, <pybind11/chrono.h>, etc. Some automatic\n"
            "conversions are optional and require extra headers to be included\n"
            "when compiling your pybind11 module.";
    }
    if (PyErr_Occurred() != nullptr) {
        pybind11::raise_from(PyExc_TypeError, message.c_str());
        throw pybind11::error_already_set();
    }
    throw pybind11::type_error(message);
}

// The impl of every guarded function: the original, with a thread that is
// being ended parked here, and arguments that its casters refused handed
// back as `refused` (pybind11 would make its message next). A constructor
// keeps pybind11's own way: with the constructors of these modules only
// the number of arguments can be wrong, which the dispatcher sees first.
inline pybind11::handle guarded_impl(pd::function_call &call) {
    const Impl impl = impl_of(&call.func);
    if (impl == nullptr) throw std::logic_error("a guarded function lost its impl");
    pybind11::handle result;
    try {
        result = impl(call);
    } catch (pybind11::reference_cast_error &) {
        result = PYBIND11_TRY_NEXT_OVERLOAD;
    } catch (...) {
        wait_if_thread_is_ending();
        rethrow_as_raised();
    }
    if (result.ptr() == PYBIND11_TRY_NEXT_OVERLOAD && !call.func.is_constructor) {
        return reinterpret_cast<PyObject *>(&refused);
    }
    return result;
}

// The interpreter's entry into every guarded function.
inline PyObject *guarded_dispatch(PyObject *self, PyObject *const *args, std::size_t count,
                                  PyObject *keywords) noexcept {
    return at_the_edge<PyObject *>(nullptr, [&] {
        const pd::function_record *record = pd::function_record_ptr_from_PyObject(self);
        if (record == nullptr) throw std::logic_error("a guarded function lost its record");
        const Call call{record, args, static_cast<std::size_t>(PyVectorcall_NARGS(count)), keywords};
        // For a constructor, pybind11 answers two calls before it matches
        // anything, without running Python code: one with a missing or
        // foreign self (an error), and a second __init__ (ignored).
        bool answered_first = record->is_constructor;
        if (record->is_constructor && call.positional > 0 &&
            PyObject_TypeCheck(args[0], reinterpret_cast<PyTypeObject *>(record->scope.ptr()))) {
            auto *type = pd::get_type_info(reinterpret_cast<PyTypeObject *>(record->scope.ptr()));
            answered_first =
                reinterpret_cast<pd::instance *>(args[0])->get_value_and_holder(type, true).instance_registered();
        }
        if (!answered_first && !fits(call)) mismatch(call);
        std::optional<MakingInstance> making;
        if (record->is_constructor && !answered_first) making.emplace(args[0]);
        PyObject *result = pybind11_dispatcher(self, args, count, keywords);
        if (result == reinterpret_cast<PyObject *>(&refused)) mismatch(call);
        return result;
    });
}

inline void guard_function(PyObject *function) {
    // Methods and property accessors are kept wrapped as instance methods.
    if (PyInstanceMethod_Check(function)) function = PyInstanceMethod_GET_FUNCTION(function);
    if (!PyCFunction_Check(function)) return;
    pd::function_record *record = pd::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function));
    if (record == nullptr) return;
    if (record->next != nullptr || record->has_args || record->has_kwargs) {
        throw std::logic_error(std::string(record->name) + " has overloads or *args: its arguments are not guarded");
    }
    // The function's own method definition, which pybind11 made when it was
    // bound: the interpreter calls its ml_meth, from now on guarded_dispatch,
    // which checks the call and hands it to pybind11's dispatcher.
    PyMethodDef *definition = record->def;
    if (definition->ml_meth != reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded_dispatch))) {
        pybind11_dispatcher =
            reinterpret_cast<decltype(pybind11_dispatcher)>(reinterpret_cast<void (*)()>(definition->ml_meth));
        definition->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded_dispatch));
    }
    if (record->impl != guarded_impl) {
        auto &table = guarded_impls();
        table.erase(
            std::remove_if(table.begin(), table.end(), [&](const Guarded &entry) { return entry.record == record; }),
            table.end());
        table.push_back({record, record->impl});
        record->impl = guarded_impl;
    }
}

}  // namespace detail

// Guards every function that pybind11 made for a module: its own, and the
// methods, static methods and property accessors of its classes.
inline void guard_bindings(pybind11::handle module) {
    auto guard_members = [](PyObject *members) {
        PyObject *key = nullptr, *value = nullptr;
        for (Py_ssize_t position = 0; PyDict_Next(members, &position, &key, &value);) {
            if (PyObject_TypeCheck(value, &PyProperty_Type) || PyObject_TypeCheck(value, &PyStaticMethod_Type)) {
                for (const char *name : {"fget", "fset", "fdel", "__func__"}) {
                    if (PyObject_HasAttrString(value, name)) {
                        detail::guard_function(pybind11::reinterpret_borrow<pybind11::object>(value).attr(name).ptr());
                    }
                }
            } else {
                detail::guard_function(value);
            }
        }
    };
    PyObject *key = nullptr, *value = nullptr;
    PyObject *attributes = PyModule_GetDict(module.ptr());
    for (Py_ssize_t position = 0; PyDict_Next(attributes, &position, &key, &value);) {
        if (PyType_Check(value)) {
            guard_members(reinterpret_cast<PyTypeObject *>(value)->tp_dict);
        } else {
            detail::guard_function(value);
        }
    }
}

// A function that only the module's own code reaches (one it replaced).
inline void guard_function(pybind11::handle function) { detail::guard_function(function.ptr()); }

}  // namespace varnhold
