"""The package's Path on a real file system: names that are not UTF-8,
folders replaced under a value, drive letters, and pathlib's everyday
members answered as pathlib answers them on the same tree."""

import copy
import functools
import itertools
import operator
import os
import pathlib
import pickle
import re
import shutil

import pytest

from helpers import POSIX_ONLY, UnhashablePathLike, answer, canonical, create_raw, symlink
from varnhold import Path, UnsupportedOperation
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
    # Whatever would hand the system its text refuses, before it acts: the
    # folder E:/x in the working folder stays as it is.
    for act in (
        os.fspath,
        bytes,
        open,
        lambda v: v.open(),
        lambda v: v.read_text(),
        lambda v: v.read_bytes(),
        lambda v: v.write_text("x"),
        lambda v: v.write_bytes(b"x"),
        lambda v: v.stat(),
        lambda v: v.mkdir(),
        lambda v: v.touch(),
        lambda v: list(v.iterdir()),
        lambda v: Path("sub/a.txt").rename(v),
        lambda v: Path("sub/a.txt").rename(os.fspath(text)),
        lambda v: Path("sub/new-link").symlink_to(text),
    ):
        with pytest.raises(FileNotFoundError) as refused:
            act(value)
        error = refused.value
        assert (error.errno, error.strerror) == (2, "no such drive on this system"), act
        assert error.filename in (text, value.path), act
    assert os.listdir("E:") == ["x"] and os.listdir("E:/x") == [] and os.path.exists("sub/a.txt")
    errors = []
    assert list(value.walk(on_error=errors.append)) == [] and [error.strerror for error in errors] == [
        "no such drive on this system"
    ]


# Drive texts where there are no drives, and what the text members make
# of them: str, parts, root, name, parent, a join, with_name.
DRIVES = [
    ("E:", "E:", ("E:",), "", "", "E:", "E:/y", None),
    ("E:/", "E:/", ("E:/",), "/", "", "E:/", "E:/y", None),
    ("E:/BOX/", "E:/BOX", ("E:/", "BOX"), "/", "BOX", "E:/", "E:/BOX/y", "E:/z"),
    ("e:\\x\\y.txt", "e:/x/y.txt", ("e:/", "x", "y.txt"), "/", "y.txt", "e:/x", "e:/x/y.txt/y", "e:/x/z"),
]


@POSIX_ONLY
@pytest.mark.parametrize("text, shown, parts, root, name, parent, joined, renamed", DRIVES)
def test_a_drive_text_keeps_its_text(text, shown, parts, root, name, parent, joined, renamed):
    value = Path(text)
    assert (str(value), value.parts, value.root, value.anchor, value.drive) == (
        shown,
        parts,
        root,
        text[:2] + root,
        text[:2],
    )
    assert (value.name, str(value.parent), str(value / "y")) == (name, parent, joined)
    if renamed is not None:
        assert str(value.with_name("z")) == renamed
    for asked in (
        "exists",
        "is_file",
        "is_dir",
        "is_symlink",
        "is_socket",
        "is_fifo",
        "is_block_device",
        "is_char_device",
    ):
        assert getattr(value, asked) is False, asked
    assert Path("é:/x").parts[-2:] == ("é:", "x")  # only an ASCII letter makes a drive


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


def closed_type(file):
    with file:
        return type(file).__name__


def raised(call):
    try:
        return call()
    except Exception as error:
        return type(error).__name__


