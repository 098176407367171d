#include "loc.hpp"

#include "../../common/import.hpp"

#include <filesystem>
#include <string>
#include <utility>

namespace varnhold::pc {

namespace {

// A native text is decoded strictly; a str (or a subclass) is used as it
// is; any other object goes through Python's str.
py::str as_str(const std::string &text) { return py::str(text); }
py::str as_str(const char *text) { return py::str(text); }
py::str as_str(const py::object &value) { return py::str(value); }

}  // namespace

template <typename Text>
py::object _loc::_Path(Text &&path) const {
    static const py::handle package_path = intern("varnhold.pc.Path");
    static const py::handle path_name = intern("Path");
    py::object path_class = import_module(package_path).attr(path_name);
    return path_class(as_str(std::forward<Text>(path)));
}

py::dict _loc::get_modules() const {
    static const py::handle sys = intern("sys");
    py::object modules = import_module(sys).attr("modules");
    return py::dict(modules);
}

PathTypeHint _loc::get_temp() const {
    static const py::handle tempfile = intern("tempfile");
    py::object gettempdir = import_module(tempfile).attr("gettempdir");
    py::object server = _Path("E:/__temp__/");
    // pybind11's bool conversion: a method or a string is refused as a
    // RuntimeError rather than silently taken as true.
    if (py::cast<bool>(server.attr("exists"))) return {std::move(server)};
    return {_Path(gettempdir())};
}

PathTypeHint _loc::get_script() const {
    py::object main = get_modules()["__main__"];
    if (py::hasattr(main, "__file__")) return {_Path(main.attr("__file__")).attr("parent")};
    // No script file (an interactive interpreter, python -c): the working
    // directory itself stands for the script folder.
    return {_Path(std::filesystem::current_path().string())};
}

PathTypeHint _loc::get_cache() const {
    PathTypeHint script = get_script();
    py::object cache = script.i.attr("child")("/__pycache__/");
    script.i = py::object();
    cache.attr("mkdir")();
    return {std::move(cache)};
}

}  // namespace varnhold::pc
