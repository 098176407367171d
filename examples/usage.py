"""Typed use of every public name; `mypy --strict` checks it in the tests."""

import os
import pickle

from varnhold import Path, hexdump, loc
from varnhold.pc._pc import _Path


def round_trip(value: object) -> object:
    text: str = hexdump.encode(value)
    if not hexdump.valid(text.encode()):
        raise ValueError("not a dump")
    try:
        return hexdump.decode(text)
    except hexdump.PickleErrors as error:
        raise ValueError(f"no pickle: {error}") from error


def describe(text: str) -> str:
    value = _Path(text)
    kind = "folder" if value.is_dir else "file" if value.is_file else "nothing"
    return f"{value.path} ({kind}, name {value.name!r}, ext {value.ext!r}, {value._pure.parts[-1:]})"


def cache_file(name: str) -> Path:
    cache: Path = loc.cache
    target = cache / name
    assert target.parent == cache and os.fspath(target) == target.path
    assert (target.name, target.stem, target.suffix, target.ext) == (name, "notes", ".txt", "txt")
    assert pickle.loads(pickle.dumps(target)) == target and sorted([target, cache]) == [cache, target]
    return target


if __name__ == "__main__":
    print(round_trip({"a": 1}), describe("."), cache_file("notes.txt"), loc.temp.exists, Path(b"/tmp"), sep="\n")
