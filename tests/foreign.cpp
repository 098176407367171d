// Another project's pybind11 module, built by tests/test_runtime.py with
// the system's g++ and with clang and libc++, to share a process with ours.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <new>
#include <stdexcept>

PYBIND11_MODULE(FOREIGN_NAME, m) {
    m.def("invalid", [] { throw std::invalid_argument("foreign invalid"); });
    m.def("no_memory", [] { throw std::bad_alloc(); });
    // Through the process's operator new: whichever one the loader bound.
    m.def("allocate", [](std::size_t size) {
        void *memory = ::operator new(size);
        ::operator delete(memory);
    });
}
