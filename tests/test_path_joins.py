"""Joins: what /, joinpath and child make of each kind of operand, and the
joins refused because they would lead out of the folder joined to."""

import os
import pathlib

import pytest

from helpers import FsBytes, OwnStr
from varnhold import Path

# What a join makes of an operand: the text (from the tree) of the value,
# or the error and the words of its message, for child and joinpath; a
# Path refused, '/' takes no bytes at all.
JOINS = [
    ("deep", "sub/deep"),
    ("deep/b.TXT", "sub/deep/b.TXT"),
    ("/deep/", "sub/deep"),  # slashes at the ends are only separators
    ("/BOX/", "sub/BOX"),
    ("", "sub"),
    ("/", "sub"),
    ("a//b", "sub/a/b"),
    ("a/../deep", "sub/deep"),
    ("deep/../a.txt", "sub/a.txt"),  # a '..' after a folder, not a link
    ("a/../b", "sub/b"),  # a '..' may move about inside
    ("a/b/../../c", "sub/c"),
    ("./x/.", "sub/x"),
    ("..x", "sub/..x"),  # '..' begins a name here, it is no part
    (".hidden/..x/", "sub/.hidden/..x"),
    ("__pycache__", "sub/__pycache__"),
    ("/__pycache__/", "sub/__pycache__"),
    ("__pycache__/", "sub/__pycache__"),
    ("//__pycache__", "sub/__pycache__"),
    ("deep\\b.TXT", "sub/deep\\b.TXT" if os.sep == "/" else "sub/deep/b.TXT"),
    (pathlib.PurePath("deep"), "sub/deep"),
    (pathlib.Path("/deep"), "sub/deep"),  # absolute in pathlib's eyes, nested all the same
    (OwnStr("deep/b.TXT"), "sub/deep/b.TXT"),  # a str subclass, as its text
    ("..", (ValueError, "^'..' leads out of '.*/sub': a join stays below its folder, climb with parent$")),
    ("./..", (ValueError, "leads out of")),
    ("../x", (ValueError, "leads out of .*climb with parent$")),
    ("a/../..", (ValueError, "leads out of .*climb with parent$")),
    ("../../etc/passwd", (ValueError, "leads out of .*climb with parent$")),
    ("/../", (ValueError, "leads out of .*climb with parent$")),
    ("a/../../x", (ValueError, "leads out of")),
    ("deep/up/..", (ValueError, "^'deep/up/..' climbs back out of the symbolic link '.*/sub/deep/up', from")),
    (Path("/elsewhere"), (TypeError, "^a Path is absolute and cannot be joined below '.*/sub': join a relative text$")),
    (FsBytes(b"deep"), (TypeError, "^child\\(\\) takes str or os.PathLike\\[str\\], not FsBytes$")),
    (b"deep", (TypeError, "not bytes$|'Path' and 'bytes'")),
    (5, (TypeError, "not int$|'Path' and 'int'")),
]


# The ids name the operands without asking the package (so a test keeps its
# id whatever the code does): a Path's by its class alone.
@pytest.mark.parametrize(
    "operand, outcome", JOINS, ids=["a Path" if isinstance(operand, Path) else repr(operand) for operand, _ in JOINS]
)
@pytest.mark.parametrize(
    "join",
    [lambda base, x: base / x, lambda base, x: base.joinpath(x), lambda base, x: base.child(x)],
    ids=["/", "joinpath", "child"],
)
def test_joining(link_tree, join, operand, outcome):
    base = Path("sub")
    if isinstance(outcome, str):
        joined = join(base, operand)
        assert joined == Path(outcome) and str(joined) == os.path.abspath(outcome)
        assert joined.path == Path(outcome).path  # marked a folder where the system finds one
        return
    error, words = outcome
    with pytest.raises(error, match=words):
        join(base, operand)


@pytest.mark.parametrize("text", ["/__pycache__/", "__pycache__", "__pycache__/", "//__pycache__"])
def test_a_join_below_the_root_takes_no_second_slash(text):
    assert Path("/").child(text).path == Path("/").path + "__pycache__"


def test_a_join_never_climbs_back_through_a_link_even_a_broken_one(tmp_path):
    os.symlink("nowhere", tmp_path / "dangling")
    os.symlink("loop", tmp_path / "loop")
    for name in ("dangling", "loop"):
        with pytest.raises(ValueError) as raised:
            Path(tmp_path).child(f"{name}/..")
        assert str(raised.value) == (
            f"'{name}/..' climbs back out of the symbolic link '{tmp_path}/{name}', from wherever it leads:"
            " join below its resolve()"
        )
    # No such entry, or none the system could hold: climbed by the text.
    assert Path(tmp_path).child("missing/../b") == Path(tmp_path / "b")
    assert Path(tmp_path).child("x\0y/../b") == Path(tmp_path / "b")


@pytest.mark.parametrize(
    "parts",
    [
        ["deep"] * 300,
        ["deep", "a/b", ".hidden", "x.txt"],
        ["a/", "/b", "", ".", "c"],  # what each join takes as it stands
        ["a", "b", "..", "c"],
        ["a", "..", "b"],  # refused: the '..' leads out of the value it is joined to
        ["deep", "up/..", "x"],  # refused: a link climbed back out of
        ["deep", OwnStr("b.TXT"), pathlib.PurePath("c"), "d"],
        ["deep", 5],
    ],
    ids=lambda parts: repr(parts)[:40],
)
def test_joinpath_of_many_parts_is_each_part_joined_in_turn(link_tree, parts):
    base = Path("sub")

    def one_by_one():
        value = base
        for part in parts:
            value = value.child(part)
        return value

    def outcome(call):
        try:
            return call()
        except Exception as error:
            return type(error), str(error)

    assert outcome(lambda: base.joinpath(*parts)) == outcome(one_by_one)
    assert outcome(lambda: Path("sub", *parts)) == outcome(one_by_one)


def test_a_subclass_child_is_handed_each_part_of_a_join(link_tree):
    seen = []

    class Checked(Path):
        def child(self, text):
            seen.append(text)
            return super().child(text)

    assert Checked("sub").joinpath("a", "b", "c") == Path("sub/a/b/c")
    assert seen == ["a", "b", "c"]


def test_nothing_is_joined_below_a_text():
    with pytest.raises(TypeError, match="join a relative text$"):
        "/a" / Path("/b")
    with pytest.raises(TypeError, match="unsupported operand type"):
        5 / Path("/b")
