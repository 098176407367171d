"""What hostile callers try: threads at exit, recursive attributes, import
hooks, and values that were never constructed."""

import builtins
import os
import sys
import tempfile
import threading
import types

import pytest

from helpers import VIA_PATH, program, run_python
from varnhold.pc._pc import _loc, _Path, loc
from varnhold.text import hex

DUMP = hex.encode(1)

# The end of each exit script: a daemon thread spinning in each of the
# calls named, then the exit. The script names its calls (`calls`, `names`)
# and the errors they may raise (`expected`).
SPIN_AND_EXIT = """
    # Every thread is started before any spins (a spinning thread holds the
    # lock for its whole switch interval, and each start would wait for all
    # those already spinning), and the exit waits until each has begun.
    go, ran = threading.Event(), set()

    def spin(call, number):
        go.wait()
        ran.add(number)
        while True:
            try:
                call()
            except expected:
                pass

    # Each call runs once here first: its first run imports what it uses
    # (tempfile, pathlib), and a daemon thread inside a first-time import at
    # exit meets CPython 3.12's own teardown (it resumes after Py_Finalize
    # has freed the import lock), which is no fault of the modules.
    for name in names:
        try:
            calls[name]()
        except expected:
            pass

    for number, name in enumerate(names):
        threading.Thread(target=spin, args=(calls[name], number), daemon=True).start()
    go.set()
    while len(ran) < len(names):
        time.sleep(0.001)
    time.sleep(0.05)
"""

# Daemon threads that are inside a binding, calling Python code, when the
# interpreter exits: Python 3.12 ends them with pthread_exit, which unwinds
# the native frames without the interpreter lock.
EXIT_WHILE_BUSY = (
    """
    import os, sys, threading, time
    from varnhold.pc import _pc
    from varnhold.pc._pc import _loc, _Path, loc
    from varnhold.text import hex

    class Posix:
        def as_posix(self):
            return "".join(["a", "/", "b"])

    class Slow:
        def __reduce__(self):
            return (list, (list(range(50)),))

    class Lingering(str):
        # Its last reference goes inside the binding, and __del__ gives up
        # the interpreter lock there.
        def __del__(self):
            time.sleep(0)

    class Holder:
        @property
        def path(self):
            return Lingering("/" + "x")

    class Unfit:
        # An argument that does not fit: its repr is part of the TypeError.
        def __repr__(self):
            return Lingering("Unfit()")

    class Unshown:
        def __repr__(self):
            open(os.devnull).close()
            raise LookupError("no repr")

    class SlowNew(_Path):
        # Python code of a subclass's own, run by the metaclass's call.
        def __new__(cls, *args):
            sum(range(500))
            time.sleep(0)  # gives the lock up, where an exiting interpreter ends the thread
            return super().__new__(cls)

    class SlowInit(_Path):
        def __init__(self, text):
            sum(range(500))
            time.sleep(0)  # gives the lock up, where an exiting interpreter ends the thread
            super().__init__(text)

    value, unfit = _Path("/"), Unfit()
    calls = {
        "_Path.__init__": lambda: _Path(Posix()), "_Path._parse": lambda: _Path._parse(Posix()),
        "_Path.__str__": lambda: str(value), "_Path.__repr__": lambda: repr(value),
        "_Path.path": lambda: value.path, "_Path.wpath": lambda: value.wpath, "_Path._pure": lambda: value._pure,
        "_Path.ext": lambda: value.ext, "_Path.name": lambda: value.name, "_Path.exists": lambda: value.exists,
        "_Path.is_file": lambda: value.is_file, "_Path.is_dir": lambda: value.is_dir,
        "_loc.__init__": lambda: _loc(), "_loc.temp": lambda: loc.temp, "_loc.script": lambda: loc.script,
        "_loc.cache": lambda: loc.cache,
        "hex.encode": lambda: hex.encode(Slow()), "lingering": lambda: _Path(Holder()),
        "Path.__init__": lambda: _pc.Path(),
        "subclass __new__": lambda: SlowNew("/tmp"), "subclass __init__": lambda: SlowInit("/tmp"),
        # Arguments that do not fit, one call for each function.
        "unfit _Path.__init__": lambda: _Path(unfit, unfit), "unfit _Path._parse": lambda: _Path._parse(unfit, 2),
        "unfit _loc.__init__": lambda: _loc(unfit), "unfit hex.encode": lambda: hex.encode(unfit, bogus=unfit),
        "unfit hex.decode": lambda: hex.decode(unfit), "unfit hex.valid": lambda: hex.valid(value=unfit),
        "unshown hex.valid": lambda: hex.valid(Unshown()),
    }
    for cls in (_Path, _loc, _pc.Path):
        for name, member in vars(cls).items():
            function = getattr(member, "fget", None) or getattr(cls, name)
            calls.setdefault(f"unfit {cls.__name__}.{name}", lambda function=function: function(unfit))

    names, expected = sys.argv[1:], (TypeError, LookupError)
"""
    + SPIN_AND_EXIT
)

