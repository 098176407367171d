#include "hex.hpp"

#include "hex_kernels.hpp"
#include "../common/import.hpp"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace varnhold::hex {

namespace {

// dill is imported at every call, never at module import, so the module
// loads without it and a reinstalled dill is picked up by the next call.
py::object dill_function(py::handle name) {
    static const py::handle dill = intern("dill");
    return import_module(dill).attr(name);
}

// A large result is written once, right after it is allocated. Asking for
// huge pages first spares the kernel hundreds of page faults per 2 MiB,
// the larger part of the cost of a fresh buffer. Only the whole huge pages
// inside the buffer are advised; the advice is a hint and its failure harmless.
void prefer_huge_pages(void *data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (size < 2 * kHugePage) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
    (void) data;
    (void) size;
#endif
}

}  // namespace

py::str encode(const py::object &value) {
    static const py::handle dumps = intern("dumps");
    py::object dumped = dill_function(dumps)(value);
    if (!PyBytes_Check(dumped.ptr())) {
        throw py::type_error(std::string("Object of type '") + Py_TYPE(dumped.ptr())->tp_name
                             + "' is not an instance of 'bytes'");
    }
    // The serialised form is read in place and the text written once,
    // straight into its final compact ASCII str.
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(dumped.ptr()));
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX) / 2) throw std::bad_alloc();
    auto text = py::reinterpret_steal<py::str>(PyUnicode_New(static_cast<Py_ssize_t>(2 * size), 127));
    if (!text) throw py::error_already_set();
    auto *digits = static_cast<char *>(PyUnicode_DATA(text.ptr()));
    prefer_huge_pages(digits, 2 * size);
    best_kernels().encode(reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(dumped.ptr())), size, digits);
    return text;
}

py::object decode(std::string_view value) {
    static const py::handle loads = intern("loads");
    if (value.size() % 2 != 0) {
        throw std::invalid_argument("Hex string must have an even length");
    }
    const auto size = static_cast<Py_ssize_t>(value.size() / 2);
    auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, size));
    if (!bytes) {
        // A bad character is reported before a failed allocation; the
        // MemoryError stays pending so it becomes the RuntimeError's cause.
        if (!best_kernels().all_hex_digits(value.data(), value.size())) {
            PyErr_Clear();
            throw std::invalid_argument("String contains invalid hexadecimal characters");
        }
        throw std::runtime_error("Could not allocate bytes object!");
    }
    prefer_huge_pages(PyBytes_AS_STRING(bytes.ptr()), value.size() / 2);
    if (!best_kernels().decode(value.data(), value.size(),
                               reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(bytes.ptr())))) {
        throw std::invalid_argument("String contains invalid hexadecimal characters");
    }
    return dill_function(loads)(bytes);
}

bool valid(std::string_view string) noexcept {
    return !string.empty() && string.size() % 2 == 0
           && best_kernels().all_hex_digits(string.data(), string.size());
}

}  // namespace varnhold::hex

PYBIND11_MODULE(hex, m) {
    namespace py = pybind11;
    using namespace varnhold::hex;

    m.def("encode", &encode, py::arg("value"), "Convert any pickleable object into a string");
    m.def("decode", &decode, py::arg("value"),
          "Convert hexadecimal string back into original value");
    m.def("valid", &valid, py::arg("string"), "Check if string is a valid hexadecimal dump layout");

    py::object unpickling_error = py::module_::import("pickle").attr("UnpicklingError");
    m.attr("PickleErrors") = py::make_tuple(
        py::handle(PyExc_ValueError), py::handle(PyExc_TypeError),
        py::handle(PyExc_AttributeError), py::handle(PyExc_EOFError),
        py::handle(PyExc_IndexError), py::handle(PyExc_KeyError), unpickling_error);
}
