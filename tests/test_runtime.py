"""The C++ runtime under stress: other pybind11 modules in the process,
memory running out, threads ended at exit, a failed instance allocation."""

import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

from helpers import built_once, capped, keeps_static_tls, run_python
from varnhold.pc import _pc
from varnhold.text import hex

FOREIGN_SOURCE = os.path.join(os.path.dirname(__file__), "foreign.cpp")
# Set where the tools must be there (CI installs them): a missing compiler
# then fails the test instead of skipping it.
REQUIRE_TOOLS = os.environ.get("VARNHOLD_REQUIRE_TOOLS") == "1"

COMPILERS = {
    "foreign_gxx": ["g++"],
    # libc++ linked in, as in most wheels built with clang. (Debian's shared
    # libc++ brings LLVM's libunwind, which takes libgcc_s's calls to itself
    # once loaded: the first throw of any module that unwinds with libgcc_s,
    # a plain g++ module or ours, then crashes. Nothing a module can mend.)
    "foreign_libcxx": ["clang++", "-stdlib=libc++", "-static-libstdc++"],
}


@pytest.fixture(scope="session")
def foreign(tmp_path_factory):
    """Builds another project's pybind11 module with g++ (libstdc++) and one
    with clang and libc++; returns the folder that holds both."""
    try:
        import pybind11
    except ImportError:
        pybind11 = None
    missing = [flags[0] for flags in COMPILERS.values() if shutil.which(flags[0]) is None]
    if pybind11 is None or missing:
        message = f"needs pybind11 and {', '.join(missing) or 'the compilers'} (Debian: clang, libc++-dev)"
        if REQUIRE_TOOLS:
            pytest.fail(message)
        pytest.skip(message)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    with built_once(tmp_path_factory, "foreign") as (folder, to_build):
        if to_build:
            # Both at once: each compile of pybind11 takes a core for seconds.
            builds = [
                subprocess.Popen(
                    [
                        *compiler,
                        "-std=c++17",
                        "-O0",
                        "-shared",
                        "-fPIC",
                        f"-DFOREIGN_NAME={name}",
                        f"-I{sysconfig.get_paths()['include']}",
                        f"-I{pybind11.get_include()}",
                        FOREIGN_SOURCE,
                        "-o",
                        str(folder / (name + suffix)),
                    ]
                )
                for name, compiler in COMPILERS.items()
            ]
            assert [build.wait(timeout=300) for build in builds] == [0] * len(builds)
    return folder


# Loads the named modules in order, the way the import system does, and
# then prints what each error call raised. "_pc" and "hex" are loaded from
# their files under their own names, so that neither loads the other first.
LOAD_IN_ORDER = """
    import importlib.machinery, importlib.util, os, sys
    folder, order, flags = sys.argv[1], sys.argv[2].split(","), sys.argv[3]
    if flags == "global":
        sys.setdlopenflags(os.RTLD_GLOBAL | os.RTLD_NOW)
    paths = {"_pc": {pc!r}, "hex": {hex!r}}
    modules = {}
    for name in order:
        path = paths.get(name) or os.path.join(folder, name + {suffix!r})
        spec = importlib.util.spec_from_file_location(
            name, path, loader=importlib.machinery.ExtensionFileLoader(name, path))
        modules[name] = module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        if flags == "global":
            sys.setdlopenflags(os.RTLD_NOW)

    class Holder:
        path = 7

    def failing_calls(name, module):
        if name == "hex":
            return [lambda: module.decode("abc")]
        if name == "_pc":
            return [lambda: module._Path(Holder())]
        return [module.invalid, module.no_memory, lambda: module.allocate(1 << 62)]

    for name in order:
        for call in failing_calls(name, modules[name]):
            try:
                call()
            except Exception as error:
                print(name, type(error).__name__, error)
"""

SAID = {
    "hex": ["hex ValueError Hex string must have an even length"],
    "_pc": [
        (
            "_pc RuntimeError Unable to cast Python instance of type <class 'int'> to C++ type '?' "
            "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)"
        )
    ],
    "foreign_gxx": [
        "foreign_gxx ValueError foreign invalid",
        "foreign_gxx MemoryError std::bad_alloc",
        "foreign_gxx MemoryError std::bad_alloc",
    ],
    "foreign_libcxx": [
        "foreign_libcxx ValueError foreign invalid",
        "foreign_libcxx MemoryError std::bad_alloc",
        "foreign_libcxx MemoryError std::bad_alloc",
    ],
}


def uses_shared_libstdcxx(module) -> bool:
    """Whether the module was linked against the shared libstdc++ (a source build with g++)."""
    if shutil.which("ldd") is None:
        return False
    return "libstdc++" in subprocess.run(["ldd", module.__file__], capture_output=True, text=True).stdout


