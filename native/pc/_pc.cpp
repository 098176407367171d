// The module _pc: the native path value.
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include "_pc/Path.hpp"

namespace py = pybind11;
using varnhold::pc::_Path;

namespace {

// Properties over member functions get the method marker at creation, so
// their signatures name the instance self, as fields do.
template <typename Class, typename Getter>
py::cpp_function method(const Class &cls, Getter getter) {
    return py::cpp_function(getter, py::is_method(cls));
}

}  // namespace

PYBIND11_MODULE(_pc, m) {
    py::class_<_Path> path(m, "_Path");
    path.def(py::init<py::object>())
        .def_static("_parse", &_Path::_parse)
        .def("__str__", &_Path::__str__)
        .def("__repr__", &_Path::__str__)
        .def_readonly("path", &_Path::path)
        .def_readonly("wpath", &_Path::wpath)
        .def_readonly("_pure", &_Path::_pure)
        .def_property_readonly("ext", method(path, &_Path::ext))
        .def_property_readonly("name", method(path, &_Path::name))
        .def_property_readonly("exists", method(path, &_Path::exists))
        .def_property_readonly("is_file", method(path, &_Path::is_file))
        .def_property_readonly("is_dir", method(path, &_Path::is_dir));

}
