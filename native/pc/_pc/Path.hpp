// The native path value: any path-like object as one canonical path text.
#pragma once

#include "../../common/instances.hpp"
#include "../../common/ref.hpp"

#include <filesystem>
#include <string>

namespace varnhold::pc {

// A canonical path text, as the str that Python receives.
struct CanonicalText : handed_on {
    static constexpr auto signature = signature_name("str");
};

// A text of the file system: its bytes reach Python as a str in which
// every byte that is not UTF-8 is a surrogate escape, as os.fsdecode has it.
struct SystemText {
    std::string text;
};

// The pathlib.Path of a value, made by the value's own code, so that the
// Python code it runs is inside the exit-time guard (see calling_python).
struct PurePath : handed_on {
    static constexpr auto signature = signature_name("pathlib.Path");
};

// An absolute path text with '/' as its only separator, ending in '/'
// exactly when it named an existing directory when the value was built.
// The fields are set once by the constructor. exists and is_file ask the
// file system at each call; is_dir answers true from that '/' without
// asking (a folder since replaced by a file still answers true), and asks
// only for a text without it.
class _Path {
public:
    explicit _Path(py::handle source);

    // The canonical text alone, without building a value.
    static CanonicalText _parse(py::handle source);

    SystemText name();
    SystemText ext();
    bool exists() const;
    bool is_file() const;
    bool is_dir() const;
    SystemText __str__() const;

    // The backslash form and the pathlib.Path of `path`, made when they are
    // asked for: most values are never asked, and a value that carried them
    // would cost an allocation and a copy each.
    SystemText wpath() const;
    PurePath _pure() const;

    std::string path;
};

}  // namespace varnhold::pc

namespace pybind11::detail {

template <>
struct type_caster<varnhold::pc::SystemText> {
    PYBIND11_TYPE_CASTER(varnhold::pc::SystemText, const_name("str"));

    bool load(handle, bool) { return false; }

    static handle cast(const varnhold::pc::SystemText &src, return_value_policy, handle) {
        PyObject *text =
            PyUnicode_DecodeUTF8(src.text.data(), static_cast<Py_ssize_t>(src.text.size()), "surrogateescape");
        if (text == nullptr) throw error_already_set();
        return text;
    }
};

template <>
struct type_caster<varnhold::pc::_Path> : varnhold::constructed_caster<varnhold::pc::_Path> {};

}  // namespace pybind11::detail
