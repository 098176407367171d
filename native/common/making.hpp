// Instances whose __init__ is running.
#pragma once

#include "interpreter.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnhold {

namespace detail {

// An instance whose __init__ is running, and the thread running it.
struct BeingMade {
    PyObject *self;
    unsigned long thread;
};

// Read and written only with the interpreter lock held.
inline std::vector<BeingMade> instances_being_made;

}  // namespace detail

// Held while an instance's __init__ makes its value. pybind11 lets a second
// __init__ of the same instance, called from inside the first (a `path`
// property that initialises the very value being made) or from another
// thread while the first runs Python code, make a value that the first
// then overwrites: that value leaks, and freeing the instance reports
// "Tried to deallocate unregistered instance!". The second is refused with
// RuntimeError instead, before it makes anything, saying which it was.
class MakingInstance {
public:
    explicit MakingInstance(PyObject *self) : self_(self) {
        auto &made = detail::instances_being_made;
        const unsigned long thread = PyThread_get_thread_ident();
        const auto found = std::find_if(made.begin(), made.end(),
                                        [self](const detail::BeingMade &entry) { return entry.self == self; });
        if (found != made.end()) {
            throw std::runtime_error(
                std::string(Py_TYPE(self)->tp_name) +
                (found->thread == thread
                     ? ".__init__() was called again while it initialises the same instance"
                     : ".__init__() was called while another thread initialises the same instance"));
        }
        made.push_back({self, thread});
    }
    MakingInstance(const MakingInstance &) = delete;
    MakingInstance &operator=(const MakingInstance &) = delete;
    // A thread that the exiting interpreter ends unwinds through here
    // without the lock, and leaves the list alone.
    ~MakingInstance() {
        if (!interpreter::holds_the_lock()) return;
        auto &made = detail::instances_being_made;
        const auto found = std::find_if(made.rbegin(), made.rend(),
                                        [this](const detail::BeingMade &entry) { return entry.self == self_; });
        if (found != made.rend()) made.erase(std::next(found).base());
    }

private:
    PyObject *self_;
};

}  // namespace varnhold
