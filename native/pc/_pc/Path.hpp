// The native path value: any path-like object as one canonical path text.
#pragma once

#include "../../common/constructed.hpp"
#include "../../common/ref.hpp"

#include <filesystem>
#include <string>

namespace varnhold::pc {

// An absolute path text with '/' as its only separator, ending in '/'
// exactly when it named an existing directory when the value was built.
// The fields are set once by the constructor; every file-system question
// is asked anew at each call.
class _Path {
public:
    explicit _Path(any_object source);

    // The canonical text alone, without building a value.
    static std::string _parse(any_object source);

    std::string name();
    std::string ext();
    bool exists() const;
    bool is_file() const;
    bool is_dir() const;
    std::string __str__() const;

    // The standard library's path of `path`, built when it is asked for:
    // most values are never asked, and building it splits the whole text.
    std::filesystem::path _pure() const;

    std::string path;
    std::string wpath;
};

}  // namespace varnhold::pc

namespace pybind11::detail {

template <>
struct type_caster<varnhold::pc::_Path> : varnhold::constructed_caster<varnhold::pc::_Path> {};

}  // namespace pybind11::detail
