// Hex dump codec over dill: any picklable object to lower-case hex text and back.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace varnhold::hex {

namespace py = pybind11;

// The three functions that the module publishes.
py::str encode(const py::object &value);
py::object decode(std::string_view value);
bool valid(std::string_view string) noexcept;

}  // namespace varnhold::hex