def raises_not_implemented(call):
    try:
        call()
    except NotImplementedError:
        return True
    return False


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
    "relative_to others": lambda p: [
        raised(lambda this=this, other=other: str(p(os.path.abspath(this)).relative_to(os.path.abspath(other))))
        for this, other in (("sub/deep", "/"), ("sub", "sub"), ("sub2/x", "sub"), ("sub", "sub/deep"))
    ],
    "names refused": lambda p: [
        message(lambda call=call: call(p(os.path.abspath("sub/a.txt"))))
        for call in (
            lambda v: v.with_name(""),
            lambda v: v.with_name("a/b"),
            lambda v: v.with_name("."),
            lambda v: v.with_suffix("x"),
            lambda v: v.with_suffix("."),
            lambda v: v.with_suffix("a/.b"),
            lambda v: v.with_suffix(".a/b"),
            lambda v: str(v.with_suffix(".a\\b")),
            lambda v: v.parent.parent.parent.parent.parent.parent.parent.parent.with_suffix(".md"),
            lambda v: v.with_stem(""),
            lambda v: v.parent.parent.parent.parent.parent.parent.parent.parent.with_name("x"),
        )
    ],
    "glob of what is no folder": lambda p: [list(p("sub/a.txt").glob("*")), list(p("none").rglob("*"))],
    "glob of names with a backslash": lambda p: glob_backslashes(p("sub")),
    "glob patterns in their order": lambda p: [
        list(p("sub").glob(pattern)) for pattern in ("**/**/*.TXT", "**/deep/**", "./*.txt", "deep/./*", "*/", "**")
    ],
    "rglob goes on past a folder gone": lambda p: rglob_removing(p("sub")),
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
    "exists, links followed": lambda p: [
        answer(p(t).exists) for t in ("sub/link-a.txt", "sub/to-deep", dangling("sub/nowhere"), "none")
    ],
    "folder marks, links followed": lambda p: [
        folder_mark(p(t)) for t in ("sub/to-deep", "sub/link-a.txt", "sub/deep", dangling("sub/nowhere"))
    ],
    "lstat": lambda p: [p(t).lstat().st_mode for t in ("sub/link-a.txt", "sub/to-deep")],
    "walk": lambda p: [
        (top, sorted(folders), sorted(files))
        for top_down, follow in ((True, False), (False, False), (True, True))
        for top, folders, files in p("sub").walk(top_down=top_down, follow_symlinks=follow)
    ],
    "walk on_error": lambda p: [[*p("none").walk(on_error=lambda error: print(error))], os.path.exists("none")],
    # Its defaults: top-down, links to folders listed as files, not entered.
    "walk by default": lambda p: [(top, folders, sorted(files)) for top, folders, files in p("sub").walk()],
    "walk goes on past a folder gone": lambda p: walk_removing(p("sub")),
    "suffixes": lambda p: [p(t).suffixes for t in ("sub/deep/c.tar.gz", "sub/a.txt", "sub", "sub/a.")],
    "match": lambda p: [p("sub/a.txt").match(pattern) for pattern in ("*.txt", "sub/*.txt", "/sub/*.txt", "*.md")],
    "is_relative_to": lambda p: [
        p("sub/deep").is_relative_to(os.path.abspath(other)) for other in ("sub", "su", "sub/deep", "other", "/")
    ],
    "as_posix": lambda p: p("sub/a.txt").as_posix(),
    # The keywords reach the file: an encoding, an error handler, newlines,
    # an unbuffered binary file.
    "text keywords": lambda p: [
        p("sub/k.txt").write_text("é\nx", encoding="latin-1", errors="strict", newline="\r\n"),
        p("sub/k.txt").read_bytes(),
        p("sub/k.txt").read_text(encoding="latin-1"),
        p("sub/k.txt").read_text(encoding="ascii", errors="replace"),
        read_closing(p("sub/k.txt").open("r", -1, "latin-1", "strict", "")),
        read_closing(p("sub/k.txt").open(encoding="utf-8", errors="surrogateescape")),
        closed_type(p("sub/k.txt").open("rb", buffering=0)),
    ],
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


def message(call):
    """The type and words of what a call raises."""
    try:
        call()
    except Exception as error:
        return f"{type(error).__name__}: {error}".replace("PosixPath(", "Path(")
    return "nothing raised"


def folder_mark(value):
    """Whether a Path's text marks a folder; for pathlib's, whether the system finds one."""
    return value.path.endswith("/") if isinstance(value, Path) else os.path.isdir(value)


def dangling(text):
    """A link that leads nowhere, made at its first use."""
    if not os.path.lexists(text):
        os.symlink("missing", text)
    return text


def glob_backslashes(folder):
    for name in ("x\\y", "x\\z.txt"):
        (pathlib.Path(folder) / name).write_text("")
    try:
        return [sorted(folder.glob(pattern)) for pattern in ("x\\y", "*\\*", "x\\*.txt", "x[\\]y")]
    finally:
        for name in ("x\\y", "x\\z.txt"):
            (pathlib.Path(folder) / name).unlink()


