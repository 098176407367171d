// The interpreters the modules are built for, and what differs between
// them, in one place: every other file asks the names below, never
// PY_VERSION_HEX itself. An interpreter not listed is a build error, never
// a guess: what it changed must be checked, and said here, first.
#pragma once

// PY_VERSION_HEX and Py_GIL_DISABLED, without the rest of the API.
#include <patchlevel.h>
#include <pyconfig.h>

#if PY_VERSION_HEX < 0x030C0000 || PY_VERSION_HEX >= 0x030F0000
#error "varnhold's native modules know CPython 3.12, 3.13 and 3.14; see native/common/version.hpp before adding another"
#endif
#if defined(Py_GIL_DISABLED)
#error "varnhold's native modules need the interpreter lock; a free-threaded CPython is not supported"
#endif

// 3.13 made public what 3.12 keeps private and that the guards read on
// threads the exiting interpreter ends (PyObject_GetOptionalAttr,
// Py_IsFinalizing, PyThreadState_GetUnchecked), and dropped the 3.12 names:
// a 3.12 build finds those at run time (interpreter.hpp).
#define VARNHOLD_PUBLIC_THREAD_FUNCTIONS (PY_VERSION_HEX >= 0x030D0000)

// The interpreters on which the C pickler's batches were compared with
// those of the pure-Python pickler at every size (native/text/hex.cpp); on
// the others, every container of a batch or more goes to dill.
#define VARNHOLD_BATCHES_COMPARED (PY_VERSION_HEX < 0x030E0000)

// Not a switch, but a fact the modules rely on: os.stat_result on Linux,
// which the Root module makes of a status (native/pc/_root.cpp), has the
// same 19 fields on 3.12 and 3.13; tests/test_root.py compares each field
// with os.stat's on every interpreter the suite runs on (3.14's on the
// release runners).
