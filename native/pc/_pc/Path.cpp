#include "Path.hpp"

#include "../../common/import.hpp"
#include "../../common/recursion.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace varnhold::pc {

namespace fs = std::filesystem;

namespace {

// The bytes of a str, bytes or bytearray, read in place where they can be.
// A str is its UTF-8 form; one that has none holds surrogate escapes (a
// name that os.listdir could not decode), which stand for the bytes they
// escape. Anything else is pybind11's cast error, which Python sees as
// RuntimeError.
struct Bytes {
    std::string_view view;
    ref owner;  // the escaped form, when a str had to be encoded
};

Bytes text_of(PyObject *value) {
    if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        if (const char *data = PyUnicode_AsUTF8AndSize(value, &size))
            return {{data, static_cast<std::size_t>(size)}, {}};
        // Lack of memory is no wrong type.
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
        PyErr_Clear();
        if (PyObject *encoded = PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape")) {
            ref owner = ref::steal(encoded);
            const std::string_view view(PyBytes_AS_STRING(encoded),
                                        static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
            return {view, std::move(owner)};
        }
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
        PyErr_Clear();
    } else if (PyBytes_Check(value)) {
        return {{PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))}, {}};
    } else if (PyByteArray_Check(value)) {
        return {{PyByteArray_AS_STRING(value), static_cast<std::size_t>(PyByteArray_GET_SIZE(value))}, {}};
    }
    (void)py::cast<std::string>(py::handle(value));  // throws pybind11's cast error, with its message
    throw py::cast_error("Unable to convert the path text");
}

// A new str of a text. Text that came from a str goes back with its
// escapes; bytes and bytearray are decoded strictly, so bytes that are not
// UTF-8 raise the interpreter's UnicodeDecodeError.
ref decoded(std::string_view text, bool from_str) {
    return ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                           from_str ? "surrogateescape" : "strict"));
}

// Where the text comes from: a "path" attribute, then "as_posix()", then
// the object's own str. The str is not taken of the first two, so they must
// already hold text. The built-in str has neither attribute and none can be
// added to it, so a plain str skips both lookups.
ref source_text(PyObject *source) {
    static PyObject *const path = intern("path");
    static PyObject *const as_posix = intern("as_posix");
    if (PyUnicode_CheckExact(source)) return ref::borrow(source);
    // The attribute or str() may make another value, of an object that
    // answers the same way.
    const CallbackLevel level(" while reading a path");
    if (hasattr(source, path)) return getattr(source, path);
    if (hasattr(source, as_posix)) return call(getattr(source, as_posix).get());
    if (PyUnicode_Check(source)) return ref::borrow(source);
    return ref::steal(PyObject_Str(source));
}

// Whether turning backslashes into '/' and runs of '/' into one would
// change the text.
bool separators_need_work(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' || (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/')) return true;
    }
    return false;
}

// Backslashes become '/' and every run of '/' becomes one, in a single
// linear pass, so no text can hold the interpreter lock for long.
void unify_separators(std::string &text) {
    std::size_t kept = 0;
    for (char c : text) {
        if (c == '\\') c = '/';
        if (c == '/' && kept > 0 && text[kept - 1] == '/') continue;
        text[kept++] = c;
    }
    text.resize(kept);
}

// Texts are UTF-8 in both directions on every system: a plain std::string
// would be read in the ANSI code page on Windows.
fs::path native(const std::string &text) { return fs::u8path(text); }

// The file system is asked about the whole text. A NUL byte would cut it
// short at the operating system and answer for another file, so such a
// text names nothing, as it does for os.path.
fs::file_status status_of(const std::string &text) {
    if (text.find('\0') != std::string::npos) return fs::file_status(fs::file_type::not_found);
    std::error_code ignored;
    return fs::status(native(text), ignored);
}

// The canonical text: the str that abspath gave (or its form with '/' for
// every backslash), and whether a '/' still has to be appended. The value
// copies it out; _parse hands it to Python as it is whenever nothing is to
// be appended, so the text is neither copied out nor decoded again.
struct Canonical {
    ref text;
    bool add_slash;
};

