// Imports made at every call, as the interpreter's import statement makes them.
#pragma once

#include "ref.hpp"

#include <cstring>

namespace varnhold {

namespace detail {

// The C function behind the interpreter's own builtins.__import__, found in
// the builtins module's definition, so that a replacement installed before
// this module was loaded is not mistaken for it. Null if it cannot be found.
inline PyCFunction original_import() {
    static const PyCFunction original = []() -> PyCFunction {
        PyObject *found = PyImport_GetModule(intern("builtins"));
        if (found == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
        const ref builtins = ref::steal(found);
        if (!PyModule_Check(found)) return nullptr;
        const PyModuleDef *definition = PyModule_GetDef(builtins.get());
        if (definition == nullptr) return nullptr;
        for (const PyMethodDef *method = definition->m_methods; method && method->ml_name; ++method) {
            if (std::strcmp(method->ml_name, "__import__") == 0) return method->ml_meth;
        }
        return nullptr;
    }();
    return original;
}

// Whether the import statement would take its fast path: the __import__ of
// the calling frame's builtins is the interpreter's own.
inline bool import_is_original() {
    static PyObject *const import_name = intern("__import__");
    PyObject *builtins = PyEval_GetBuiltins();
    if (builtins == nullptr || !PyDict_Check(builtins)) return false;
    PyObject *current = PyDict_GetItemWithError(builtins, import_name);
    if (current == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    const PyCFunction original = original_import();
    return original != nullptr && PyCFunction_Check(current) && PyCFunction_GET_FUNCTION(current) == original;
}

// sys.modules' complete module of that name, when it can be told: a plain
// module whose __spec__ (read from its dict, where the import system puts
// it) says it is no longer being imported. Empty when the full lookup has
// to decide. Reading __spec__._initializing runs Python code (a property,
// a __bool__), which may replace the module in sys.modules or drop its
// __spec__: both are held here until the answer is known.
inline ref complete_module(PyObject *name) {
    static PyObject *const spec_name = intern("__spec__");
    static PyObject *const initializing = intern("_initializing");
    PyObject *modules = PyImport_GetModuleDict();
    if (!PyDict_CheckExact(modules)) return {};
    PyObject *found = PyDict_GetItemWithError(modules, name);
    if (found == nullptr || !PyModule_CheckExact(found)) return {};
    ref module = ref::borrow(found);
    PyObject *found_spec = PyDict_GetItemWithError(PyModule_GetDict(module.get()), spec_name);
    if (found_spec == nullptr) return {};
    if (found_spec == Py_None) return module;
    const ref spec = ref::borrow(found_spec);
    PyObject *busy = nullptr;
    if (interpreter::functions.lookup_attr(spec.get(), initializing, &busy) < 0) return {};
    if (busy == nullptr) return module;
    const ref held_busy = ref::steal(busy);
    return PyObject_IsTrue(busy) == 0 ? std::move(module) : ref();
}

}  // namespace detail

// Imports a module by its absolute name at every call, as the import
// statement does. While builtins.__import__ is the interpreter's own, the
// statement's fast path: a module that sys.modules holds is used once it is
// complete (PyImport_GetModule waits for another thread still importing
// it); a missing one, or None, goes through the import machinery. A
// replaced __import__ is called, as the statement calls it, so import
// hooks see every import.
inline ref import_module(PyObject *name) {
    if (detail::import_is_original()) {
        if (ref complete = detail::complete_module(name)) return complete;
        // Any error of the quick look is met again, and reported, below.
        PyErr_Clear();
        PyObject *found = PyImport_GetModule(name);
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        if (found != nullptr && found != Py_None) return ref::steal(found);
        Py_XDECREF(found);
    }
    return ref::steal(PyImport_Import(name));
}

// An attribute of a module, as getattr reads it. A plain module's own names
// live in its dict, and the module type has none of the names looked up
// here, so the dict answers first; anything else takes the full lookup.
inline ref module_attr(const ref &module, PyObject *name) {
    if (PyModule_CheckExact(module.get())) {
        if (PyObject *found = PyDict_GetItemWithError(PyModule_GetDict(module.get()), name)) {
            return ref::borrow(found);
        }
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return getattr(module.get(), name);
}

}  // namespace varnhold
