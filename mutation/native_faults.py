"""Hand-made faults in the native modules, each built and tried against the
tests that should find it, one at a time: what mutation testing does for
the Python layer (make mutate), for the kinds of fault that C++ hides from
a mutation tool: reserve sizes, bounds, guards, translations.

Each fault replaces one piece of a source file. The modules are built with
the system compiler from a copy of native/ (CMake, incrementally: only
what a fault touches is built again), put beside a copy of src/varnhold,
and the named tests run against that copy. A fault the tests let through
is printed as a survivor; make mutate-native fails if there is one.

    python mutation/native_faults.py CMAKE NINJA PYBIND11_CMAKE_DIR
"""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "mutate-native"

# (what the fault is, the file, the text it replaces, the text it puts
# there, the tests that must find it)
FAULTS = [
    (
        "the recursion reserve cut from 96 KiB to 8 KiB",
        "native/common/recursion.hpp",
        "stack_reserve = 96 * 1024;",
        "stack_reserve = 8 * 1024;",
        ["tests/test_hardening.py::test_each_level_keeps_room_for_the_python_code_it_calls"],
    ),
    (
        "the reserve kept whole on a stack smaller than four times it",
        "native/common/recursion.hpp",
        "(range.high - range.low) / 4",
        "(range.high - range.low)",
        ["tests/test_hardening.py::test_a_small_stack_makes_values_that_need_no_recursion"],
    ),
    (
        "one stack range for every thread, kept after the thread ends",
        "native/common/recursion.hpp",
        "inline thread_local StackRange this_threads_stack;",
        "inline StackRange this_threads_stack;",
        ["tests/test_hardening.py::test_a_new_thread_is_bounded_by_its_own_stack"],
    ),
    (
        "no level of recursion counted around dill's dumps",
        "native/text/hex.cpp",
        'const CallbackLevel level(" while encoding an object");',
        "",
        ["tests/test_hardening.py::test_recursion_through_a_module_ends_as_pure_python_does"],
    ),
    (
        "no level of recursion counted around dill's loads",
        "native/text/hex.cpp",
        'const CallbackLevel level(" while decoding an object");',
        "",
        ["tests/test_hardening.py::test_recursion_through_a_module_ends_as_pure_python_does"],
    ),
    (
        "a failed allocation in _pure reported as TypeError",
        "native/pc/_pc/Path.cpp",
        "if (!PyErr_ExceptionMatches(PyExc_MemoryError))\n",
        "",
        ["tests/test_runtime.py::test_every_call_under_a_failed_allocation_answers_or_is_memory_error"],
    ),
    (
        "a concurrent __init__ told it re-entered",
        "native/common/making.hpp",
        "found->thread == thread",
        "true",
        ["tests/test_hardening.py::test_init_called_from_another_thread_while_one_runs_is_refused_as_such"],
    ),
    (
        "a half-made entry of pybind11's class cache left behind",
        "native/common/instances.hpp",
        "internals.registered_types_py.erase(type);",
        "(void)internals;",
        ["tests/test_runtime.py::test_a_failed_allocation_while_making_an_instance_is_a_python_error"],
    ),
    (
        "a character of four UTF-8 bytes counted as three",
        "native/text/hex.cpp",
        "total += c < 0x10000 ? 3 : 4;",
        "total += c <= 0x10000 ? 3 : 4;",
        ["tests/test_hex.py::test_decode_rejects_malformed_text"],
    ),
    (
        "the text of abspath handed back as the type abspath gave",
        "native/pc/_pc/Path.cpp",
        "if (view.find('\\\\') != std::string_view::npos || !PyUnicode_CheckExact(absolute.get())) {",
        "if (view.find('\\\\') != std::string_view::npos) {",
        ["tests/test_native_path.py::test_the_canonical_text_is_a_str_whatever_abspath_gives"],
    ),
    (
        "any error of a path attribute taken for its absence",
        "native/common/ref.hpp",
        "if (found < 0) throw py::error_already_set();",
        "if (found < 0) {\n        PyErr_Clear();\n        return false;\n    }",
        ["tests/test_hardening.py::test_only_attribute_error_means_absent"],
    ),
    (
        "openat2 asked without RESOLVE_BENEATH",
        "native/pc/_root/beneath.cpp",
        "resolve_beneath | resolve_no_magiclinks | (last",
        "resolve_no_magiclinks | (last",
        ["tests/test_root.py::test_a_name_that_leads_out_is_refused_by_every_member_and_changes_nothing"],
    ),
    (
        "the walk's '..' at the top stays at the top",
        "native/pc/_root/beneath.cpp",
        "if (folders.at_the_top()) return fail(error, leads_out);\n                folders.leave();",
        "if (!folders.at_the_top()) folders.leave();",
        ["tests/test_root.py::test_a_name_that_leads_out_is_refused_by_every_member_and_changes_nothing"],
    ),
    (
        "the walk reads an absolute link's target as a relative one",
        "native/pc/_root/beneath.cpp",
        "if (target.front() == '/' || is_magic",
        "if (is_magic",
        ["tests/test_root.py::test_a_last_link_out_is_refused_where_a_member_follows_it"],
    ),
    (
        "a magic link of /proc walked as an ordinary one",
        "native/pc/_root/beneath.cpp",
        "return target.find(':') != std::string::npos &&",
        "return false &&",
        ["tests/test_root.py::test_magic_links_of_proc_are_escapes"],
    ),
    (
        "a name's final '/' dropped before an act on the name itself",
        "native/pc/_root/beneath.cpp",
        "last.assign(name.substr(start));",
        "last.assign(entry);",
        ["tests/test_root.py::test_members_that_act_on_a_name_itself_take_a_last_link_as_a_link"],
    ),
    (
        "the interpreter lock kept through Root's system calls",
        "native/pc/_root.cpp",
        "    PyThreadState *state = PyEval_SaveThread();\n    auto result = act();\n    PyEval_RestoreThread(state);",
        "    auto result = act();",
        ["tests/test_root.py::test_an_open_that_waits_holds_no_other_thread_up"],
    ),
    (
        "a close while an act is in progress closes the descriptor at once",
        "native/pc/_root.cpp",
        "if ((before & closed_bit) == 0 && before == 0) ::close(fd_);",
        "if ((before & closed_bit) == 0) ::close(fd_);",
        ["tests/test_root.py::test_threads_share_a_root_and_a_close_waits_for_the_acts_in_progress"],
    ),
    (
        "a str subclass's reference taken over, one lost per call",
        "native/pc/_pc/Path.cpp",
        "    if (PyUnicode_Check(source)) return ref::borrow(source);",
        "    if (PyUnicode_Check(source)) return ref::steal(source);",
        ["tests/test_native_sweep.py::test_every_native_entry_keeps_nothing_of_what_it_is_given"],
    ),
    (
        "a working folder that is not UTF-8 taken with surrogate escapes",
        "native/pc/_pc/loc.cpp",
        'static_cast<Py_ssize_t>(text.size()), "strict"));',
        'static_cast<Py_ssize_t>(text.size()), "surrogateescape"));',
        ["tests/test_loc.py::test_a_working_folder_whose_name_is_not_utf8_is_a_decode_error"],
    ),
]


