#include "loc.hpp"

#include "../../common/import.hpp"
#include "../../common/recursion.hpp"

#include <filesystem>
#include <string>

namespace varnhold::pc {

namespace {

// An attribute of an object, read only when the text is needed: after the
// package's Path class has been imported and looked up.
struct Attribute {
    PyObject *object;
    PyObject *name;
};

// A native text is decoded strictly; a str (or a subclass) is used as it
// is; any other object goes through Python's str.
ref as_str(const std::string &text) {
    return ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}
ref as_str(const char *text) { return ref::steal(PyUnicode_FromString(text)); }
ref as_str(const ref &value) {
    if (PyUnicode_Check(value.get())) return ref::borrow(value.get());
    return ref::steal(PyObject_Str(value.get()));
}
ref as_str(const Attribute &attribute) { return as_str(getattr(attribute.object, attribute.name)); }

}  // namespace

template <typename Text>
ref _loc::_Path(const Text &path) const {
    static PyObject *const package_path = intern("varnhold.pc.Path");
    static PyObject *const path_name = intern("Path");
    const ref path_class = module_attr(import_module(package_path), path_name);
    const ref text = as_str(path);
    return call(path_class.get(), text.get());
}

ref _loc::get_modules() const {
    static PyObject *const sys = intern("sys");
    static PyObject *const modules_name = intern("modules");
    ref modules = module_attr(import_module(sys), modules_name);
    if (PyDict_Check(modules.get())) return modules;
    return call(reinterpret_cast<PyObject *>(&PyDict_Type), modules.get());
}

// The package's Path, and whatever it calls, may read a folder again.
PathTypeHint _loc::get_temp() const {
    return calling_python([&] {
        const CallbackLevel level(" while finding a folder");
        return temp();
    });
}

PathTypeHint _loc::get_script() const {
    return calling_python([&] {
        const CallbackLevel level(" while finding a folder");
        return script();
    });
}

PathTypeHint _loc::get_cache() const {
    return calling_python([&] {
        const CallbackLevel level(" while finding a folder");
        return cache();
    });
}

PathTypeHint _loc::temp() const {
    static PyObject *const tempfile = intern("tempfile");
    static PyObject *const gettempdir_name = intern("gettempdir");
    static PyObject *const exists = intern("exists");
    const ref gettempdir = module_attr(import_module(tempfile), gettempdir_name);
    ref server = _Path("E:/__temp__/");
    // pybind11's bool conversion: a method or a string is refused as a
    // RuntimeError rather than silently taken as true.
    const ref server_exists = getattr(server.get(), exists);
    if (py::cast<bool>(server_exists.handle())) return {std::move(server)};
    return {_Path(call(gettempdir.get()))};
}

PathTypeHint _loc::script() const {
    static PyObject *const main_name = intern("__main__");
    static PyObject *const file = intern("__file__");
    static PyObject *const parent = intern("parent");
    const ref modules = get_modules();
    const ref main = ref::steal(PyObject_GetItem(modules.get(), main_name));
    if (hasattr(main.get(), file)) return {getattr(_Path(Attribute{main.get(), file}).get(), parent)};
    // No script file (an interactive interpreter, python -c): the working
    // directory itself stands for the script folder.
    return {_Path(std::filesystem::current_path().u8string())};
}

PathTypeHint _loc::cache() const {
    static PyObject *const child = intern("child");
    static PyObject *const mkdir = intern("mkdir");
    static PyObject *const pycache = intern("/__pycache__/");
    PathTypeHint script = this->script();
    ref cache = call(getattr(script.object.get(), child).get(), pycache);
    script.object = ref();
    call(getattr(cache.get(), mkdir).get());
    // The value was made before its folder, so its text lacks the '/' that
    // marks a folder: it is made again, from its text, now that the folder
    // exists, so that every read answers the same text.
    return {_Path(cache)};
}

}  // namespace varnhold::pc