def rglob_removing(folder):
    """An rglob of a tree of its own that removes a folder below the top
    once it has handed out the first folder's inner one: the listing goes
    on with the folders after the one removed."""
    top = pathlib.Path(folder) / "rglobbed"
    shutil.rmtree(top, ignore_errors=True)
    for name in ("a", "b", "c"):
        (top / name / "inner").mkdir(parents=True)
        (top / name / "inner" / "f.txt").write_text("")
    seen = []
    for found in type(folder)(top).rglob("*"):
        seen.append(os.path.relpath(found, top))
        if seen[-1] == "a/inner":
            shutil.rmtree(top / "b")
    shutil.rmtree(top)
    return seen


def walk_removing(folder):
    """A top-down walk of a tree of its own that removes the first folder of
    the top before it is entered: the walk hands the error to on_error and
    goes on with the others. (A folder's Path marks itself a folder.)"""
    top = pathlib.Path(folder) / "walked"
    shutil.rmtree(top, ignore_errors=True)
    for name in ("a", "b", "c"):
        (top / name / "inner").mkdir(parents=True)
    errors, seen = [], []
    for found, folders, files in type(folder)(top).walk(on_error=errors.append):
        assert getattr(found, "path", "/").endswith("/")
        seen.append((os.path.relpath(found, top), sorted(folders), sorted(files)))
        if found == type(folder)(top):
            shutil.rmtree(top / folders[0])
    shutil.rmtree(top)
    return [len(seen), [type(error).__name__ for error in errors]]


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
    # By default chmod follows a link: the file it leads to changes.
    "chmod through a link": lambda p: [p("sub/link-a.txt").chmod(0o640), oct(os.stat("sub/a.txt").st_mode & 0o777)],
    # Linux changes no link's own mode: ours raises UnsupportedOperation, a NotImplementedError.
    "lchmod": lambda p: [
        raises_not_implemented(lambda: p("sub/link-a.txt").lchmod(0o600)),
        p("sub/a.txt").lchmod(0o604),
        oct(os.stat("sub/a.txt").st_mode & 0o777),
    ],
    # A mode asked for is the mode made, the umask aside.
    "modes": lambda p: [
        os.umask(0),
        p("sub/m").mkdir(0o711),
        p("sub/n/o").mkdir(0o701, parents=True),
        p("sub/t").touch(0o604),
        p("sub/u").touch(0o640, exist_ok=False),
        [oct(os.stat(f"sub/{name}").st_mode & 0o777) for name in ("m", "n/o", "t", "u")],
        os.umask(0o022),
    ],
    # Only a missing file is made; an existing one keeps its text.
    "touch keeps a file": lambda p: [p("sub/a.txt").touch(), p("sub/a.txt").read_text()],
    "default modes": lambda p: [
        os.umask(0),
        p("sub/m").mkdir(),
        p("sub/n").mkdir(parents=False),
        p("sub/o").mkdir(0o700, parents=False),
        p("sub/t").touch(),
        [oct(os.stat(f"sub/{name}").st_mode & 0o7777) for name in ("m", "n", "o", "t")],
        os.umask(0o022),
    ],
    "errors of write_text": lambda p: [
        p("sub/e.txt").write_text("é", encoding="ascii", errors="replace"),
        p("sub/e.txt").read_text(),
    ],
}


@pytest.mark.parametrize("member", CHANGING)
def test_changing_members_act_as_pathlib(tmp_path, monkeypatch, member):
    results = []
    for side, make in (("ours", Path), ("theirs", pathlib.Path)):
        make_tree(tmp_path / side)
        monkeypatch.chdir(tmp_path / side)
        results.append(relative(CHANGING[member](make)))
    assert results[0] == results[1]


@pytest.mark.parametrize(
    "select, error, words",
    [
        (lambda p: p.glob(""), ValueError, "Unacceptable pattern: ''"),
        (lambda p: p.glob("../*"), ValueError, "'../*' leads out of the folder: a pattern may not hold '..'"),
        (lambda p: p.rglob("deep/.."), ValueError, "'deep/..' leads out of the folder: a pattern may not hold '..'"),
        (lambda p: p.glob("a**"), ValueError, "Invalid pattern: '**' can only be an entire path component"),
        (lambda p: p.glob("/abs"), NotImplementedError, "Non-relative patterns are unsupported: '/abs'"),
        (lambda p: p.glob(3), TypeError, "glob() pattern must be str or os.PathLike[str], not int"),
        (lambda p: p.rglob(b"x"), TypeError, "rglob() pattern must be str or os.PathLike[str], not bytes"),
    ],
    ids=["empty", "..", "rglob ..", "**", "absolute", "glob int", "rglob bytes"],
)
def test_a_pattern_is_refused_before_anything_is_listed(tree, select, error, words):
    with pytest.raises(error) as refused:
        list(select(Path("sub")))
    assert str(refused.value) == words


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


