"""Differential fuzzing of _Path and _Path._parse against a plain Python model.

Texts, bytes and objects with odd "path" or "as_posix" values go to the
native value and to the model of the same steps; the canonical text, its
derived forms, and the type of any error must agree.

    python fuzz/fuzz_path.py [libFuzzer options] [corpus folders]
"""

import os
import pathlib
import sys
import tempfile

import atheris

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

with atheris.instrument_imports():
    from helpers import model_parse
    from varnhold.pc._pc import _Path


class Holder:
    def __init__(self, path: object) -> None:
        self.path = path


class Posix:
    def __init__(self, text: object) -> None:
        self.text = text

    def as_posix(self) -> object:
        return self.text


PIECES = ["/", "\\", "//", ".", "..", "a", "dir", "file.TXT", "é", "\x00", "~", "C:", " ", "\udce9", "\ud800"]


@atheris.instrument_func
def make_input(data: bytes) -> object:
    provider = atheris.FuzzedDataProvider(data)
    kind = provider.ConsumeIntInRange(0, 5)
    if kind == 0:
        return provider.ConsumeUnicode(provider.remaining_bytes())
    if kind == 1:
        return Holder(provider.ConsumeBytes(provider.remaining_bytes()))
    if kind == 2:
        odd = [None, 7, 1.5, ["x"], b"dir", bytearray(b"a//b"), "a\udc80"]
        return Posix(odd[provider.ConsumeIntInRange(0, len(odd) - 1)])
    if kind == 3:
        return provider.ConsumeInt(8)
    # Texts made of separators, dots and names that exist in the tree.
    count = provider.ConsumeIntInRange(0, 12)
    return "".join(PIECES[provider.ConsumeIntInRange(0, len(PIECES) - 1)] for _ in range(count))


@atheris.instrument_func
def expected_ext(path: str) -> str:
    name = path[path.rfind("/") + 1 :]
    dot = name.rfind(".")
    if name in ("", ".", "..") or dot <= 0:
        return ""
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in name[dot + 1 :])


@atheris.instrument_func
def outcome(function, value):
    try:
        return "ok", function(value)
    except Exception as error:  # the type is what is compared
        return type(error).__name__, None


@atheris.instrument_func
def system_bytes(result: tuple[str, object]) -> tuple[str, object]:
    """An outcome with its text as the bytes the system gets: surrogate
    escapes that together form valid UTF-8 ("\\udcdc\\udcbc", which no
    os.fsdecode gives) name the same file as that character, and the native
    value may keep either form."""
    kind, text = result
    return (kind, os.fsencode(text)) if isinstance(text, str) else result


@atheris.instrument_func
def TestOneInput(data: bytes) -> None:
    value = make_input(data)
    want = outcome(model_parse, value)
    assert system_bytes(outcome(_Path._parse, value)) == system_bytes(want), (value, want)
    kind, made = outcome(_Path, value)
    assert kind == want[0], (value, kind, want)
    if made is None:
        return
    assert made.path == str(made) == repr(made)
    assert os.fsencode(made.path) == os.fsencode(want[1])
    assert made.wpath == made.path.replace("/", "\\")
    assert made.ext == expected_ext(made.path), (made.path, made.ext)
    if "\x00" in made.path:
        assert (made.exists, made.is_file, made.is_dir, made.name) == (False, False, False, "")
    else:
        assert made.exists == os.path.exists(made.path) and made.is_file == os.path.isfile(made.path)


def main() -> None:
    # A small tree to run in, so that some texts name real files and folders.
    root = tempfile.mkdtemp()
    os.makedirs(os.path.join(root, "dir", "a"))
    open(os.path.join(root, "file.TXT"), "w").close()
    os.chdir(root)
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
