// Making instances of bound classes when memory runs out.
#pragma once

#include <pybind11/pybind11.h>

namespace varnhold {

namespace detail {

// pybind11 3.1.0's tp_new (make_new_instance) sets up what tp_alloc returned
// without checking it, so a failed allocation is a null dereference. This is
// that function with the check; the rest is as in 3.1.0, for classes with
// pybind11's simple layout (one bound base and a holder of one pointer),
// as all of ours are.
inline PyObject *checked_new(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<pybind11::detail::instance *>(self)->allocate_layout();
    return self;
}

}  // namespace detail

// Gives the base of this module's bound classes a tp_new that raises
// MemoryError when an instance cannot be allocated. Called before any class
// is bound: each copies the slot from the base when it is made, and Python's
// __new__ checks that a class and its base agree on it. The base belongs to
// this module's own pybind11 state, so no other module is changed.
inline void check_instance_allocation() {
    auto *base = reinterpret_cast<PyTypeObject *>(pybind11::detail::get_internals().instance_base);
    base->tp_new = detail::checked_new;
}

}  // namespace varnhold
