// The module _pc: the native path value and the program's well-known folders.
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "_pc/Path.hpp"
#include "_pc/loc.hpp"

namespace py = pybind11;
using varnhold::pc::_loc;
using varnhold::pc::_Path;
using varnhold::pc::PathTypeHint;

namespace {

// Properties over member functions get the method marker at creation, so
// their signatures name the instance self, as fields do.
template <typename Class, typename Getter>
py::cpp_function method(const Class &cls, Getter getter) {
    return py::cpp_function(getter, py::is_method(cls));
}

// _Path(x) reaches the type's tp_init slot, which pybind11's __init__ sets
// to the generic slot: it looks __init__ up, binds it and runs pybind11's
// overload dispatcher, which then builds the value and registers the
// instance. That round trip costs as much as the path work itself. For the
// exact class called with one positional argument, the slot below does
// what the dispatcher does for that call, directly. Every other call (a
// keyword, another count, a second __init__) goes the generic way, so its
// results and errors are pybind11's own; subclasses get the generic slot
// from the interpreter in any case.
initproc generic_init = nullptr;

int init_path(PyObject *self, PyObject *args, PyObject *kwargs) {
    static const py::detail::type_info *const info = py::detail::get_type_info(typeid(_Path));
    if (Py_TYPE(self) != info->type || PyTuple_GET_SIZE(args) != 1
        || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
        return generic_init(self, args, kwargs);
    }
    auto *instance = reinterpret_cast<py::detail::instance *>(self);
    auto value = instance->get_value_and_holder(info, true);
    if (value.instance_registered()) return generic_init(self, args, kwargs);
    try {
        value.value_ptr() = new _Path(varnhold::any_object{PyTuple_GET_ITEM(args, 0)});
        info->init_instance(instance, nullptr);
        return 0;
    } catch (py::error_already_set &error) {
        error.restore();
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind &) {
        throw;
#endif
    } catch (...) {
        py::detail::try_translate_exceptions();
    }
    return -1;
}

}  // namespace

PYBIND11_MODULE(_pc, m) {
    // Only a name for signatures: the getters of _loc answer objects of the
    // pure-Python varnhold.pc.Path.Path, never instances of this class.
    py::class_<PathTypeHint>(m, "Path", py::module_local()).attr("__module__") = ".Path";

    py::class_<_Path> path(m, "_Path");
    path.def(py::init<varnhold::any_object>())
        .def_static("_parse", &_Path::_parse)
        .def("__str__", &_Path::__str__)
        .def("__repr__", &_Path::__str__)
        .def_readonly("path", &_Path::path)
        .def_property_readonly("wpath", method(path, &_Path::wpath))
        .def_property_readonly("_pure", method(path, &_Path::_pure))
        .def_property_readonly("ext", method(path, &_Path::ext))
        .def_property_readonly("name", method(path, &_Path::name))
        .def_property_readonly("exists", method(path, &_Path::exists))
        .def_property_readonly("is_file", method(path, &_Path::is_file))
        .def_property_readonly("is_dir", method(path, &_Path::is_dir));
    auto *path_type = reinterpret_cast<PyTypeObject *>(path.ptr());
    generic_init = path_type->tp_init;
    path_type->tp_init = init_path;

    py::class_<_loc> loc(m, "_loc");
    loc.def(py::init<>())
        .def_property_readonly("temp", method(loc, &_loc::get_temp))
        .def_property_readonly("script", method(loc, &_loc::get_script))
        .def_property_readonly("cache", method(loc, &_loc::get_cache));

    m.attr("loc") = _loc{};
}
