// The C++ runtime's per-thread exception record, in static TLS.
//
// A release module links libc++abi in. Its record of the exceptions in
// flight is a thread_local of the module, which glibc allocates at the
// first throw on each thread when the module was loaded by dlopen; when that
// allocation fails, glibc ends the process ("cannot allocate memory for
// thread-local data"), where the throw was meant to raise MemoryError. These
// two definitions take the place of libc++abi's own and keep the record in
// initial-exec TLS, which glibc sets aside when the module is loaded and
// with each new thread's stack: a throw never allocates it. The layout is
// libc++abi's __cxa_eh_globals (no ARM EHABI field on the targets built).
// Built only into modules that link libc++abi statically; the version
// script keeps both names inside the module.
#include <features.h>

#if !defined(__GLIBC__) || defined(__arm__)
#error "the exception record is moved to static TLS only for glibc targets without ARM EHABI"
#endif

namespace {

struct ExceptionRecord {
    void *caught_exceptions;
    unsigned int uncaught_exceptions;
};

thread_local ExceptionRecord record __attribute__((tls_model("initial-exec"))) = {nullptr, 0};

}  // namespace

extern "C" {

void *__cxa_get_globals() noexcept { return &record; }
void *__cxa_get_globals_fast() noexcept { return &record; }
}