# Every member of the three classes and every function of hex, called as
# meant and with arguments that do not fit, so that none can be left out.
MEMBERS = [
    "_Path.__init__",
    "_Path._parse",
    "_Path.__str__",
    "_Path.__repr__",
    "_Path.path",
    "_Path.wpath",
    "_Path._pure",
    "_Path.ext",
    "_Path.name",
    "_Path.exists",
    "_Path.is_file",
    "_Path.is_dir",
    "_loc.__init__",
    "_loc.temp",
    "_loc.script",
    "_loc.cache",
    "hex.encode",
    "Path.__init__",
]
CONDUITS = [f"{cls}._pybind11_conduit_v1_" for cls in ("_Path", "_loc", "Path")]
FUNCTIONS = [*MEMBERS, "hex.decode", "hex.valid", *CONDUITS]
UNFIT = [f"unfit {name}" for name in FUNCTIONS]


def test_the_exit_test_covers_every_function():
    from varnhold.pc import _pc

    bound = {
        f"{cls.__name__}.{name}"
        for cls in (_Path, _loc, _pc.Path)
        for name in vars(cls)
        if name not in ("__doc__", "__module__") and not name.startswith("__pybind11_module_local")
    } | {f"hex.{name}" for name in ("encode", "decode", "valid")}
    assert bound == set(FUNCTIONS) and set(MEMBERS) < bound


@pytest.mark.parametrize(
    "calls",
    [
        MEMBERS,
        ["_Path._pure", "_Path._pure"],
        ["_loc.cache", "_loc.temp"],
        ["_loc.script", "_Path.__init__"],
        ["hex.encode", "_loc.cache"],
        ["lingering", "lingering"],
        UNFIT,
        ["unshown hex.valid", "unshown hex.valid"],
        ["subclass __new__", "subclass __new__", "subclass __init__", "subclass __init__"],
    ],
    ids=[
        "every member",
        "_pure",
        "cache+temp",
        "script+init",
        "encode+cache",
        "__del__",
        "unfit",
        "unshown",
        "subclasses",
    ],
)
def test_daemon_threads_inside_a_binding_do_not_crash_the_exit(tmp_path, calls):
    # make test runs each case 20 times; .ci/run runs more, enough to see a
    # fault that shows once in some hundred exits.
    for run in range(int(os.environ.get("VARNHOLD_EXIT_RUNS", "20"))):
        result = run_python(EXIT_WHILE_BUSY, *calls, cwd=str(tmp_path))
        assert result.returncode == 0, f"run {run}: {result.stderr[-2000:]}"


def test_a_recursive_path_attribute_ends_at_once():
    result = run_python("""
        from varnhold.pc._pc import _Path
        class Recursive:
            path = property(lambda self: _Path(self).path)
        try:
            _Path(Recursive())
        except RecursionError:
            print("RecursionError")
    """)
    assert result.stdout.strip() == "RecursionError", result.stderr[-2000:]


