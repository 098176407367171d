// The slots through which the interpreter makes, initialises and frees
// instances of this module's bound classes, guarded so that no C++
// exception leaves them. Checked against pybind11 3.1.0, whose own slots
// (class.h) let exceptions through; tests/test_runtime.py fails them under
// failed allocations if a later release changes what they do.
#pragma once

#include "exceptions.hpp"
#include "ref.hpp"

#include <pybind11/pybind11.h>

namespace varnhold {

namespace detail {

namespace pd = pybind11::detail;

// pybind11 caches, per Python class, the bound classes it derives from; the
// first instance of a new subclass makes the entry, which allocates. An
// entry whose making failed halfway (after it was added, its weak reference
// to the class could not be made) is taken out again, so that the next
// attempt makes it whole: an entry without that reference would outlive
// its class.
inline void cache_bound_bases(PyTypeObject *type) {
    const bool cached =
        pd::with_internals([type](pd::internals &internals) { return internals.registered_types_py.count(type) != 0; });
    try {
        (void)pd::all_type_info(type);
    } catch (...) {
        if (!cached) {
            pd::with_internals([type](pd::internals &internals) { internals.registered_types_py.erase(type); });
        }
        throw;
    }
}

// tp_new: pybind11's make_new_instance, which neither checks tp_alloc nor
// catches what setting up the instance throws. The cache comes first, so
// that its failure leaves nothing allocated; the layout of several bound
// bases is the only other allocation, and a failure there leaves the empty
// simple layout, which pybind11's deallocator frees as an instance whose
// value was never made.
inline PyObject *checked_new(PyTypeObject *type, PyObject *, PyObject *) noexcept {
    return at_the_edge<PyObject *>(nullptr, [type]() -> PyObject * {
        cache_bound_bases(type);
        PyObject *self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
        auto *instance = reinterpret_cast<pd::instance *>(self);
        try {
            instance->allocate_layout();
        } catch (...) {
            instance->simple_layout = true;
            instance->simple_value_holder[0] = nullptr;
            instance->simple_holder_constructed = false;
            instance->simple_instance_registered = false;
            Py_DECREF(self);
            throw;
        }
        return self;
    });
}

// tp_init of a class without a constructor: its message is a std::string.
inline int checked_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    return at_the_edge(-1, [&] { return pd::pybind11_object_init(self, args, kwargs); });
}

// tp_dealloc: what pybind11's deallocator throws cannot be handed to
// anyone, so it is reported as Python reports an error in a __del__.
inline void checked_dealloc(PyObject *self) noexcept {
    prepare_this_thread();
    try {
        pd::pybind11_object_dealloc(self);
    } catch (...) {
        report_unraisable(nullptr);
    }
}

// The metaclass's tp_call: pybind11_meta_call, whose refusal of a subclass
// that did not call the base __init__ builds its message with a std::string.
// The instance is released on every path. The call itself runs a subclass's
// Python __new__ and __init__, where a thread that the exiting interpreter
// ends unwinds: it is inside at_the_edge, so that set_python_error sees it.
inline PyObject *checked_call(PyObject *type, PyObject *args, PyObject *kwargs) noexcept {
    return at_the_edge<PyObject *>(nullptr, [&]() -> PyObject * {
        PyObject *made = PyType_Type.tp_call(type, args, kwargs);
        if (made == nullptr) return nullptr;
        ref self = ref::steal(made);
        pd::values_and_holders held(made);
        for (const auto &value : held) {
            if (!value.holder_constructed() && !held.is_redundant_value_and_holder(value)) {
                PyErr_Format(PyExc_TypeError, "%.200s.__init__() must be called when overriding __init__",
                             pd::get_fully_qualified_tp_name(value.type->type).c_str());
                return nullptr;
            }
        }
        return self.release();
    });
}

}  // namespace detail

// pybind11 gives every class it makes the base's tp_init of its own accord,
// which a class without a constructor keeps: that one is guarded here.
inline void guard_class(pybind11::handle cls) {
    auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    if (type->tp_init == pybind11::detail::pybind11_object_init) type->tp_init = detail::checked_init;
}

// Gives this module's pybind11 base type and metaclass the guarded slots.
// Called before any class is bound: each class copies tp_new, tp_init and
// tp_dealloc from the base when it is made, and Python's __new__ checks
// that a class and its base agree on tp_new. Both belong to this module's
// own pybind11 state, so no other module is changed.
inline void guard_instances() {
    auto &internals = pybind11::detail::get_internals();
    auto *base = reinterpret_cast<PyTypeObject *>(internals.instance_base);
    base->tp_new = detail::checked_new;
    base->tp_init = detail::checked_init;
    base->tp_dealloc = detail::checked_dealloc;
    internals.default_metaclass->tp_call = detail::checked_call;
}

}  // namespace varnhold