@pytest.mark.parametrize(
    "listing",
    [
        lambda folder: folder.iterdir(),
        lambda folder: folder.glob("*"),
        lambda folder: folder.glob("**"),
        lambda folder: folder.rglob("*"),
        lambda folder: (top for top, _, _ in folder.walk()),
    ],
    ids=["iterdir", "glob", "glob **", "rglob", "walk"],
)
def test_a_listed_value_keeps_what_the_listing_found(tree, listing):
    # A value that a listing hands out is marked a folder or not as the
    # listing found it, as a value made from a text is at the first read of
    # .path: a folder removed since still reads with its '/', and a link to
    # a folder is one, as os.path.isdir finds it.
    values = [value for value in listing(Path("sub")) if value != Path("sub")]
    folders = {os.path.relpath(value, "sub"): os.path.isdir(value) for value in values}
    shutil.rmtree("sub")
    marked = {os.path.relpath(value, "sub"): value.path.endswith("/") for value in values}
    assert marked == folders
    assert marked["deep"] and not marked.get("a.txt", False) and not marked.get("deep/b.TXT", False)
    assert Path("/x").parent.path == "/" and Path("/").parent.path == "/"


def test_nothing_is_joined_below_a_text():
    with pytest.raises(TypeError, match="join a relative text$"):
        "/a" / Path("/b")
    with pytest.raises(TypeError, match="unsupported operand type"):
        5 / Path("/b")


def test_values_sort_and_hash_by_their_text():
    low, high = Path("/a"), Path("/b")
    assert (low < high, low <= low, high > low, high >= high, low >= low, low <= high) == (True,) * 6
    assert not (low > high or high < low or low >= high or high <= low)
    assert hash(low) != hash(high) and hash(low) == hash(Path("/a")) == hash("/a")
    for compare in (operator.lt, operator.le, operator.gt, operator.ge):
        with pytest.raises(TypeError, match="not supported between instances of 'Path' and 'str'"):
            compare(low, "/a")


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


class Name(str):
    pass


class FsBytes:
    """An os.PathLike whose text is bytes."""

    def __fspath__(self):
        return b"deep"

    def __repr__(self):
        return "FsBytes()"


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
    ("deep\\b.TXT", "sub/deep\\b.TXT" if os.sep == "/" else "sub/deep/b.TXT"),
    (pathlib.PurePath("deep"), "sub/deep"),
    (pathlib.Path("/deep"), "sub/deep"),  # absolute in pathlib's eyes, nested all the same
    (Name("deep/b.TXT"), "sub/deep/b.TXT"),  # a str subclass, as its text
    ("..", (ValueError, "^'..' leads out of '.*/sub': a join stays below its folder, climb with parent$")),
    ("./..", (ValueError, "leads out of")),
    ("a/../../x", (ValueError, "leads out of")),
    ("deep/up/..", (ValueError, "^'deep/up/..' climbs back out of the symbolic link '.*/sub/deep/up', from")),
    (Path("/elsewhere"), (TypeError, "^a Path is absolute and cannot be joined below '.*/sub': join a relative text$")),
    (FsBytes(), (TypeError, "^child\\(\\) takes str or os.PathLike\\[str\\], not FsBytes$")),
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
def test_joining(tree, join, operand, outcome):
    base = Path("sub")
    if isinstance(outcome, str):
        joined = join(base, operand)
        assert joined == Path(outcome) and str(joined) == os.path.abspath(outcome)
        return
    error, words = outcome
    with pytest.raises(error, match=words):
        join(base, operand)


