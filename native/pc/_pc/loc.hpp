// The program's well-known folders, answered as the package's Path objects.
#pragma once

#include <pybind11/pybind11.h>

namespace varnhold::pc {

namespace py = pybind11;

// Carries one object of the package's pure-Python Path class out of a
// getter. Its caster hands that very object to Python and names it "Path"
// in the generated signatures.
struct PathTypeHint {
    py::object i;
};

// No state: every read repeats its imports, lookups and calls, so the
// answers follow the running program.
class _loc {
public:
    py::dict get_modules() const;

    // An object of varnhold.pc.Path.Path for one text, object or attribute;
    // an attribute is read only after the class has been looked up.
    template <typename Text>
    py::object _Path(Text &&path) const;

    PathTypeHint get_temp() const;
    PathTypeHint get_script() const;
    PathTypeHint get_cache() const;
};

}  // namespace varnhold::pc

namespace pybind11::detail {

template <>
struct type_caster<varnhold::pc::PathTypeHint> {
    PYBIND11_TYPE_CASTER(varnhold::pc::PathTypeHint, const_name("Path"));

    // Nothing takes a PathTypeHint argument.
    bool load(handle, bool) { return false; }

    // The record's reference passes to the caller: no copy, no extra count.
    static handle cast(varnhold::pc::PathTypeHint src, return_value_policy, handle) {
        return src.i.release();
    }
};

}  // namespace pybind11::detail
