// The native path value: any path-like object as one canonical path text.
#pragma once

#include <pybind11/pybind11.h>

#include <filesystem>
#include <string>

namespace varnhold::pc {

namespace py = pybind11;

// An absolute path text with '/' as its only separator, ending in '/'
// exactly when it named an existing directory when the value was built.
// The fields are set once by the constructor; every file-system question
// is asked anew at each call.
class _Path {
public:
    explicit _Path(py::object source);

    // The canonical text alone, without building a value.
    static std::string _parse(py::object source);

    std::string name();
    std::string ext();
    bool exists() const;
    bool is_file() const;
    bool is_dir() const;
    std::string __str__() const;

    std::string path;
    std::string wpath;
    std::filesystem::path _pure;
};

}  // namespace varnhold::pc
