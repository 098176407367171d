"""The package's Path on a real file system: names that are not UTF-8,
folders replaced under a value, drive letters, and pathlib's everyday
members answered as pathlib answers them on the same tree."""

import copy
import os
import pathlib
import pickle

import pytest

from helpers import POSIX_ONLY, answer, canonical, create_raw, symlink
from varnhold import Path
from varnhold.pc._pc import _Path


def make_tree(root):
    """A small tree with links: to a file, to a folder, and a relative one
    that climbs out of its folder."""
    (root / "sub" / "deep").mkdir(parents=True)
    (root / "sub" / "a.txt").write_text("alpha")
    (root / "sub" / "a b%.txt").write_text("")
    (root / "sub" / "deep" / "b.TXT").write_text("beta")
    (root / "sub" / "deep" / "c.tar.gz").write_text("")
    (root / "sub" / "deep" / "deep").mkdir()  # a name twice on one path: '**/deep/**' reaches it twice
    (root / "sub" / "deep" / "deep" / "d.TXT").write_text("")
    (root / "sub" / "v1..txt").write_text("")  # '..' inside a name, not a part
    symlink(root / "sub" / "link-a.txt", "a.txt")
    symlink(root / "sub" / "to-deep", "deep")
    symlink(root / "sub" / "deep" / "up", "../a.txt")


@pytest.fixture
def tree(tmp_path, monkeypatch):
    make_tree(tmp_path)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize(
    "raw, given",
    [
        (b"caf\xc3\xa9.txt", "café.txt"),  # UTF-8
        (b"caf\xe9.txt", b"caf\xe9.txt"),  # Latin-1, as bytes
        (b"caf\xe9.txt", "caf\udce9.txt"),  # Latin-1, as os.listdir gives it
        (b"x:y.txt", "x:y.txt"),  # a colon inside a name is no drive
    ],
    ids=["utf-8", "latin-1 bytes", "surrogate-escaped", "x:y"],
)
def test_any_file_name_round_trips(tree, raw, given):
    create_raw(os.path.join(os.fsencode(tree), raw), b"data")
    value = Path(given)
    assert os.fsencode(os.fspath(value)) == os.path.join(os.fsencode(tree), raw)
    assert os.fsencode(value.name) == raw and value.parent == Path(str(tree))
    assert (value.exists, value.is_file, value.is_dir) == (True, True, False)
    assert value.read_bytes() == b"data" and Path(os.fspath(value)) == value
    assert [entry.name for entry in Path(str(tree)).iterdir() if entry.is_file] == [os.fsdecode(raw)]
    assert pickle.loads(pickle.dumps(value)) == value


def test_a_replaced_folder_is_answered_as_it_is_now(tree):
    os.mkdir("g")
    value = Path("g")
    assert value.path.endswith("/g/")
    os.rmdir("g")
    with open("g", "w") as file:
        file.write("now a file")
    assert (value.exists, value.is_file, value.is_dir) == (True, True, False)
    assert value.path.endswith("/g/") and str(value) == os.fspath(value) == f"{tree}/g"
    with open(value) as file:
        assert file.read() == "now a file"
    assert os.path.basename(Path(str(tree))) == tree.name and os.fspath(Path("/")) == "/"


@POSIX_ONLY
@pytest.mark.parametrize("text", ["E:", "E:/", "e:\\x\\y.txt", "Z:/__temp__/"])
def test_a_drive_letter_names_nothing_and_refuses_fspath(tree, text):
    os.makedirs("E:/x", exist_ok=True)
    value = Path(text)
    assert (value.exists, value.is_file, value.is_dir) == (False, False, False)
    with pytest.raises(OSError, match="no such drive on this system"):
        os.fspath(value)
    with pytest.raises(OSError), open(value):
        pass


