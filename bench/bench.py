"""Side-by-side benchmark: varnhold against what a user would write instead.

Each case alternates ours and the peer within a round and reports the median
of the per-round ratios, ours / peer: below 1.0 means ours is faster or
smaller. Run with `make bench`, which fails where a case misses its target;
nothing here belongs to the test suite.
"""

from __future__ import annotations

import argparse
import gc
import os
import pathlib
import pickle
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from typing import Any

import dill

from varnhold import Path, Root, hexdump
from varnhold.pc import _root
from varnhold.pc._pc import _Path
from varnhold.text import hex

MiB = 1 << 20


def per_round(
    ours: Callable[[], object], peer: Callable[[], object], rounds: int, repeat: int = 1
) -> tuple[float, float, float]:
    """Median ours/peer ratio and the median times (seconds per call) of both."""
    ratios, ours_times, peer_times = [], [], []
    for index in range(rounds):
        timings = {}
        # Alternate which side goes first so neither always runs on a warm cache.
        order = [("ours", ours), ("peer", peer)] if index % 2 == 0 else [("peer", peer), ("ours", ours)]
        for side, call in order:
            # As timeit does: a collection that happens to fall into one
            # side's loop would be charged to whichever side triggered it.
            gc.collect()
            gc.disable()
            try:
                start = time.perf_counter()
                for _ in range(repeat):
                    call()
                timings[side] = (time.perf_counter() - start) / repeat
            finally:
                gc.enable()
        ratios.append(timings["ours"] / timings["peer"])
        ours_times.append(timings["ours"])
        peer_times.append(timings["peer"])
    return statistics.median(ratios), statistics.median(ours_times), statistics.median(peer_times)


def python_parse(text: str) -> str:
    """The same steps as _Path._parse, written in Python."""
    text = re.sub("/{2,}", "/", text.replace("\\", "/"))
    text = os.path.abspath(text).replace("\\", "/")
    return text + "/" if os.path.isdir(text) and not text.endswith("/") else text


def _closure_for_bench() -> Callable[[int], int]:
    base = 40
    return lambda x: x + base


SMALL = {
    "id": 7,
    "name": "varnhold",
    "ratio": 0.25,
    "tags": ["a", "b"],
    "flag": True,
    "none": None,
    "big": 2**70,
    "raw": b"\x00\x01",
    "pair": (1, 2),
    "nested": {"k": [1.5]},
}

