// Another project's pybind11 module, built by the tests with the system's
// g++ and with clang and libc++, to share a process with ours. Its
// functions and class carry the signatures of ours, so that the tests can
// compare our messages for arguments that do not fit with pybind11's own.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

namespace py = pybind11;

struct Thing {};

PYBIND11_MODULE(FOREIGN_NAME, m) {
    m.def("invalid", [] { throw std::invalid_argument("foreign invalid"); });
    m.def("no_memory", [] { throw std::bad_alloc(); });
    // Through the process's operator new: whichever one the loader bound.
    m.def("allocate", [](std::size_t size) {
        void *memory = ::operator new(size);
        ::operator delete(memory);
    });

    m.def("encode", [](const py::object &) { return std::string(); }, py::arg("value"), "");
    m.def("decode", [](const std::string &) { return py::object(); }, py::arg("value"), "");
    m.def("valid", [](const std::string &) { return true; }, py::arg("string"), "");
    // pybind11's own tp_new, which lets a failed allocation out as a C++
    // exception when the first instance of a new subclass is made.
    py::class_<Thing> thing(m, "_Path");
    thing.def(py::init([](const py::object &) { return Thing(); }))
        .def_static("_parse", [](const py::object &) { return std::string(); })
        .def("__str__", [](const Thing &) { return std::string(); })
        .def_property_readonly("path",
                               py::cpp_function([](const Thing &) { return std::string(); }, py::is_method(thing)));
}
