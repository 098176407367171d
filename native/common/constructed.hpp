// Bound classes whose instances may exist before their value does.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace varnhold {

namespace py = pybind11;

// `cls.__new__(cls)` makes a wrapper whose C++ value was never constructed;
// pybind11 would hand such a wrapper's raw memory to a member as if it
// held a value. The caster of a class that specialises this one refuses it
// with a TypeError instead, before any member runs.
template <typename T>
struct constructed_caster : py::detail::type_caster_base<T> {
    bool load(py::handle source, bool convert) {
        refuse_unconstructed(source);
        return py::detail::type_caster_base<T>::load(source, convert);
    }

private:
    void refuse_unconstructed(py::handle source) const {
        const py::detail::type_info *info = this->typeinfo;
        if (info == nullptr || !source || !PyObject_TypeCheck(source.ptr(), info->type)) return;
        auto *instance = reinterpret_cast<py::detail::instance *>(source.ptr());
        const auto held = instance->get_value_and_holder(info, false);
        if (held.inst != nullptr && !held.holder_constructed()) {
            throw py::type_error(std::string(Py_TYPE(source.ptr())->tp_name) +
                                 " object holds no value: its __init__() was never called");
        }
    }
};

}  // namespace varnhold