@pytest.mark.parametrize(
    "parts",
    [
        ["deep"] * 300,
        ["deep", "a/b", ".hidden", "x.txt"],
        ["a/", "/b", "", ".", "c"],  # what each join takes as it stands
        ["a", "b", "..", "c"],
        ["a", "..", "b"],  # refused: the '..' leads out of the value it is joined to
        ["deep", "up/..", "x"],  # refused: a link climbed back out of
        ["deep", Name("b.TXT"), pathlib.PurePath("c"), "d"],
        ["deep", 5],
    ],
    ids=lambda parts: repr(parts)[:40],
)
def test_joinpath_of_many_parts_is_each_part_joined_in_turn(tree, parts):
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


def test_a_subclass_child_is_handed_each_part_of_a_join(tree):
    seen = []

    class Checked(Path):
        def child(self, text):
            seen.append(text)
            return super().child(text)

    assert Checked("sub").joinpath("a", "b", "c") == Path("sub/a/b/c")
    assert seen == ["a", "b", "c"]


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


MATCHED = ["/", "/a", "/a/b.py", "/x/a/b.PY", "/a/b/c.txt", "/.hidden", "/a/b\nc/d.py", "/srv/x.ÄB", "/a b/c"]
PATTERNS = [
    "*",
    "*.py",
    "b.py",
    "a/*",
    "/a/*",
    "/*",
    "/",
    "//a/*",
    "a/b/*",
    "*/*",
    "*/*/*/*",
    "**",
    "**/a",
    "/**",
    "[ab]*",
    "a[!x]b.py",
    "[!x]/b.py",
    "/[a-z]/b.[pP][yY]",
    "*/[ab]/*",
    "//[a]/*",
    "?",
    "*.ä?",
    "B.PY",
    "a/./b.py",
    "a/../b.py",
    "c\nd.py",
    "*b*",
    pathlib.PurePosixPath("a/*"),
    pathlib.PurePosixPath("/a/b.py"),
    "",
    3,
]


@pytest.mark.parametrize("pattern", PATTERNS, ids=[repr(pattern) for pattern in PATTERNS])
def test_match_answers_as_pathlib(pattern):
    for text, case_sensitive in itertools.product(MATCHED, (None, True, False)):
        asked = {"path_pattern": pattern, "case_sensitive": case_sensitive}
        ours = raised(functools.partial(Path(text).match, **asked))
        theirs = raised(functools.partial(pathlib.PurePosixPath(text).match, **asked))
        assert ours == theirs, (text, pattern, case_sensitive)
    if pattern == "":
        with pytest.raises(ValueError, match="^empty pattern$"):
            Path("/a").match(pattern)
    if pattern == 3:
        with pytest.raises(TypeError, match="^match\\(\\) pattern must be str or os.PathLike\\[str\\], not int$"):
            Path("/a").match(pattern)


# Cases checked against CPython 3.13's PurePosixPath.full_match, each as
# (path, pattern, case-sensitive answer, case-insensitive answer).
FULL_MATCHES = [
    ("/a/b.py", "*.py", False, False),  # relative: the whole path, not its end
    ("/a/b.py", "**/*.py", True, True),
    ("/a/b.py", "/*/*.py", True, True),
    ("/a/b.py", "/**", True, True),
    ("/a", "/a/**", False, False),  # '**/' needs a name after it
    ("/x/z", "/x/**/z", True, True),  # '**' stands for no names too
    ("/x/y/w/z", "/x/**/z", True, True),
    ("/a/.h", "/a/*", True, True),  # a hidden name matches '*'
    ("/a/b", "/a//./b/", True, True),  # the pattern's text is a pure path's
    ("/a/B", "/a/b", False, True),
    ("/", "/", True, True),
    ("/x/y", "/x/[!a-z]", False, False),
    ("/x/]", "/x/[]]", True, True),
    ("/x/[", "/x/[", True, True),  # an open class is a plain '['
    ("/a/b", "/a[!x]b", True, True),  # a class is not kept from '/', as pathlib's is not
    ("/x/cb", "/x/[!]a]b", True, True),  # a ']' first in a class, after '!', is one of its characters
    ("/x/]b", "/x/[!]a]b", False, False),
    ("/x/a", "/x/[]a]", True, True),
    ("/x/!", "/x/[!]", False, False),  # never closed: the text itself
]


