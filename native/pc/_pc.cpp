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
        .def_readonly("wpath", &_Path::wpath)
        .def_property_readonly("_pure", method(path, &_Path::_pure))
        .def_property_readonly("ext", method(path, &_Path::ext))
        .def_property_readonly("name", method(path, &_Path::name))
        .def_property_readonly("exists", method(path, &_Path::exists))
        .def_property_readonly("is_file", method(path, &_Path::is_file))
        .def_property_readonly("is_dir", method(path, &_Path::is_dir));

    py::class_<_loc> loc(m, "_loc");
    loc.def(py::init<>())
        .def_property_readonly("temp", method(loc, &_loc::get_temp))
        .def_property_readonly("script", method(loc, &_loc::get_script))
        .def_property_readonly("cache", method(loc, &_loc::get_cache));

    m.attr("loc") = _loc{};
}
