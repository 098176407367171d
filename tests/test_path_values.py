"""Making a value: what a text, bytes or path-like names, how values
compare, sort, hash, pickle and copy, what a subclass derives, drive
texts, and the texts that file URIs and '~' stand for."""

import copy
import operator
import os
import pathlib
import pickle
import re
import shutil
import socket

import pytest

from helpers import POSIX_ONLY, FsBytes, canonical, create_raw, run_python
from varnhold import Path, hexdump
from varnhold.pc._pc import _Path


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


def test_is_a_path_like_value(folder):
    file = Path("sub/f.txt")
    with open(file) as opened:
        assert opened.read() == "hello"
    assert os.fspath(file) == str(file) == file.path
    assert repr(file) == f"Path('{folder}/sub/f.txt')"
    assert file == Path(file) == Path(f"{folder}/sub//f.txt") and file != Path("sub")
    assert len({file, Path(file.path)}) == 1
    assert file != file.path


@pytest.mark.parametrize(
    "source, below",
    [
        ("sub/f.txt", "/sub/f.txt"),
        (b"sub/f.txt", "/sub/f.txt"),
        (pathlib.PurePosixPath("sub"), "/sub/"),
        (FsBytes(b"sub/f.txt"), "/sub/f.txt"),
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
    "raw, given",
    [
        (b"caf\xc3\xa9.txt", "café.txt"),  # UTF-8
        (b"caf\xe9.txt", b"caf\xe9.txt"),  # Latin-1, as bytes
        (b"caf\xe9.txt", "caf\udce9.txt"),  # Latin-1, as os.listdir gives it
        (b"x:y.txt", "x:y.txt"),  # a colon inside a name is no drive
    ],
    ids=["utf-8", "latin-1 bytes", "surrogate-escaped", "x:y"],
)
def test_any_file_name_round_trips(link_tree, raw, given):
    create_raw(os.path.join(os.fsencode(link_tree), raw), b"data")
    value = Path(given)
    assert os.fsencode(os.fspath(value)) == os.path.join(os.fsencode(link_tree), raw)
    assert os.fsencode(value.name) == raw and value.parent == Path(str(link_tree))
    assert (value.exists, value.is_file, value.is_dir) == (True, True, False)
    assert value.read_bytes() == b"data" and Path(os.fspath(value)) == value
    assert [entry.name for entry in Path(str(link_tree)).iterdir() if entry.is_file] == [os.fsdecode(raw)]
    assert pickle.loads(pickle.dumps(value)) == value


def test_a_replaced_folder_is_answered_as_it_is_now(link_tree):
    os.mkdir("g")
    value = Path("g")
    assert value.path.endswith("/g/")
    os.rmdir("g")
    with open("g", "w") as file:
        file.write("now a file")
    assert (value.exists, value.is_file, value.is_dir) == (True, True, False)
    assert value.path.endswith("/g/") and str(value) == os.fspath(value) == f"{link_tree}/g"
    with open(value) as file:
        assert file.read() == "now a file"
    assert os.path.basename(Path(str(link_tree))) == link_tree.name and os.fspath(Path("/")) == "/"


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


def test_equal_values_answer_alike(link_tree):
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
        f"{canonical(link_tree)}/site.old",
        f"{canonical(link_tree)}/site.old",
    )
    # The native value reads its text as it is: a folder's text ends in '/'.
    assert _Path("site.old").ext == ""


def test_values_sort_and_hash_by_their_text():
    low, high = Path("/a"), Path("/b")
    assert (low < high, low <= low, high > low, high >= high, low >= low, low <= high) == (True,) * 6
    assert not (low > high or high < low or low >= high or high <= low)
    assert hash(low) != hash(high) and hash(low) == hash(Path("/a")) == hash("/a")
    for compare in (operator.lt, operator.le, operator.gt, operator.ge):
        with pytest.raises(TypeError, match="not supported between instances of 'Path' and 'str'"):
            compare(low, "/a")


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


class Mine(Path):
    pass


class Text(str):
    path = "/elsewhere"

    def as_posix(self):
        return "/elsewhere"


def test_a_subclass_keeps_its_class_and_a_str_subclass_is_its_own_text(link_tree):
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
    assert Path(Text("sub")).path == f"{link_tree}/sub/"


