// Name lookups shared by the extension modules.
#pragma once

#include <pybind11/pybind11.h>

namespace varnhold {

namespace py = pybind11;

// An interned str, for names looked up on every call: interned strings are
// immortal and carry their hash, so a call site keeps one in a static and
// each lookup is a plain dict probe. The handle owns nothing.
inline py::handle intern(const char *text) {
    PyObject *name = PyUnicode_InternFromString(text);
    if (name == nullptr) throw py::error_already_set();
    return name;
}

namespace detail {

// True while another import of this module is still running: the import
// system marks its spec with _initializing until the module is complete.
inline bool is_initializing(PyObject *module) {
    static const py::handle spec_name = intern("__spec__");
    static const py::handle initializing = intern("_initializing");
    auto spec = py::reinterpret_steal<py::object>(PyObject_GetAttr(module, spec_name.ptr()));
    if (!spec) {
        PyErr_Clear();
        return true;  // let the full import sort it out
    }
    if (spec.is_none()) return false;
    // A complete module's spec says _initializing = False; some specs never
    // had the attribute, which means the same.
    auto busy = py::reinterpret_steal<py::object>(PyObject_GetAttr(spec.ptr(), initializing.ptr()));
    if (!busy) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    const int truth = PyObject_IsTrue(busy.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

}  // namespace detail

// Imports a module by its absolute name at every call, as PyImport_Import
// does: a module that sys.modules holds, complete, is used as it is;
// anything else (missing, None, still being imported by another thread)
// goes through the import machinery. It skips the Python-level call of
// builtins.__import__ that makes py::module_::import slow on hot paths.
inline py::object import_module(py::handle name) {
    auto module = py::reinterpret_steal<py::object>(PyImport_GetModule(name.ptr()));
    if (!module && PyErr_Occurred()) throw py::error_already_set();
    if (module && !module.is_none() && !detail::is_initializing(module.ptr())) return module;
    return py::module_::import(PyUnicode_AsUTF8(name.ptr()));
}

}  // namespace varnhold
