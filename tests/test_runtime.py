"""The C++ runtime under stress: other pybind11 modules in the process,
memory running out, threads ended at exit, a failed instance allocation."""

import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

from helpers import capped, keeps_static_tls, run_python
from varnhold.pc import _pc, _root
from varnhold.text import hex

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


@pytest.mark.parametrize("module", [_pc, hex, _root], ids=["_pc", "hex", "_root"])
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
# A thread's malloc arena holds tens of megabytes, so plain Python buffers
# fill it first, large then smaller, and values take the last few kilobytes:
# memory ends as full as with values alone, in a thousandth of the steps, and
# no C++ code throws before memory is gone.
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

    def exhaust(letter):
        values = []
        for size in (1 << 16, 1 << 12):
            try:
                while True:
                    values.append(bytearray(size))
            except MemoryError:
                pass
        try:
            while True:
                values.append(_Path("/" + letter * 200))
        except BaseException as error:
            values.clear()
            said.append(type(error).__name__)

    def fill():
        first_throw()
        start.wait()
        exhaust("x")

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
        exhaust("y")
        print(*said)
    """,
        ),
        first_throw,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["MemoryError", "MemoryError"]


# Makes an instance while one allocation fails, the k-th from the start of
# the call, for every k until one succeeds: in a class of its own each
# time, so that a subclass's first instance (when pybind11 sets up what it
# knows of the class) is what fails. Every failure must be a Python error,
# and the class and the interpreter must go on working.
FAILED_ALLOCATIONS = """
    import _testcapi, sys
    from varnhold import Path
    from varnhold.pc._pc import _loc, _Path

    class Holder:
        def __init__(self, cls):
            self.cls = cls

        @property
        def path(self):
            return failing(lambda: self.cls("/").path)

    def failing(make):
        _testcapi.set_nomemory(k, k + 1)
        try:
            return make()
        finally:
            _testcapi.remove_mem_hooks()

    def fresh():
        if kind == "both bases":
            class Both(_Path, _loc):
                def __init__(self, text):
                    _Path.__init__(self, text)
                    _loc.__init__(self)
            return Both
        return {"plain": _Path, "package Path": Path, "_loc": _loc}.get(kind) or type("Fresh", (_Path,), {})

    kind, said = sys.argv[1], set()
    for k in range(40):
        cls = fresh()
        try:
            if kind == "inside a path property":
                _Path(Holder(cls))
            else:
                failing(lambda: cls() if cls is _loc else cls("/"))
        except (MemoryError, RuntimeError) as error:
            said.add(f"{type(error).__name__} from {type(error.__cause__).__name__}")
        else:
            said.add("made")
        assert isinstance(cls() if cls is _loc else cls("/"), cls)
    # What pybind11 knows of classes is whole after every failure: later
    # subclasses of the other class are made and initialised as ever.
    for _ in range(300):
        assert isinstance(type("Later", (_loc,), {})(), _loc)
    print(*sorted(said), sep="\\n")
    print(_Path("/tmp").path)
