#include "hex.hpp"

#include "../common/dispatch.hpp"
#include "../common/import.hpp"
#include "../common/module.hpp"
#include "../common/recursion.hpp"
#include "hex_kernels.hpp"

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
ref dill_function(PyObject *name) {
    static PyObject *const dill = intern("dill");
    return module_attr(import_module(dill), name);
}

// The length of the UTF-8 form of a str's code points, or false at a lone
// surrogate, which has none.
template <typename Unit>
bool count_utf8(const Unit *units, std::size_t size, std::size_t &length) noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const Py_UCS4 c = units[i];
        if (c < 0x80) {
            total += 1;
        } else if (c < 0x800) {
            total += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        } else {
            total += c < 0x10000 ? 3 : 4;
        }
    }
    length = total;
    return true;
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
    (void)data;
    (void)size;
#endif
}

}  // namespace

py::str encode(any_object value) {
    static PyObject *const dumps = intern("dumps");
    // dill runs the object's own pickling hooks, which may encode another
    // object (a __reduce__ that encodes its parts): a level of recursion.
    const ref dumped = calling_python([&] {
        const CallbackLevel level(" while encoding an object");
        return call(dill_function(dumps).get(), value.ptr);
    });
    if (!PyBytes_Check(dumped.get())) {
        throw py::type_error(std::string("Object of type '") + Py_TYPE(dumped.get())->tp_name +
                             "' is not an instance of 'bytes'");
    }
    // The serialised form is read in place and the text written once,
    // straight into its final compact ASCII str.
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(dumped.get()));
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX) / 2) throw std::bad_alloc();
    auto text = py::reinterpret_steal<py::str>(PyUnicode_New(static_cast<Py_ssize_t>(2 * size), 127));
    if (!text) throw py::error_already_set();
    auto *digits = static_cast<char *>(PyUnicode_DATA(text.ptr()));
    prefer_huge_pages(digits, 2 * size);
    best_kernels().encode(reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(dumped.get())), size, digits);
    return text;
}

py::object decode(const Text &text) {
    static PyObject *const loads = intern("loads");
    if (text.utf8_length % 2 != 0) {
        throw std::invalid_argument("Hex string must have an even length");
    }
    // A character outside ASCII is never a digit.
    if (text.has_non_ascii) throw std::invalid_argument("String contains invalid hexadecimal characters");
    const std::string_view value = text.ascii;
    const auto size = static_cast<Py_ssize_t>(value.size() / 2);
    PyObject *allocated = PyBytes_FromStringAndSize(nullptr, size);
    if (allocated == nullptr) {
        // A bad character is reported before a failed allocation; the
        // MemoryError stays pending so it becomes the RuntimeError's cause.
        if (!best_kernels().all_hex_digits(value.data(), value.size())) {
            PyErr_Clear();
            throw std::invalid_argument("String contains invalid hexadecimal characters");
        }
        throw std::runtime_error("Could not allocate bytes object!");
    }
    const ref bytes = ref::steal(allocated);
    prefer_huge_pages(PyBytes_AS_STRING(allocated), value.size() / 2);
    if (!best_kernels().decode(value.data(), value.size(),
                               reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(allocated)))) {
        throw std::invalid_argument("String contains invalid hexadecimal characters");
    }
    // ... and a __setstate__ may decode another text.
    ref loaded = calling_python([&] {
        const CallbackLevel level(" while decoding an object");
        return call(dill_function(loads).get(), allocated);
    });
    return py::reinterpret_steal<py::object>(loaded.release());
}

bool valid(const Text &string) noexcept {
    const std::string_view text = string.ascii;
    return !string.has_non_ascii && !text.empty() && text.size() % 2 == 0 &&
           best_kernels().all_hex_digits(text.data(), text.size());
}

}  // namespace varnhold::hex

namespace pybind11::detail {

bool type_caster<varnhold::hex::Text>::load(handle source, bool) {
    PyObject *object = source.ptr();
    auto raw = [this](const char *data, Py_ssize_t size) {
        value.ascii = std::string_view(data, static_cast<std::size_t>(size));
        value.utf8_length = value.ascii.size();
        value.has_non_ascii = false;
        return true;
    };
    if (PyUnicode_Check(object)) {
        const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object));
        // The characters of an ASCII str are its UTF-8 form.
        if (PyUnicode_IS_ASCII(object))
            return raw(static_cast<const char *>(PyUnicode_DATA(object)), PyUnicode_GET_LENGTH(object));
        value.ascii = {};
        value.has_non_ascii = true;
        switch (PyUnicode_KIND(object)) {
            case PyUnicode_1BYTE_KIND:
                return varnhold::hex::count_utf8(PyUnicode_1BYTE_DATA(object), size, value.utf8_length);
            case PyUnicode_2BYTE_KIND:
                return varnhold::hex::count_utf8(PyUnicode_2BYTE_DATA(object), size, value.utf8_length);
            default:
                return varnhold::hex::count_utf8(PyUnicode_4BYTE_DATA(object), size, value.utf8_length);
        }
    }
    if (PyBytes_Check(object)) return raw(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
    if (PyByteArray_Check(object)) return raw(PyByteArray_AS_STRING(object), PyByteArray_GET_SIZE(object));
    return false;
}

}  // namespace pybind11::detail

VARNHOLD_MODULE(hex, m) {
    namespace py = pybind11;
    using namespace varnhold::hex;

    varnhold::interpreter::find_functions();
    varnhold::prepare_exception_checks();
    m.def("encode", &encode, py::arg("value"), "Convert any pickleable object into a string");
    m.def("decode", &decode, py::arg("value"), "Convert hexadecimal string back into original value");
    m.def("valid", &valid, py::arg("string"), "Check if string is a valid hexadecimal dump layout");
    varnhold::guard_bindings(m);

    py::object unpickling_error = py::module_::import("pickle").attr("UnpicklingError");
    m.attr("PickleErrors") = py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_TypeError),
                                            py::handle(PyExc_AttributeError), py::handle(PyExc_EOFError),
                                            py::handle(PyExc_IndexError), py::handle(PyExc_KeyError), unpickling_error);
}
