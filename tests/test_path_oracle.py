"""An oracle for the Path layer: small trees of files, folders, links to
each, dangling links and loops, under names with dots, blanks and bytes
that are not UTF-8, and texts over them; every member of Path that pathlib
3.12 also has answers as pathlib and the system answer on the same input.

The differences the README documents are the only ones allowed, each
written once below: the `is_*` answers are properties; a value is absolute
and its '..' is resolved as the system resolves it, so pathlib is asked
about the same text the system opens; a name with a backslash is refused.
Hypothesis keeps a failing example in its database (.hypothesis) and shows
it; the example budget is VARNHOLD_ORACLE_EXAMPLES (make test: 100; .ci/run:
more).
"""

import os
import pathlib
import shutil
import tempfile

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers import POSIX_ONLY, answer, path_texts
from varnhold import Path

pytestmark = POSIX_ONLY

EXAMPLES = int(os.environ.get("VARNHOLD_ORACLE_EXAMPLES", "100"))

# Names: hidden ones, dots inside and at the end, blanks, a suffix in
# capitals, bytes that are not UTF-8 (as os.fsdecode gives them), and a
# backslash, which a Path refuses.
NAMES = st.sampled_from(
    [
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
    ]
)
KINDS = st.sampled_from(["file", "folder", "link to file", "link to folder", "dangling link", "loop"])
# A tree: entries at depth one or two (below a folder made for them).
ENTRIES = st.lists(st.tuples(st.booleans(), NAMES, KINDS), min_size=1, max_size=7, unique_by=lambda e: (e[0], e[1]))
PIECES = st.sampled_from(["a", "b.txt", ".hidden", "sub", "..", ".", "x\\y", "a b.TAR.gz", "link"])
TEXTS = st.lists(PIECES, min_size=1, max_size=4).map("/".join)
PATTERNS = st.sampled_from(
    ["*", "*.txt", "**/*", ".*", "*/", "**", "*/*.gz", "v1..txt", "*..txt", "[ab]*", "sub/**/*.txt", "**/a/**/*.txt"]
)


def build(root: str, entries: list[tuple[bool, str, str]]) -> None:
    os.mkdir(os.path.join(root, "sub"))
    with open(os.path.join(root, "sub", "seed.txt"), "w") as file:
        file.write("seed")
    for deep, name, kind in entries:
        folder = os.path.join(root, "sub") if deep else root
        full = os.path.join(folder, name)
        if os.path.lexists(full):
            continue
        if kind == "file":
            with open(full, "w") as file:
                file.write(f"file {name!r} {deep}")
        elif kind == "folder":
            os.mkdir(full)
            with open(os.path.join(full, "inner.txt"), "w") as file:
                file.write(f"inner of {name!r}")
        elif kind == "link to file":
            os.symlink("../sub/seed.txt" if deep else "sub/seed.txt", full)
        elif kind == "link to folder":
            os.symlink(".." if deep else "sub", full)
        elif kind == "dangling link":
            os.symlink("nowhere", full)
        else:
            os.symlink(name, full)
    if not os.path.lexists(os.path.join(root, "link")):
        os.symlink("sub", os.path.join(root, "link"))


def outcome(call):
    """What a call gives, or the type of what it raises."""
    try:
        return ("ok", call())
    except (OSError, ValueError, RuntimeError, NotImplementedError) as error:
        return ("raised", type(error).__name__ if not isinstance(error, OSError) else "OSError")


def refused_by_backslash(result) -> bool:
    return result == ("raised", "ValueError")


def same(ours, theirs, text):
    assert ours == theirs, f"{text!r}: ours {ours!r}, pathlib's {theirs!r}"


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
@given(entries=ENTRIES, texts=st.lists(TEXTS, min_size=1, max_size=4), pattern=PATTERNS)
def test_path_answers_as_pathlib_and_the_system(scratch, entries, texts, pattern):
    root = tempfile.mkdtemp(dir=scratch)
    build(root, entries)
    cwd = os.getcwd()
    os.chdir(root)
    try:
        for text in texts:
            check_text(text)
        check_folder(Path(root), pattern)
        check_folder(Path(root) / "sub", pattern)
    finally:
        os.chdir(cwd)
        shutil.rmtree(root, ignore_errors=True)