# Recursion 100,000 deep through the native modules, on a thread of a
# given stack size and with a given recursion limit: a path property that
# makes a value of another such object, a __reduce__ that encodes a smaller
# object, a __setstate__ that decodes the next text. Beside each, the same
# recursion in pure Python: os.fspath of a Python __fspath__, and
# dill.dumps(...).hex() and dill.loads(bytes.fromhex(...)). Each prints how
# it ended and how deep it went.
DEEP = program(
    VIA_PATH,
    """
    import os, sys, threading
    import dill
    from varnhold.text import hex

    how, kib, limit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    pure = how.endswith(" pure")
    encode = (lambda value: dill.dumps(value).hex()) if pure else hex.encode
    decode = (lambda text: dill.loads(bytes.fromhex(text))) if pure else hex.decode

    class Encoded:
        def __init__(self, depth):
            self.depth = depth

        def __reduce__(self):
            reached[0] = max(reached[0], self.depth)
            return (str, (encode(Encoded(self.depth + 1)) if self.depth < 100_000 else "",))

    class Decoded:
        # Loading one decodes the text of the next.
        def __setstate__(self, depth):
            reached[0] = max(reached[0], depth)
            self.inner = decode(texts[depth + 1]) if depth + 1 < len(texts) else None

    class Reduced:
        def __init__(self, depth):
            self.depth = depth

        def __reduce__(self):
            return (Decoded.__new__, (Decoded,), self.depth)

    class Heavy(ViaPath):
        # Between two levels, Python code that needs some 30 KiB of C stack
        # (repr of a list 150 deep), as much as a level may find left.
        @property
        def path(self):
            reached[0] = max(reached[0], self.depth)
            repr(nested)
            return _Path(Heavy(self.depth + 1)).path if self.depth < 100_000 else "/"

    nested = []
    for _ in range(150):
        nested = [nested]
    texts = [dill.dumps(Reduced(depth), byref=True).hex() for depth in range(100_000)] if "decode" in how else []
    start = {
        "path": lambda: _Path(ViaPath(0)),
        "heavy path": lambda: _Path(Heavy(0)),
        "path pure": lambda: os.fspath(ViaPath(0)),
        "encode": lambda: encode(Encoded(0)),
        "encode pure": lambda: encode(Encoded(0)),
        "decode": lambda: decode(texts[0]),
        "decode pure": lambda: decode(texts[0]),
    }[how]

    def run():
        try:
            start()
        except RecursionError:
            print("RecursionError", reached[0])

    reached = [0]
    sys.setrecursionlimit(limit)
    threading.stack_size(kib * 1024)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
""",
)


@pytest.mark.parametrize(
    "how, kib, limit",
    [
        ("path", 256, 1000),
        ("path", 512, 1000),
        ("path", 1024, 1000),
        ("path", 512, 100_000),
        ("encode", 256, 1000),
        ("encode", 512, 100_000),
        ("decode", 256, 1000),
        ("decode", 512, 100_000),
    ],
)
def test_recursion_through_a_module_ends_as_pure_python_does(how, kib, limit):
    pure = run_python(DEEP, how + " pure", str(kib), str(limit))
    if pure.returncode != 0:
        pytest.skip(f"pure Python itself crashes at this depth on a {kib} KiB stack")
    assert pure.stdout.split()[0] == "RecursionError"
    native = run_python(DEEP, how, str(kib), str(limit))
    assert native.returncode == 0, native.stderr[-2000:]
    assert native.stdout.split()[0] == "RecursionError"


@pytest.mark.parametrize("kib", [256, 512])
def test_each_level_keeps_room_for_the_python_code_it_calls(kib):
    # What a level keeps free below it (a quarter of the stack, up to 96
    # KiB) is room for the code that runs before the next level checks.
    native = run_python(DEEP, "heavy path", str(kib), "1000")
    assert native.returncode == 0, native.stderr[-2000:]
    assert native.stdout.split()[0] == "RecursionError"


