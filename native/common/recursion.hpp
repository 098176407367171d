// Recursion through Python code that the modules call back (a `path`
// property that makes another value of an object like itself): each level
// holds native frames as well as the interpreter's, so it is counted where
// the interpreter counts its own, and the stack left is measured, so that
// it ends in RecursionError on a thread with a small stack too.
#pragma once

#include "interpreter.hpp"

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace varnhold {

namespace detail {

// A thread's stack, lowest and highest address.
struct StackRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

// The calling thread's stack, as the thread library knows it; empty where
// it cannot be told (Windows: its threads' 1 MiB stacks and the
// interpreter's own count have been enough for every depth tried).
inline StackRange this_threads_stack() noexcept {
    StackRange range;
#if defined(__linux__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return range;
    void *low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        range.low = reinterpret_cast<std::uintptr_t>(low);
        range.high = range.low + size;
    }
    pthread_attr_destroy(&attributes);
#elif defined(__APPLE__)
    range.high = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
    range.low = range.high - pthread_get_stacksize_np(pthread_self());
#endif
    return range;
}

// The stacks of the threads that called back recently. Asking the thread
// library costs a parse of /proc/self/maps for glibc's main thread, so the
// answer is kept; a stack is found again by the address of a local, which
// lies in exactly one thread's stack, so no thread identity (which a new
// thread may reuse) is trusted. Read and written only with the interpreter
// lock held, which every caller holds.
class StackRanges {
public:
    std::uintptr_t low_end_of(std::uintptr_t here) noexcept {
        for (const StackRange &range : ranges_) {
            if (range.low <= here && here < range.high) return range.low;
        }
        const StackRange found = this_threads_stack();
        if (found.low == 0 || here < found.low || here >= found.high) return 0;
        ranges_[next_] = found;
        next_ = (next_ + 1) % ranges_.size();
        return found.low;
    }

private:
    std::array<StackRange, 16> ranges_{};
    std::size_t next_ = 0;
};

inline StackRanges stack_ranges;

// What a level of callback must find free below it: room for the Python
// code it calls (the interpreter's frames between two of our levels) and
// for raising RecursionError and unwinding.
inline constexpr std::uintptr_t stack_reserve = 96 * 1024;

}  // namespace detail

// Held around a call that may run Python code which calls back into the
// module. Throws the interpreter's RecursionError where the interpreter's
// recursion limit is reached or the thread's stack is nearly used up.
class CallbackLevel {
public:
    explicit CallbackLevel(const char *where) {
        char local = 0;
        const auto here = reinterpret_cast<std::uintptr_t>(&local);
        const std::uintptr_t low = detail::stack_ranges.low_end_of(here);
        if (low != 0 && here - low < detail::stack_reserve) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
            throw pybind11::error_already_set();
        }
        if (Py_EnterRecursiveCall(where) != 0) throw pybind11::error_already_set();
    }
    CallbackLevel(const CallbackLevel &) = delete;
    CallbackLevel &operator=(const CallbackLevel &) = delete;
    // A thread that the exiting interpreter ends unwinds through here
    // without its thread state (see ref), which the count lives in.
    ~CallbackLevel() {
        if (interpreter::holds_the_lock()) Py_LeaveRecursiveCall();
    }
};

}  // namespace varnhold
