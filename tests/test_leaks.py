"""Every operation, and every way it can fail, run many times: nothing grows.

A leaked Python object shows in sys.getallocatedblocks(), a leaked native
buffer in the resident set, a lost or extra reference in the arguments'
reference counts.
"""

import contextlib
import functools
import gc
import sys
import types

import dill
import pytest

from helpers import Holder, Posix
from varnhold.pc._pc import _loc, _Path
from varnhold.text import hex

CALLS = 20_000
# 20 000 calls that each lose even 64 bytes would grow the process by 1.25 MiB;
# one lost object a call, by 20 000 blocks. The interpreter's own caches may
# grow by a few hundred blocks once, whatever the code under test does.
RESIDENT_SLACK = 1 << 20
BLOCK_SLACK = 1_000


@functools.cache
def sanitized() -> bool:
    """AddressSanitizer keeps freed memory in quarantine, so the resident set
    grows under it whatever the code does; its own checks cover that run."""
    try:
        with open("/proc/self/maps") as maps:
            return "libasan" in maps.read()
    except OSError:
        return False


def resident() -> int | None:
    """The resident set in bytes, where /proc tells it (Linux); else None."""
    try:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * 4096
    except OSError:
        return None


class Unpicklable:
    def __reduce__(self):
        raise LookupError("no")


class RaisingStr:
    def __str__(self):
        raise LookupError("no")


def plain_data():
    """Plain data, which the C pickler writes: with a shared part and a list that holds itself."""
    shared, looped = [1], []
    looped.append(looped)
    return {"a": [shared, shared, looped], "b": {1.5, "x"}, "c": (b"y", None)}


DUMP = hex.encode({"a": [1, 2.5, "x"]})
ARGS = {
    "dump": DUMP,
    "dump-bytes": DUMP.encode(),
    "dump-bytearray": bytearray(DUMP.encode()),
    "odd": DUMP[:-1],
    "bad": DUMP[:-2] + "zz",
    "no-pickle": "00" * 8,
    "empty": "",
    "surrogate": "a\udc80",
    "unpicklable": Unpicklable(),
    "plain": plain_data(),
    "text": "/tmp//a\\b.TXT",
    "int-path": Holder(7),
    "bytes-path": Holder(b"/tmp"),
    "bad-utf8": Holder(b"/tmp/\xff"),
    "raising-str": RaisingStr(),
    "posix": Posix("x/y"),
    "none": None,
}

CASES = {
    "encode": (hex.encode, "dump"),
    "encode unpicklable": (hex.encode, "unpicklable"),
    "encode plain data": (hex.encode, "plain"),
    "decode": (hex.decode, "dump"),
    "decode bytes": (hex.decode, "dump-bytes"),
    "decode bytearray": (hex.decode, "dump-bytearray"),
    "decode odd length": (hex.decode, "odd"),
    "decode bad character": (hex.decode, "bad"),
    "decode no pickle": (hex.decode, "no-pickle"),
    "decode empty": (hex.decode, "empty"),
    "decode surrogate": (hex.decode, "surrogate"),
    "decode none": (hex.decode, "none"),
    "valid": (hex.valid, "dump"),
    "valid bad": (hex.valid, "bad"),
    "valid surrogate": (hex.valid, "surrogate"),
    "_Path text": (_Path, "text"),
    "_Path none": (_Path, "none"),
    "_Path as_posix": (_Path, "posix"),
    "_Path bytes path": (_Path, "bytes-path"),
    "_Path int path": (_Path, "int-path"),
    "_Path bad utf-8": (_Path, "bad-utf8"),
    "_Path raising str": (_Path, "raising-str"),
    "_Path surrogate": (_Path, "surrogate"),
    "_parse text": (_Path._parse, "text"),
    "answers": (lambda p: (p.path, p.wpath, p._pure, p.ext, p.name, p.exists, p.is_file, p.is_dir, str(p)), "value"),
}


def run(call, argument, calls):
    for _ in range(calls):
        with contextlib.suppress(Exception):
            call(argument)