def same(ours, theirs):
    """Ours, with every Path as its text, against pathlib's with every path as its text."""

    def plain(value):
        if isinstance(value, (Path, pathlib.PurePath)):
            return canonical(value)
        if isinstance(value, (list, tuple)):
            return [plain(item) for item in value]
        return value

    return plain(ours) == plain(theirs)


def read_closing(file):
    with file:
        return file.read()


def raised(call):
    try:
        return call()
    except Exception as error:
        return type(error).__name__


MEMBERS = {
    "read_text": lambda p: p("sub/a.txt").read_text(),
    "read_bytes": lambda p: p("sub/a.txt").read_bytes(),
    "open": lambda p: read_closing(p("sub/a.txt").open()),
    "iterdir": lambda p: sorted(p("sub").iterdir()),
    "glob": lambda p: sorted(p("sub").glob("*.txt")),
    "rglob": lambda p: sorted(p("sub").rglob("*.TXT")),
    "with_name": lambda p: p("sub/a.txt").with_name("c.md"),
    "with_stem": lambda p: p("sub/a.txt").with_stem("c"),
    "with_suffix": lambda p: [p("sub/a.txt").with_suffix(".md"), p("sub/a.txt").with_suffix("")],
    "relative_to": lambda p: str(p(os.path.abspath("sub/deep/b.TXT")).relative_to(os.path.abspath("sub"))),
    "parts": lambda p: list(p(os.path.abspath("sub/deep")).parts),
    "parents": lambda p: list(p(os.path.abspath("sub/deep")).parents),
    "joinpath": lambda p: p(os.path.abspath("sub")).joinpath("deep", pathlib.PurePath("b.TXT")),
    "stat": lambda p: p("sub/a.txt").stat().st_size,
    "cwd": lambda p: type(p(".")).cwd(),
    "home": lambda p: type(p(".")).home(),
    "expanduser": lambda p: p(os.path.abspath("sub")).expanduser(),
    "absolute": lambda p: p("sub").absolute(),
    "resolve": lambda p: [p(t).resolve() for t in ("sub/to-deep/b.TXT", "sub/link-a.txt", "sub/deep/up", "none/x")],
    "resolve strict": lambda p: raised(lambda: p("none/x").resolve(strict=True)),
    "is_symlink": lambda p: [answer(p(t).is_symlink) for t in ("sub/link-a.txt", "sub/to-deep", "sub/a.txt", "none")],
    "lstat": lambda p: [p(t).lstat().st_mode for t in ("sub/link-a.txt", "sub/to-deep")],
    "walk": lambda p: [
        (top, sorted(folders), sorted(files))
        for top_down, follow in ((True, False), (False, False), (True, True))
        for top, folders, files in p("sub").walk(top_down=top_down, follow_symlinks=follow)
    ],
    "walk on_error": lambda p: [[*p("none").walk(on_error=lambda error: print(error))], os.path.exists("none")],
    "suffixes": lambda p: [p(t).suffixes for t in ("sub/deep/c.tar.gz", "sub/a.txt", "sub", "sub/a.")],
    "match": lambda p: [p("sub/a.txt").match(pattern) for pattern in ("*.txt", "sub/*.txt", "/sub/*.txt", "*.md")],
    "is_relative_to": lambda p: [
        p("sub/deep").is_relative_to(os.path.abspath(other)) for other in ("sub", "su", "sub/deep", "other", "/")
    ],
    "as_posix": lambda p: p("sub/a.txt").as_posix(),
    "as_uri": lambda p: p("sub/a b%.txt").as_uri(),
    "samefile": lambda p: [p("sub/link-a.txt").samefile("sub/a.txt"), p("sub/a.txt").samefile("sub/deep/b.TXT")],
    "anchor, root, drive": lambda p: [(value.anchor, value.root, value.drive) for value in (p("sub"), p("/"))],
    "glob patterns": lambda p: [
        sorted(p("sub").glob(pattern))
        for pattern in ("*/", "**", "**/*.TXT", "deep/*", "*/*.gz", "**/**/b.TXT", "**/deep/**/*.TXT", "*..txt")
    ],
    "rglob of folders": lambda p: [sorted(p("sub").rglob("")), sorted(p("sub").rglob("*/"))],
}