@pytest.mark.parametrize(
    "order, flags",
    [
        ("foreign_gxx,_pc,hex", "default"),
        ("foreign_libcxx,hex,_pc", "default"),
        ("_pc,hex,foreign_gxx,foreign_libcxx", "default"),
        ("_pc,hex", "default"),
        ("hex,_pc,foreign_gxx", "global"),
        ("_pc,hex,foreign_libcxx", "global"),
        ("foreign_libcxx,_pc,hex", "global"),
    ],
)
def test_every_module_keeps_its_errors_whatever_loads_first(foreign, order, flags):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        # The sanitizer run preloads its runtime and libstdc++ into every
        # module: the other projects' modules would bind to them, and ASan's
        # operator new ends the process where it would throw bad_alloc.
        pytest.skip("other projects' modules are not what users run under a preloaded sanitizer")
    names = order.split(",")
    if flags == "global" and "foreign_libcxx" in names and uses_shared_libstdcxx(_pc):
        # A source build that links the shared libstdc++ takes its C++
        # runtime from the process's global scope, as every such module
        # does: a module that exports a runtime of its own and is loaded
        # RTLD_GLOBAL before it takes its throws, and libstdc++ loaded
        # RTLD_GLOBAL with it takes the other module's. The wheel links its
        # runtime in and binds it to itself.
        pytest.skip("a module on the shared libstdc++ cannot share RTLD_GLOBAL with one that exports libc++")
    code = (
        LOAD_IN_ORDER.replace("{pc!r}", repr(_pc.__file__))
        .replace("{hex!r}", repr(hex.__file__))
        .replace("{suffix!r}", repr(sysconfig.get_config_var("EXT_SUFFIX")))
    )
    result = run_python(code, str(foreign), order, flags)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines() == [line for name in names for line in SAID[name]]


@pytest.mark.parametrize("module", [_pc, hex], ids=["_pc", "hex"])
def test_only_the_entry_point_is_exported(module):
    if not sys.platform.startswith("linux") or shutil.which("nm") is None:
        pytest.skip("reads the dynamic symbol table with nm (binutils, Linux)")
    listed = subprocess.run(
        ["nm", "-D", "--defined-only", module.__file__], capture_output=True, text=True, check=True
    ).stdout
    assert [line.split()[-1] for line in listed.splitlines()] == ["PyInit_" + module.__name__.rpartition(".")[2]]


# Fills memory with values until it runs out, on the main thread and on a
# thread that was started before the cap. With "before the cap" each thread
# raises an error first, so its C++ runtime has set up what a throw needs.
FILL_MEMORY = """
    import sys, threading
    from varnhold.pc._pc import _Path
    start = threading.Event()
    said = []

    class Holder:
        path = 7

    def first_throw():
        if sys.argv[1] == "before the cap":
            try:
                _Path(Holder())
            except RuntimeError:
                pass

    def fill():
        first_throw()
        start.wait()
        values = []
        try:
            while True:
                values.append(_Path("/" + "x" * 200))
        except BaseException as error:
            values.clear()
            said.append(type(error).__name__)

    worker = threading.Thread(target=fill)
    worker.start()
    first_throw()
"""


@pytest.mark.address_limit
@pytest.mark.parametrize("first_throw", ["before the cap", "when memory is gone"])
@pytest.mark.parametrize("headroom", [(1 << 20) + 4096 * k for k in range(0, 64, 7)])
def test_running_out_of_memory_is_memory_error(headroom, first_throw):
    if first_throw == "when memory is gone" and not keeps_static_tls(_pc.__file__):
        # glibc allocates a module's thread-local block, and the C++
        # runtime's exception record with it, at its first use on each
        # thread, and ends the process when that allocation fails. Only the
        # Linux release wheel keeps the record in static TLS.
        pytest.skip("a thread's first throw needs memory unless the module keeps its TLS static (the release wheel)")
    result = run_python(
        capped(
            FILL_MEMORY,
            headroom,
            """
        start.set()
        worker.join()
        values = []
        try:
            while True:
                values.append(_Path("/" + "y" * 200))
        except MemoryError:
            values.clear()
            said.append("MemoryError")
        print(*said)
    """,
        ),
        first_throw,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["MemoryError", "MemoryError"]


def test_a_failed_instance_allocation_is_memory_error():
    pytest.importorskip("_testcapi")
    result = run_python("""
        import _testcapi
        from varnhold import Path
        from varnhold.pc._pc import _loc, _Path

        class Mine(_Path):
            pass

        makes = [lambda: _Path.__new__(_Path), lambda: _Path("/"), lambda: Mine("/"), lambda: _loc(),
                 lambda: _loc.__new__(_loc), lambda: Path("/")]
        said = [None] * len(makes)
        for i, make in enumerate(makes):
            _testcapi.set_nomemory(0)
            try:
                make()
            except MemoryError:
                said[i] = True
            finally:
                _testcapi.remove_mem_hooks()
        print(said)
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == str([True] * 6)
