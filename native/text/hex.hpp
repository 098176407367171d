// Hex dump codec over dill: any picklable object to lower-case hex text and back.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnhold::hex {

namespace py = pybind11;

// Plain kernels over raw memory. They never touch the interpreter.

// Writes two lower-case digits per input byte: out must hold 2 * size chars.
void encode_bytes(const std::uint8_t *in, std::size_t size, char *out) noexcept;

// Decodes size / 2 pairs into out. Returns false at the first pair that holds
// a character which is not a hexadecimal digit; out is then partly written.
bool decode_pairs(const char *in, std::size_t size, std::uint8_t *out) noexcept;

// True when every one of the size characters is a hexadecimal digit.
bool all_hex_digits(const char *in, std::size_t size) noexcept;

// The three functions that the module publishes.
py::str encode(const py::object &value);
py::object decode(std::string_view value);
bool valid(std::string_view string) noexcept;

}  // namespace varnhold::hex