# Threads of one stack size use the module and end; then threads of
# another size recurse through a path property. The system hands an ended
# thread's stack, or addresses inside it, to the next thread: what one
# thread's stack was must never bound another's.
AFTER_OTHER_THREADS = program(
    VIA_PATH,
    """
    import sys, threading

    def run():
        reached[0] = 0
        try:
            _Path(ViaPath(0))
        except RecursionError:
            print(reached[0])

    reached = [0]
    first, count, then = (int(arg) for arg in sys.argv[1:])
    if first:
        threading.stack_size(first * 1024)
    threads = [threading.Thread(target=lambda: _Path(ViaPath(99_990))) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    threading.stack_size(then * 1024)
    for _ in range(3):
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
""",
)


@pytest.mark.parametrize("first, count, then", [(0, 8, 256), (65536, 1, 256), (256, 1, 8192)])
def test_a_new_thread_is_bounded_by_its_own_stack(first, count, then):
    alone = run_python(AFTER_OTHER_THREADS, "0", "0", str(then))
    assert alone.returncode == 0, alone.stderr[-2000:]
    for _ in range(5):
        after = run_python(AFTER_OTHER_THREADS, str(first), str(count), str(then))
        assert after.returncode == 0, after.stderr[-2000:]
        assert after.stdout.split() == alone.stdout.split() and len(after.stdout.split()) == 3


# Forty threads alive at once, of two stack sizes, each recursing through a
# path property: each is bounded by its own stack.
FORTY_THREADS = program(
    VIA_PATH,
    """
    import threading

    def run():
        ready.wait()
        try:
            _Path(ViaPath(0))
        except RecursionError:
            ended.append("RecursionError")

    ready, ended, threads = threading.Event(), [], []
    for number in range(40):
        threading.stack_size((256 if number % 2 else 1024) * 1024)
        threads.append(threading.Thread(target=run))
        threads[-1].start()
    ready.set()
    for thread in threads:
        thread.join()
    print(len(ended))
""",
)


def test_forty_threads_at_once_each_end_in_recursion_error():
    result = run_python(FORTY_THREADS)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["40"]


# A thread whose whole stack is smaller than what a level of recursion
# keeps free still makes every value that needs no recursion.
SMALL_STACK = """
    import pathlib, sys, threading
    from varnhold import Path, loc
    from varnhold.pc._pc import _Path
    from varnhold.text import hex

    class Holder:
        path = "/tmp"

    calls = [
        lambda: _Path(pathlib.PurePosixPath("/tmp")).path,
        lambda: _Path(Holder()).path,
        lambda: _Path(42).path.endswith("/42"),
        lambda: str(Path("/tmp")),
        lambda: type(loc.temp).__name__,
        lambda: hex.decode(hex.encode([1]))[0],
    ]

    def run(call):
        try:
            print(call())
        except BaseException as error:
            print(type(error).__name__)

    threading.stack_size(int(sys.argv[1]) * 1024)
    for call in calls:
        thread = threading.Thread(target=run, args=(call,))
        thread.start()
        thread.join()
"""


@pytest.mark.parametrize("kib", [64, 96])
def test_a_small_stack_makes_values_that_need_no_recursion(kib):
    result = run_python(SMALL_STACK, str(kib))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["/tmp/", "/tmp/", "True", "/tmp", "Path", "1"]


def test_a_subclass_that_skips_the_base_init_is_refused_at_the_call():
    class Skipping(_Path):
        def __init__(self, text):
            pass

    with pytest.raises(TypeError) as refused:
        Skipping("/")
    assert str(refused.value) == "varnhold.pc._pc._Path.__init__() must be called when overriding __init__"


def test_init_called_again_inside_the_same_init_is_refused():
    value = _Path.__new__(_Path)

    class Holder:
        @property
        def path(self):
            value.__init__("/inner")
            return "/outer"

    message = r"^varnhold\.pc\._pc\._Path\.__init__\(\) was called again while it initialises the same instance$"
    for call in (lambda: value.__init__(Holder()), lambda: _Path.__init__(value, Holder())):
        with pytest.raises(RuntimeError, match=message):
            call()
    value.__init__("/x")  # nothing was made, and nothing is left half-made
    assert value.path == "/x"