@pytest.mark.parametrize("text, pattern, sensitive, insensitive", FULL_MATCHES)
def test_full_match_answers_as_pathlib_3_13(text, pattern, sensitive, insensitive):
    value = Path(text)
    assert value.full_match(pattern) is sensitive
    assert value.full_match(pattern, case_sensitive=False) is insensitive
    assert value.full_match(pathlib.PurePosixPath(pattern)) is sensitive


def test_full_match_takes_a_pattern_of_any_kind_by_its_own_text():
    # An unhashable os.PathLike, and a str subclass whose hash and == are
    # another pattern's: never a key for a kept matcher.
    class Claims(str):
        def __hash__(self):
            return hash("/x")

        def __eq__(self, other):
            return other == "/x"

    value = Path("/a/b.py")
    assert value.full_match(UnhashablePathLike("**/*.py")) and not value.full_match(UnhashablePathLike("*.py"))
    assert not value.full_match("/x") and value.full_match(Claims("/a/*.py"))


def test_full_match_refuses_what_is_no_pattern():
    with pytest.raises(TypeError, match=r"^full_match\(\) pattern must be str or os.PathLike\[str\], not int$"):
        Path("/a").full_match(3)


@pytest.mark.parametrize(
    "uri, text",
    [
        ("file:///tmp/a%20b", "/tmp/a b"),
        ("file://localhost/etc", "/etc"),
        ("file:/x/y", "/x/y"),
        ("file:///%C3%A9", "/é"),
        ("file:///caf%E9", "/caf\udce9"),  # not UTF-8: surrogate-escaped, as os.fsdecode gives it
        ("file:////srv/x", "/srv/x"),  # '//' is '/', as everywhere in a value
    ],
)
def test_from_uri_reads_a_file_uri(uri, text):
    value = Path.from_uri(uri)
    assert type(value) is Path and str(value) == text
    assert Path.from_uri(value.as_uri()) == value


