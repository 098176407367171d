"""An oracle for the Path layer: trees three folders deep of files,
folders, fifos and chains of symbolic links (to files, to folders, to a
fifo, to /dev/null, to other links, dangling, in loops), under names with
dots, blanks, backslashes and bytes that are not UTF-8; a working folder
somewhere inside them; texts over them that climb above it. Every member
of Path that pathlib 3.12 also has answers as pathlib and the system answer
on the same input, and every member that changes the tree changes it as
pathlib (which hands its text to the system) changes a tree of its own.

The differences the README documents are the only ones allowed, each
written once, in the functions below named for them. Inputs that once
failed are kept as examples, so each is tried on every run; the budget of
generated ones is VARNHOLD_ORACLE_EXAMPLES (make test: 500; .ci/run: more).
"""

import functools
import json
import os
import pathlib
import random
import shutil
import socket
import stat
import subprocess
import tempfile

import pathlib_versions
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from helpers import POSIX_ONLY, OwnStr, PathLikeOf, answer, path_texts, pyenv_pythons
from varnhold import Path, UnsupportedOperation

pytestmark = POSIX_ONLY

EXAMPLES = int(os.environ.get("VARNHOLD_ORACLE_EXAMPLES", "500"))

# The folders every tree has, from its root; entries go into any of them.
FOLDERS = ["", "sub", "sub/deep"]
NAMES = [
    "a",
    "b.txt",
    ".hidden",
    "a b.TAR.gz",
    "v1..txt",
    "dots.",
    "..x",
    os.fsdecode(b"caf\xe9.txt"),
    "caf\u00e9",
    "x\\y",
    "..\\up",
]
# What a link leads to: a place from the root (the link's text is made
# relative to its own folder), an absolute text, nowhere, itself, or one of
# the root's links (link to sub, far to sub/deep), so that links lead
# through links.
TARGETS = ["sub", "sub/deep", "sub/seed.txt", "fifo", "/dev/null", "nowhere", "itself", "link", "far", "sub/deep/.."]
ENTRIES = st.lists(
    st.tuples(
        st.sampled_from(FOLDERS),
        st.sampled_from(NAMES),
        st.sampled_from(["file", "folder", "fifo", "link"]),
        st.sampled_from(TARGETS),
    ),
    min_size=1,
    max_size=8,
    unique_by=lambda entry: (entry[0], entry[1]),
)
# Where the program works: a folder of the tree, or a link to one.
WORKING = st.sampled_from(["", "sub", "sub/deep", "link", "far"])
# Texts: a climb above the working folder, then names, links and more
# '..' (the likelier pieces more than once).
PIECES = st.sampled_from(
    [
        "..",
        "..",
        "..",
        "link",
        "link",
        "far",
        "far",
        "a",
        "b.txt",
        ".hidden",
        "sub",
        "deep",
        "deep",
        ".",
        "x\\y",
        "..\\up",
        "seed.txt",
    ]
    + ["fifo", "a b.TAR.gz", os.fsdecode(b"caf\xe9.txt")]
)
TEXTS = st.builds(
    lambda up, rest: "/".join([".."] * up + rest), st.integers(0, 3), st.lists(PIECES, min_size=1, max_size=4)
)
PATTERNS = st.sampled_from(
    ["*", "*.txt", "**/*", ".*", "*/", "**", "*/*.gz", "v1..txt", "*..txt", "[ab]*", "sub/**/*.txt", "**/a/**/*.txt"]
    + ["*\\*", "**/deep", "*/seed.txt"]
)
# The changes that act on a name itself, not on what it leads to.
NAME_ACTS = ("rename", "replace", "unlink", "rmdir")
CHANGES = st.sampled_from(
    ["rename", "replace", "unlink", "rmdir", "chmod", "lchmod", "touch", "write_text", "symlink_to", "hardlink_to"]
)


