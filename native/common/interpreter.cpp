#include "interpreter.hpp"

#if !defined(_WIN32) && PY_VERSION_HEX < 0x030D0000
// pybind11 3.1 calls this 3.12 function itself, from the entry point on.
// Defined here, its calls stay inside the module (the version script keeps
// the name local) and find the interpreter's function once the entry point
// has checked the interpreter's version.
extern "C" PyThreadState *_PyThreadState_UncheckedGet(void) {
    varnhold::interpreter::find_functions();
    return varnhold::interpreter::functions.thread_state();
}
#endif