@pytest.mark.parametrize(
    "uri, message",
    [
        ("http://x/y", "URI does not start with 'file:': 'http://x/y'"),
        ("file:rel", "URI is not absolute: 'file:rel'"),
        ("file:/c|/x", "URI is not absolute: 'file:/c|/x'"),
    ],
)
def test_from_uri_refuses_another_uri(uri, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        Path.from_uri(uri)
    # pathlib 3.13 fails with AttributeError on anything but a str.
    with pytest.raises(TypeError, match="^from_uri\\(\\) takes a str, not bytes$"):
        Path.from_uri(uri.encode())


def test_info_answers_from_the_listing_and_keeps_what_it_asked(tree):
    listed = {value.name: value.info for value in Path("sub").iterdir()}
    asked = {name: Path("sub", name).info for name in listed}
    for infos in (listed, asked):
        answers = {
            name: (info.exists(), info.is_dir(), info.is_file(), info.is_symlink(), info.is_dir(follow_symlinks=False))
            for name, info in infos.items()
        }
        assert answers["a.txt"] == (True, False, True, False, False)
        assert answers["to-deep"] == (True, True, False, True, False)
        assert answers["link-a.txt"] == (True, False, True, True, False)
    value = Path("sub/a.txt")
    info = value.info
    assert value.info is info and info.is_file()
    os.unlink("sub/a.txt")
    # Asked once and kept, as pathlib 3.14 keeps it; the is_* properties ask again.
    assert info.is_file() and info.exists() and not value.exists
    os.symlink("nowhere", "dangling")
    dangling = Path("dangling").info
    assert (dangling.exists(), dangling.exists(follow_symlinks=False), dangling.is_symlink()) == (False, True, True)
    nothing = Path("E:/x").info
    assert not (nothing.exists() or nothing.is_dir() or nothing.is_file() or nothing.is_symlink())


def test_info_of_a_listed_value_answers_as_the_listing_found_it(tree):
    # Asked only after everything listed is gone: each answer is what the
    # listing found, where links led included (it asked, to mark folders).
    os.symlink("nowhere", "sub/dangling")
    os.symlink("loop", "sub/loop")
    listed = {value.name: value.info for value in Path("sub").iterdir()}
    # A loop, while it is there, is no file or folder: the system refuses it.
    loop = next(value.info for value in Path("sub").iterdir() if value.name == "loop")
    assert (loop.is_dir(), loop.is_file(), loop.exists()) == (False, False, False)
    shutil.rmtree("sub")
    answers = {
        name: (
            info.exists(),
            info.exists(follow_symlinks=False),
            info.is_dir(follow_symlinks=False),
            info.is_file(follow_symlinks=False),
            info.is_symlink(),
            info.is_file(),
            info.is_dir(),
        )
        for name, info in listed.items()
    }
    assert answers["a.txt"] == (True, True, False, True, False, True, False)
    assert answers["deep"] == (True, True, True, False, False, False, True)
    assert answers["link-a.txt"] == (True, True, False, False, True, True, False)
    assert answers["to-deep"] == (True, True, False, False, True, False, True)
    assert answers["dangling"] == answers["loop"] == (False, True, False, False, True, False, False)
    # A value made from a text asks once for each question and keeps it.
    Path("kept").write_bytes(b"")
    kept = Path("kept").info
    assert not kept.is_symlink()
    os.unlink("kept")
    assert (kept.is_file(), kept.exists(follow_symlinks=False), kept.is_dir()) == (True, True, False)


def test_glob_enters_links_to_folders_only_with_recurse_symlinks(tree):
    os.symlink("..", "sub/deep/loop")  # back up: entered once, not round and round
    plain = sorted(str(value.relative_to(tree)) for value in Path(tree).glob("**/b.TXT"))
    followed = sorted(str(value.relative_to(tree)) for value in Path(tree).rglob("b.TXT", recurse_symlinks=True))
    globbed = sorted(str(value.relative_to(tree)) for value in Path(tree).glob("**/b.TXT", recurse_symlinks=True))
    assert plain == ["sub/deep/b.TXT"]
    assert followed == globbed == ["sub/deep/b.TXT", "sub/to-deep/b.TXT"]
    # A value that is itself a link to a folder: the way down begins at the
    # folder it leads to, which the loop leads back into.
    through = Path("sub/to-deep").glob("**/b.TXT", recurse_symlinks=True)
    assert sorted(str(value.relative_to(tree)) for value in through) == ["sub/to-deep/b.TXT"]


def test_recurse_symlinks_reaches_every_level_of_a_pattern(tree):
    # A '**' after another part, and a part after a '**', still enter
    # links to folders where recurse_symlinks says; a loop of links is
    # neither a folder nor entered.
    os.makedirs("elsewhere/far")
    Path("elsewhere/far/e.TXT").write_text("")
    os.symlink("../../elsewhere", "sub/deep/out")
    os.symlink("loop", "sub/loop")
    # Only the '**' after 'deep' can reach far/ through the link in the
    # first two; the first '**' does it in the last.
    for pattern, expected in (
        ("**/deep/**/e.TXT", ["deep/out/far/e.TXT"]),
        ("deep/**/e.TXT", ["deep/out/far/e.TXT"]),
        ("**/e.TXT", ["deep/out/far/e.TXT", "to-deep/out/far/e.TXT"]),
    ):
        found = sorted(
            str(value.relative_to(tree / "sub")) for value in Path("sub").glob(pattern, recurse_symlinks=True)
        )
        assert found == expected, pattern
        assert list(Path("sub").glob(pattern)) == [], pattern
    assert sorted(str(value.relative_to(tree)) for value in Path("sub").glob("*/")) == ["sub/deep", "sub/to-deep"]
    # Each folder that '**' reaches is marked one, as the listing found it.
    assert all(value.path.endswith("/") for value in Path("sub").glob("**", recurse_symlinks=True))


def test_read_text_takes_newline(tree):
    Path("crlf.txt").write_bytes(b"a\r\nb")
    assert Path("crlf.txt").read_text() == "a\nb"
    assert Path("crlf.txt").read_text(newline="") == "a\r\nb"


@POSIX_ONLY
def test_what_the_system_lacks_is_unsupported(tree, monkeypatch):
    with pytest.raises(UnsupportedOperation, match="follow_symlinks unavailable"):
        Path("sub/link-a.txt").lchmod(0o600)
    for member, missing in (("readlink", "readlink"), ("symlink_to", "symlink"), ("hardlink_to", "link")):
        monkeypatch.delattr(os, missing)
        with pytest.raises(UnsupportedOperation, match=f"^Path.{member}\\(\\) is unsupported on this system$"):
            getattr(Path("sub/a.txt"), member)(*([] if member == "readlink" else ["x"]))
    assert issubclass(UnsupportedOperation, NotImplementedError)