def run(command: list[str], **kwargs: object) -> subprocess.CompletedProcess[str]:
    return subprocess.run(command, capture_output=True, text=True, **kwargs)  # type: ignore[call-overload]


def main() -> int:
    cmake, ninja, pybind11_dir = sys.argv[1:4]
    sources, build, stage = WORK / "src", WORK / "build", WORK / "stage"
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(ROOT / "src" / "varnhold", stage / "varnhold")
    if sources.exists():
        shutil.rmtree(sources)
    sources.mkdir(parents=True)
    shutil.copytree(ROOT / "native", sources / "native")
    shutil.copy(ROOT / "CMakeLists.txt", sources)
    configured = run(
        [
            cmake,
            "-S",
            str(sources),
            "-B",
            str(build),
            "-G",
            "Ninja",
            f"-DCMAKE_MAKE_PROGRAM={ninja}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DSKBUILD_PROJECT_NAME=varnhold",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11_dir}",
        ]
    )
    if configured.returncode != 0:
        print(configured.stdout + configured.stderr)
        return 1
    survivors = []
    for what, name, old, new, tests in FAULTS:
        path = sources / name
        original = (ROOT / name).read_text()
        if original.count(old) != 1:
            print(f"{what}: the text it replaces is not once in {name}; the fault needs writing again")
            survivors.append(what)
            continue
        path.write_text(original.replace(old, new))
        try:
            built = run([cmake, "--build", str(build)])
            if built.returncode != 0:
                print(f"{what}: does not build\n{built.stdout[-2000:]}")
                survivors.append(what)
                continue
            for module, folder in (("_pc", "pc"), ("hex", "text"), ("_root", "pc")):
                for made in build.glob(f"{module}.cpython-*.so"):
                    shutil.copy(made, stage / "varnhold" / folder / made.name)
            environment = {**os.environ, "PYTHONPATH": str(stage)}
            result = run(
                [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", *tests],
                cwd=ROOT,
                env=environment,
            )
            # Failed tests (1), or a crash of pytest itself: found.
            found = result.returncode not in (0, 4, 5)
            print(f"{'found' if found else 'SURVIVED'}: {what} ({', '.join(tests)})")
            if not found:
                survivors.append(what)
                print(result.stdout[-1500:])
        finally:
            path.write_text(original)
    # The unchanged sources, built again, so that the next run starts whole.
    run([cmake, "--build", str(build)])
    print(f"{len(FAULTS) - len(survivors)} of {len(FAULTS)} faults found")
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
