// Hex dump codec over dill: any picklable object to lower-case hex text and back.
#pragma once

#include "../common/ref.hpp"

#include <cstddef>
#include <string_view>

namespace varnhold::hex {

// The text argument of decode and valid: a str, bytes or bytearray.
//
// An ASCII str, bytes and bytearray are read in place. A str holding any
// other character is not encoded at all: no such character is a hex digit,
// so all that decides the answer is the length of its UTF-8 form, which is
// counted. Encoding it would cost memory (twice the text's size for a
// large one, kept with the str afterwards) only to refuse it.
struct Text {
    std::string_view ascii;       // the bytes, when the text is all ASCII or raw bytes
    std::size_t utf8_length = 0;  // the length in bytes of the UTF-8 form
    bool has_non_ascii = false;   // a str with a character above U+007F
};

py::str encode(py::handle value);
py::object decode(const Text &value);
bool valid(const Text &string) noexcept;

}  // namespace varnhold::hex

namespace pybind11::detail {

template <>
struct type_caster<varnhold::hex::Text> {
    PYBIND11_TYPE_CASTER(varnhold::hex::Text, const_name("str"));

    // A str with a lone surrogate has no UTF-8 form and does not match, as
    // pybind11's own string conversion has it.
    bool load(handle source, bool);
};

}  // namespace pybind11::detail
