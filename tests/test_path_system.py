"""Every value a Path member hands back names the file that the system acts
on for the same text, or the member refuses before it touches anything:
checked against the system itself, by reading what each side names."""

import os
import pathlib
import socket
import sys

import pytest

from helpers import POSIX_ONLY, answer, path_texts, run_python
from varnhold import Path

pytestmark = POSIX_ONLY  # backslashes in names and links to them are POSIX's


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """Files whose texts say which they are, and the names that could lead
    a Path to the wrong one: a backslash in a name, '..' after a link, a
    relative link below a linked folder."""
    files = {
        "keep.db": "keep",
        "x\\..\\keep.db": "upload",
        "conf.ini": "top conf",
        "real/conf.ini": "real conf",
        "real/x": "real x",
        "x": "top x",
        "z": "moved",
        "..\\secret": "beside the link",
        "secret": "one folder up",
    }
    os.makedirs(tmp_path / "real" / "deep" / "sub")
    os.makedirs(tmp_path / "real" / "sub")
    os.makedirs(tmp_path / "a" / "b")
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "a" / "b" / "x").write_text("a/b/x")
    os.symlink("real/deep", tmp_path / "link")
    os.symlink("real/sub", tmp_path / "dl")
    os.symlink("../x", tmp_path / "real" / "sub" / "rel")
    os.symlink("..\\secret", tmp_path / "bs")
    os.symlink("loop2", tmp_path / "loop1")
    os.symlink("loop1", tmp_path / "loop2")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def snapshot(root):
    """Every entry below root, with a file's text or a link's target."""
    seen = {}
    for top, folders, files in os.walk(root):
        for name in folders + files:
            full = os.path.join(top, name)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                seen[rel] = "-> " + os.readlink(full)
            elif os.path.isfile(full):
                with open(full) as file:
                    seen[rel] = file.read()
            else:
                seen[rel] = "folder"
    return seen


def read(text):
    with open(text) as file:
        return file.read()


# Each row: what a member is asked, and the text whose file the system acts
# on for it; or the error the member must raise, with the tree untouched.
ROWS = {
    "/ with a backslash name": (lambda: Path(".") / "x\\..\\keep.db", ValueError),
    "joinpath with a backslash name": (lambda: Path(".").joinpath("x\\..\\keep.db"), ValueError),
    "child with a backslash name": (lambda: Path(".").child("x\\..\\keep.db"), ValueError),
    "'..' after a link": (lambda: Path("link/../conf.ini"), "link/../conf.ini"),
    "'..' after a link, absolute": (lambda: Path(os.path.abspath("link") + "/../conf.ini"), "link/../conf.ini"),
    "'..' after a link below a link": (lambda: Path("link/sub/../../conf.ini"), "link/sub/../../conf.ini"),
    "'..' with no link": (lambda: Path("real/deep/../conf.ini"), "real/deep/../conf.ini"),
    "joinpath with '..' after a link": (lambda: Path(".").joinpath("link/../conf.ini"), ValueError),
    "joinpath climbing out": (lambda: Path(".").joinpath("link", "..", "conf.ini"), ValueError),
    "rename to a backslash name": (lambda: Path("z").rename("a\\b"), ValueError),
    "rename to '..' after a link": (lambda: Path("z").rename("link/../y"), "link/../y"),
    "replace to '..' after a link": (lambda: Path("z").replace("link/../y"), "link/../y"),
    "rename to a Path": (lambda: Path("z").rename(Path("real/y")), "real/y"),
    "readlink to a backslash name": (lambda: Path("bs").readlink(), ValueError),
    "resolve to a backslash name": (lambda: Path("bs").resolve(), ValueError),
    "readlink below a linked folder": (lambda: Path("dl/rel").readlink(), "dl/rel"),
    "resolve below a linked folder": (lambda: Path("dl/rel").resolve(), "dl/rel"),
    "resolve a loop": (lambda: Path("loop1").resolve(), RuntimeError),
    "resolve a loop, strict": (lambda: Path("loop1").resolve(strict=True), RuntimeError),
    "as_uri of a drive": (lambda: Path("C:/x").as_uri(), ValueError),
    "a lone surrogate": (lambda: Path("/tmp/\ud800"), UnicodeEncodeError),
    "a joined lone surrogate": (lambda: Path("/tmp") / "\ud800", UnicodeEncodeError),
}