"""


@pytest.mark.parametrize("kind", ["plain", "subclass", "both bases", "inside a path property", "_loc", "package Path"])
def test_a_failed_allocation_while_making_an_instance_is_a_python_error(kind):
    pytest.importorskip("_testcapi")
    result = run_python(FAILED_ALLOCATIONS, kind)
    assert result.returncode == 0, result.stderr[-2000:]
    *said, after = result.stdout.splitlines()
    # A failure inside pybind11's own set-up of a subclass's first instance
    # (a function object it could not make) is the MemoryError too.
    assert "made" in said and set(said) - {"made"} == {"MemoryError from NoneType"}
    assert len(said) > 1 and after == "/tmp/"


# Every public call of both modules while one allocation fails, the k-th
# from the start of the call, for every k up to one past the last it makes:
# each ends in its answer or in MemoryError, never in another error that
# the failure caused. Each call runs once first, so that what it caches on
# its first run (an import, an interned name) is not what fails.
EVERY_CALL = """
    import _testcapi, sys
    from varnhold.pc._pc import _loc, _Path, loc
    from varnhold.text import hex

    class Holder:
        path = "/tmp"

    class Posix:
        def as_posix(self):
            return "/tmp"

    value, text = _Path("/tmp"), hex.encode({"a": [1]})
    calls = {
        "_Path": lambda: _Path("/tmp/x"),
        "_Path of a path attribute": lambda: _Path(Holder()),
        "_Path of as_posix": lambda: _Path(Posix()),
        "_Path of a number": lambda: _Path(42),
        "_parse": lambda: _Path._parse("/tmp//x"),
        "path": lambda: value.path,
        "wpath": lambda: value.wpath,
        "_pure": lambda: value._pure,
        "ext": lambda: value.ext,
        "name": lambda: value.name,
        "exists": lambda: value.exists,
        "is_file": lambda: value.is_file,
        "is_dir": lambda: value.is_dir,
        "str": lambda: str(value),
        "repr": lambda: repr(value),
        "_loc": lambda: _loc(),
        "temp": lambda: loc.temp,
        "script": lambda: loc.script,
        "cache": lambda: loc.cache,
        "encode": lambda: hex.encode({"a": [1]}),
        "decode": lambda: hex.decode(text),
        "valid": lambda: hex.valid(text),
    }
    for name, call in calls.items():
        call()
        said = set()
        for k in range(400):
            _testcapi.set_nomemory(k, k + 1)
            try:
                call()
            except MemoryError:
                said.add("MemoryError")
            except BaseException as error:
                said.add(f"{type(error).__name__}: {error} (from {type(error.__cause__).__name__})")
            else:
                said.add("answered")
            finally:
                _testcapi.remove_mem_hooks()
        print(name, *sorted(said), sep=": ")
"""


def test_every_call_under_a_failed_allocation_answers_or_is_memory_error(tmp_path):
    pytest.importorskip("_testcapi")
    result = run_python(EVERY_CALL, cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr[-2000:]
    said = dict(line.split(": ", 1) for line in result.stdout.splitlines())
    assert len(said) == 22 and set(said.values()) <= {"answered", "MemoryError: answered"}, said
    assert said["_pure"] == said["_Path"] == said["encode"] == "MemoryError: answered"


# Only the unwinding with which glibc ends a thread may park it: a thread
# parked for anything else waits, holding the interpreter lock, for an exit
# that is not coming.
RELEASED_IN_DEL = """
    import _testcapi, sys
    from varnhold.pc._pc import _Path

    reported = []
    sys.unraisablehook = lambda hook: reported.append(type(hook.exc_value).__name__)

    class Lingering(str):
        # The binding lets go of it last: its __del__ makes a subclass's
        # first instance while an allocation fails.
        def __del__(self):
            cls = type("Fresh", (_Path,), {})
            _testcapi.set_nomemory(self.k, self.k + 1)
            try:
                cls("/")
            finally:
                _testcapi.remove_mem_hooks()

    class Holder:
        # The first read only tells that the attribute is there; the second
        # gives the text that the binding holds.
        def __init__(self, k):
            self.k, self.reads = k, 0

        @property
        def path(self):
            self.reads += 1
            if self.reads == 1:
                return "/x"
            text = Lingering("/x")
            text.k = self.k
            return text

    for k in range(1, 5):
        _Path(Holder(k))
    print(*sorted(set(reported)))
"""

# Another module's pybind11 lets a C++ exception of its own runtime out of
# its tp_new, through the property's Python frame, into our binding. That
# leaves the interpreter's frames unusable, so the program says what it got
# and ends at once.
FOREIGN_THROUGH_A_PROPERTY = """
    import _testcapi, importlib, os, sys
    sys.path.insert(0, sys.argv[1])
    foreign = importlib.import_module("foreign_gxx")
    from varnhold.pc._pc import _Path

    class Holder:
        @property
        def path(self):
            cls = type("Fresh", (foreign._Path,), {})
            _testcapi.set_nomemory(1, 2)
            try:
                return cls(None)
            finally:
                _testcapi.remove_mem_hooks()

    try:
        _Path(Holder())
    except BaseException as error:
        os.write(1, f"{type(error).__name__}: {error}".encode())
    os._exit(0)