def test_init_called_from_another_thread_while_one_runs_is_refused_as_such():
    value = _Path.__new__(_Path)
    inside, done = threading.Event(), threading.Event()

    class Slow:
        @property
        def path(self):
            inside.set()
            done.wait(10)  # gives up the interpreter lock while the other thread calls
            return "/outer"

    first = threading.Thread(target=lambda: value.__init__(Slow()))
    first.start()
    inside.wait(10)
    try:
        message = (
            r"^varnhold\.pc\._pc\._Path\.__init__\(\) was called while another thread initialises the same instance$"
        )
        with pytest.raises(RuntimeError, match=message):
            value.__init__("/other")
    finally:
        done.set()
        first.join()
    assert value.path == "/outer"


def raising(error):
    def getter(self):
        raise error

    return property(getter)


@pytest.mark.parametrize("name", ["path", "as_posix"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, LookupError])
def test_only_attribute_error_means_absent(name, error):
    source = type("Source", (), {name: raising(error)})()
    with pytest.raises(error):
        _Path(source)
    absent = type("Source", (), {name: raising(AttributeError), "__str__": lambda self: "/from-str"})()
    assert _Path._parse(absent) == "/from-str"


def test_script_propagates_an_error_of_main_file(monkeypatch):
    main = types.ModuleType("__main__")
    monkeypatch.setitem(sys.modules, "__main__", main)
    main.__class__ = type("Main", (types.ModuleType,), {"__file__": raising(KeyboardInterrupt)})
    with pytest.raises(KeyboardInterrupt):
        loc.script
    main.__class__ = type("Main", (types.ModuleType,), {"__file__": raising(AttributeError)})
    assert loc.script.path.rstrip("/") == _Path(".").path.rstrip("/")


@pytest.fixture
def recorded_imports(monkeypatch):
    original = builtins.__import__
    seen = []

    def hook(name, globals=None, locals=None, fromlist=(), level=0):
        if level == 0:  # dill's own relative imports are not ours
            seen.append(name)
        return original(name, globals, locals, fromlist, level)

    loc.temp, loc.script, hex.decode(hex.encode(1))  # every module loaded before recording
    stand_in = types.ModuleType("varnhold.pc.Path")
    stand_in.Path = type("Path", (), {"__init__": lambda self, text: None, "exists": False, "parent": None})
    monkeypatch.setitem(sys.modules, "varnhold.pc.Path", stand_in)
    monkeypatch.setattr(builtins, "__import__", hook)
    return seen


@pytest.mark.parametrize(
    "call, imports",
    [
        (lambda: _Path._parse("x"), ["os.path"]),
        (lambda: _Path("x"), ["os.path"]),
        (lambda: loc.temp, ["tempfile", "varnhold.pc.Path", "varnhold.pc.Path"]),
        (lambda: loc.script, ["sys", "varnhold.pc.Path"]),
        (lambda: hex.encode(1), ["dill"]),
        (lambda: hex.decode(DUMP), ["dill"]),
    ],
    ids=["_parse", "_Path", "temp", "script", "encode", "decode"],
)
def test_a_replaced_import_sees_every_call_time_import(recorded_imports, monkeypatch, call, imports):
    monkeypatch.setattr(tempfile, "gettempdir", lambda: "/tmp")
    recorded_imports.clear()  # pytest imports what it needs too
    call()
    assert recorded_imports[:] == imports


@pytest.mark.parametrize(
    "member", ["path", "wpath", "_pure", "ext", "name", "exists", "is_file", "is_dir", "__str__", "__repr__"]
)
def test_an_unconstructed_value_refuses_every_member(member):
    class Mine(_Path):
        pass

    for cls in (_Path, Mine):
        value = cls.__new__(cls)
        for _ in range(2):  # a first read must not make a value that a second then reads
            with pytest.raises(TypeError, match=r"object holds no value: its __init__\(\) was never called"):
                getattr(value, member)() if member.startswith("__") else getattr(value, member)
    with pytest.raises(TypeError, match="holds no value"):
        _Path(_Path.__new__(_Path))


