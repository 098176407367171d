// The slots through which the interpreter makes, initialises and frees
// instances of this module's bound classes, guarded so that no C++
// exception leaves them. Checked against pybind11 3.1.0, whose own slots
// (class.h) let exceptions through; tests/test_runtime.py fails them under
// failed allocations if a later release changes what they do.
#pragma once

#include "dispatch.hpp"
#include "making.hpp"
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

// `cls.__new__(cls)` makes a wrapper whose C++ value was never constructed;
// pybind11 would hand such a wrapper's raw memory to a member as if it
// held a value. The caster of a class that specialises this one refuses it
// with a TypeError instead, before any member runs.
template <typename T>
struct constructed_caster : pybind11::detail::type_caster_base<T> {
    bool load(pybind11::handle source, bool convert) {
        refuse_unconstructed(source);
        return pybind11::detail::type_caster_base<T>::load(source, convert);
    }

private:
    void refuse_unconstructed(pybind11::handle source) const {
        const pybind11::detail::type_info *info = this->typeinfo;
        if (info == nullptr || !source || !PyObject_TypeCheck(source.ptr(), info->type)) return;
        auto *instance = reinterpret_cast<pybind11::detail::instance *>(source.ptr());
        const auto held = instance->get_value_and_holder(info, false);
        if (held.inst != nullptr && !held.holder_constructed()) {
            throw pybind11::type_error(std::string(Py_TYPE(source.ptr())->tp_name) +
                                       " object holds no value: its __init__() was never called");
        }
    }
};

// The module object for a spec, as pybind11's module definition makes it.
inline PyObject *create_module(PyObject *spec, PyModuleDef *definition) {
    return pybind11::detail::cached_create_module(spec, definition);
}

// The module's own pybind11 state, made before anything else of it runs.
inline void make_module_state() { pybind11::detail::ensure_internals(); }

// tp_init for a class whose construction from one argument is a hot call:
// pybind11's generic slot looks __init__ up, binds it and dispatches it,
// which costs as much as making a small value. For exactly one positional
// argument, on an instance of the class itself whose value is not made
// yet, the value is made here by `make` (which returns a new T); every
// other call goes to `generic`, pybind11's own slot, so that its results
// and errors are pybind11's.
template <typename T, typename Make>
int init_directly(PyObject *self, PyObject *args, PyObject *kwargs, initproc generic, Make &&make) noexcept {
    return at_the_edge(-1, [&] {
        namespace pd = pybind11::detail;
        const pd::type_info *info = pd::get_type_info(Py_TYPE(self));
        if (info == nullptr || Py_TYPE(self) != info->type || PyTuple_GET_SIZE(args) != 1 ||
            (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
            return generic(self, args, kwargs);
        }
        auto *instance = reinterpret_cast<pd::instance *>(self);
        auto value = instance->get_value_and_holder(info, true);
        if (value.instance_registered()) return generic(self, args, kwargs);
        const MakingInstance making(self);
        try {
            value.value_ptr() = make(PyTuple_GET_ITEM(args, 0));
            info->init_instance(instance, nullptr);
            return 0;
        } catch (...) {
            // A value whose holder was never made (registering the instance
            // ran out of memory) would be freed by pybind11 without its
            // destructor.
            if (!value.holder_constructed()) {
                delete value.value_ptr<T>();
                value.value_ptr() = nullptr;
            }
            throw;
        }
    });
}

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
