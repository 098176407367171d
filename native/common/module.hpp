// A module's entry point and its create and exec slots, as pybind11's
// module definition makes them (PYBIND11_MODULE in pybind11 3.1.0), with
// nothing let out of them: pybind11's own catch only standard exceptions
// and error_already_set, and its create slot catches nothing, while an
// exception of another C++ runtime or the unwinding that ends a thread may
// reach any of them. The body is run between the steps every module needs:
// the interpreter's functions found and the exception record measured
// first, the instance slots guarded before any class is bound, and every
// function the body bound guarded last.
//
//     VARNHOLD_MODULE(hex, m) { ... the module body ... }
#pragma once

#include "dispatch.hpp"
#include "exceptions.hpp"
#include "instances.hpp"
#include "interpreter.hpp"

#include <pybind11/pybind11.h>

#include <exception>

namespace varnhold {

namespace detail {

inline PyObject *guarded_create(PyObject *spec, PyModuleDef *definition) noexcept {
    return at_the_edge<PyObject *>(nullptr, [&] { return create_module(spec, definition); });
}

// pybind11's exec function runs the module body once per interpreter and
// caches the module.
template <int (*exec)(PyObject *)>
int guarded_exec(PyObject *module) noexcept {
    return at_the_edge(
        -1, [module] { return exec(module); },
        [] { pybind11::raise_from(PyExc_ImportError, "initialization failed"); });
}

// The multi-phase definition of a module named `name`: no docstring, no
// state, no functions, and the slots create, exec and "multiple
// interpreters not supported". Made once; every import gets the same.
template <int (*exec)(PyObject *)>
PyObject *module_entry(const char *name) noexcept {
    PYBIND11_CHECK_PYTHON_VERSION
    try {
        make_module_state();
        static PyModuleDef_Slot slots[] = {
            {Py_mod_create, reinterpret_cast<void *>(&guarded_create)},
            {Py_mod_exec, reinterpret_cast<void *>(&guarded_exec<exec>)},
            {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
            {0, nullptr},
        };
        static PyModuleDef definition{
            PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};
        return PyModuleDef_Init(&definition);
    } catch (pybind11::error_already_set &error) {
        pybind11::raise_from(error, PyExc_ImportError, "initialization failed");
    } catch (const std::exception &error) {
        pybind11::set_error(PyExc_ImportError, error.what());
    } catch (...) {
        set_python_error();
        pybind11::raise_from(PyExc_ImportError, "initialization failed");
    }
    return nullptr;
}

// A module body, between the steps that every module takes.
inline void run_body(pybind11::module_ &module, void (*body)(pybind11::module_ &)) {
    interpreter::find_functions();
    prepare_exception_checks();
    guard_instances();
    body(module);
    guard_bindings(module);
}

}  // namespace detail

}  // namespace varnhold

// pybind11's exec function, which runs the body that follows between the
// steps every module takes, and the exported entry point that hands the
// interpreter the guarded definition.
#define VARNHOLD_MODULE(name, variable)                                                                           \
    static void PYBIND11_CONCAT(varnhold_body_, name)(::pybind11::module_ &);                                     \
    static int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject *);                                                 \
    extern "C" PYBIND11_EXPORT PyObject *PYBIND11_CONCAT(PyInit_, name)() {                                       \
        return ::varnhold::detail::module_entry<&PYBIND11_CONCAT(pybind11_exec_, name)>(PYBIND11_TOSTRING(name)); \
    }                                                                                                             \
    PYBIND11_MODULE_EXEC(name, module) {                                                                          \
        ::varnhold::detail::run_body(module, &PYBIND11_CONCAT(varnhold_body_, name));                             \
    }                                                                                                             \
    static void PYBIND11_CONCAT(varnhold_body_, name)(::pybind11::module_ & variable)