def build(root: str, entries: list[tuple[str, str, str, str]]) -> None:
    os.makedirs(os.path.join(root, "sub", "deep"))
    with open(os.path.join(root, "sub", "seed.txt"), "w") as file:
        file.write("seed")
    os.mkfifo(os.path.join(root, "fifo"))
    os.symlink("sub", os.path.join(root, "link"))
    os.symlink("sub/deep", os.path.join(root, "far"))
    for folder, name, kind, target in entries:
        where = os.path.join(root, folder)
        full = os.path.join(where, name)
        if os.path.lexists(full):
            continue
        if kind == "file":
            with open(full, "w") as file:
                file.write(f"file {name!r} in {folder!r}")
        elif kind == "folder":
            os.mkdir(full)
            with open(os.path.join(full, "inner.txt"), "w") as file:
                file.write(f"inner of {name!r}")
        elif kind == "fifo":
            os.mkfifo(full)
        elif target == "itself":
            os.symlink(name, full)
        elif target.startswith("/"):
            os.symlink(target, full)
        else:
            os.symlink(os.path.relpath(os.path.join(root, target), where), full)


def outcome(call):
    """What a call gives, or the type of what it raises (UnsupportedOperation
    as the NotImplementedError that pathlib 3.12 raises there)."""
    try:
        return ("ok", call())
    except UnsupportedOperation:
        return ("raised", "NotImplementedError")
    except (OSError, ValueError, RuntimeError, NotImplementedError, TypeError) as error:
        return ("raised", type(error).__name__)


def status(call):
    """Which file a stat-like call found, and of what kind, or what it raised."""
    got = outcome(call)
    if got[0] == "ok":
        return ("ok", got[1].st_dev, got[1].st_ino, got[1].st_mode)
    return got


def same(ours, theirs, text):
    assert ours == theirs, f"{text!r}: ours {ours!r}, pathlib's or the system's {theirs!r}"


def snapshot(root: str) -> dict[str, str]:
    """Every entry below root: a link's text, a file's text and mode, a
    folder's or a fifo's mode."""
    seen = {}
    for top, folders, files in os.walk(root):
        for name in folders + files:
            full = os.path.join(top, name)
            info = os.lstat(full)
            if stat.S_ISLNK(info.st_mode):
                seen[os.path.relpath(full, root)] = "-> " + os.readlink(full)
            elif stat.S_ISREG(info.st_mode):
                with open(full, "rb") as file:
                    seen[os.path.relpath(full, root)] = f"{oct(info.st_mode)} {file.read()!r} {info.st_nlink}"
            else:
                seen[os.path.relpath(full, root)] = oct(info.st_mode)
    return seen


# The documented differences, each once.


def climbs_as_the_system_does(text: str) -> bool:
    """A value's '.' and '..' are taken as the system takes them. Where the
    system would find no folder to take them in (after a missing name, a
    file, a link that leads nowhere), it opens nothing, and the value names
    what the text means, by text (pathlib drops the '.' too): no answer of
    the system to compare with."""
    pieces = text.split("/")
    return all(
        os.path.isdir("/".join(pieces[:index]) or "/")
        for index, piece in enumerate(pieces)
        if piece in (".", "..") and index
    )


def pathlibs(text: str) -> pathlib.Path:
    """pathlib's value of the text as a Path makes it: absolute. pathlib
    keeps '..' in its text and leaves it to the system, which climbs as a
    Path does. It drops a '/.' that ends a text, where the system enters the
    folder that the last name leads to, a link followed, and so does a
    Path: there pathlib is asked about that folder."""
    if text.endswith("/."):
        return pathlib.Path(os.path.realpath(text))
    return pathlib.Path(text).absolute()


def names_the_link_leads_to(ours: Path, link: str, spare: str) -> None:
    """readlink gives a value of what the link leads to, not its text (a
    link's relative text is taken from the link's folder); the text goes
    with it to symlink_to."""
    if os.path.exists(link):
        assert os.path.samefile(ours, link), link
    else:
        assert not ours.exists, link
    copied = Path(spare) / "copied"
    copied.symlink_to(ours)
    assert os.readlink(copied) == os.readlink(link) == str(pathlib.Path(link).readlink()), link
    copied.unlink()


def holds_no_dots(theirs: object) -> bool:
    """A value holds no '.' or '..' part: where pathlib's with_name,
    with_stem or with_suffix would end in one (with_name(".."), or the
    suffix taken off '..x'), a Path raises ValueError."""
    return isinstance(theirs, pathlib.PurePath) and str(theirs).rsplit("/", 1)[-1] in (".", "..")


def refused_pattern(pattern: str) -> bool:
    """A pattern stays inside its folder: one with a '..' part is refused."""
    return ".." in pattern.split("/")