@pytest.mark.parametrize("member", MEMBERS)
def test_pathlib_members_answer_as_pathlib(tree, member):
    call = MEMBERS[member]
    ours, theirs = call(Path), call(lambda text: pathlib.Path(text).absolute())
    assert same(ours, theirs), (ours, theirs)
    for value in ours if isinstance(ours, list) else [ours]:
        assert not isinstance(value, pathlib.PurePath) or member == "relative_to"


def relative(value):
    """What a member gave, with every path as its text relative to the working directory."""
    if isinstance(value, (Path, pathlib.PurePath)):
        return os.path.relpath(os.fspath(value))
    if isinstance(value, (list, tuple)):
        return [relative(item) for item in value]
    return value


# Members that change the tree, each run on a tree of its own for each side.
CHANGING = {
    "touch": lambda p: [p("sub/new.txt").touch(), p("sub/a.txt").touch(), sorted(os.listdir("sub"))],
    "touch exist_ok=False": lambda p: [raised(lambda: p("sub/a.txt").touch(exist_ok=False)), p("n").touch(0o600)],
    "rename": lambda p: [p("sub/a.txt").rename("sub/b.txt"), raised(lambda: p("sub/deep").rename("sub/a b%.txt"))],
    "replace": lambda p: [p("sub/a.txt").replace("sub/a b%.txt"), sorted(os.listdir("sub"))],
    "chmod": lambda p: [p("sub/a.txt").chmod(0o600), oct(os.stat("sub/a.txt").st_mode & 0o777)],
}


@pytest.mark.parametrize("member", CHANGING)
def test_changing_members_act_as_pathlib(tmp_path, monkeypatch, member):
    results = []
    for side, make in (("ours", Path), ("theirs", pathlib.Path)):
        make_tree(tmp_path / side)
        monkeypatch.chdir(tmp_path / side)
        results.append(relative(CHANGING[member](make)))
    assert results[0] == results[1]


def test_readlink_names_what_the_link_leads_to(tree):
    # pathlib gives the link's text, which may be relative to the link's
    # folder; a Path is absolute, and names what the system opens.
    assert Path("sub/deep/up").readlink() == Path("sub/a.txt") == Path("sub/link-a.txt").readlink()
    assert Path("sub/deep/up").readlink().read_text() == pathlib.Path("sub/deep/up").read_text()
    with pytest.raises(OSError):
        Path("sub/a.txt").readlink()


@POSIX_ONLY
@pytest.mark.parametrize(
    "listing, removed",
    [
        (lambda folder: folder.iterdir(), ["..\\keep.db", "a\\b.txt", "fine.txt"]),
        (lambda folder: folder.glob("*"), ["..\\keep.db", "a\\b.txt", "fine.txt"]),
        (lambda folder: folder.rglob("*"), ["..\\keep.db", "a/b.txt", "a\\b.txt", "fine.txt"]),
        (
            lambda folder: (top / name for top, _, files in folder.walk() for name in files),
            ["..\\keep.db", "a/b.txt", "a\\b.txt", "fine.txt"],
        ),
    ],
    ids=["iterdir", "glob", "rglob", "walk"],
)
def test_emptying_a_folder_removes_exactly_what_it_lists(tmp_path, listing, removed):
    # A backslash is an ordinary byte of a name here: "..\\keep.db" is a
    # file of the folder, not the keep.db beside it.
    uploads = tmp_path / "uploads"
    (uploads / "a").mkdir(parents=True)
    (tmp_path / "keep.db").write_text("kept")
    for name in ("..\\keep.db", "a\\b.txt", "a/b.txt", "fine.txt"):
        (uploads / name).write_text("upload")
    gone = []
    for entry in listing(Path(str(uploads))):
        if entry.is_file:
            entry.unlink()
            gone.append(os.path.relpath(entry, uploads))
    assert sorted(gone) == removed
    assert (tmp_path / "keep.db").read_text() == "kept"
    assert sorted(os.listdir(uploads)) == ["a"]
    assert os.listdir(uploads / "a") == ([] if "a/b.txt" in gone else ["b.txt"])


