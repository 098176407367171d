"""Every entry of the native modules (each function, method, property and
constructor of _pc, _root and hex, and of loc), called with every kind of
argument a caller may pass: 10,000 calls leave the arguments' reference
counts, the traced memory and the count of live objects as they were, and
so does the same call while one allocation fails, at each allocation it
makes in turn.

The entries are read from the modules themselves, so one added later is
swept without a new test.
"""

import contextlib
import gc
import os
import pathlib
import sys
import tracemalloc

import pytest

from helpers import OwnStr, PathLikeOf, UnhashablePathLike, run_python
from varnhold import Path
from varnhold.pc import _pc, _root
from varnhold.text import hex

CALLS = 10_000
# The interpreter's own caches (interned names, a type's method cache, a
# free list) may keep a few blocks once; a call that keeps one each time
# keeps 10,000.
SLACK = 200
# Rounds of the failing calls before and in each of two measures.
WARM_ROUNDS, ROUNDS = 100, 20


KINDS = {
    "str": lambda: "target",
    "str subclass": lambda: OwnStr("target"),
    "bytes": lambda: b"target",
    "bytearray": lambda: bytearray(b"0a"),
    "hex text": lambda: hex.encode([1, "x"]),
    "PathLike str": lambda: PathLikeOf("target"),
    "PathLike bytes": lambda: PathLikeOf(b"target"),
    "unhashable PathLike": lambda: UnhashablePathLike("target"),
    "Path": lambda: Path("/tmp"),
    "pathlib path": lambda: pathlib.PurePosixPath("target"),
    "None": lambda: None,
    "int": lambda: 5,
}


# What encode hands to dill's pure-Python pickler, which Python 3.12.1
# itself crashes in under a failed allocation (dill.dumps alone, in this
# sweep, ends in a segmentation fault in pickle.py): the codec's own part
# of such a call is the same as for plain data, swept with those.
PICKLED_BY_DILL = {"str subclass", "PathLike str", "PathLike bytes", "unhashable PathLike", "Path", "pathlib path"}


def folder_of(place: str):
    if not _root.supported:
        pytest.skip("Root resolves names on Linux only")
    return _root._Folder(place)


def entries() -> dict[str, tuple[str, str]]:
    """Every entry, by name: (where it is read from, its attribute)."""
    found = {}
    for module in (_pc, _root, hex):
        for name, value in vars(module).items():
            if name.startswith("__") or name == "supported" or isinstance(value, tuple):
                continue
            found[f"{module.__name__}.{name}"] = (module.__name__, name)
            if isinstance(value, type):
                for member in vars(value):
                    if not member.startswith("__") or member in ("__str__", "__repr__"):
                        found[f"{module.__name__}.{name}.{member}"] = (f"{module.__name__}.{name}", member)
    found["varnhold.pc._pc.loc.temp"] = ("loc", "temp")
    found["varnhold.pc._pc.loc.script"] = ("loc", "script")
    found["varnhold.pc._pc.loc.cache"] = ("loc", "cache")
    return found


ENTRIES = entries()


def the_call(entry: str, place: str):
    """What calls the entry with the arguments given: a property is read
    (and called with them, which refuses them); a method is called on a
    value of its class made for it."""
    owner, member = ENTRIES[entry]
    if owner == "loc":
        return lambda *args: getattr(_pc.loc, member)(*args) if args else getattr(_pc.loc, member)
    module = sys.modules.get(owner)
    if module is not None:
        return getattr(module, member)
    module_name, class_name = owner.rsplit(".", 1)
    cls = getattr(sys.modules[module_name], class_name)
    kept = vars(cls)[member]
    made = {
        _pc._Path: lambda: _pc._Path("/tmp"),
        _pc._loc: _pc._loc,
        getattr(_root, "_Folder", None): lambda: folder_of(place),
    }.get(cls)
    # A class with no constructor has its members read from the class.
    instance = cls if made is None else made()
    if isinstance(kept, property):
        return lambda *args: getattr(instance, member)(*args) if args else getattr(instance, member)
    return getattr(instance, member)


def quietly(call, args) -> None:
    with contextlib.suppress(Exception):
        call(*args)


def argument_sets():
    yield "no argument", ()
    for kind in KINDS:
        yield kind, (KINDS[kind](),)
    yield "two strs", ("target", "other")
    yield "str and bytes", ("target", b"data")


@pytest.fixture
def place(tmp_path, monkeypatch):
    (tmp_path / "target").write_text("x")
    monkeypatch.chdir(tmp_path)
    yield str(tmp_path)
    if _root.supported:
        _root._force_walk(False)