# Where the tree has a loop of folders (a link to a folder above it), a
# walk that follows links goes on until the texts are too long: not tried.
def has_a_loop_of_folders(root: str) -> bool:
    for top, folders, _ in os.walk(root):
        for name in folders:
            full = os.path.join(top, name)
            if os.path.islink(full):
                target = os.path.realpath(full)
                if (os.path.realpath(top) + "/").startswith(target + "/"):
                    return True
    return False


@pytest.fixture(scope="module")
def scratch():
    folder = tempfile.mkdtemp(prefix="oracle-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)
@given(
    entries=ENTRIES,
    working=WORKING,
    texts=st.lists(TEXTS, min_size=1, max_size=4),
    absolute=st.booleans(),
    pattern=PATTERNS,
    change=CHANGES,
    ending=st.sampled_from(["", "", "/", "/."]),
)
# A '..' after a folder below a link climbs to the link's folder, not to
# the link: the value is a folder, not the link itself.
@example(
    entries=[("sub", "b.txt", "folder", "sub")],
    working="",
    texts=["link/b.txt/.."],
    absolute=False,
    pattern="*",
    change="rename",
    ending="",
)
# A '..' after a link whose text is no longer than the working folder's
# climbs from where the link leads all the same.
@example(
    entries=[("sub/deep", "a", "folder", "sub")],
    working="sub",
    texts=["../far/../seed.txt", "../far/a/../../x\\y"],
    absolute=False,
    pattern="*",
    change="replace",
    ending="",
)
# Names with backslashes are names: listed, joined and renamed as they are.
@example(
    entries=[("", "x\\y", "file", "sub"), ("sub", "..\\up", "link", "sub/seed.txt")],
    working="sub",
    texts=["../x\\y", "..\\up"],
    absolute=False,
    pattern="*",
    change="rename",
    ending="",
)
# A link moved into the folder it leads to: what rename hands back names
# where it landed, not a text through the link that moved.
@example(
    entries=[("", "a", "file", "sub")],
    working="",
    texts=["link", "link/link"],
    absolute=False,
    pattern="*",
    change="rename",
    ending="",
)
# A final '/' after a file, and a final '/.' after a link to a folder: an
# act on the name itself is refused by the system for both, and so by the
# value, which acted on the file and on the folder the link leads to.
@example(
    entries=[("", "a", "file", "sub")],
    working="",
    texts=["a"],
    absolute=False,
    pattern="*",
    change="rename",
    ending="/",
)
@example(
    entries=[("", "a", "file", "sub")],
    working="",
    texts=["link"],
    absolute=False,
    pattern="*",
    change="rmdir",
    ending="/.",
)
def test_path_answers_as_pathlib_and_the_system(scratch, entries, working, texts, absolute, pattern, change, ending):
    root = tempfile.mkdtemp(dir=scratch)
    build(os.path.join(root, "tree"), entries)
    tree = os.path.join(root, "tree")
    cwd = os.getcwd()
    os.chdir(os.path.join(tree, working))
    try:
        here = os.getcwd()
        for text in texts:
            check_text(os.path.join(here, text) if absolute else text, root)
        for folder in ("", "sub", "sub/deep"):
            check_folder(Path(os.path.join(tree, folder)), pattern, not has_a_loop_of_folders(tree))
        check_change(root, entries, working, change, texts, ending)
    finally:
        os.chdir(cwd)
        shutil.rmtree(root, ignore_errors=True)


def check_text(text: str, spare: str) -> None:
    ours = Path(text)
    if not climbs_as_the_system_does(text):
        assert not os.path.lexists(text), text
        return
    theirs = pathlibs(text)
    for member in ("exists", "is_file", "is_dir", "is_symlink", "is_fifo", "is_socket", "is_mount", "is_char_device"):
        same(answer(getattr(ours, member)), answer(getattr(theirs, member)), f"{text} {member}")
    same(status(ours.stat), status(lambda: os.stat(text)), text)
    same(status(ours.lstat), status(lambda: os.lstat(text)), text)
    same(status(lambda: ours.stat(follow_symlinks=False)), status(lambda: os.lstat(text)), text)
    if os.path.isfile(text):
        with open(text, "rb") as file:
            same(ours.read_bytes(), file.read(), text)
    later = pathlib_versions.answer_312("resolve", text)
    same(outcome(lambda: path_texts(ours.resolve())), later or outcome(lambda: path_texts(theirs.resolve())), text)
    same(
        outcome(lambda: ours.resolve(strict=True) and None),
        later or outcome(lambda: theirs.resolve(strict=True) and None),
        text,
    )
    if os.path.islink(text):
        names_the_link_leads_to(ours.readlink(), text, spare)
    # The text members against pathlib on the value's own text.
    pure = pathlib.PurePosixPath(os.fspath(ours))
    for member in ("name", "stem", "suffix", "suffixes", "parts", "anchor", "root", "drive"):
        same(getattr(ours, member), getattr(pure, member), text)
    same(path_texts(ours.parent), str(pure.parent), text)
    same(path_texts(list(ours.parents)), [str(p) for p in pure.parents], text)
    same(str(ours), os.fspath(ours), text)
    same(bytes(ours), bytes(pure), text)
    same(ours.as_uri(), pure.as_uri(), text)
    for call in (
        lambda p: p.with_suffix(".md"),
        lambda p: p.with_suffix(""),
        lambda p: p.with_name("n.txt"),
        lambda p: p.with_name("n\\m"),
        lambda p: p.with_stem("s"),
        lambda p: p.match("*.txt"),
        lambda p: p.match("sub/*", case_sensitive=False),
        lambda p: p.match("/*/*"),
        lambda p: p.is_relative_to(os.getcwd()),
        lambda p: str(p.relative_to(os.getcwd(), walk_up=True)),
    ):
        theirs = outcome(lambda call=call: call(pure))
        if theirs[0] == "ok" and holds_no_dots(theirs[1]):
            theirs = ("raised", "ValueError")
        same(outcome(lambda call=call: path_texts(call(ours))), (theirs[0], path_texts(theirs[1])), text)
    # Equal to a value of the same text, to nothing else.
    assert ours == Path(os.fspath(ours)) and hash(ours) == hash(Path(os.fspath(ours)))
    assert ours != os.fspath(ours) and ours != pure and ours.__eq__(object()) is NotImplemented
    if pure.name:
        assert holds_no_dots(pure.with_name("..")) and outcome(lambda: ours.with_name("..")) == ("raised", "ValueError")


def check_folder(folder: Path, pattern: str, follow: bool) -> None:
    theirs = pathlib.Path(os.fspath(folder))
    same(outcome(lambda: path_texts(list(folder.iterdir()))), outcome(lambda: path_texts(list(theirs.iterdir()))), "")
    selections = {
        f"glob {kind}": (lambda kind=kind: folder.glob(kind), lambda kind=kind: theirs.glob(kind))
        for kind in {pattern, pattern if pattern.startswith("**") else "**/" + pattern}
    }
    selections["rglob"] = (lambda: folder.rglob(pattern), lambda: theirs.rglob(pattern))
    for case, (ours_call, their_call) in selections.items():
        got = outcome(lambda ours_call=ours_call: path_texts(list(ours_call())))
        if refused_pattern(pattern):
            assert got == ("raised", "ValueError")
            continue
        if pathlib_versions.uncompared("glob", case.removeprefix("glob ") if case != "rglob" else "**/" + pattern):
            continue
        same(got, outcome(lambda their_call=their_call: path_texts(list(their_call()))), f"{case} {pattern}")
    for top_down in (True, False):
        for follow_symlinks in (False, True) if follow else (False,):
            for prune in (False, True) if top_down else (False,):
                same(
                    walked(folder, top_down, follow_symlinks, prune),
                    walked(theirs, top_down, follow_symlinks, prune),
                    f"walk {top_down} {follow_symlinks} {prune}",
                )


def walked(folder, top_down: bool, follow_symlinks: bool, prune: bool):
    """What a walk hands out, in its order, with the errors it hands to
    on_error; pruned, it enters no folder whose name begins with a dot or
    an 'a'."""
    errors: list[OSError] = []
    seen = []
    for top, folders, files in folder.walk(top_down, errors.append, follow_symlinks):
        seen.append((os.fspath(top), list(folders), list(files)))
        if prune:
            folders[:] = [name for name in folders if name[:1] not in (".", "a")]
    return seen, [(type(error).__name__, error.filename) for error in errors]


def check_change(root: str, entries, working: str, change: str, texts: list[str], ending: str = "") -> None:
    """The change made by a Path in one copy of the tree and by the system,
    handed the same texts, in another, each from the same working folder:
    the same outcome, and the same tree afterwards. A change that acts on
    a name itself may get its text with a final '/' or '/.', which the
    system takes as it takes it in os's own call."""
    source, other = texts[0], texts[-1]
    if change in NAME_ACTS:
        source += ending
    results = []
    for side, make in (("ours", Path), ("system", None)):
        tree = os.path.join(root, side)
        build(tree, entries)
        os.chdir(os.path.join(tree, working))
        try:
            if not all(inside(tree, text) and acted_on_as_by_the_system(text, change) for text in (source, other)):
                return
            before = status(lambda: os.lstat(source))
            if make is None:
                got = outcome(lambda: SYSTEM[change](source, other))
            else:
                got = outcome(lambda make=make: made_change(make, change, source, other))
            if got[0] == "ok" and make is Path and change in ("rename", "replace"):
                # What rename and replace hand back names where the file landed.
                assert isinstance(got[1], Path), (change, got)
                assert status(lambda value=got[1]: os.lstat(value)) == before, (change, source, other)
            results.append((got[0] if got[0] == "ok" else got, snapshot(tree)))
        finally:
            os.chdir(root)
    same(results[0], results[1], f"{change} {source!r} {other!r}")


def acted_on_as_by_the_system(text: str, change: str) -> bool:
    """A change acts on what the value names. The system refuses to rename,
    remove or link an entry that a text names with a last '.' or '..',
    where a value has taken them (and names the folder they lead to); and
    where it would find no folder to take them in, the value names what the
    text means (climbs_as_the_system_does)."""
    if change in NAME_ACTS and text.endswith(("/", "/.")):
        # An act on a name itself hands the system the text with its final
        # '/' or '/.', as os's own call does.
        return climbs_as_the_system_does(text)
    return text.rsplit("/", 1)[-1] not in (".", "..") and climbs_as_the_system_does(text)


def write(text: str) -> None:
    with open(text, "w") as file:
        file.write("written")


# What each change is, handed to the system as it is.
SYSTEM = {
    "rename": os.rename,
    "replace": os.replace,
    "unlink": lambda source, _: os.unlink(source),
    "rmdir": lambda source, _: os.rmdir(source),
    "chmod": lambda source, _: None if is_a_fifo(source) else os.chmod(source, 0o640),
    "lchmod": lambda source, _: None if is_a_fifo(source) else os.chmod(source, 0o640, follow_symlinks=False),
    "touch": lambda source, _: (
        None if is_a_fifo(source) else os.close(os.open(source, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
    ),
    "write_text": lambda source, _: None if is_a_fifo(source) else write(source),
    "symlink_to": lambda source, other: os.symlink(other, source),
    "hardlink_to": lambda source, other: os.link(other, source),
}


def inside(tree: str, text: str) -> bool:
    """Whether text stays inside the tree, by text and as the system reads
    it: the oracle changes nothing outside the trees it made."""
    return all((where + "/").startswith(tree + "/") for where in (os.path.abspath(text), os.path.realpath(text)))


def is_a_fifo(text: str) -> bool:
    try:
        return stat.S_ISFIFO(os.stat(text).st_mode)
    except OSError:
        return False


def made_change(make, change: str, source: str, other: str):
    value = make(source)
    if change in ("rename", "replace"):
        return getattr(value, change)(other)
    if change in ("symlink_to", "hardlink_to"):
        return getattr(value, change)(other)
    # What a file's change would reach must be a file or folder of the
    # tree, never a fifo (opening one to write waits for a reader).
    if change in ("chmod", "lchmod", "touch", "write_text") and is_a_fifo(source):
        return None
    if change in ("chmod", "lchmod"):
        return getattr(value, change)(0o640)
    if change == "write_text":
        return value.write_text("written")
    if change == "touch":
        return value.touch(exist_ok=False)
    return getattr(value, change)()


# pathlib 3.13's members, asked of CPython 3.13 itself where pyenv has it:
# thousands of generated inputs, one interpreter run, the same answers.
LATER_PATHLIB = """
import json, pathlib, sys

def outcome(call):
    try:
        return ["ok", call()]
    except Exception as error:
        return ["raised", type(error).__name__, str(error)]

KINDS = {"str": str, "posix": pathlib.PurePosixPath, "windows": pathlib.PureWindowsPath}
cases = json.load(sys.stdin)
json.dump({
    "from_uri": [outcome(lambda: str(pathlib.PosixPath.from_uri(uri))) for uri in cases["from_uri"]],
    "as_uri": [outcome(lambda: pathlib.PurePosixPath(text).as_uri()) for text in cases["as_uri"]],
    "full_match": [
        outcome(lambda: pathlib.PurePosixPath(text).full_match(KINDS[kind](pattern), case_sensitive=sensitive))
        for text, pattern, sensitive, kind in cases["full_match"]
    ],
}, sys.stdout)
"""


def fitted(chooser: random.Random, text: str, pieces: list[str]) -> str:
    """A pattern made from text's own names, each kept, changed into a
    pattern piece that matches it (or nearly: another case, a class of
    another character) or swapped for a random piece, so that about half
    of such patterns match."""

    def piece(name: str) -> str:
        first = name[:1] or "x"
        return chooser.choice(
            [
                name,
                name,
                "*",
                "?" * len(name),
                first + "*",
                "*" + name[-1:],
                f"[{first}]{name[1:]}",
                f"[!{first}]{name[1:]}",
                f"[a-{first}]*",
                name.swapcase(),
                "**",
                chooser.choice(pieces),
            ]
        )

    names = text.strip("/").split("/")
    kept = names[chooser.randint(0, len(names) - 1) :] if chooser.random() < 0.5 else names
    pattern = "/".join(piece(name) for name in kept)
    return ("/" + pattern) if kept is names and chooser.random() < 0.7 else pattern


def later_cases(seed: int = 3013) -> dict[str, list]:
    chooser = random.Random(seed)

    def joined(pieces, most):
        return "/".join(chooser.choice(pieces) for _ in range(chooser.randint(1, most)))

    starts = ["file:", "file:/", "file://", "file:///", "file:////", "file://localhost/", "file://localhost"]
    starts += ["file://host/", "FILE:///", "http:///", "file:///c:/", "file:/c|/", "file:///C|/", "file:c:/", ""]
    escapes = ["a", "%20", "%2F", "%25", "%E9", "%C3%A9", "%zz", "%", "x y", "..", ".", "~", "", "b:", "c|"]
    names = ["a", "b.py", "B.PY", ".h", "x y", "[", "]", "*", "é", "a.tar.gz", "%", "#", "?", ":", "c:", "\udce9"]
    patterns = ["*", "**", "?", "*.py", "*.PY", "[a-c]", "[!a]", "[]]", "[", "a", "b.py", ".", "", "**.py", "[.]h"]
    patterns += ["a*", "*a*", "b*y", "?*", "[!]a]", "[]a]", "[!a", "[a-]", "x[", "*]"]
    names += ["a]", "!", "ab", "bxy"]
    # A value's text is absolute, a relative one joined to the working folder.
    texts = [str(Path(("/" if chooser.random() < 0.6 else "") + joined(names, 4))) for _ in range(800)]
    return {
        "from_uri": [chooser.choice(starts) + joined(escapes, 4) for _ in range(1500)],
        "as_uri": texts,
        "full_match": [
            (
                text,
                chooser.choice(["**/", ""]) + fitted(chooser, text, patterns)
                if chooser.random() < 0.7
                else ("/" if chooser.random() < 0.4 else "") + joined(patterns, 4),
                chooser.choice([None, True, False]),
                chooser.choice(["str", "str", "posix", "windows"]),
            )
            for text in texts
        ],
    }


LATER_KINDS = {"str": str, "posix": pathlib.PurePosixPath, "windows": pathlib.PureWindowsPath}


def another_host(uri: str) -> bool:
    """Whether a file URI names a host that is neither localhost nor this
    machine, or a local host and no path."""
    if not uri.startswith("file://") or uri.startswith("file:///") or uri == "file://":
        return False
    host, slash, _ = uri[7:].partition("/")
    return host not in ("localhost", socket.gethostname()) or not slash


def later_outcome(member, *arguments, **keywords):
    try:
        return ["ok", member(*arguments, **keywords)]
    except Exception as error:
        return ["raised", type(error).__name__, str(error)]


def test_later_members_answer_as_pathlib_3_13():
    pythons = pyenv_pythons("3.13")
    if not pythons:
        pytest.skip("no Python 3.13 installed")
    cases = later_cases()
    done = subprocess.run(
        [pythons[0], "-c", LATER_PATHLIB], input=json.dumps(cases), capture_output=True, text=True, check=True
    )
    theirs = json.loads(done.stdout)
    ours = {
        "from_uri": [later_outcome(lambda uri: str(Path.from_uri(uri)), uri) for uri in cases["from_uri"]],
        "as_uri": [later_outcome(Path.as_uri, Path(text)) for text in cases["as_uri"]],
        "full_match": [
            later_outcome(Path(text).full_match, LATER_KINDS[kind](pattern), case_sensitive=sensitive)
            for text, pattern, sensitive, kind in cases["full_match"]
        ],
    }
    for member, inputs in cases.items():
        for case, mine, pathlibs in zip(inputs, ours[member], theirs[member], strict=True):
            if member == "from_uri" and another_host(case):
                # A host other than this machine, or no path after it:
                # refused, as pathlib 3.14 refuses it, where 3.13 reads the
                # host's name as the first folder's.
                assert mine[:2] == ["raised", "ValueError"], case
                continue
            if member == "from_uri" and pathlibs[0] == "ok":
                # A value keeps the system's reading of pathlib's text:
                # '//' is '/', and '..' is left where the system puts it.
                pathlibs = later_outcome(lambda text: str(Path(text)), pathlibs[1])
            if member == "full_match" and case[3] == "windows":
                # A Windows pattern is read by its names, as a posix one,
                # where 3.13 matches its backslashes against the text's '/'.
                posix = later_outcome(Path(case[0]).full_match, pathlib.PurePosixPath(case[1]), case_sensitive=case[2])
                assert mine == posix, f"{member}({case!r})"
                continue
            if member == "as_uri" and Path(case)._is_drive():
                # A drive text names no file here: a ValueError that says so.
                assert mine[:2] == pathlibs[:2] == ["raised", "ValueError"], case
                continue
            assert mine == pathlibs, f"{member}({case!r})"


def test_match_answers_as_pathlib_for_thousands_of_patterns():
    # Patterns with classes, open brackets, newlines, '**', a '//' root,
    # as str, str subclass, pathlib path of either flavour and os.PathLike;
    # each case-sensitive, not, and by default: pathlib 3.12's answers.
    chooser = random.Random(312)
    names = ["a", "b.py", "B.PY", ".h", "[", "]", "*", "a\nb", "\n", "x y", "é", "ab"]
    pieces = ["*", "**", "?", "*.py", "*.PY", "[a-c]", "[!a]", "[]]", "[", "a", "b.py", ".", "", "*\n*", "[\n]", "a?"]
    kinds = [str, OwnStr, pathlib.PurePosixPath, pathlib.PureWindowsPath, PathLikeOf]
    for _ in range(4000):
        text = str(Path("/" + "/".join(chooser.choice(names) for _ in range(chooser.randint(1, 4)))))
        if chooser.random() < 0.6:
            pattern = fitted(chooser, text, pieces)
        else:
            pattern = chooser.choice(["", "", "/", "//"]) + "/".join(
                chooser.choice(pieces) for _ in range(chooser.randint(1, 4))
            )
        kind, sensitive = chooser.choice(kinds), chooser.choice([None, True, False])
        try:
            given = kind(pattern)
        except ValueError:
            continue
        if pathlib_versions.uncompared("match", pattern):
            continue
        theirs = later_outcome(pathlib.PurePosixPath(text).match, given, case_sensitive=sensitive)
        ours = later_outcome(Path(text).match, given, case_sensitive=sensitive)
        assert ours == theirs, (text, kind.__name__, pattern, sensitive)


def test_a_join_of_many_parts_is_each_part_joined_in_turn(tmp_path):
    # joinpath takes runs of plain names in one step: whatever the parts,
    # the value is the one that joining them one at a time gives.
    class Stepwise(Path):
        def child(self, text):  # a child of its own: handed each part
            return super().child(text)

    chooser = random.Random(897)
    parts = ["a", "b/c", "/abs", "", ".", "..", "x/", "//y", "a//b", "./a", "a/.", "a\\b", ".h", "..x", "c/../d"]
    for _ in range(3000):
        chosen = [chooser.choice(parts) for _ in range(chooser.randint(1, 8))]
        chosen = [pathlib.PurePosixPath(part) if part and chooser.random() < 0.1 else part for part in chosen]
        one_by_one = later_outcome(lambda parts: str(functools.reduce(Path.child, parts, Path(tmp_path))), chosen)
        assert later_outcome(lambda parts: str(Path(tmp_path).joinpath(*parts)), chosen) == one_by_one, chosen
        assert later_outcome(lambda parts: str(Stepwise(tmp_path).joinpath(*parts)), chosen) == one_by_one, chosen
