import copy
import os
import pathlib
import pickle

import pytest

from helpers import POSIX_ONLY, canonical, run_python
from varnhold import Path, hexdump
from varnhold.pc._pc import _Path


@pytest.fixture
def folder(tmp_path, monkeypatch):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "f.txt").write_text("hello")
    monkeypatch.chdir(tmp_path)
    return canonical(tmp_path)


def test_answers(folder):
    sub, file, missing = Path("sub"), Path("sub/f.txt"), Path("none")
    assert (sub.path, file.path, missing.path) == (f"{folder}/sub/", f"{folder}/sub/f.txt", f"{folder}/none")
    assert (sub.exists, sub.is_dir, sub.is_file) == (True, True, False)
    assert (file.exists, file.is_dir, file.is_file) == (True, False, True)
    assert (missing.exists, missing.is_dir, missing.is_file) == (False, False, False)


@pytest.mark.parametrize(
    "text, parent",
    [("/", "/"), ("/tmp", "/"), ("/tmp/", "/"), ("sub/f.txt", "sub/"), ("sub", ""), ("sub/none/deeper", "sub/none")],
)
def test_parent(folder, text, parent):
    assert Path(text).parent == Path(parent)


@pytest.mark.parametrize("text", ["/__pycache__/", "__pycache__", "__pycache__/", "//__pycache__"])
def test_child(folder, text):
    assert Path("sub").child(text).path == f"{folder}/sub/__pycache__"
    assert Path("/").child(text).path == Path("/").path + "__pycache__"


def test_mkdir(folder):
    deep = Path("a/b/c")
    deep.mkdir()
    deep.mkdir()
    assert os.path.isdir("a/b/c") and deep.exists
    for parents in (True, False):
        with pytest.raises(FileExistsError):
            Path("sub/f.txt").mkdir(parents=parents)
        with pytest.raises(FileExistsError):
            Path("sub").mkdir(parents=parents, exist_ok=False)
    # pathlib's keywords give pathlib's behaviour: no parent is made.
    with pytest.raises(FileNotFoundError):
        Path("x/y").mkdir(parents=False)
    assert not os.path.exists("x")


@pytest.mark.parametrize(
    "write, data, message",
    [
        ("write_bytes", "text", "memoryview: a bytes-like object is required, not 'str'"),
        ("write_text", b"x", "data must be str, not bytes"),
    ],
)
def test_writing_data_of_the_wrong_kind_leaves_the_file_alone(folder, write, data, message):
    with open("sub/keep.bin", "wb") as file:
        file.write(b"precious")
    with pytest.raises(TypeError) as refused:
        getattr(Path("sub/keep.bin"), write)(data)
    assert str(refused.value) == message
    with open("sub/keep.bin", "rb") as file:
        assert file.read() == b"precious"


def test_the_root_lists_its_entries_below_one_slash():
    ours = [entry.path.rstrip("/") for entry in Path("/").iterdir()]
    assert ours == [str(entry) for entry in pathlib.Path("/").iterdir()] and all(p[1] != "/" for p in ours)
    assert Path("/").parts == ("/",) and Path("/").path == "/"


def test_is_a_path_like_value(folder):
    file = Path("sub/f.txt")
    with open(file) as opened:
        assert opened.read() == "hello"
    assert os.fspath(file) == str(file) == file.path
    assert repr(file) == f"Path('{folder}/sub/f.txt')"
    assert file == Path(file) == Path(f"{folder}/sub//f.txt") and file != Path("sub")
    assert len({file, Path(file.path)}) == 1
    assert file != file.path


@POSIX_ONLY
def test_a_drive_letter_names_no_local_folder(folder):
    os.makedirs("E:/__temp__")
    server = Path("E:/__temp__/")
    assert (server.exists, server.is_dir, server.is_file) == (False, False, False)
    assert not server.child("x").exists and not server.parent.exists
    with pytest.raises(FileNotFoundError):
        server.child("new").mkdir()
    assert not os.path.exists("E:/__temp__/new")
    assert Path("E:/__temp__/") != Path(f"{folder}/E:/__temp__/")


class FsBytes:
    def __fspath__(self):
        return b"sub/f.txt"


@pytest.mark.parametrize(
    "source, below",
    [
        ("sub/f.txt", "/sub/f.txt"),
        (b"sub/f.txt", "/sub/f.txt"),
        (pathlib.PurePosixPath("sub"), "/sub/"),
        (FsBytes(), "/sub/f.txt"),
        # A backslash is a separator on Windows, and part of a name elsewhere.
        ("sub\\f.txt", "/sub/f.txt" if os.name == "nt" else "/sub\\f.txt"),
        # Long texts, which are read name by name rather than by normpath.
        ("sub/" + "n" * 300, "/sub/" + "n" * 300),
        ("sub/" + "n" * 300 + "/", "/sub/" + "n" * 300),
        ("sub//" + "n" * 300, "/sub/" + "n" * 300),
        ("sub/./" + "n" * 300 + "/.", "/sub/" + "n" * 300),
        ("sub/" + "n" * 300 + "/../f.txt", "/sub/f.txt"),
        ("sub/..n/.n/" + "n" * 300, "/sub/..n/.n/" + "n" * 300),
        ("/".join(["sub"] + ["n"] * 150), "/" + "/".join(["sub"] + ["n"] * 150)),
    ],
    ids=lambda source: repr(source)[:40],
)
def test_accepted_sources(folder, source, below):
    value = Path(source)
    assert value.path == folder + below
    assert Path(value) == value and Path(value).path == value.path


