#include "hex.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace varnhold::hex {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Value of each byte as a hexadecimal digit, or kNotHex.
constexpr std::uint8_t kNotHex = 0xFF;

constexpr std::array<std::uint8_t, 256> make_digit_values() {
    std::array<std::uint8_t, 256> table{};
    for (auto &entry : table) entry = kNotHex;
    for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        table['a' + c] = static_cast<std::uint8_t>(10 + c);
        table['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return table;
}

constexpr auto kDigitValues = make_digit_values();

// Both digits of every byte value, so encoding is one table load per byte.
constexpr std::array<std::array<char, 2>, 256> make_pairs() {
    std::array<std::array<char, 2>, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = {kDigits[b >> 4], kDigits[b & 0xF]};
    return table;
}

constexpr auto kPairs = make_pairs();

// dill is imported at every call, never at module import, so the module
// loads without it and a reinstalled dill is picked up by the next call.
py::object dill_function(const char *name) {
    return py::module_::import("dill").attr(name);
}

}  // namespace

void encode_bytes(const std::uint8_t *in, std::size_t size, char *out) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kPairs[in[i]][0];
        out[2 * i + 1] = kPairs[in[i]][1];
    }
}

bool decode_pairs(const char *in, std::size_t size, std::uint8_t *out) noexcept {
    const auto *text = reinterpret_cast<const std::uint8_t *>(in);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t high = kDigitValues[text[i]];
        const std::uint8_t low = kDigitValues[text[i + 1]];
        if ((high | low) == kNotHex) return false;
        out[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

bool all_hex_digits(const char *in, std::size_t size) noexcept {
    const auto *text = reinterpret_cast<const std::uint8_t *>(in);
    for (std::size_t i = 0; i < size; ++i) {
        if (kDigitValues[text[i]] == kNotHex) return false;
    }
    return true;
}

py::str encode(const py::object &value) {
    py::object dumped = dill_function("dumps")(value);
    if (!PyBytes_Check(dumped.ptr())) {
        throw py::type_error(std::string("Object of type '") + Py_TYPE(dumped.ptr())->tp_name
                             + "' is not an instance of 'bytes'");
    }
    // The serialised form is read in place and the text written once,
    // straight into its final compact ASCII str.
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(dumped.ptr()));
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_New(static_cast<Py_ssize_t>(2 * size), 127));
    if (!text) throw py::error_already_set();
    encode_bytes(reinterpret_cast<const std::uint8_t *>(PyBytes_AS_STRING(dumped.ptr())), size,
                 static_cast<char *>(PyUnicode_DATA(text.ptr())));
    return text;
}

py::object decode(std::string_view value) {
    if (value.size() % 2 != 0) {
        throw std::invalid_argument("Hex string must have an even length");
    }
    const auto size = static_cast<Py_ssize_t>(value.size() / 2);
    auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, size));
    if (!bytes) {
        // A bad character is reported before a failed allocation; the
        // MemoryError stays pending so it becomes the RuntimeError's cause.
        if (!all_hex_digits(value.data(), value.size())) {
            PyErr_Clear();
            throw std::invalid_argument("String contains invalid hexadecimal characters");
        }
        throw std::runtime_error("Could not allocate bytes object!");
    }
    if (!decode_pairs(value.data(), value.size(),
                      reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(bytes.ptr())))) {
        throw std::invalid_argument("String contains invalid hexadecimal characters");
    }
    return dill_function("loads")(bytes);
}

bool valid(std::string_view string) noexcept {
    return !string.empty() && string.size() % 2 == 0
           && all_hex_digits(string.data(), string.size());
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
