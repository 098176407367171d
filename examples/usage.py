"""Typed use of every public name; `mypy --strict` checks it in the tests."""

import os

from varnhold.pc._pc import _Path, loc
from varnhold.pc.Path import Path
from varnhold.text import hex


def round_trip(value: object) -> object:
    text: str = hex.encode(value)
    if not hex.valid(text.encode()):
        raise ValueError("not a dump")
    try:
        return hex.decode(text)
    except hex.PickleErrors as error:
        raise ValueError(f"no pickle: {error}") from error


def describe(text: str) -> str:
    value = _Path(text)
    kind = "folder" if value.is_dir else "file" if value.is_file else "nothing"
    return f"{value.path} ({kind}, name {value.name!r}, ext {value.ext!r}, {value._pure.parts[-1:]})"


def cache_file(name: str) -> Path:
    cache: Path = loc.cache
    target = cache.child(name)
    assert target.parent == cache and os.fspath(target) == target.path
    return target


if __name__ == "__main__":
    print(round_trip({"a": 1}), describe("."), cache_file("notes.txt"), loc.temp.exists, sep="\n")
