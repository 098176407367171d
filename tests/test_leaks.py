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


class Holder:
    def __init__(self, path):
        self.path = path


class Posix:
    def as_posix(self):
        return "x/y"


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
    "text": "/tmp//a\\b.TXT",
    "int-path": Holder(7),
    "bytes-path": Holder(b"/tmp"),
    "bad-utf8": Holder(b"/tmp/\xff"),
    "raising-str": RaisingStr(),
    "posix": Posix(),
    "none": None,
}

CASES = {
    "encode": (hex.encode, "dump"),
    "encode unpicklable": (hex.encode, "unpicklable"),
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
