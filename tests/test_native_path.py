"""The native path value, varnhold.pc._pc._Path: how it reads any object
as one canonical text, and what it answers about the file there."""

import os
import pathlib
import random

import pytest

from helpers import POSIX_ONLY, Holder, OwnStr, Posix, canonical, create_raw, model_parse, symlink
from varnhold.pc import _pc
from varnhold.pc._pc import _Path


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """A small tree, made the working directory: its text ends without '/'.
    Its own name and some of its entries are not ASCII."""
    root = tmp_path / "wörk ✓"
    (root / "docs").mkdir(parents=True)
    (root / "site.old").mkdir()
    (root / "dössier").mkdir()
    for name in ("docs/notes.TXT", "Archive.TAR.GZ", ".profile", "report.", "x.ÄB", "dössier/nötes.Ünï"):
        (root / name).write_text("")
    symlink(root / "to-docs", "docs")
    symlink(root / "dangling", "nowhere")
    monkeypatch.chdir(root)
    return canonical(root)


class Both(Posix):
    path = "from-path"


# input, path below the tree, name (None: the tree's own), ext, exists, is_file, is_dir
CASES = [
    ("", "/", None, "", True, False, True),
    (".", "/", None, "", True, False, True),
    ("docs\\notes.TXT", "/docs/notes.TXT", "notes", "txt", True, True, False),
    ("docs//..//docs///notes.TXT", "/docs/notes.TXT", "notes", "txt", True, True, False),
    ("site.old", "/site.old/", "site.old", "", True, False, True),
    ("to-docs", "/to-docs/", "to-docs", "", True, False, True),
    ("dangling", "/dangling", "", "", False, False, False),
    ("Archive.TAR.GZ", "/Archive.TAR.GZ", "Archive.TAR", "gz", True, True, False),
    (".profile", "/.profile", ".profile", "", True, True, False),
    ("report.", "/report.", "report", "", True, True, False),
    ("x.ÄB", "/x.ÄB", "x", "Äb", True, True, False),
    ("dössier", "/dössier/", "dössier", "", True, False, True),
    ("dössier\\nötes.Ünï", "/dössier/nötes.Ünï", "nötes", "Ünï", True, True, False),
    ("none.txt", "/none.txt", "", "txt", False, False, False),
    ("~/x", "/~/x", "", "", False, False, False),
    (None, "/None", "", "", False, False, False),
    (5, "/5", "", "", False, False, False),
    (b"x", "/b'x'", "", "", False, False, False),
    (Holder(b"docs"), "/docs/", "docs", "", True, False, True),
    (Holder(bytearray(b"site.old")), "/site.old/", "site.old", "", True, False, True),
    (Posix("docs"), "/docs/", "docs", "", True, False, True),
    (Both("docs"), "/from-path", "", "", False, False, False),
    (pathlib.PurePosixPath("docs/notes.TXT"), "/docs/notes.TXT", "notes", "txt", True, True, False),
    ("C:\\Users\\f.txt", "/C:/Users/f.txt", "", "txt", False, False, False),
]


@pytest.mark.parametrize(
    "source, below, name, ext, exists, is_file, is_dir", CASES, ids=[repr(case[0]) for case in CASES]
)
def test_value(tree, source, below, name, ext, exists, is_file, is_dir):
    value = _Path(source)
    assert value.path == tree + below == _Path._parse(source) == model_parse(source)
    assert value.wpath == value.path.replace("/", "\\")
    assert str(value) == repr(value) == value.path
    assert str(value._pure) == str(pathlib.Path(value.path))
    assert (value.name, value.ext) == (os.path.basename(tree) if name is None else name, ext)
    assert (value.exists, value.is_file, value.is_dir) == (exists, is_file, is_dir)


@POSIX_ONLY
@pytest.mark.parametrize(
    "source, path, name, wpath",
    [
        ("/", "/", "", "\\"),
        ("//", "/", "", "\\"),
        ("\\\\host\\share\\f", "/host/share/f", "", "\\host\\share\\f"),
        ("/srv/app/docs/../x", "/srv/app/x", "", "\\srv\\app\\x"),
    ],
)
def test_absolute_inputs(source, path, name, wpath):
    value = _Path(source)
    assert (value.path, value.name, value.wpath) == (path, name, wpath)


def test_rebuilt_value_keeps_its_text(tree):
    value = _Path("docs")
    assert _Path(value).path == value.path == tree + "/docs/"


def test_answers_follow_the_file_system(tree):
    gone = _Path("docs")
    new = _Path("new")
    os.remove("docs/notes.TXT")
    os.rmdir("docs")
    os.mkdir("new")
    # The trailing '/' records what was there when the value was built.
    assert (gone.is_dir, gone.exists, gone.is_file, gone.name) == (True, False, False, "docs")
    assert (new.path, new.is_dir, new.exists, new.name) == (tree + "/new", True, True, os.path.basename(tree))


def test_a_nul_byte_names_no_file(tree):
    for source, ext in [
        ("/etc/passwd\x00.txt", "txt"),
        (Holder(b"docs/notes.TXT\x00.png"), "png"),
        (Holder("site.old\x00"), "old\x00"),
    ]:
        value = _Path(source)
        assert "\x00" in value.path and value.ext == ext
        assert (value.exists, value.is_file, value.is_dir, value.name) == (False, False, False, "")


def test_random_texts_match_the_model(tree):
    rng = random.Random(1)
    pieces = ["/", "\\", ".", "..", "docs", "site.old", "a", "é", "x.Y", "//", ""]
    for _ in range(3000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randrange(8)))
        assert _Path._parse(text) == model_parse(text), text


