// The native path value: any path-like object as one canonical path text.
#pragma once

#include "../../common/constructed.hpp"
#include "../../common/ref.hpp"

#include <filesystem>
#include <string>

namespace varnhold::pc {

// A canonical path text, as the str that Python receives.
struct CanonicalText {
    ref text;
};

// An absolute path text with '/' as its only separator, ending in '/'
// exactly when it named an existing directory when the value was built.
// The fields are set once by the constructor; every file-system question
// is asked anew at each call.
class _Path {
public:
    explicit _Path(any_object source);

    // The canonical text alone, without building a value.
    static CanonicalText _parse(any_object source);

    std::string name();
    std::string ext();
    bool exists() const;
    bool is_file() const;
    bool is_dir() const;
    std::string __str__() const;

    // The backslash form and the standard library's path of `path`, made
    // when they are asked for: most values are never asked, and a value
    // that carried them would cost an allocation and a copy each.
    std::string wpath() const;
    std::filesystem::path _pure() const;

    std::string path;
};

}  // namespace varnhold::pc

namespace pybind11::detail {

template <>
struct type_caster<varnhold::pc::CanonicalText> {
    PYBIND11_TYPE_CASTER(varnhold::pc::CanonicalText, const_name("str"));

    // Nothing takes a CanonicalText argument.
    bool load(handle, bool) { return false; }

    // The str passes to the caller with the record's reference.
    static handle cast(varnhold::pc::CanonicalText src, return_value_policy, handle) {
        return src.text.release();
    }
};

template <>
struct type_caster<varnhold::pc::_Path> : varnhold::constructed_caster<varnhold::pc::_Path> {};

}  // namespace pybind11::detail