def test_equal_values_answer_alike(tree):
    before = Path("site.old")
    assert not before.path.endswith("/")
    os.mkdir("site.old")
    after = Path("site.old")
    assert before == after and before.path != after.path and str(before) == str(after)
    for member in ("name", "stem", "suffix", "suffixes", "ext", "parts", "anchor", "parent"):
        assert getattr(before, member) == getattr(after, member), member
    assert (after.ext, after.suffix, os.fspath(after), after.as_posix()) == (
        "old",
        ".old",
        f"{canonical(tree)}/site.old",
        f"{canonical(tree)}/site.old",
    )
    # The native value reads its text as it is: a folder's text ends in '/'.
    assert _Path("site.old").ext == ""


def test_writing_and_removing(tree):
    value = Path("sub/new.txt")
    assert value.write_text("x") == 1 and value.write_bytes(b"yz") == 2 and value.read_text() == "yz"
    value.unlink()
    value.unlink(missing_ok=True)
    with pytest.raises(FileNotFoundError):
        value.unlink()
    folder = Path("sub/fresh")
    folder.mkdir(mode=0o700, parents=False, exist_ok=False)
    with pytest.raises(FileExistsError):
        folder.mkdir(parents=False, exist_ok=False)
    folder.mkdir()  # the defaults: parents made, an existing folder is fine
    folder.rmdir()
    assert not folder.exists


JOINS = [
    ("deep", "sub/deep"),
    ("deep/b.TXT", "sub/deep/b.TXT"),
    ("/deep/", "sub/deep"),  # slashes at the ends are only separators
    ("a/../deep", "sub/deep"),
    ("deep\\b.TXT", "sub/deep\\b.TXT" if os.sep == "/" else "sub/deep/b.TXT"),
    (pathlib.PurePath("deep"), "sub/deep"),
    (pathlib.Path("/deep"), "sub/deep"),  # absolute in pathlib's eyes, nested all the same
    ("..", ValueError),
    ("./..", ValueError),
    ("a/../../x", ValueError),
    (Path("/elsewhere"), TypeError),  # absolute by construction
    (b"deep", TypeError),
    (5, TypeError),
]


@pytest.mark.parametrize("operand, outcome", JOINS, ids=[repr(operand) for operand, _ in JOINS])
@pytest.mark.parametrize(
    "join",
    [lambda base, x: base / x, lambda base, x: base.joinpath(x), lambda base, x: base.child(x)],
    ids=["/", "joinpath", "child"],
)
def test_joining(tree, join, operand, outcome):
    base = Path("sub")
    if isinstance(outcome, str):
        assert join(base, operand) == Path(outcome)
        return
    with pytest.raises(outcome) as refused:
        join(base, operand)
    if isinstance(operand, Path):
        assert "join a relative text" in str(refused.value)
    elif outcome is ValueError:
        assert "leads out of" in str(refused.value)


class Mine(Path):
    pass


class Text(str):
    path = "/elsewhere"

    def as_posix(self):
        return "/elsewhere"


def test_a_subclass_keeps_its_class_and_a_str_subclass_is_its_own_text(tree):
    value = Mine("sub/a.txt")
    for made in (
        copy.copy(value),
        copy.deepcopy(value),
        pickle.loads(pickle.dumps(value)),
        value.parent,
        value.parent.child("a.txt"),
        value.with_suffix(".md"),
        next(value.parent.iterdir()),
    ):
        assert type(made) is Mine
    assert Path(Text("sub")).path == f"{tree}/sub/"