def test_runs_of_slashes_collapse():
    root = _Path._parse("/")
    assert _Path._parse("/" * (1 << 20)) == root
    assert _Path._parse("\\/" * 1000 + "docs" + "/\\" * 1000) == _Path._parse("/docs")


def test_a_str_subclass_is_its_own_text(tree):
    assert _Path(OwnStr("docs")).path == _Path._parse(OwnStr("docs")) == tree + "/docs/"


class Absolute(str):
    pass


@pytest.mark.parametrize(
    "answer", [Absolute("/srv/x"), b"/srv/x", Absolute("/srv\\x")], ids=["str subclass", "bytes", "backslash"]
)
def test_the_canonical_text_is_a_str_whatever_abspath_gives(monkeypatch, answer):
    # os.path.abspath may be replaced (a sandbox, a test double): what it
    # gives is taken as text, and what the caller gets is a str of its own.
    monkeypatch.setattr(os.path, "abspath", lambda text: answer)
    for parsed in (_Path._parse("x"), _Path("x").path, str(_Path("x"))):
        assert type(parsed) is str and parsed == "/srv/x"


@POSIX_ONLY
def test_backslashes_of_the_working_directory_become_separators(tmp_path, monkeypatch):
    # A backslash is an ordinary character of a folder's name here; abspath
    # hands it back, and the canonical text has '/' as its only separator.
    folder = tmp_path / "a\\b"
    folder.mkdir()
    monkeypatch.chdir(folder)
    assert _Path("x").path == str(tmp_path) + "/a/b/x" == model_parse("x")


class RaisingStr:
    def __str__(self):
        raise LookupError("no text")


@pytest.mark.parametrize(
    "source, error",
    [
        (Holder(7), RuntimeError),
        (Holder(None), RuntimeError),
        (Posix(3.5), RuntimeError),
        (Holder(b"\xff"), UnicodeDecodeError),
        (RaisingStr(), LookupError),
    ],
)
def test_refused_sources(source, error):
    with pytest.raises(error):
        _Path(source)
    with pytest.raises(error):
        _Path._parse(source)


@POSIX_ONLY
def test_relative_text_without_a_working_directory(tmp_path, monkeypatch):
    (tmp_path / "gone").mkdir()
    monkeypatch.chdir(tmp_path / "gone")
    (tmp_path / "gone").rmdir()
    with pytest.raises(FileNotFoundError):
        _Path("x")
    assert _Path("/").path == "/"


def test_surface():
    expected = {
        "__init__": "__init__(self: varnhold.pc._pc._Path, arg0: object) -> None\n",
        "_parse": "_parse(arg0: object) -> str\n",
        "__str__": "__str__(self: varnhold.pc._pc._Path) -> str\n",
        "__repr__": "__repr__(self: varnhold.pc._pc._Path) -> str\n",
    }
    for name, doc in expected.items():
        assert getattr(_Path, name).__doc__ == doc
    results = {
        "path": "str",
        "wpath": "str",
        "_pure": "pathlib.Path",
        "ext": "str",
        "name": "str",
        "exists": "bool",
        "is_file": "bool",
        "is_dir": "bool",
    }
    for name, result in results.items():
        member = vars(_Path)[name]
        assert isinstance(member, property) and member.fset is None and member.__doc__ == ""
        assert member.fget.__doc__ == f"(self: varnhold.pc._pc._Path) -> {result}\n"
    assert _Path.__module__ == _pc.__name__ == "varnhold.pc._pc"
    assert _Path.__repr__ is not _Path.__str__
    assert {n for n in vars(_Path) if not n.startswith("__") or n in expected} == {
        *expected,
        *results,
        "_pybind11_conduit_v1_",
    }


def test_values_are_read_only_and_fresh():
    value = _Path("/tmp")
    with pytest.raises(AttributeError):
        value.path = "/x"
    with pytest.raises(AttributeError):
        del value.wpath
    with pytest.raises(AttributeError):
        value.other = 1
    assert not hasattr(value, "__dict__")
    assert value.path is not value.path and value._pure is not value._pure
    assert isinstance(value._pure, pathlib.Path)
    assert value != _Path("/tmp") and hash(value) == object.__hash__(value)


def test_static_parse_and_subclass():
    class Mine(_Path):
        pass

    mine = Mine("/tmp")
    assert mine.path == "/tmp/" and Mine._parse("/") == mine._parse("/") == "/"
    with pytest.raises(TypeError):
        _Path.__init__(object(), "/")


def test_exists_is_asked_at_every_read(tmp_path):
    value = _Path(tmp_path / "f")
    assert not value.exists
    (tmp_path / "f").write_text("")
    assert value.exists and value.is_file
    (tmp_path / "f").unlink()
    assert not value.exists


def test_a_surrogate_escaped_name_round_trips(tmp_path):
    # The str that os.listdir gives for a name that is not UTF-8.
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9.TXT")
    create_raw(raw)
    text = os.fsdecode(raw)
    value = _Path(text)
    assert value.path == _Path._parse(text) == str(value) == text and value.wpath == text.replace("/", "\\")
    assert (value.name, value.ext, value.exists, value.is_file) == ("caf\udce9", "txt", True, True)
    assert value._pure == pathlib.Path(text)
    with pytest.raises(UnicodeDecodeError):
        _Path(Holder(raw))  # bytes are read as UTF-8