def test_an_unconstructed_value_can_still_be_initialised():
    value = _Path.__new__(_Path)
    value.__init__("/")
    assert value.path == "/"


@pytest.mark.parametrize("name", ["temp", "script", "cache"])
def test_an_unconstructed_loc_refuses_every_property(name):
    with pytest.raises(TypeError, match="_loc object holds no value"):
        getattr(_loc.__new__(_loc), name)


# A module in sys.modules whose spec, asked whether the module is still
# being imported, puts a new module in its place: the binding must hold
# on to what it looks at while that Python code runs.
SELF_REPLACING = """
    import gc, sys, types
    import dill
    import varnhold.pc.Path
    from varnhold import loc
    from varnhold.text import hex

    def replacing(name, real):
        class Spec:
            @property
            def _initializing(self):
                sys.modules[name] = replacing(name, real)
                gc.collect()
                return False

        module = types.ModuleType(name)
        module.__spec__ = Spec()
        module.__dict__.update({key: getattr(real, key) for key in ("dumps", "loads", "Path") if hasattr(real, key)})
        return module

    sys.modules["dill"] = replacing("dill", dill)
    sys.modules["varnhold.pc.Path"] = replacing("varnhold.pc.Path", varnhold.pc.Path)
    for _ in range(100):
        assert hex.decode(hex.encode([1])) == [1] and loc.temp.is_dir
    print("held")
"""


def test_a_module_that_replaces_itself_while_it_is_checked():
    result = run_python(SELF_REPLACING)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "held"


# The same exit with daemon threads inside every function of Root's module,
# most of them without the interpreter lock (in a system call) when the
# interpreter ends them: they take it back, and are ended, on the way out.
ROOT_EXIT_WHILE_BUSY = (
    """
    import os, sys, threading, time
    from varnhold.pc import _root

    folder = sys.argv[1]
    os.makedirs(os.path.join(folder, "in"), exist_ok=True)
    with open(os.path.join(folder, "in", "f"), "wb") as file:
        file.write(b"x" * 65536)
    if not os.path.lexists(os.path.join(folder, "link")):
        os.symlink("in/f", os.path.join(folder, "link"))
    held = _root._Folder(folder)

    class Lingering(str):
        def __del__(self):
            time.sleep(0)

    class Unfit:
        def __repr__(self):
            return Lingering("Unfit()")

    def closed_after_open(fd):
        os.close(fd)

    unfit = Unfit()
    calls = {
        "_Folder.__init__": lambda: _root._Folder(folder),
        "_Folder.close": lambda: _root._Folder(folder).close(),
        "_Folder.closed": lambda: held.closed,
        "_Folder.open": lambda: closed_after_open(held.open("in/f", os.O_RDONLY, 0)),
        "_Folder.open_entry": lambda: closed_after_open(held.open_entry("in", os.O_RDONLY | os.O_DIRECTORY, True)),
        "_Folder within": lambda: _root._Folder("in", held),
        "_Folder.stat": lambda: held.stat("link", True),
        "_Folder.mode": lambda: held.mode("in/../in/f", True),
        "_Folder.read_bytes": lambda: held.read_bytes("in/f"),
        "_Folder.write_bytes": lambda: held.write_bytes(f"in/w{threading.get_ident()}", b"y" * 4096),
        "_Folder.listdir": lambda: held.listdir("in"),
        "_Folder.chmod": lambda: held.chmod("in/f", 0o644, True),
        "_Folder.touch": lambda: held.touch("in/f", 0o666, True),
        "_Folder.mkdir": lambda: held.mkdir("in", 0o777),
        "_Folder.unlink": lambda: held.unlink("in/missing"),
        "_Folder.rmdir": lambda: held.rmdir("in"),
        "_Folder.rename": lambda: held.rename("in/missing", "in/other"),
        "_Folder.symlink": lambda: held.symlink("link", "in/f"),
        "_Folder.readlink": lambda: held.readlink("link"),
        "_one_step": _root._one_step,
        "_force_walk": lambda: _root._force_walk(False),
        "escape": lambda: held.read_bytes("../x"),
        "walked": lambda: (_root._force_walk(True), held.read_bytes("in/../link")),
    }
    for name, member in vars(_root._Folder).items():
        function = getattr(member, "fget", None) or getattr(_root._Folder, name)
        calls.setdefault(f"unfit _Folder.{name}", lambda function=function: function(unfit))
    for name in ("_one_step", "_force_walk"):
        calls[f"unfit {name}"] = lambda name=name: getattr(_root, name)(unfit, unfit)

    names, expected = sys.argv[2:], (OSError, TypeError, ValueError)
"""
    + SPIN_AND_EXIT
)