def check_text(text: str) -> None:
    made = outcome(lambda: Path(text))
    if "\\" in text:
        # Backslashes in the text a value is made from are separators (the
        # README): the value names what the same text with '/' names.
        assert made[0] == "raised" or made[1] == Path(text.replace("\\", "/"))
        return
    if made[0] == "raised":
        # Only a '..' after a link that leads to a name with a backslash.
        assert made == ("raised", "ValueError"), (text, made)
        return
    ours = made[1]
    if not climbs_as_the_system_does(text):
        # The system opens nothing for such a text; the value names what
        # the text means, by text (the README).
        assert not os.path.lexists(text)
        return
    # pathlib asked about the text itself, as the system resolves it.
    theirs = pathlib.Path(text).absolute()
    for member in ("exists", "is_file", "is_dir", "is_symlink", "is_fifo", "is_socket", "is_mount"):
        same(
            outcome(lambda member=member: answer(getattr(ours, member))),
            outcome(lambda member=member: answer(getattr(theirs, member))),
            text,
        )
    if ours.is_file:
        # What the system opens for pathlib's text ('.' parts dropped).
        with open(theirs, "rb") as file:
            same(ours.read_bytes(), file.read(), text)
    same(outcome(lambda: path_texts(ours.resolve())), outcome(lambda: path_texts(theirs.resolve())), text)
    same(
        outcome(lambda: ours.resolve(strict=True) and None), outcome(lambda: theirs.resolve(strict=True) and None), text
    )
    if os.path.islink(text):
        target = outcome(lambda: ours.readlink())
        if not refused_by_backslash(target):
            assert os.path.samefile(target[1], text) if os.path.exists(text) else True, text
    # The text members against pathlib on the value's own text.
    pure = pathlib.PurePosixPath(os.fspath(ours))
    for member in ("name", "stem", "suffix", "suffixes", "parts", "anchor", "root", "drive"):
        same(getattr(ours, member), getattr(pure, member), text)
    same(path_texts(ours.parent), str(pure.parent), text)
    same(path_texts(list(ours.parents)), [str(p) for p in pure.parents], text)
    same(str(ours), os.fspath(ours), text)
    same(ours.as_uri(), pure.as_uri(), text)
    for call in (
        lambda p: p.with_suffix(".md"),
        lambda p: p.with_suffix(""),
        lambda p: p.with_name("n.txt"),
        lambda p: p.with_stem("s"),
        lambda p: p.match("*.txt"),
        lambda p: p.match("sub/*", case_sensitive=False),
        lambda p: p.is_relative_to(os.getcwd()),
    ):
        same(outcome(lambda call=call: path_texts(call(ours))), outcome(lambda call=call: path_texts(call(pure))), text)
    # pathlib takes '..' as a name, which would name the grandparent; a
    # value holds no '..' (the README).
    assert outcome(lambda: ours.with_name("..")) == ("raised", "ValueError")


def check_folder(folder: Path, pattern: str) -> None:
    theirs = pathlib.Path(os.fspath(folder))
    listed = outcome(lambda: path_texts(list(folder.iterdir())))
    if any("\\" in name for name in os.listdir(theirs)):
        assert refused_by_backslash(listed), listed
    else:
        same(listed, ("ok", path_texts(list(theirs.iterdir()))), os.fspath(folder))
    refusing = any("\\" in name for _, folders, files in os.walk(theirs) for name in folders + files)
    selections = {
        f"glob {kind}": (lambda kind=kind: folder.glob(kind), lambda kind=kind: theirs.glob(kind))
        for kind in {pattern, pattern if pattern.startswith("**") else "**/" + pattern}
    }
    selections["rglob"] = (lambda: folder.rglob(pattern), lambda: theirs.rglob(pattern))
    for case, (ours_call, their_call) in selections.items():
        got = outcome(lambda ours_call=ours_call: path_texts(list(ours_call())))
        if refusing and refused_by_backslash(got):
            continue  # a name with a backslash was met: refused, as the README says
        same(got, outcome(lambda their_call=their_call: path_texts(list(their_call()))), f"{case} {pattern}")
    for top_down, follow in ((True, False), (False, False)):
        errors: list[Exception] = []
        walked = [(path_texts(t), f, o) for t, f, o in folder.walk(top_down, errors.append, follow)]
        expected = [
            (path_texts(t), [n for n in f if "\\" not in n], [n for n in o if "\\" not in n])
            for t, f, o in theirs.walk(top_down, None, follow)
            if "\\" not in os.fspath(t)
        ]
        same(walked, expected, "walk")
        assert all(isinstance(error, ValueError) for error in errors) and bool(errors) == refusing


def climbs_as_the_system_does(text: str) -> bool:
    """Whether every '..' of text follows a name that the system can climb
    from: a folder, or a link to one."""
    pieces = text.split("/")
    return all(
        os.path.isdir("/".join(pieces[:index]) or ".") for index, piece in enumerate(pieces) if piece == ".." and index
    )
