#include "Path.hpp"

#include "../../common/import.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace varnhold::pc {

namespace fs = std::filesystem;

namespace {

// A str (as UTF-8), bytes or bytearray, byte for byte. Anything else is
// pybind11's cast error, which Python sees as RuntimeError.
std::string text_of(const py::handle &value) {
    py::detail::make_caster<std::string> caster;
    py::detail::load_type(caster, value);
    return py::detail::cast_op<std::string &&>(std::move(caster));
}

// Where the text comes from: a "path" attribute, then "as_posix()", then
// the object's own str. The str is not taken of the first two, so they must
// already hold text. The built-in str has neither attribute and none can be
// added to it, so a plain str skips both lookups.
std::string source_text(const py::object &source) {
    static const py::handle path = intern("path");
    static const py::handle as_posix = intern("as_posix");
    if (!PyUnicode_CheckExact(source.ptr())) {
        if (PyObject_HasAttr(source.ptr(), path.ptr())) return text_of(source.attr(path));
        if (PyObject_HasAttr(source.ptr(), as_posix.ptr())) return text_of(source.attr(as_posix)());
    }
    return text_of(py::str(source));
}

void backslashes_to_slashes(std::string &text) { std::replace(text.begin(), text.end(), '\\', '/'); }

// Backslashes become '/' and every run of '/' becomes one, in a single
// linear pass, so no text can hold the interpreter lock for long. Answers
// whether the text changed.
bool unify_separators(std::string &text) {
    bool changed = false;
    std::size_t kept = 0;
    for (char c : text) {
        if (c == '\\') {
            c = '/';
            changed = true;
        }
        if (c == '/' && kept > 0 && text[kept - 1] == '/') continue;
        text[kept++] = c;
    }
    changed = changed || kept != text.size();
    text.resize(kept);
    return changed;
}

// The file system is asked about the whole text. A NUL byte would cut it
// short at the operating system and answer for another file, so such a
// text names nothing, as it does for os.path.
fs::file_status status_of(const std::string &text) {
    if (text.find('\0') != std::string::npos) return fs::file_status(fs::file_type::not_found);
    std::error_code ignored;
    return fs::status(fs::path(text), ignored);
}

}  // namespace

_Path::_Path(py::object source) : path(_parse(std::move(source))), wpath(path), _pure(path) {
    std::replace(wpath.begin(), wpath.end(), '/', '\\');
}

std::string _Path::_parse(py::object source) {
    static const py::handle os_path_name = intern("os.path");
    static const py::handle abspath = intern("abspath");
    static const py::handle isdir = intern("isdir");

    std::string text = source_text(source);
    const bool changed = unify_separators(text);

    py::object os_path = import_module(os_path_name);
    // py::str decodes strictly: text that is not UTF-8 fails here with the
    // interpreter's UnicodeDecodeError. A plain str that the separators left
    // alone would decode to an equal str, so it is passed as it is.
    py::object argument = !changed && PyUnicode_CheckExact(source.ptr()) ? source : py::str(text);
    py::object absolute = os_path.attr(abspath)(argument);
    text = text_of(absolute);
    // The str that abspath gave is handed to isdir as it is, unless turning
    // backslashes into '/' changed it; decoding the text again would give
    // an equal str.
    if (text.find('\\') != std::string::npos || !PyUnicode_CheckExact(absolute.ptr())) {
        backslashes_to_slashes(text);
        absolute = py::str(text);
    }

    if (py::cast<bool>(os_path.attr(isdir)(absolute)) && (text.empty() || text.back() != '/')) {
        text.push_back('/');
    }
    return text;
}

std::string _Path::name() {
    if (is_file()) return _pure.stem().string();
    if (is_dir()) return _pure.parent_path().filename().string();
    return {};
}

std::string _Path::ext() {
    std::string extension = _pure.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // Only ASCII capitals change: a locale-aware tolower could rewrite bytes
    // inside a multi-byte UTF-8 character and break the text.
    for (char &c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool _Path::exists() const { return fs::exists(status_of(path)); }

bool _Path::is_file() const { return fs::is_regular_file(status_of(path)); }

bool _Path::is_dir() const {
    if (!path.empty() && path.back() == '/' && path.find('\0') == std::string::npos) return true;
    return fs::is_directory(status_of(path));
}

std::string _Path::__str__() const { return path; }

}  // namespace varnhold::pc