@pytest.mark.parametrize("row", ROWS)
def test_a_value_names_what_the_system_acts_on(tree, row):
    member, outcome = ROWS[row]
    if isinstance(outcome, str):
        value = member()
        assert value.read_text() == read(outcome)
        assert os.path.samefile(value, outcome)
        return
    before = snapshot(tree)
    with pytest.raises(outcome) as refused:
        member()
    assert "Unable to cast" not in str(refused.value)
    assert snapshot(tree) == before


def test_a_working_folder_whose_name_holds_a_backslash_is_refused(tree):
    os.mkdir("a\\b")
    os.chdir("a\\b")
    with pytest.raises(ValueError, match="working folder"):
        Path("x").write_text("mine")
    assert read(tree / "a" / "b" / "x") == "a/b/x" and os.listdir(".") == []
    assert Path(str(tree / "a" / "b" / "x")).read_text() == "a/b/x"  # absolute texts are fine


def test_a_value_is_made_without_asking_the_disk(tree, monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("the file system was asked")

    value = Path("real/deep/sub/f.txt")
    for name in ("stat", "lstat", "scandir", "listdir"):
        monkeypatch.setattr(os, name, refuse)
    made = [
        Path(str(tree / "real")),
        value.parent,
        value.with_name("g.md"),
        value.with_suffix(".md"),
        value.with_stem("g"),
        value / "more",
        value.joinpath("a", "b"),
        *value.parents,
    ]
    monkeypatch.undo()
    assert [made[0].path, made[1].path, made[2].path] == [f"{tree}/real/", f"{tree}/real/deep/sub/", made[2].as_posix()]


@pytest.mark.parametrize("text", ["~", "~/.myapp/config", "~root/x"])
def test_expanduser_names_the_home_folder_and_the_text_itself_the_working_folders(tree, monkeypatch, text):
    monkeypatch.setenv("HOME", str(tree / "real"))
    assert Path(text).expanduser() == Path(os.path.expanduser(text))
    assert Path(text) == Path(os.path.abspath(text)) and Path(text).expanduser().expanduser() == Path(text).expanduser()
    Path("~/.myapp/config").expanduser().mkdir()
    assert os.path.isdir(tree / "real" / ".myapp" / "config") and not os.path.exists("~")


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to become a user with no entry")
def test_no_home_folder_is_a_runtime_error_as_in_pathlib(tmp_path):
    result = run_python(
        """
        import os, pathlib
        from varnhold import Path
        os.environ.pop("HOME", None)
        os.setuid(54321)  # a user the user database does not know
        for call in (Path.home, Path("~/x").expanduser, pathlib.Path.home):
            try:
                call()
            except RuntimeError as error:
                print(type(error).__name__, error)
        """,
        cwd=str(tmp_path),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["RuntimeError Could not determine home directory."] * 3


def test_walk_hands_a_refused_entry_to_on_error_and_goes_on(tmp_path):
    (tmp_path / "top" / "deeper").mkdir(parents=True)
    for name in ("..\\keep.db", "fine.txt", "deeper/also.txt"):
        (tmp_path / "top" / name).write_text("")
    errors = []
    walked = [
        (top.name, folders, files) for top, folders, files in Path(str(tmp_path / "top")).walk(on_error=errors.append)
    ]
    assert sorted(walked) == [("deeper", [], ["also.txt"]), ("top", ["deeper"], ["fine.txt"])]
    assert [type(error) for error in errors] == [ValueError] and "..\\\\keep.db" in str(errors[0])
    with pytest.raises(ValueError, match="cannot hold a name that has one"):
        list(Path(str(tmp_path / "top")).walk())
    errors.clear()
    assert list(Path(str(tmp_path / "none")).walk(on_error=errors.append)) == []
    assert [type(error) for error in errors] == [FileNotFoundError]


NAMES = ("file.TXT", "dir", "to-file", "to-dir", "fifo", "sock", "none", "/", "/dev/null")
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
    "owner, group": lambda p: [p("file.TXT").owner(), p("file.TXT").group()],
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
        os.symlink("dir", "to-dir")
        os.mkfifo("fifo")
        try:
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


def test_the_surface_is_pathlibs():
    ours = {name for name in dir(Path) if not name.startswith("_")}
    theirs = {name for name in dir(pathlib.Path) if not name.startswith("_")}
    assert theirs - ours == set()
    assert {"__bytes__", "__fspath__", "__truediv__", "__rtruediv__"} <= set(dir(Path))
    assert sys.version_info[:2] != (3, 12) or not hasattr(Path("/"), "__dict__")