# Peak memory of one operation, in a process of its own: the setup's own
# peak is cleared (Linux resets the high-water mark on "5" to clear_refs),
# so ru_maxrss afterwards is the peak of the operation alone.
MEMORY_CASE = """
import os, resource, sys, dill
from varnhold.text import hex
which, side = sys.argv[1], sys.argv[2]
payload = os.urandom(64 << 20)
if which == "decode":
    text = dill.dumps(payload).hex()
    del payload
def resident():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
with open("/proc/self/clear_refs", "w") as clear_refs:
    clear_refs.write("5")
before = resident()
if which == "encode":
    result = hex.encode(payload) if side == "ours" else dill.dumps(payload).hex()
else:
    result = hex.decode(text) if side == "ours" else dill.loads(bytes.fromhex(text))
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def peak_growth(which: str, side: str) -> int:
    out = subprocess.run(
        [sys.executable, "-c", MEMORY_CASE, which, side], check=True, capture_output=True, text=True
    ).stdout
    return int(out)


IMPORT_TIME = """
import time
start = time.perf_counter()
import {module}
{then}
print(time.perf_counter() - start)
"""


def import_time(module: str, then: str = "", runs: int = 15) -> float:
    """The median time of `import module` and then a statement (a member's
    first call) in a fresh interpreter, in seconds."""
    return statistics.median(
        float(
            subprocess.run(
                [sys.executable, "-c", IMPORT_TIME.format(module=module, then=then)],
                check=True,
                capture_output=True,
                text=True,
            ).stdout
        )
        for _ in range(runs)
    )


def public_path(rounds: int, report: Callable[..., None]) -> None:
    """The public Path beside pathlib, on the same texts: the text members
    on values made beforehand (both sides have parsed their text), the
    members that make a value against pathlib's, each read through str(),
    and listings of a tree of 2,000 files."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "site.old"))
        os.makedirs(os.path.join(root, "docs"))
        for name in ("Notes.TXT", "Archive.tar.gz", "docs/notes.TXT"):
            open(os.path.join(root, name), "w").close()
        texts = [root + "/docs/notes.TXT", root + "/site.old", root + "/Archive.tar.gz", root + "/missing.gz"] * 8
        ours = [Path(t) for t in texts]
        theirs = [pathlib.Path(t) for t in texts]
        twins = [Path(t) for t in texts]
        their_twins = [pathlib.Path(t) for t in texts]
        # Both sides keep what they compute once: each starts parsed, with
        # its parts and its hash already kept.
        for p in theirs + their_twins:
            _ = str(p), p.parts, hash(p)
        for v in ours:
            _ = v.parts, hash(v)
        # A member read is a fraction of a microsecond: many short rounds
        # keep the machine's noise out of the median.
        repeat, per, many = 100, 1e6 / len(texts), rounds * 5

        def text_member(
            case: str, ours_call: Callable[[], object], peer_call: Callable[[], object], target: float | None = 1.0
        ) -> None:
            report(case, per_round(ours_call, peer_call, many, repeat), "us", per, target=target)

        for member in ("name", "stem", "suffix", "parts"):
            text_member(
                f"Path.{member} vs pathlib's",
                lambda member=member: [getattr(v, member) for v in ours],
                lambda member=member: [getattr(p, member) for p in theirs],
            )
        fspath = os.fspath
        text_member(
            "os.fspath(Path) vs pathlib's", lambda: [fspath(v) for v in ours], lambda: [fspath(p) for p in theirs]
        )
        text_member(
            "Path == Path vs pathlib's",
            lambda: [v == w for v, w in zip(ours, twins, strict=True)],
            lambda: [p == q for p, q in zip(theirs, their_twins, strict=True)],
        )
        # A kept hash is read by the same code on both sides: no target,
        # as the ratio is 1.0 give or take the machine's noise.
        text_member(
            "hash(Path), kept, vs pathlib's",
            lambda: [hash(v) for v in ours],
            lambda: [hash(p) for p in theirs],
            target=None,
        )
        # What users ask of values they have just made: a set of them, a
        # comparison, each side parsing its text for it.
        text_member(
            "hash(Path(text)) vs pathlib's",
            lambda: [hash(Path(t)) for t in texts],
            lambda: [hash(pathlib.Path(t)) for t in texts],
        )
        text_member(
            "Path(text) == Path(text) vs pathlib's",
            lambda: [Path(t) == Path(t) for t in texts],
            lambda: [pathlib.Path(t) == pathlib.Path(t) for t in texts],
        )
        for case, call in {
            "match('*.py')": lambda v: v.match("*.py"),
            "match('docs/*.TXT')": lambda v: v.match("docs/*.TXT"),
            "relative_to(str)": lambda v: v.relative_to(root),
            "is_relative_to(str)": lambda v: v.is_relative_to(root),
            "as_uri()": lambda v: v.as_uri(),
            "match('*.[tT][xX][tT]')": lambda v: v.match("*.[tT][xX][tT]"),
            "anchor": lambda v: v.anchor,
            "parents": lambda v: list(v.parents),
        }.items():
            text_member(
                f"Path.{case} vs pathlib's",
                lambda call=call: [call(v) for v in ours],
                lambda call=call: [call(p) for p in theirs],
            )

        # drive and root read one character of the text where pathlib reads
        # a kept attribute: shown, with no bound (see the README).
        for member in ("drive", "root"):
            text_member(
                f"Path.{member} vs pathlib's",
                lambda member=member: [getattr(v, member) for v in ours],
                lambda member=member: [getattr(p, member) for p in theirs],
                target=None,
            )
        text_member(
            "Path.ext vs pathlib's suffix[1:].lower()",
            lambda: [v.ext for v in ours],
            lambda: [p.suffix[1:].lower() for p in theirs],
        )

        cwd = os.getcwd()
        os.chdir(root)
        try:
            mix = ["docs/notes.TXT", "docs", root + "/site.old", root + "/Archive.tar.gz", "missing.gz"] * 4
            report(
                "Path(text) vs _Path._parse(text)",
                per_round(lambda: [Path(t) for t in mix], lambda: [_Path._parse(t) for t in mix], rounds, repeat),
                "us",
                1e6 / len(mix),
                target=1.25,
            )
        finally:
            os.chdir(cwd)
        # A '..' after a name asks the system where that name leads: a text
        # of 20,000 names and then as many '..' is taken in one pass, as
        # pathlib leaves it to realpath (the system, for a link) to do.
        climb = "/".join([root] + ["docs", "n"] * 10_000 + [".."] * 20_000 + ["Notes.TXT"])
        report(
            "Path(text), 20,000 '..' vs pathlib + realpath",
            per_round(lambda: Path(climb), lambda: os.path.realpath(pathlib.Path(climb)), rounds, 1),
            target=1.5,
        )
        # Making a value asks the disk nothing on either side; each side
        # makes it and reads its str(), as a user who prints it does
        # (pathlib joins and parses its text lazily, at that str()).
        made: dict[str, tuple[Callable[[], list[str]], Callable[[], list[str]]]] = {
            "Path(text)": (lambda: [str(Path(t)) for t in texts], lambda: [str(pathlib.Path(t)) for t in texts])
        }
        members: dict[str, Callable[[Any], object]] = {
            "parent": lambda v: v.parent,
            "parents[0]": lambda v: v.parents[0],
            "/ 'x'": lambda v: v / "x",
            "joinpath('a', 'b')": lambda v: v.joinpath("a", "b"),
            "with_name('x.md')": lambda v: v.with_name("x.md"),
            "with_suffix('.md')": lambda v: v.with_suffix(".md"),
            "with_stem('x')": lambda v: v.with_stem("x"),
        }
        for member, call in members.items():
            made[f"Path.{member}"] = (
                lambda call=call: [str(call(v)) for v in ours],
                lambda call=call: [str(call(p)) for p in theirs],
            )
        for case, (ours_call, peer_call) in made.items():
            report(
                f"{case} + str() vs pathlib's",
                per_round(ours_call, peer_call, rounds, repeat // 3),
                "us",
                per,
                target=1.0,
            )

        # A tree of 2,000 files: 40 folders of 50, half of them .py, and one
        # folder of 2,000 for iterdir.
        tree = os.path.join(root, "tree")
        for folder in range(40):
            os.makedirs(os.path.join(tree, f"pkg{folder // 8}", f"mod{folder}"))
            for file in range(50):
                suffix = ".py" if file % 2 else ".txt"
                open(os.path.join(tree, f"pkg{folder // 8}", f"mod{folder}", f"f{file}{suffix}"), "w").close()
        flat = os.path.join(root, "flat")
        os.makedirs(flat)
        for file in range(2000):
            open(os.path.join(flat, f"f{file}.txt"), "w").close()
        # A folder of 1,300 entries, a third of them .so, as a build folder.
        build = os.path.join(root, "build")
        os.makedirs(build)
        for file in range(1300):
            open(os.path.join(build, f"m{file}.so" if file % 3 == 0 else f"m{file}.py"), "w").close()
        # Links for readlink, one relative and one absolute.
        links = []
        for number, target in enumerate(["docs/notes.TXT", os.path.join(root, "Notes.TXT")] * 8):
            links.append(os.path.join(root, f"link{number}"))
            os.symlink(target, links[-1])
        # Texts of any length and any number of parts.
        names = [f"p{number}" for number in range(1000)]
        long_name = root + "/" + "n" * 10_000

        def climbs(cls: Callable[[str], Any]) -> str:
            value = cls(root)
            for _ in range(4000):
                value = value / "s/t/.."
            return str(value)

        for case, ours_call, peer_call, repeat, target in [
            (
                "joinpath(*1,000 parts)",
                lambda: str(Path(root).joinpath(*names)),
                lambda: str(pathlib.Path(root).joinpath(*names)),
                20,
                1.0,
            ),
            (
                "Path(root, *1,000 parts)",
                lambda: str(Path(root, *names)),
                lambda: str(pathlib.Path(root, *names)),
                20,
                1.0,
            ),
            (
                "Path(a 10,000-character name)",
                lambda: str(Path(long_name)),
                lambda: str(pathlib.Path(long_name)),
                200,
                1.0,
            ),
            # Each '..' asks the system whether it climbs out of a link,
            # where pathlib asks nothing: at 4,000 joins the copying of the
            # text, linear on both sides, is what remains.
            ("/ 's/t/..', 4,000 times", lambda: climbs(Path), lambda: climbs(pathlib.Path), 1, 1.0),
        ]:
            report(
                f"{case} + str() vs pathlib's",
                per_round(ours_call, peer_call, rounds, repeat),
                "us",
                1e6,
                target=target,
            )

        # A tree whose inner folders hold many files: a pattern part that is
        # not the last reads folders only.
        inner = os.path.join(root, "inner")
        for folder in range(40):
            os.makedirs(os.path.join(inner, f"d{folder}", "sub"))
            open(os.path.join(inner, f"d{folder}", "sub", "x.py"), "w").close()
            for file in range(40):
                open(os.path.join(inner, f"d{folder}", f"f{file}"), "w").close()
                open(os.path.join(inner, f"f{folder}_{file}"), "w").close()
        big = os.path.join(root, "big")
        with open(big, "w") as file:
            file.write(os.urandom(5 * MiB).hex())
        existing = os.path.join(root, "docs")
        moved, back = os.path.join(root, "moved"), os.path.join(root, "back")
        open(moved, "w").close()

        def there_and_back(cls: Callable[[str], Any], member: str) -> None:
            getattr(cls(moved), member)(back)
            getattr(cls(back), member)(moved)

        # A read makes the same system calls on both sides and is the copy
        # of 10 MiB: the bound leaves the machine's noise of 3 %.
        for case, ours_call, peer_call, repeat, target in [
            (
                "mkdir() of an existing folder",
                lambda: Path(existing).mkdir(),
                lambda: pathlib.Path(existing).mkdir(parents=True, exist_ok=True),
                200,
                1.0,
            ),
            (
                "glob('*/sub/x.py'), 3,240 entries",
                lambda: list(Path(inner).glob("*/sub/x.py")),
                lambda: list(pathlib.Path(inner).glob("*/sub/x.py")),
                5,
                1.0,
            ),
            ("read_bytes(), 10 MiB", lambda: Path(big).read_bytes(), lambda: pathlib.Path(big).read_bytes(), 3, 1.03),
            (
                "read_text(), 10 MiB",
                lambda: Path(big).read_text(),
                lambda: pathlib.Path(big).read_text(),
                3,
                1.03,
            ),
            (
                "rename() there and back",
                lambda: there_and_back(Path, "rename"),
                lambda: there_and_back(pathlib.Path, "rename"),
                200,
                1.0,
            ),
            (
                "replace() there and back",
                lambda: there_and_back(Path, "replace"),
                lambda: there_and_back(pathlib.Path, "replace"),
                200,
                1.0,
            ),
        ]:
            report(f"Path.{case}, vs pathlib's", per_round(ours_call, peer_call, rounds, repeat), target=target)

        for case, ours_call, peer_call, repeat in [
            (
                "iterdir(), 2,000 files",
                lambda: list(Path(flat).iterdir()),
                lambda: list(pathlib.Path(flat).iterdir()),
                5,
            ),
            (
                "glob('*.so'), 1,300 entries",
                lambda: list(Path(build).glob("*.so")),
                lambda: list(pathlib.Path(build).glob("*.so")),
                5,
            ),
            (
                "rglob('*.py'), 2,000 files",
                lambda: list(Path(tree).rglob("*.py")),
                lambda: list(pathlib.Path(tree).rglob("*.py")),
                3,
            ),
            (
                "glob('**/*.py'), 2,000 files",
                lambda: list(Path(tree).glob("**/*.py")),
                lambda: list(pathlib.Path(tree).glob("**/*.py")),
                3,
            ),
            *[
                (
                    f"walk({'top-down' if top_down else 'bottom-up'}, follow_symlinks={follow}), 2,000 files",
                    lambda top_down=top_down, follow=follow: list(Path(tree).walk(top_down, None, follow)),
                    lambda top_down=top_down, follow=follow: list(pathlib.Path(tree).walk(top_down, None, follow)),
                    3,
                )
                for top_down in (True, False)
                for follow in (False, True)
            ],
            (
                "str(readlink()), 16 links",
                lambda: [str(Path(link).readlink()) for link in links],
                lambda: [str(pathlib.Path(link).readlink()) for link in links],
                20,
            ),
        ]:
            report(f"Path.{case}, vs pathlib's", per_round(ours_call, peer_call, rounds, repeat), target=1.0)

    # A fresh interpreter: the import, then a member's first call, which
    # pays for what the import put off. as_uri needs nothing more; match and
    # glob load re and fnmatch, which pathlib's own import has loaded. The
    # result of relative_to is a PurePosixPath, so its first call loads
    # pathlib itself: shown, with no bound, as no import could come in under
    # pathlib's own.
    for case, then, target in (
        ("", "", 1.5),
        (" + as_uri()", "{}.Path('/a b').as_uri()", 1.0),
        (" + match()", "{}.Path('/a/b.py').match('*.py')", 1.0),
        (" + match() of a class", "{}.Path('/a/b.py').match('*.[pP][yY]')", 1.0),
        (" + glob()", "list({}.Path('/').glob('*.none'))", 1.0),
        (" + relative_to()", "{}.Path('/a/b').relative_to('/a')", None),
    ):
        ours = import_time("varnhold", then.format("varnhold"))
        theirs = import_time("pathlib", then.format("pathlib"))
        name = f"import varnhold{case} vs pathlib's"
        print(
            f"{name:<52}{ours / theirs:>8.2f}{ours * 1e3:>10.3f}ms{theirs * 1e3:>10.3f}ms"
            f"{_verdict(ours / theirs, target, name)}"
        )


def root_folder(rounds: int, report: Callable[..., None]) -> None:
    """Root's acts beside the same unconfined acts with os and open() on the
    joined text, which stay inside by nothing but the text."""
    repeat = 2000
    with tempfile.TemporaryDirectory() as top:
        deep = "/".join(f"d{level}" for level in range(12))
        os.makedirs(os.path.join(top, deep))
        deeper = "/".join([deep, *(f"e{level}" for level in range(13))])
        os.makedirs(os.path.join(top, deeper))
        for name in (f"{deep}/f", f"{deeper}/f"):
            open(os.path.join(top, name), "w").close()
        with open(os.path.join(top, "page"), "wb") as file:
            file.write(os.urandom(4096))
        os.mkdir(os.path.join(top, "many"))
        for number in range(100):
            open(os.path.join(top, "many", f"entry{number}"), "w").close()
        small = os.urandom(512)

        def joined(name: str) -> str:
            return os.path.join(top, name)

        def read_open(name: str) -> bytes:
            with open(joined(name), "rb") as file:
                return file.read()

        def write_open(name: str, data: bytes) -> None:
            with open(joined(name), "wb") as file:
                file.write(data)

        with Root(top) as root:
            for way in ("openat2", "walk"):
                _root._force_walk(way == "walk")
                cases: list[tuple[str, Callable[[], object], Callable[[], object]]] = [
                    ("read_bytes 4 KiB vs open().read()", lambda: root.read_bytes("page"), lambda: read_open("page")),
                    (
                        "write_bytes 512 B vs open().write()",
                        lambda: root.write_bytes("out", small),
                        lambda: write_open("out", small),
                    ),
                    ("stat vs os.stat", lambda: root.stat("page"), lambda: os.stat(joined("page"))),
                    (
                        "exists of a missing name vs os.path.exists",
                        lambda: root.exists("missing"),
                        lambda: os.path.exists(joined("missing")),
                    ),
                    (
                        "is_file 13 names deep vs os.path.isfile",
                        lambda: root.is_file(f"{deep}/f"),
                        lambda: os.path.isfile(joined(f"{deep}/f")),
                    ),
                    (
                        "iterdir 100 entries vs os.listdir",
                        lambda: list(root.iterdir("many")),
                        lambda: os.listdir(joined("many")),
                    ),
                ]
                # The walk is the fallback where openat2 is missing: its
                # figures are shown, without a target.
                for case, ours, peer in cases:
                    report(
                        f"Root.{case}" if way == "openat2" else f"walked: {case.split(' vs ')[0]}",
                        per_round(ours, peer, rounds, repeat),
                        "us",
                        1e6,
                        target=1.5 if way == "openat2" else None,
                    )
                # Each name walked costs the same: twice the names, at most
                # about twice the time.
                report(
                    f"{'walked' if way == 'walk' else 'Root'}: is_file 26 names vs 13 names",
                    per_round(lambda: root.is_file(f"{deeper}/f"), lambda: root.is_file(f"{deep}/f"), rounds, repeat),
                    "us",
                    1e6,
                    target=2.3,
                )
            _root._force_walk(False)


def copies(rounds: int, report: Callable[..., None]) -> None:
    """copy and move beside shutil's doing the same work: data and metadata,
    links kept in a move. Ours makes each under a temporary name beside the
    target and renames it into place."""
    import shutil

    with tempfile.TemporaryDirectory() as top:
        big = os.path.join(top, "big")
        with open(big, "wb") as file:
            file.write(os.urandom(64 * MiB))
        tree = os.path.join(top, "tree")
        for number in range(2000):
            folder = os.path.join(tree, f"d{number % 40}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{number}"), "wb") as file:
                file.write(os.urandom(256))
        made = iter(range(1 << 30))

        def fresh() -> str:
            return os.path.join(top, f"copy{next(made)}")

        source = Path(big)
        report(
            "copy 64 MiB, metadata kept, vs shutil.copy2",
            per_round(lambda: source.copy(fresh(), preserve_metadata=True), lambda: shutil.copy2(big, fresh()), rounds),
            target=1.1,
        )
        # Over a file that is there: shutil writes into it, so a failure
        # leaves half of each; ours renames the whole copy over it, and ext4
        # then starts writing the new file out at once (auto_da_alloc), so
        # that a crash finds the old file or the new one. Shown, no target.
        report(
            "copy 64 MiB over a file vs shutil.copy2",
            per_round(
                lambda: source.copy(os.path.join(top, "ours"), preserve_metadata=True),
                lambda: shutil.copy2(big, os.path.join(top, "theirs")),
                rounds,
            ),
        )
        folder = Path(tree)
        report(
            "copy of 2,000 files, metadata kept, vs copytree",
            per_round(
                lambda: folder.copy(fresh(), preserve_metadata=True), lambda: shutil.copytree(tree, fresh()), rounds
            ),
            target=1.1,
        )
        other = "/dev/shm"
        if os.path.isdir(other) and os.stat(other).st_dev != os.stat(top).st_dev:
            with tempfile.TemporaryDirectory(dir=other) as away:
                small = os.path.join(tree, "d0")
                there = os.path.join(away, "moved")

                def there_and_back(move: Callable[[str, str], object]) -> None:
                    move(small, there)
                    move(there, small)

                report(
                    "move of 50 files across file systems vs shutil.move",
                    per_round(
                        lambda: there_and_back(lambda a, b: Path(a).move(b)),
                        lambda: there_and_back(shutil.move),
                        rounds,
                    ),
                    target=1.1,
                )


