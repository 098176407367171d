// The module _pc: the native path value and the program's well-known folders.
#include <pybind11/pybind11.h>

#include "../common/dispatch.hpp"
#include "../common/exceptions.hpp"
#include "../common/instances.hpp"
#include "../common/module.hpp"
#include "_pc/Path.hpp"
#include "_pc/loc.hpp"

#include <atomic>
#include <mutex>
#include <string>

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

// _Path(x) and _Path._parse(x) are the native value's two ways in, each
// measured by make bench beside the same steps in Python. pybind11 routes
// both through its overload dispatcher, and _Path(x) first through the
// generic tp_init slot, which looks __init__ up and binds it: together as
// much as the path work itself. For the one call each accepts, one
// positional argument, the entries below do what the dispatcher does for
// that call, directly. Every other call (a keyword, another count, a
// second __init__, a subclass) goes to pybind11's own function, so its
// results and errors are pybind11's; the functions keep their signatures
// and docstrings.
//
// The generic tp_init is the interpreter's own slot function, the same in
// every interpreter; everything else these entries use is found from their
// arguments, so no interpreter's objects are kept here.
std::atomic<initproc> generic_init{nullptr};

int init_path(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    return varnhold::init_directly<_Path>(self, args, kwargs, generic_init.load(),
                                          [](PyObject *argument) { return new _Path(py::handle(argument)); });
}

// Called with pybind11's own _parse as its self, which takes every call
// but the one handled here.
PyObject *parse_path(PyObject *generic_parse, PyObject *const *args, Py_ssize_t count, PyObject *keywords) noexcept {
    return varnhold::at_the_edge<PyObject *>(nullptr, [&] {
        if (count != 1 || keywords != nullptr) {
            return PyObject_Vectorcall(generic_parse, args, static_cast<std::size_t>(count), keywords);
        }
        return _Path::_parse(py::handle(args[0])).object.release();
    });
}

// Puts parse_path on the class in place of pybind11's _parse, with the same
// docstring; pybind11's stays its self, guarded like every other function.
void install_parse_path(py::class_<_Path> &cls) {
    static std::once_flag defined;
    static std::string doc;
    static PyMethodDef definition{"_parse", nullptr, METH_FASTCALL | METH_KEYWORDS, nullptr};
    py::object original = cls.attr("_parse");
    std::call_once(defined, [&] {
        doc = py::cast<std::string>(original.attr("__doc__"));
        definition.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_path));
        definition.ml_doc = doc.c_str();
    });
    varnhold::guard_function(original);
    auto function =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(&definition, original.ptr(), cls.attr("__module__").ptr()));
    if (!function) throw py::error_already_set();
    cls.attr("_parse") = py::staticmethod(function);
}

}  // namespace

VARNHOLD_MODULE(_pc, m) {
    // Only a name for signatures: the getters of _loc answer objects of the
    // pure-Python varnhold.pc.Path.Path, never instances of this class.
    py::class_<PathTypeHint> hint(m, "Path", py::module_local());
    hint.attr("__module__") = ".Path";
    varnhold::guard_class(hint);

    py::class_<_Path> path(m, "_Path");
    path.def(py::init<py::handle>())
        .def_static("_parse", &_Path::_parse)
        .def("__str__", &_Path::__str__)
        .def("__repr__", &_Path::__str__)
        .def_property_readonly("path", method(path, &_Path::__str__))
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
    install_parse_path(path);

    py::class_<_loc> loc(m, "_loc");
    loc.def(py::init<>())
        .def_property_readonly("temp", method(loc, &_loc::get_temp))
        .def_property_readonly("script", method(loc, &_loc::get_script))
        .def_property_readonly("cache", method(loc, &_loc::get_cache));

    // Made by calling the class, through its guarded slots.
    m.attr("loc") = loc();
}
