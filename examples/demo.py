"""A short tour: objects through the hex codec and back, paths and folders."""

import os
import tempfile

from varnhold import Path, hexdump, loc


def show_codec() -> None:
    offset = 10
    samples = [42, "varnhold", {"answer": 42, "tags": ("a", "b"), "ratio": 0.5}, lambda x: x + offset]
    for value in samples:
        text = hexdump.encode(value)
        back = hexdump.decode(text)
        shown = back(1) if callable(back) else back
        print(
            f"{type(value).__name__:>8}: {len(text):4} hex digits {text[:16]}..., "
            f"valid={hexdump.valid(text)}, back: {shown!r}"
        )


def show_paths() -> None:
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "site.old"))
        with open(os.path.join(root, "Notes.TXT"), "w"):
            pass
        for text in (root + "\\Notes.TXT", root + "//site.old", root + "/missing.gz"):
            value = Path(text)
            print(
                f"{text!r:>40} -> {value.path!r}: name={value.name!r} ext={value.ext!r} "
                f"exists={value.exists} is_dir={value.is_dir}"
            )


def show_folders() -> None:
    print(f"loc.temp   = {loc.temp!r}")
    print(f"loc.script = {loc.script!r}")
    print(f"loc.cache  = {loc.cache!r}")


if __name__ == "__main__":
    show_codec()
    show_paths()
    show_folders()