Canonical canonical_text(PyObject *source) {
    static PyObject *const os_path_name = intern("os.path");
    static PyObject *const abspath = intern("abspath");
    static PyObject *const isdir = intern("isdir");

    const ref value = source_text(source);
    const Bytes source_bytes = text_of(value.get());
    std::string_view view = source_bytes.view;
    // An exact str is immutable and so is its UTF-8 form: when the
    // separators need no work it goes to abspath as it is. Anything else is
    // copied before Python code runs again, which could change a bytearray.
    const bool as_it_is = PyUnicode_CheckExact(value.get()) && !separators_need_work(view);
    std::string text;
    if (!as_it_is) {
        text.assign(view);
        unify_separators(text);
        view = text;
    }

    const ref os_path = import_module(os_path_name);
    const ref argument = as_it_is ? ref::borrow(value.get()) : decoded(view, PyUnicode_Check(value.get()));
    ref absolute = call(module_attr(os_path, abspath).get(), argument.get());
    const Bytes absolute_bytes = text_of(absolute.get());
    view = absolute_bytes.view;
    // The str that abspath gave goes on to isdir as it is, unless turning
    // backslashes into '/' changes it.
    if (view.find('\\') != std::string_view::npos || !PyUnicode_CheckExact(absolute.get())) {
        text.assign(view);
        std::replace(text.begin(), text.end(), '\\', '/');
        absolute = decoded(text, PyUnicode_Check(absolute.get()));
        view = text;
    }

    const ref is_dir = call(module_attr(os_path, isdir).get(), absolute.get());
    const bool add_slash = py::cast<bool>(is_dir.handle()) && (view.empty() || view.back() != '/');
    return {std::move(absolute), add_slash};
}

// The canonical text as a str of its own: abspath may hand back an object
// that others hold too (the argument itself, say).
ref own_str(Canonical canonical) {
    static PyObject *const slash = intern("/");
    PyObject *text = canonical.text.get();
    if (canonical.add_slash) return ref::steal(PyUnicode_Concat(text, slash));
    if (Py_REFCNT(text) > 1) {
        return ref::steal(
            PyUnicode_FromKindAndData(PyUnicode_KIND(text), PyUnicode_DATA(text), PyUnicode_GET_LENGTH(text)));
    }
    return std::move(canonical.text);
}

}  // namespace

_Path::_Path(py::handle source) {
    calling_python([&] {
        const Canonical canonical = canonical_text(source.ptr());
        path.assign(text_of(canonical.text.get()).view);
        if (canonical.add_slash) path.push_back('/');
    });
}

CanonicalText _Path::_parse(py::handle source) {
    return calling_python([&] { return CanonicalText{own_str(canonical_text(source.ptr()))}; });
}

SystemText _Path::wpath() const {
    std::string text = path;
    std::replace(text.begin(), text.end(), '/', '\\');
    return {std::move(text)};
}

// As pybind11 converts a std::filesystem::path: the text decoded as the
// interpreter decodes file names, then pathlib.Path of that str, looked up
// through the import system at every read.
PurePath _Path::_pure() const {
    static PyObject *const pathlib = intern("pathlib");
    static PyObject *const path_class = intern("Path");
    return calling_python([&] {
        PyObject *decoded_text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
        if (decoded_text == nullptr) {
            // A text the file system cannot decode is a value that cannot
            // be converted; running out of memory is only that.
            if (!PyErr_ExceptionMatches(PyExc_MemoryError))
                py::raise_from(PyExc_TypeError, "Unable to convert function return value to a Python type!");
            throw py::error_already_set();
        }
        const ref text = ref::steal(decoded_text);
        return PurePath{call(module_attr(import_module(pathlib), path_class).get(), text.get())};
    });
}

SystemText _Path::name() {
    if (is_file()) return {native(path).stem().u8string()};
    if (is_dir()) return {native(path).parent_path().filename().u8string()};
    return {};
}

SystemText _Path::ext() {
    std::string extension = native(path).extension().u8string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // Only ASCII capitals change: a locale-aware tolower could rewrite bytes
    // inside a multi-byte UTF-8 character and break the text.
    for (char &c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return {std::move(extension)};
}

bool _Path::exists() const { return fs::exists(status_of(path)); }

bool _Path::is_file() const { return fs::is_regular_file(status_of(path)); }

bool _Path::is_dir() const {
    if (!path.empty() && path.back() == '/' && path.find('\0') == std::string::npos) return true;
    return fs::is_directory(status_of(path));
}

SystemText _Path::__str__() const { return {path}; }

}  // namespace varnhold::pc