@pytest.mark.parametrize("source", [None, 5, 1.5, bytearray(b"sub"), _Path("/tmp"), ["sub"]])
def test_refused_sources_name_their_type(source):
    with pytest.raises(TypeError, match=type(source).__name__):
        Path(source)


@pytest.mark.parametrize(
    "text, below",
    [
        ("a/../b", "/sub/b"),
        ("a/b/../../c", "/sub/c"),
        ("./x/.", "/sub/x"),
        ("..x", "/sub/..x"),
        (".hidden/..x/", "/sub/.hidden/..x"),
    ],
)
def test_child_may_move_about_inside(folder, text, below):
    assert Path("sub").child(text).path == folder + below


@pytest.mark.parametrize("text", ["..", "../x", "a/../..", "../../etc/passwd", "/../"])
def test_child_never_leads_out(folder, text):
    with pytest.raises(ValueError, match="leads out of .*climb with parent"):
        Path("sub").child(text)
    with pytest.raises(ValueError):
        Path("sub") / text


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


def test_a_folder_equals_itself_before_and_after_it_exists(folder):
    before = Path("new")
    assert before.path == f"{folder}/new"  # the marker is decided at the first read
    os.mkdir("new")
    after = Path("new")
    assert (before.path, after.path, str(after)) == (f"{folder}/new", f"{folder}/new/", f"{folder}/new")
    assert before == after and hash(before) == hash(after) and len({before, after}) == 1
    assert Path("/") == Path("//") and Path("/").path == "/" and str(Path("//Xdocs//")) == "/Xdocs"
    assert before != Path("new.d") and Path("/a") < Path("/a/b") < Path("/b")
    # The folder's '/' takes no part in the order either.
    assert not before < after and not after < before and before <= after and not after > before
    assert sorted([Path("/b/"), Path("/a/c"), Path("/a")]) == [Path("/a"), Path("/a/c"), Path("/b")]


@pytest.mark.parametrize(
    "text",
    [
        "/",
        "/srv/app/notes.TXT",
        "/srv/Archive.TAR.GZ",
        "/srv/.profile",
        "/srv/report.",
        "/srv/site.old/",
        "/srv/x.ÄB",
        "/srv/a..b",
        "/srv/..",
        "/srv/noext",
        "/srv/a.TxT",
        "/srv/a.ÄbC",
    ],
)
def test_name_parts_follow_pathlib(text):
    value = Path(text)
    pure = pathlib.PurePosixPath(value.path)
    assert (value.name, value.stem, value.suffix, value.suffixes) == (pure.name, pure.stem, pure.suffix, pure.suffixes)
    assert value.parts == pure.parts
    assert value.ext == _Path(text).ext
    assert value / "x" == value.child("x")


@POSIX_ONLY
def test_drive_letter_texts_are_kept_as_they_are(folder):
    for source in (
        "E:/__temp__/",
        pathlib.PurePosixPath("E:/__temp__"),
        b"E:\\__temp__\\",
        "E://__temp__",
        "E:////__temp__",
        "E:\\\\\\__temp__",
    ):
        server = Path(source)
        assert server.path.rstrip("/") == "E:/__temp__" and server.exists is False
    server = Path("E:/__temp__/")
    assert (server.name, server.parent.path, server.parent.parent.path) == ("__temp__", "E:/", "E:/")
    assert server.child("x").path == "E:/__temp__/x"
    assert Path(server) == server and Path(server).path == "E:/__temp__/" and Path(server).exists is False
    # Only a letter and a colon at the start make a drive.
    assert Path("sub/E:/x").path == f"{folder}/sub/E:/x" and Path("xE:/y").path == f"{folder}/xE:/y"


@pytest.mark.parametrize("text", ["/tmp", "/tmp/", "/no/such/place.txt", "E:/__temp__/"])
def test_values_pickle_and_copy(text):
    value = Path(text)
    for back in (
        pickle.loads(pickle.dumps(value)),
        copy.deepcopy(value),
        copy.copy(value),
        hexdump.decode(hexdump.encode(value)),
        hexdump.decode(hexdump.encode({"at": [value]}))["at"][0],
    ):
        assert type(back) is Path and back == value and back.path == value.path


@POSIX_ONLY
def test_loading_an_absolute_value_needs_no_working_directory(tmp_path):
    text = pickle.dumps(Path(str(tmp_path)))
    result = run_python(
        f"""
        import os, pickle
        os.mkdir("gone"); os.chdir("gone"); os.rmdir("../gone")
        print(pickle.loads({text!r}).path)
    """,
        cwd=str(tmp_path),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(tmp_path) + "/"


def test_every_public_member_says_what_it_does():
    public = [name for name in dir(Path) if not name.startswith("_")]
    assert {"path", "exists", "is_file", "is_dir", "name", "stem", "suffix", "ext", "parent", "child", "mkdir"} <= set(
        public
    )
    for name in public + ["__init__", "__fspath__", "__truediv__", "__reduce__"]:
        assert getattr(Path, name).__doc__, name
    assert Path.__doc__ and "os.PathLike" in Path.__doc__