"""


def test_an_exception_in_a_del_that_the_binding_runs_is_reported_not_waited_on():
    pytest.importorskip("_testcapi")
    result = run_python(RELEASED_IN_DEL, timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["MemoryError"]


def test_an_exception_of_another_runtime_goes_on_as_an_error(foreign):
    pytest.importorskip("_testcapi")
    result = run_python(FOREIGN_THROUGH_A_PROPERTY, str(foreign), timeout=60)
    # The wheel's C++ runtime cannot read g++'s exception; a build on the
    # shared libstdc++ catches it as the MemoryError it carries.
    assert result.stdout in ("RuntimeError: Caught an unknown exception!", "MemoryError: "), result.stderr[-2000:]


# Each call of Root's module, and its refusals, while one allocation fails,
# as above; none leaves a descriptor open. (The module's own calls: Python
# code that runs while every allocation may fail, as Root's layer does, is
# the interpreter's to keep whole.)
EVERY_ROOT_CALL = """
    import _testcapi, itertools, os, sys
    from varnhold.pc import _root

    folder = sys.argv[1]
    os.mkdir(os.path.join(folder, "in"))
    with open(os.path.join(folder, "in", "f"), "w") as file:
        file.write("inside")
    os.symlink("in/f", os.path.join(folder, "link"))
    held = _root._Folder(folder)
    numbers = itertools.count()
    calls = {
        "_Folder": lambda: _root._Folder(folder).close(),
        "_Folder within": lambda: _root._Folder("in", held).close(),
        "open": lambda: os.close(held.open("in/f", os.O_RDONLY, 0)),
        "open_entry": lambda: os.close(held.open_entry("in", os.O_RDONLY | os.O_DIRECTORY, True)),
        "read_bytes": lambda: held.read_bytes("link"),
        "write_bytes": lambda: held.write_bytes("in/g", b"x"),
        "stat": lambda: held.stat("in/f", True),
        "mode": lambda: held.mode("in/missing", True),
        "listdir": lambda: held.listdir("in"),
        "readlink": lambda: held.readlink("link"),
        "touch": lambda: held.touch("in/f", 0o666, True),
        "chmod": lambda: held.chmod("in/f", 0o644, True),
        # Each makes a new entry, so that one made before a failure is no
        # FileExistsError after it.
        "mkdir": lambda: held.mkdir(f"in/d{next(numbers)}", 0o777),
        "symlink": lambda: held.symlink(f"in/l{next(numbers)}", "f"),
        "rename": lambda: held.rename("in/g", "in/g"),
        "missing": lambda: held.read_bytes("in/missing"),
        "unlink missing": lambda: held.unlink("in/missing"),
        "rmdir missing": lambda: held.rmdir("in/missing"),
        "escape": lambda: held.read_bytes("../x"),
        "rename escape": lambda: held.rename("in/f", "../x"),
    }
    refusals = ("missing", "unlink missing", "rmdir missing", "escape", "rename escape")
    descriptors = len(os.listdir("/proc/self/fd"))
    for name, call in calls.items():
        try:
            call()
        except OSError:
            pass
        said = set()
        for k in range(300):
            # Told apart with every allocation working again: the failing
            # one may be the interpreter's own, as the error reaches here.
            try:
                _testcapi.set_nomemory(k, k + 1)
                try:
                    call()
                finally:
                    _testcapi.remove_mem_hooks()
            except MemoryError:
                said.add("MemoryError")
            except (FileNotFoundError, PermissionError) as error:
                said.add("answered" if name in refusals else repr(error))
            except BaseException as error:
                said.add(f"{type(error).__name__}: {error} (from {type(error.__cause__).__name__})")
            else:
                said.add("answered")
        print(name, *sorted(said), sep=": ")
    print("descriptors", len(os.listdir("/proc/self/fd")) - descriptors, sep=": ")
"""


def test_every_root_call_under_a_failed_allocation_answers_or_is_memory_error(tmp_path):
    pytest.importorskip("_testcapi")
    if not _root.supported:
        pytest.skip("Root resolves names on Linux only")
    result = run_python(EVERY_ROOT_CALL, str(tmp_path), cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr[-2000:]
    said = dict(line.split(": ", 1) for line in result.stdout.splitlines())
    assert said.pop("descriptors") == "0"
    assert len(said) == 20 and set(said.values()) <= {"answered", "MemoryError: answered"}, said
    assert said["read_bytes"] == said["escape"] == "MemoryError: answered"