@pytest.mark.parametrize("entry", ENTRIES)
def test_every_native_entry_keeps_nothing_of_what_it_is_given(entry, place):
    misses = []
    for label, args in argument_sets():
        call = the_call(entry, place)
        # A reference lost shows at the first call: once the count reaches
        # zero the object is freed, and what its memory holds next may not
        # count at all (an immortal object).
        first = [sys.getrefcount(arg) for arg in args]
        quietly(call, args)
        if [sys.getrefcount(arg) for arg in args] != first:
            misses.append((label, "the first call changed a reference count"))
            continue
        for _ in range(200):  # the first calls fill caches and free lists
            quietly(call, args)
        gc.collect()
        refs = [sys.getrefcount(arg) for arg in args]
        blocks, objects = sys.getallocatedblocks(), len(gc.get_objects())
        tracemalloc.start()
        try:
            # The interpreter's free lists (2,000 tuples of each size) fill
            # over the first thousands of calls, and are traced as kept:
            # those calls come first. Then two halves: what the interpreter
            # keeps up to a bound of its own cannot fill both, while what a
            # call keeps, 16 bytes or more each time, grows in each.
            for _ in range(CALLS // 2):
                quietly(call, args)
            halves = []
            for _ in range(2):
                gc.collect()
                start = tracemalloc.get_traced_memory()[0]
                for _ in range(CALLS // 2):
                    quietly(call, args)
                gc.collect()
                halves.append(tracemalloc.get_traced_memory()[0] - start)
            traced = min(halves)
        finally:
            tracemalloc.stop()
        grown = (
            # Counted as before: a generator's frame would hold one more.
            [now - ref for now, ref in zip([sys.getrefcount(arg) for arg in args], refs, strict=True)],
            sys.getallocatedblocks() - blocks,
            len(gc.get_objects()) - objects,
            traced,
        )
        if any(grown[0]) or grown[1] > SLACK or grown[2] > SLACK or traced > CALLS // 2 * 8:
            misses.append((label, grown))
    assert not misses, f"{entry}: {misses}"


def failing_sweep(entry: str, place: str) -> list[object]:
    """What the calls of one entry keep while one allocation fails, the
    k-th from the start of a call, for each k until a call makes fewer."""
    try:
        import _testcapi
    except ImportError:  # the test skips before it asks for this
        return []

    misses = []
    for label, args in argument_sets():
        if entry == "varnhold.text.hex.encode" and label in PICKLED_BY_DILL:
            continue
        call = the_call(entry, place)

        def failing_each(call=call, args=args):
            for k in range(300):
                _testcapi.set_nomemory(k, k + 1)
                try:
                    call(*args)
                except Exception:
                    pass
                else:
                    return
                finally:
                    _testcapi.remove_mem_hooks()

        quietly(call, args)
        # Warmed until the interpreter's free lists are full: a failed
        # allocation leaves an object on one (MemoryError's 16, a list's or
        # dict's 80) now and then, up to its bound; what a call keeps grows
        # again in every round.
        for _ in range(WARM_ROUNDS):
            failing_each()
        grown = []
        for _ in range(2):
            gc.collect()
            refs = [sys.getrefcount(arg) for arg in args]
            objects = len(gc.get_objects())
            for _ in range(ROUNDS):
                failing_each()
            gc.collect()
            after = [sys.getrefcount(arg) for arg in args]
            grown.append(([now - ref for now, ref in zip(after, refs, strict=True)], len(gc.get_objects()) - objects))
        # Allocated blocks are not counted here: a failed allocation in the
        # Python code a call runs (loc's, the package's Path) leaves the
        # interpreter's free lists of tuples, which hold thousands, a little
        # fuller each time. A lost reference, or an object kept, shows.
        if all(any(refs) or objects >= ROUNDS for refs, objects in grown):
            misses.append((label, grown))
    return misses


# In an interpreter of its own for each entry, with nothing of the test
# runner's running between its allocations (its warnings filters and log
# capture run Python code, where a failed allocation may end Python 3.12.1
# itself).
FAILING_SWEEP = """
    import os, sys
    sys.path.insert(0, sys.argv[1])
    import test_native_sweep
    print(test_native_sweep.failing_sweep(sys.argv[2], os.getcwd()))
"""


@pytest.mark.parametrize("entry", ENTRIES)
def test_every_native_entry_keeps_nothing_when_an_allocation_fails(entry, place):
    pytest.importorskip("_testcapi")
    result = run_python(FAILING_SWEEP, os.path.dirname(__file__), entry, cwd=place, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.strip() == "[]", f"{entry}: {result.stdout}"


def test_the_sweep_reaches_every_kind_of_entry():
    # A module that stopped listing its members would sweep nothing.
    assert {"varnhold.text.hex.encode", "varnhold.pc._pc._Path.path", "varnhold.pc._pc.loc.cache"} <= set(ENTRIES)
    assert not _root.supported or "varnhold.pc._root._Folder.read_bytes" in ENTRIES
    assert len(ENTRIES) > 40 or not _root.supported