class Session(Path):
    """pathlib 3.12's way to carry state to every derived value: a keyword
    the constructor needs, handed on by with_segments."""

    def __init__(self, *pathsegments, session_id):
        super().__init__(*pathsegments)
        self.session_id = session_id

    def with_segments(self, *pathsegments):
        return type(self)(*pathsegments, session_id=self.session_id)


@POSIX_ONLY
def test_a_subclass_hands_its_state_to_every_value_it_derives(decoys, monkeypatch):
    monkeypatch.setenv("HOME", str(decoys / "real"))
    p = Session(str(decoys), "real", session_id=42)
    derived = [
        p / "x",
        p.joinpath("x"),
        p.parent,
        *p.parents,
        p.with_name("y"),
        p.with_stem("y"),
        p.with_suffix(".y"),
        p.with_segments("y"),
        p.with_segments("~").expanduser(),
        p.resolve(),
        p.absolute(),
        (p / "sub" / "rel").readlink(),
        *p.iterdir(),
        *p.glob("*"),
        *p.rglob("*"),
        *(top for top, _, _ in p.walk()),
        (p / "x").rename(p / "x2"),
        (p / "x2").replace(str(decoys / "real" / "x")),
    ]
    assert [value.session_id for value in derived] == [42] * len(derived)


@POSIX_ONLY
def test_a_subclass_that_overrides_either_maker_sees_it_in_every_derived_value(decoys, monkeypatch):
    monkeypatch.setenv("HOME", str(decoys / "real"))

    class Tagged(Path):
        """Its own constructor alone."""

        def __init__(self, *pathsegments, tag="tagged"):
            super().__init__(*pathsegments)
            self.tag = tag

    class Kept(Path):
        """Its own with_segments alone."""

        def with_segments(self, *pathsegments):
            made = type(self)(*pathsegments)
            made.kept = getattr(self, "kept", None)
            return made

    kept = Kept(str(decoys))
    kept.kept = "state"
    for made in (Tagged(str(decoys)) / "real", Tagged(str(decoys)).parent, Tagged(str(decoys)).with_name("x")):
        assert made.tag == "tagged"
    for made in (kept / "real", kept.parent, kept.with_name("x"), *kept.iterdir()):
        assert made.kept == "state"
    # What expanduser expands reaches a value such a class derives.
    home = Session(str(decoys), session_id=7).with_segments("~") / "conf.ini"
    assert home.session_id == 7 and home.expanduser() == Path(decoys / "real" / "conf.ini")
    # A listed value is marked as the listing found it, and the root as the root.
    listed = {value.name: value for value in Kept(str(decoys / "real")).iterdir()}
    shutil.rmtree(decoys / "real")
    assert [listed[name].path.endswith("/") for name in ("deep", "sub", "x", "conf.ini")] == [True, True, False, False]
    assert Kept("/x").parent.path == "/" and Tagged("/x").parent.path == "/"


@POSIX_ONLY
def test_a_subclass_that_checks_its_values_in_new_checks_every_derived_value():
    class Jail(Path):
        def __new__(cls, *pathsegments):
            made = super().__new__(cls)
            Path.__init__(made, *pathsegments)
            if not made.is_relative_to("/srv"):
                raise ValueError(f"{made} is outside /srv")
            return made

    inside = Jail("/srv/a")
    assert inside.parent == Path("/srv") and type(inside / "b") is Jail
    for derive in (lambda: inside.parent.parent, lambda: inside.parents[-1], lambda: inside.with_segments("/etc")):
        with pytest.raises(ValueError, match="is outside /srv"):
            derive()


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


@POSIX_ONLY
@pytest.mark.parametrize("text", ["E:", "E:/", "e:\\x\\y.txt", "Z:/__temp__/"])
def test_a_drive_letter_names_nothing_and_refuses_fspath(link_tree, text):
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