# The cases that missed their target, for the exit status.
MISSED: list[str] = []


def _verdict(ratio: float, target: float | None, case: str = "") -> str:
    if target is None:
        return ""
    if ratio > target:
        MISSED.append(case)
    return f"{target:>8.2f}  {'met' if ratio <= target else 'MISSED'}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    rounds = parser.parse_args().rounds

    with open("/proc/cpuinfo") as cpuinfo:
        cpu = next(
            (line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), platform.processor()
        )
    print(f"machine: {cpu}, {os.cpu_count()} cores; Python {platform.python_version()}")
    print(f"{'case':<52}{'ratio':>8}{'ours':>12}{'peer':>12}{'target':>10}")

    def report(
        case: str,
        result: tuple[float, float, float],
        unit: str = "ms",
        scale: float = 1e3,
        target: float | None = None,
    ) -> None:
        ratio, ours, peer = result
        print(
            f"{case:<52}{ratio:>8.2f}{ours * scale:>10.3f}{unit:>2}{peer * scale:>10.3f}{unit:>2}"
            f"{_verdict(ratio, target, case)}"
        )

    print("The public Path beside pathlib:")
    public_path(rounds, report)
    print("Root beside os and open() on the joined text:")
    root_folder(rounds, report)
    print("Copies and moves beside shutil:")
    copies(rounds, report)
    print("The native value and the codec:")

    # The path cases run first, before the large buffers have grown the heap.
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "site.old"))
        os.makedirs(os.path.join(root, "docs"))
        for name in ("Notes.TXT", "Archive.tar.gz", "docs/notes.TXT"):
            open(os.path.join(root, name), "w").close()
        texts = [root + "\\Notes.TXT", root + "//site.old", root + "/missing.gz", root + "/Archive.tar.gz"]
        values = [_Path(text) for text in texts]
        report(
            "_Path(text) vs the same steps in Python",
            per_round(lambda: [_Path(t) for t in texts], lambda: [python_parse(t) for t in texts], rounds, 500),
            "us",
            1e6 / len(texts),
        )
        report(
            "ext + name vs pathlib suffix.lower() + stem",
            per_round(
                lambda: [(v.ext, v.name) for v in values],
                lambda: [(p.suffix.lower(), p.stem) for p in map(pathlib.Path, texts)],
                rounds,
                500,
            ),
            "us",
            1e6 / len(texts),
        )

        # The floor: the two interpreter calls that every value must make.
        # A mix of relative, absolute, backslashed and existing-folder texts.
        cwd = os.getcwd()
        os.chdir(root)
        try:
            mix = [
                "docs/notes.TXT",
                "docs\\notes.TXT",
                "/etc/passwd",
                root + "/site.old",
                root,
                "missing.gz",
                os.path.dirname(os.__file__),
            ]
            for case, ours in (("_Path(text)", _Path), ("_Path._parse(text)", _Path._parse)):
                report(
                    f"{case} vs the two calls alone",
                    per_round(
                        lambda ours=ours: [ours(t) for t in mix],
                        lambda: [os.path.isdir(os.path.abspath(t)) for t in mix],
                        rounds,
                        500,
                    ),
                    "us",
                    1e6 / len(mix),
                )
        finally:
            os.chdir(cwd)

    for label, payload in (("64 MiB", os.urandom(64 * MiB)), ("1 MiB", os.urandom(MiB))):
        text = dill.dumps(payload).hex()
        repeat = 1 if len(payload) > MiB else 20
        report(
            f"encode {label} vs dill.dumps().hex()",
            per_round(
                lambda payload=payload: hex.encode(payload),
                lambda payload=payload: dill.dumps(payload).hex(),
                rounds,
                repeat,
            ),
        )
        report(
            f"decode {label} vs dill.loads(bytes.fromhex())",
            per_round(
                lambda text=text: hex.decode(text), lambda text=text: dill.loads(bytes.fromhex(text)), rounds, repeat
            ),
        )
        text = ""  # the large text goes before the next case

    # Plain data, which the C pickler writes, beside what a user of plain
    # data would write: pickle itself.
    plain = [("small dict", SMALL, 2.0, 100)]
    for label, size in (("10 KB", 10_000), ("1 MB", 1_000_000)):
        plain.append((f"ints, {label}", list(range(size // 5)), 1.2, 1 if size > 100_000 else 20))
        plain.append(
            (
                f"dict of str, {label}",
                {f"key{n}": f"value{n}" for n in range(size // 22)},
                1.2,
                1 if size > 100_000 else 20,
            )
        )

    def codec_rows(label: str, value: object, peer: Any, repeat: int, target: float) -> None:
        """encode and decode of value beside peer's dumps and loads (pickle's or dill's)."""
        text = hexdump.encode(value)
        unit, scale = ("us", 1e6) if repeat > 1 else ("ms", 1e3)
        for side, ours, theirs in (
            ("encode", lambda: hexdump.encode(value), lambda: peer.dumps(value).hex()),
            ("decode", lambda: hexdump.decode(text), lambda: peer.loads(bytes.fromhex(text))),
        ):
            report(
                f"hexdump.{side} {label} vs {peer.__name__}",
                per_round(ours, theirs, rounds * 3, repeat),
                unit,
                scale,
                target=target,
            )

    for label, value, target, repeat in plain:
        codec_rows(label, value, pickle, repeat, target)
    # What dill writes its own way, and plain data where dill's settings name
    # protocol 3: level with dill.
    for label, value, protocol in (("small dict at protocol 3", SMALL, 3), ("a function", _closure_for_bench(), 4)):
        dill.settings["protocol"] = protocol
        try:
            codec_rows(label, value, dill, 100, 1.05)
        finally:
            dill.settings["protocol"] = pickle.DEFAULT_PROTOCOL

    huge = os.urandom(128 * MiB).hex()
    report("valid 256 MiB vs bytes.fromhex()", per_round(lambda: hex.valid(huge), lambda: bytes.fromhex(huge), rounds))
    huge = ""  # the large text goes before the next case

    for which in ("encode", "decode"):
        ours = statistics.median(peak_growth(which, "ours") for _ in range(3))
        peer = statistics.median(peak_growth(which, "peer") for _ in range(3))
        case = f"peak memory {which} 64 MiB"
        print(f"{case:<44}{ours / peer:>8.2f}{ours / 1024:>10.1f}MB{peer / 1024:>10.1f}MB")

    one, four = "/" * MiB, "/" * (4 * MiB)
    report(
        "_parse 4 MiB over 1 MiB of slashes",
        per_round(lambda: _Path._parse(four), lambda: _Path._parse(one), rounds, 5),
    )


if __name__ == "__main__":
    main()
    if MISSED:
        print(f"missed the target: {', '.join(MISSED)}", file=sys.stderr)
        sys.exit(1)
