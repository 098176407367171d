"""A short tour: objects through the hex codec and back, paths, a folder
that names cannot lead out of, and the well-known folders."""

import os
import tempfile

from varnhold import Path, Root, hexdump, loc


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
        if os.altsep is None:
            print("(here '/' alone separates names: the backslash below is part of a name, as the system reads it)")
        for text in (root + "\\Notes.TXT", root + "//site.old", root + "/missing.gz"):
            value = Path(text)
            print(
                f"{text!r:>40} -> {value.path!r}: name={value.name!r} ext={value.ext!r} "
                f"exists={value.exists} is_dir={value.is_dir}"
            )


def show_root() -> None:
    with tempfile.TemporaryDirectory() as top:
        os.mkdir(os.path.join(top, "uploads"))
        with open(os.path.join(top, "secret"), "w") as file:
            file.write("not for uploads")
        try:
            held = Root(os.path.join(top, "uploads"))
        except NotImplementedError as missing:
            print(f"Root: {missing}")
            return
        with held as uploads:
            uploads.mkdir("2027/01")
            uploads.write_bytes("2027/01/photo.jpg", b"\xff\xd8")
            uploads.symlink_to("avatar.png", "../secret")  # planted by someone else
            for name in ("2027/01/photo.jpg", "2027/../2027/01/photo.jpg", "avatar.png", "../secret"):
                try:
                    print(f"Root: {name!r}: {len(uploads.read_bytes(name))} bytes")
                except PermissionError as refused:
                    print(f"Root: {refused}")


def show_folders() -> None:
    print(f"loc.temp   = {loc.temp!r}")
    print(f"loc.script = {loc.script!r}")
    print(f"loc.cache  = {loc.cache!r}")


if __name__ == "__main__":
    show_codec()
    show_paths()
    show_root()
    show_folders()
