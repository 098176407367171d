// The program's well-known folders, answered as the package's Path objects.
#pragma once

#include "../../common/instances.hpp"
#include "../../common/ref.hpp"

namespace varnhold::pc {

// Carries one object of the package's pure-Python Path class out of a
// getter, named "Path" in the generated signatures.
struct PathTypeHint : handed_on {
    static constexpr auto signature = signature_name("Path");
};

// No state: every read repeats its imports, lookups and calls, so the
// answers follow the running program.
class _loc {
public:
    ref get_modules() const;

    // An object of varnhold.pc.Path.Path for one text, object or attribute;
    // an attribute is read only after the class has been looked up.
    template <typename Text>
    ref _Path(const Text &path) const;

    PathTypeHint get_temp() const;
    PathTypeHint get_script() const;
    PathTypeHint get_cache() const;

private:
    PathTypeHint temp() const;
    PathTypeHint script() const;
    PathTypeHint cache() const;
};

}  // namespace varnhold::pc

namespace pybind11::detail {

template <>
struct type_caster<varnhold::pc::_loc> : varnhold::constructed_caster<varnhold::pc::_loc> {};

}  // namespace pybind11::detail