def assert_nothing_grows(call, argument):
    run(call, argument, 2_000)  # warm up caches, free lists and arenas
    # Failures leave tracebacks, which hold frames in cycles until the
    # collector runs; collect at both ends so only what is really kept counts.
    gc.collect()
    refs, blocks, memory = sys.getrefcount(argument), sys.getallocatedblocks(), resident()
    run(call, argument, CALLS)
    gc.collect()
    assert sys.getrefcount(argument) == refs
    assert sys.getallocatedblocks() - blocks < BLOCK_SLACK
    if memory is not None and not sanitized():
        assert resident() - memory < RESIDENT_SLACK


@pytest.mark.parametrize("case", CASES)
def test_nothing_leaks(case):
    call, name = CASES[case]
    argument = _Path("/tmp/a.TXT") if name == "value" else ARGS[name]
    assert_nothing_grows(call, argument)


def test_encode_refusing_a_dump_that_is_not_bytes(monkeypatch):
    monkeypatch.setattr(dill, "dumps", lambda value: bytearray(b"\x80"))
    assert_nothing_grows(hex.encode, ARGS["dump"])


@pytest.fixture
def stand_in(monkeypatch, tmp_path):
    """A varnhold.pc.Path whose mkdir fails, and a __main__ without a file."""
    module = types.ModuleType("varnhold.pc.Path")

    class Path:
        exists = False

        def __init__(self, text):
            self.text = text

        @property
        def parent(self):
            return Path(self.text + "/..")

        def child(self, name):
            return Path(self.text + name)

        def mkdir(self):
            raise PermissionError("no")

    module.Path = Path
    monkeypatch.setitem(sys.modules, "varnhold.pc.Path", module)
    monkeypatch.setitem(sys.modules, "__main__", types.ModuleType("__main__"))
    monkeypatch.chdir(tmp_path)
    return Path


@pytest.mark.parametrize("name", ["temp", "script", "cache"])
def test_locations_leak_nothing(stand_in, name):
    assert_nothing_grows(lambda where: getattr(where, name), _loc())


def test_refused_exists_leaks_nothing(stand_in):
    stand_in.exists = "yes"
    assert_nothing_grows(lambda where: where.temp, _loc())


ROOT_CASES = {
    "read_bytes": lambda root: root.read_bytes("in/f"),
    "read_text": lambda root: root.read_text("in/f"),
    "write_bytes": lambda root: root.write_bytes("in/g", b"x" * 100),
    "write_text": lambda root: root.write_text("in/g", "x"),
    "stat and answers": lambda root: (
        root.stat("in/f"),
        root.exists("in"),
        root.is_file("link"),
        root.is_symlink("link"),
    ),
    "iterdir and walk": lambda root: (list(root.iterdir("in")), list(root.walk())),
    "readlink": lambda root: root.readlink("link"),
    "mkdir, touch, chmod, rename, unlink": lambda root: (
        root.mkdir("made/deeper"),
        root.touch("made/t"),
        root.chmod("made/t", 0o600),
        root.rename("made/t", "made/u"),
        root.unlink("made/u"),
        root.rmtree("made"),
    ),
    "open_root": lambda root: root.open_root("in").close(),
    "missing": lambda root: root.read_bytes("in/missing"),
    "a folder": lambda root: root.read_bytes("in"),
    "escape": lambda root: root.read_bytes("out/x"),
    "escape of a change": lambda root: root.rename("in/f", "../f"),
    "walked escape": lambda root: root.read_bytes("in/../../x"),
    "a NUL": lambda root: root.stat("a\0b"),
    "an int": lambda root: root.exists(3),
    "bad data": lambda root: root.write_bytes("in/g", "text"),
    "bad mode": lambda root: root.open("in/g", "rw"),
    "a loop": lambda root: root.read_bytes("loop"),
}


@pytest.mark.parametrize("case", ROOT_CASES)
def test_root_leaks_nothing_and_leaves_no_descriptor_open(tmp_path, case):
    import os

    from varnhold import Root
    from varnhold.pc import _root

    if not _root.supported:
        pytest.skip("Root resolves names on Linux only")
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "f").write_text("inside")
    os.symlink("in/f", tmp_path / "link")
    os.symlink("..", tmp_path / "out")
    os.symlink("loop", tmp_path / "loop")
    with Root(tmp_path) as root:
        for walk in (False, True):
            _root._force_walk(walk)
            try:
                descriptors = len(os.listdir("/proc/self/fd"))
                assert_nothing_grows(ROOT_CASES[case], root)
                assert len(os.listdir("/proc/self/fd")) == descriptors
            finally:
                _root._force_walk(False)
