"""The surface: every member pathlib's Path has, each documented, and
pathlib's everyday and other members answered as pathlib answers them on
the same tree."""

import os
import pathlib
import shutil
import socket
import sys

import pathlib_versions
import pytest

from helpers import POSIX_ONLY, answer, canonical, path_texts, raised
from varnhold import Path, UnsupportedOperation

# What pathlib's Path gained after 3.12: 3.13's dir(), 3.14's documentation.
LATER_PATHLIB = {"from_uri", "full_match", "parser", "copy", "copy_into", "move", "move_into", "info"}


@POSIX_ONLY
def test_the_surface_is_pathlibs():
    ours = {name for name in dir(Path) if not name.startswith("_")}
    theirs = {name for name in dir(pathlib.Path) if not name.startswith("_")} | LATER_PATHLIB
    assert theirs - ours == set()
    assert {"__bytes__", "__fspath__", "__truediv__", "__rtruediv__"} <= set(dir(Path))
    assert sys.version_info[:2] != (3, 12) or not hasattr(Path("/"), "__dict__")


def test_every_public_member_says_what_it_does():
    public = [name for name in dir(Path) if not name.startswith("_")]
    assert {"path", "exists", "is_file", "is_dir", "name", "stem", "suffix", "ext", "parent", "child", "mkdir"} <= set(
        public
    )
    for name in public + ["__init__", "__fspath__", "__truediv__", "__reduce__"]:
        assert getattr(Path, name).__doc__, name
    assert Path.__doc__ and "os.PathLike" in Path.__doc__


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
def test_pathlib_members_answer_as_pathlib(link_tree, member):
    if later := pathlib_versions.change(member):
        pytest.skip(f"compared with pathlib 3.12 only: {later.what}")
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


NOBODY = 65534


NAMES = ("file.TXT", "dir", "to-file", "to-dir", "fifo", "to-fifo", "to-null", "sock", "none", "/", "/dev/null")


NEW_MEMBERS = {
    "is_*": lambda p: [
        [answer(getattr(p(name), member)) for name in NAMES]
        for member in (
            "is_absolute",
            "is_mount",
            "is_socket",
            "is_fifo",
            "is_block_device",
            "is_char_device",
            "is_junction",
            "is_reserved",
        )
    ],
    "owner, group": lambda p: (
        [p(name).owner() for name in ("file.TXT", "to-file")] + [p(name).group() for name in ("file.TXT", "to-file")]
    ),
    "bytes": lambda p: bytes(p("file.TXT")),
    "str": lambda p: [str(p(name)) for name in ("dir", "dir/", "file.TXT", "/")],
    "with_segments": lambda p: [p("dir").with_segments("dir", "x"), type(p("dir").with_segments("y"))],
    "several parts": lambda p: [p(os.getcwd(), "dir", "file.TXT"), p()],
    "glob case_sensitive": lambda p: [
        sorted(p(".").glob("*.txt", case_sensitive=False)),
        sorted(p(".").glob("*.txt", case_sensitive=True)),
        sorted(p(".").rglob("FILE.*", case_sensitive=False)),
    ],
    "match case_sensitive": lambda p: [
        p("file.TXT").match(path_pattern="*.txt", case_sensitive=flag) for flag in (None, False, True)
    ],
    "relative_to walk_up": lambda p: str(p("dir/x").relative_to(os.path.abspath("file.TXT"), walk_up=True)),
    "samefile other_path": lambda p: p("to-file").samefile(other_path="file.TXT"),
    "symlink_to": lambda p: [
        p("new-link").symlink_to("file.TXT"),
        os.readlink("new-link"),
        p("new-link").read_text(),
        p("dir-link").symlink_to(p("dir"), target_is_directory=True),
        os.path.isdir("dir-link"),
    ],
    "hardlink_to": lambda p: [p("hard").hardlink_to("file.TXT"), os.stat("hard").st_nlink, p("hard").read_text()],
    "lchmod": lambda p: [p("file.TXT").lchmod(0o600), oct(os.stat("file.TXT").st_mode & 0o777)],
}


@POSIX_ONLY
@pytest.mark.parametrize("member", NEW_MEMBERS)
def test_pathlibs_other_members_answer_as_pathlib(tmp_path, monkeypatch, member):
    results = []
    for side, make in (("ours", Path), ("theirs", lambda *parts: pathlib.Path(*parts).absolute())):
        (tmp_path / side).mkdir()
        monkeypatch.chdir(tmp_path / side)
        server = socket.socket(socket.AF_UNIX)
        server.bind("sock")
        os.mkdir("dir")
        with open("file.TXT", "w") as file:
            file.write("data")
        os.symlink("file.TXT", "to-file")
        if os.geteuid() == 0:
            import pwd  # a POSIX module, as this test is POSIX's

            for entry in pwd.getpwall():
                if entry.pw_uid == NOBODY:
                    # A link of another owner and group than its file's:
                    # owner() and group() follow links.
                    os.lchown("to-file", entry.pw_uid, entry.pw_gid)
        os.symlink("dir", "to-dir")
        os.mkfifo("fifo")
        # The is_* answers follow links, as pathlib's do.
        os.symlink("fifo", "to-fifo")
        os.symlink("/dev/null", "to-null")
        try:
            with pathlib_versions.as_312("is_reserved" if member == "is_*" else member):
                got = path_texts(NEW_MEMBERS[member](make))
        finally:
            server.close()
        results.append(got)
    ours, theirs = results
    assert normalise(ours, tmp_path / "ours") == normalise(theirs, tmp_path / "theirs"), (ours, theirs)


def normalise(value, folder):
    """A result with the side's folder taken out and pathlib's relative texts made absolute."""
    if isinstance(value, list):
        return [normalise(item, folder) for item in value]
    if isinstance(value, bytes):
        return normalise(os.fsdecode(value), folder).encode()
    if isinstance(value, str):
        if (
            value in (".", "")
            or not value.startswith("/")
            and os.path.lexists(os.path.join(folder, value.split("/")[0]))
        ):
            value = os.path.normpath(os.path.join(folder, value))
        return value.replace(str(folder), "<folder>")
    if isinstance(value, type):
        return value is Path or issubclass(value, pathlib.PurePath)
    return value


def test_readlink_names_what_the_link_leads_to(link_tree):
    # pathlib gives the link's text, which may be relative to the link's
    # folder; a Path is absolute, and names what the system opens.
    assert Path("sub/deep/up").readlink() == Path("sub/a.txt") == Path("sub/link-a.txt").readlink()
    assert Path("sub/deep/up").readlink().read_text() == pathlib.Path("sub/deep/up").read_text()
    with pytest.raises(OSError):
        Path("sub/a.txt").readlink()


def test_read_text_takes_newline(link_tree):
    Path("crlf.txt").write_bytes(b"a\r\nb")
    assert Path("crlf.txt").read_text() == "a\nb"
    assert Path("crlf.txt").read_text(newline="") == "a\r\nb"


@POSIX_ONLY
def test_what_the_system_lacks_is_unsupported(link_tree, monkeypatch):
    with pytest.raises(UnsupportedOperation, match="follow_symlinks unavailable"):
        Path("sub/link-a.txt").lchmod(0o600)
    for member, missing in (("readlink", "readlink"), ("symlink_to", "symlink"), ("hardlink_to", "link")):
        monkeypatch.delattr(os, missing)
        with pytest.raises(UnsupportedOperation, match=f"^Path.{member}\\(\\) is unsupported on this system$"):
            getattr(Path("sub/a.txt"), member)(*([] if member == "readlink" else ["x"]))
    assert issubclass(UnsupportedOperation, NotImplementedError)
