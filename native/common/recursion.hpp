// Recursion through Python code that the modules call back (a `path`
// property that makes another value of an object like itself, a
// __reduce__ that encodes a smaller object): each level holds native frames
// as well as the interpreter's, so it is counted where the interpreter
// counts its own, and the stack left is measured, so that it ends in
// RecursionError on a thread with a small stack too.
#pragma once

#include "interpreter.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace varnhold {

namespace detail {

// A thread's stack, lowest and highest address. high == 0: not asked yet;
// low == high: asked, and not known (no address lies in it).
struct StackRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

// The calling thread's stack, as the thread library knows it; an empty
// range where it cannot be told (Windows: its threads' 1 MiB stacks and the
// interpreter's own count have been enough for every depth tried).
inline StackRange ask_for_this_threads_stack() noexcept {
    StackRange range{1, 1};
#if defined(__linux__)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return range;
    void *low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low != nullptr && size != 0) {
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

// Each thread asks once, at its first level, and keeps the answer for as
// long as it lives: asking costs a parse of /proc/self/maps on glibc's main
// thread. A new thread starts with nothing asked, so nothing learnt about
// a thread that has ended (whose stack's addresses the system hands to the
// next) is ever taken for its own. Constant-initialised, so it needs no
// guard and lives in the module's static TLS where the build asks for it.
inline thread_local StackRange this_threads_stack;

inline const StackRange &stack_of_this_thread() noexcept {
    StackRange &range = this_threads_stack;
    if (range.high == 0) range = ask_for_this_threads_stack();
    return range;
}

// What a level of callback must find free below it: room for the Python
// code it calls (the interpreter's and the serialiser's frames between two
// of our levels) and for raising RecursionError and unwinding; on a stack
// so small that this would be most of it, a quarter of the stack, so that
// a call that needs no recursion still runs there.
inline constexpr std::uintptr_t stack_reserve = 96 * 1024;

inline std::uintptr_t reserve_of(const StackRange &range) noexcept {
    return (std::min)(stack_reserve, (range.high - range.low) / 4);
}

}  // namespace detail

// Held around a call that may run Python code which calls back into the
// module. Throws the interpreter's RecursionError where the interpreter's
// recursion limit is reached or the thread's stack is nearly used up.
class CallbackLevel {
public:
    explicit CallbackLevel(const char *where) {
        char local = 0;
        const auto here = reinterpret_cast<std::uintptr_t>(&local);
        const detail::StackRange &stack = detail::stack_of_this_thread();
        // An address outside the thread's own stack (a coroutine library's
        // stack of its own) leaves only the count to go by.
        if (stack.low <= here && here < stack.high && here - stack.low < detail::reserve_of(stack)) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
            throw pybind11::error_already_set();
        }
        if (Py_EnterRecursiveCall(where) != 0) throw pybind11::error_already_set();
    }
    CallbackLevel(const CallbackLevel &) = delete;
    CallbackLevel &operator=(const CallbackLevel &) = delete;
    // A thread that the exiting interpreter ends unwinds through here
    // without its thread state, which the count lives in.
    ~CallbackLevel() {
        if (interpreter::holds_the_lock()) Py_LeaveRecursiveCall();
    }
};

}  // namespace varnhold