@pytest.mark.parametrize(
    "uri, text",
    [
        ("file:///tmp/a%20b", "/tmp/a b"),
        ("file://localhost/etc", "/etc"),
        ("file:/x/y", "/x/y"),
        ("file:///%C3%A9", "/é"),
        ("file:///caf%E9", "/caf\udce9"),  # not UTF-8: surrogate-escaped, as os.fsdecode gives it
        ("file:////srv/x", "/srv/x"),  # '//' is '/', as everywhere in a value
        (f"file://{socket.gethostname()}/etc", "/etc"),  # this machine's own name is local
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
        # Another machine's file, never the local one of the same text.
        pytest.param("file://otherhost/share/x", "URI is not local: 'file://otherhost/share/x'", marks=POSIX_ONLY),
        ("file://localhost", "URI is not absolute: 'file://localhost'"),
    ],
)
def test_from_uri_refuses_another_uri(uri, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        Path.from_uri(uri)
    # pathlib 3.13 fails with AttributeError on anything but a str.
    with pytest.raises(TypeError, match="^from_uri\\(\\) takes a str, not bytes$"):
        Path.from_uri(uri.encode())


@POSIX_ONLY
@pytest.mark.parametrize(
    "derive",
    [
        lambda p: p("~", ".config", "app.json"),
        lambda p: p("~") / ".config",
        lambda p: p("~").joinpath(".config", "app.json"),
        lambda p: p("~/a", "x"),
        lambda p: p(p("~"), "x"),
        lambda p: p(p("~/x")),
        lambda p: p("~/a b", "x"),
        lambda p: p("~/a/b/").with_name("c"),
        lambda p: p("~/x/.").with_name("c"),
        lambda p: p("~/a/b").parent,
        lambda p: p("~/a/b").parents[1],
        lambda p: p("~").parent,
        lambda p: p("~/a/b.txt").with_name("c.md"),
        lambda p: p("~/a/b.txt").with_stem("c"),
        lambda p: p("~/a/b.txt").with_suffix(".md"),
        lambda p: p("~").with_name("plain"),
        lambda p: p("~/a").with_segments("~", "b"),
        lambda p: copy.copy(p("~/a")),
        lambda p: pickle.loads(pickle.dumps(p("~/a"))),
        lambda p: p("~root/x"),
    ],
    ids=[
        "parts",
        "/",
        "joinpath",
        "joined parts",
        "a value and a part",
        "a value alone",
        "a blank",
        "a last '/'",
        "a last '.'",
        "parent",
        "parents",
        "the parent of ~",
        "with_name",
        "with_stem",
        "with_suffix",
        "with_name of ~",
        "with_segments",
        "copy",
        "pickle",
        "~user",
    ],
)
def test_expanduser_expands_what_is_derived_from_a_tilde_as_pathlib(decoys, monkeypatch, derive):
    monkeypatch.setenv("HOME", str(decoys / "empty"))
    ours, theirs = derive(Path).expanduser(), derive(pathlib.Path).expanduser().absolute()
    assert str(ours) == str(theirs)
    if str(ours).startswith(str(decoys)):
        ours.mkdir()
    assert not os.path.exists("~") and not os.path.exists("~root")


@POSIX_ONLY
@pytest.mark.parametrize("text", ["~", "~/.myapp/config", "~root/x"])
def test_expanduser_names_the_home_folder_and_the_text_itself_the_working_folders(decoys, monkeypatch, text):
    monkeypatch.setenv("HOME", str(decoys / "real"))
    assert Path(text).expanduser() == Path(os.path.expanduser(text))
    assert Path(text) == Path(os.path.abspath(text)) and Path(text).expanduser().expanduser() == Path(text).expanduser()
    Path("~/.myapp/config").expanduser().mkdir()
    assert os.path.isdir(decoys / "real" / ".myapp" / "config") and not os.path.exists("~")


@POSIX_ONLY
@pytest.mark.parametrize("text", ["~no-such-user/x", "~no-such-user"])
def test_expanduser_of_a_user_who_is_not_there_raises_as_pathlib(decoys, text):
    for derived in (Path(text), Path(text).parent if "/" in text else Path(text), Path(text) / "y"):
        with pytest.raises(RuntimeError, match="^Could not determine home directory.$"):
            derived.expanduser()
    with pytest.raises(RuntimeError, match="^Could not determine home directory.$"):
        pathlib.Path(text).expanduser()


@POSIX_ONLY
def test_no_home_folder_is_a_runtime_error_in_this_process(monkeypatch):
    import pwd

    def unknown(uid):
        raise KeyError(uid)

    monkeypatch.delenv("HOME", raising=False)
    monkeypatch.setattr(pwd, "getpwuid", unknown)
    for call in (Path.home, Path("~/x").expanduser, pathlib.Path.home):
        with pytest.raises(RuntimeError) as refused:
            call()
        assert str(refused.value) == "Could not determine home directory."


@POSIX_ONLY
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