ROOT_MEMBERS = [
    "_Folder.__init__",
    "_Folder.close",
    "_Folder.closed",
    "_Folder.open",
    "_Folder.open_entry",
    "_Folder within",
    "_Folder.stat",
    "_Folder.mode",
    "_Folder.read_bytes",
    "_Folder.write_bytes",
    "_Folder.listdir",
    "_Folder.chmod",
    "_Folder.touch",
    "_Folder.mkdir",
    "_Folder.unlink",
    "_Folder.rmdir",
    "_Folder.rename",
    "_Folder.symlink",
    "_Folder.readlink",
    "_one_step",
    "_force_walk",
    "escape",
    "walked",
]
# Each function with arguments that do not fit: every member of _Folder and
# the module's own functions.
ROOT_UNFIT = [
    f"unfit {name}"
    for name in [*ROOT_MEMBERS, "_Folder._pybind11_conduit_v1_"]
    if name.startswith("_Folder.") or name in ("_one_step", "_force_walk")
]


def test_the_root_exit_test_covers_every_function():
    from varnhold.pc import _root

    if not _root.supported:
        pytest.skip("Root resolves names on Linux only")
    bound = {f"_Folder.{name}" for name in vars(_root._Folder) if name not in ("__doc__", "__module__")}
    bound |= {name for name, value in vars(_root).items() if type(value).__name__ == "builtin_function_or_method"}
    assert bound == {name.removeprefix("unfit ") for name in ROOT_UNFIT}


@pytest.mark.parametrize("calls", [ROOT_MEMBERS, ROOT_UNFIT], ids=["every member", "unfit"])
def test_daemon_threads_inside_root_do_not_crash_the_exit(tmp_path, calls):
    from varnhold.pc import _root

    if not _root.supported:
        pytest.skip("Root resolves names on Linux only")
    for run in range(int(os.environ.get("VARNHOLD_EXIT_RUNS", "20"))):
        result = run_python(ROOT_EXIT_WHILE_BUSY, str(tmp_path), *calls, cwd=str(tmp_path))
        assert result.returncode == 0, f"run {run}: {result.stderr[-2000:]}"


# Two threads make values through a subclass whose own __new__ or __init__
# runs Python code; the main thread starts threads and sleeps meanwhile.
SWITCHING = """
    import sys, threading, time
    from varnhold.pc._pc import _Path

    if sys.argv[1] == "__new__":
        class P(_Path):
            def __new__(cls, *args):
                sum(range(20))
                return super().__new__(cls)
    else:
        class P(_Path):
            def __init__(self, text):
                sum(range(20))
                super().__init__(text)

    def loop():
        while True:
            P("/tmp")

    for _ in range(2):
        threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.05)
    waits = []
    for _ in range(10):
        start = time.perf_counter()
        started = threading.Thread(target=time.sleep, args=(0.001,))
        started.start()
        started.join()
        time.sleep(0.001)
        waits.append(time.perf_counter() - start)
    print(max(waits))
"""


@pytest.mark.parametrize("hook", ["__new__", "__init__"])
def test_a_thread_inside_a_subclass_constructor_lets_the_others_run(hook):
    """The interpreter switches threads inside the Python code of a
    subclass's constructor as anywhere else: each start, join and short
    sleep waits a few switch intervals (5 ms each), never seconds."""
    result = run_python(SWITCHING, hook)
    assert result.returncode == 0, result.stderr[-2000:]
    assert float(result.stdout) < 0.5, result.stdout
