// Imports made at every call, as the interpreter's import statement makes them.
#pragma once

#include "ref.hpp"

#include <cstring>

namespace varnhold {

namespace detail {

// True while another import of this module is still running: the import
// system marks its spec with _initializing until the module is complete.
inline bool is_initializing(PyObject *module) {
    static PyObject *const spec_name = intern("__spec__");
    static PyObject *const initializing = intern("_initializing");
    PyObject *spec = nullptr;
    if (_PyObject_LookupAttr(module, spec_name, &spec) <= 0) {
        PyErr_Clear();
        return true;  // let the full import sort it out
    }
    const ref owned_spec = ref::steal(spec);
    if (spec == Py_None) return false;
    // A complete module's spec says _initializing = False; some specs never
    // had the attribute, which means the same.
    PyObject *busy = nullptr;
    if (_PyObject_LookupAttr(spec, initializing, &busy) < 0) throw py::error_already_set();
    if (busy == nullptr) return false;
    const ref owned_busy = ref::steal(busy);
    const int truth = PyObject_IsTrue(busy);
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

// The C function behind the interpreter's own builtins.__import__, found in
// the builtins module's definition, so that a replacement installed before
// this module was loaded is not mistaken for it. Null if it cannot be found.
inline PyCFunction original_import() {
    static const PyCFunction original = [] () -> PyCFunction {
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

}  // namespace detail

// Imports a module by its absolute name at every call, as the import
// statement does. While builtins.__import__ is the interpreter's own, a
// module that sys.modules holds, complete, is used as it is; anything else
// (missing, None, still being imported by another thread) goes through the
// import machinery. A replaced __import__ is called, as the statement
// calls it, so import hooks see every import.
inline ref import_module(PyObject *name) {
    if (detail::import_is_original()) {
        PyObject *found = PyImport_GetModule(name);
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        ref module = ref::steal(found ? found : Py_NewRef(Py_None));
        if (module.get() != Py_None && !detail::is_initializing(module.get())) return module;
    }
    return ref::steal(PyImport_Import(name));
}

}  // namespace varnhold
