// What the C++ runtime says about the exception being handled: whether it
// is the unwinding that ends a thread at exit, or a failed allocation that
// pybind11 has wrapped; read through the runtime's own record of it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>

#if defined(__linux__)
#include <unistd.h>
#include <unwind.h>

// The C++ runtime's per-thread record of the exceptions being handled,
// whose first member points at the innermost one (the Itanium C++ ABI's
// __cxa_eh_globals). libstdc++ and libc++abi both define it; only
// libstdc++ declares it, with a type of its own, so it is named here under
// another name.
extern "C" void *varnhold_cxa_get_globals() noexcept __asm__("__cxa_get_globals");
#endif

namespace varnhold {

namespace py = pybind11;

// Where a thread that the exiting interpreter is ending waits, for the
// process to end it, as Python 3.14 makes such threads wait: unwinding on
// would run pybind11's destructors without the interpreter lock, and
// stopping the unwinding is fatal to glibc ("exception not rethrown").
[[noreturn]] inline void wait_for_the_exit() noexcept {
#if defined(__linux__)
    for (;;) pause();
#else
    std::terminate();
#endif
}

namespace detail {

// The size of the C++ runtime's record in front of a thrown object. The
// runtime's list of caught exceptions points at that record, which ends
// with the unwinder's own header, and for an exception of another runtime
// at where such a record would start, so that it ends with that
// exception's header. Both libstdc++ and libc++abi lay it out so, as the
// Itanium C++ ABI asks; the size is measured on a thrown int rather than
// taken from either, and is 0 where it cannot be told.
inline std::size_t exception_record_size() noexcept {
#if defined(__linux__)
    static const std::size_t size = []() noexcept -> std::size_t {
        try {
            throw 0;
        } catch (int &thrown) {
            const char *record = *static_cast<char *const *>(varnhold_cxa_get_globals());
            const auto measured = static_cast<std::size_t>(reinterpret_cast<const char *>(&thrown) - record);
            const auto *header = reinterpret_cast<const _Unwind_Exception *>(record + measured) - 1;
            // Our own exception carries its runtime's class; anything else
            // means the layout is not the one expected.
            const bool plausible = measured >= sizeof(_Unwind_Exception) && measured <= 512;
            return plausible && header->exception_class != 0 ? measured : 0;
        } catch (...) {
            return 0;
        }
    }();
    return size;
#else
    return 0;
#endif
}

}  // namespace detail

// Measured when a module body runs, before any thread can need it.
inline void prepare_exception_checks() noexcept { (void)detail::exception_record_size(); }

// The C++ runtime's record of the exceptions in flight (see above) is
// thread-local. Where that runtime was loaded with the module (a source
// build's shared libstdc++), glibc makes each thread's record with malloc,
// under the loader's locks, at the record's first use on that thread. That
// first use should not be the catch that stops a thread the exiting
// interpreter is ending, inside glibc's thread-ending unwinding while the
// process is torn down, where the heap may already be gone. Every entry from
// the interpreter asks for the record first, on a thread that is still
// whole. (The Linux release wheel keeps the record in static TLS, set
// aside with each thread, where this costs one call.)
inline void prepare_this_thread() noexcept {
#if defined(__linux__)
    (void)varnhold_cxa_get_globals();
#endif
}

// Waits for the exit when the exception being handled is the forced
// unwinding with which glibc ends a thread (pthread_exit); returns for any
// other, which goes on as the error it is. Only valid inside a catch (...).
// glibc's unwinding has no C++ type: its exception class is 0, which no
// C++ runtime uses, and a handler of it may never finish without
// rethrowing it.
inline void wait_if_thread_is_ending() noexcept {
#if defined(__linux__) && defined(__GLIBC__)
    const std::size_t size = detail::exception_record_size();
    const char *record = *static_cast<char *const *>(varnhold_cxa_get_globals());
    if (size == 0 || record == nullptr) return;
    if (reinterpret_cast<const _Unwind_Exception *>(record + size)[-1].exception_class == 0) wait_for_the_exit();
#endif
}

// Whether a failed allocation is what the exception being handled reports:
// pybind11 turns some (a function object it could not make for a
// subclass's first instance) into a runtime_error of its own, with the
// interpreter's MemoryError still pending. Only valid inside a catch (...).
inline bool memory_ran_out() noexcept {
    if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
    try {
        throw;
    } catch (py::error_already_set &) {
        return false;
    } catch (...) {
        return true;
    }
}

// Rethrows the exception being handled, or the pending MemoryError in its
// place where memory_ran_out. Only valid inside a catch (...).
[[noreturn]] inline void rethrow_as_raised() {
    if (memory_ran_out()) throw py::error_already_set();
    throw;
}

}  // namespace varnhold
