"""Differential fuzzing of Root against a plain Python model of its rules.

Names made of the entries of a small tree (links inside, links out, a loop,
'..', '.', a final '/') go to Root.read_bytes, by openat2 and by the walk,
and to a model that resolves the same name one entry at a time: the bytes
read, or the kind of the refusal, must agree, and nothing outside changes.

    python fuzz/fuzz_root.py [libFuzzer options] [corpus folders]
"""

import errno
import os
import stat
import sys
import tempfile

import atheris

with atheris.instrument_imports():
    from varnhold import Root
    from varnhold.pc import _root

PIECES = [
    "",
    ".",
    "..",
    "in",
    "f",
    "to_in",
    "chain",
    "rel_out",
    "abs_out",
    "dir_out",
    "loop",
    "deep",
    "up_in",
    "link2",
    "missing",
    "conf",
    "d",
    "\x00",
]

TOP = tempfile.mkdtemp(prefix="varnhold-fuzz-root-")
OUTSIDE, UP = os.path.join(TOP, "outside"), os.path.join(TOP, "up")
os.makedirs(os.path.join(OUTSIDE, "d"))
os.makedirs(os.path.join(UP, "in", "d"))
os.makedirs(os.path.join(UP, "deep"))
for path, text in (
    (os.path.join(OUTSIDE, "conf"), b"outside"),
    (os.path.join(UP, "in", "f"), b"inside"),
    (os.path.join(UP, "in", "d", "conf"), b"inside conf"),
):
    with open(path, "wb") as file:
        file.write(text)
for name, target in (
    ("rel_out", "../outside/conf"),
    ("abs_out", os.path.join(OUTSIDE, "conf")),
    ("dir_out", "../outside/d"),
    ("to_in", "in"),
    ("chain", "to_in/"),
    ("loop", "loop"),
    ("deep/up_in", "../in"),
    ("deep/link2", "../../outside"),
    ("in/d/up", "../.."),
):
    os.symlink(target, os.path.join(UP, name))
ROOT = Root(UP)


def names(text):
    """A text's names, last first; a final '/' is a final '.'."""
    found = ["."] if text.endswith("/") else []
    return found + [name for name in reversed(text.split("/")) if name]


def model(name):
    """('escape',) | ('errno', n) | ('folder',) | ('file', bytes)"""
    if not name:
        return ("errno", errno.ENOENT)
    if name.startswith("/"):
        return ("escape",)
    entered, pending, links = [], names(name) or ["."], 0
    while pending:
        entry = pending.pop()
        final = not pending
        if entry == "..":
            if not entered:
                return ("escape",)
            entered.pop()
        if entry in (".", ".."):
            if final:
                return ("folder",)
            continue
        path = os.path.join(UP, *entered, entry)
        try:
            status = os.lstat(path)
        except OSError as error:
            return ("errno", error.errno)
        if stat.S_ISLNK(status.st_mode):
            links += 1
            if links > 40:
                return ("errno", errno.ELOOP)
            target = os.readlink(path)
            if target.startswith("/"):
                return ("escape",)
            pending += names(target) or ["."]
        elif stat.S_ISDIR(status.st_mode):
            entered.append(entry)
            if final:
                return ("folder",)
        elif final:
            with open(path, "rb") as file:
                return ("file", file.read())
        else:
            return ("errno", errno.ENOTDIR)
    return ("folder",)


def outcome(name):
    try:
        return ("file", ROOT.read_bytes(name))
    except PermissionError as error:
        assert error.filename == name, error
        return ("escape",) if "Leads out of the folder" in str(error) else ("errno", error.errno)
    except IsADirectoryError:
        return ("folder",)
    except OSError as error:
        return ("errno", error.errno)


def test_one_input(data: bytes) -> None:
    provider = atheris.FuzzedDataProvider(data)
    _root._force_walk(provider.ConsumeBool())
    count = provider.ConsumeIntInRange(1, 8)
    parts = [PIECES[provider.ConsumeIntInRange(0, len(PIECES) - 1)] for _ in range(count)]
    name = "/".join(parts) + ("/" if provider.ConsumeBool() else "")
    if "\x00" in name:
        try:
            ROOT.read_bytes(name)
        except ValueError as error:
            assert str(error) == "embedded null byte"
            return
        raise AssertionError(f"{name!r} was not refused")
    expected, found = model(name), outcome(name)
    assert found == expected, (name, found, expected)


if __name__ == "__main__":
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
