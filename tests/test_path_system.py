"""Every value a Path member hands back names the file that the system acts
on for the same text, or the member refuses before it touches anything:
checked against the system itself, by reading what each side names."""

import copy
import itertools
import os
import pathlib
import pickle
import posixpath
import random
import shutil
import socket
import subprocess
import sys

import pytest

from helpers import POSIX_ONLY, answer, path_texts, run_python, snapshot
from varnhold import Path

pytestmark = POSIX_ONLY  # backslashes in names and links to them are POSIX's


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """Files whose texts say which they are, and the names that could lead
    a Path to another one: a backslash in a name, '..' after a link, a
    relative link below a linked folder, a working folder below the links."""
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
    os.makedirs(tmp_path / "empty")
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "a" / "b" / "x").write_text("a/b/x")
    os.symlink("real/deep", tmp_path / "link")
    os.symlink("real/sub", tmp_path / "dl")
    os.symlink("../x", tmp_path / "real" / "sub" / "rel")
    os.symlink("..\\secret", tmp_path / "bs")
    os.symlink("loop2", tmp_path / "loop1")
    os.symlink("loop1", tmp_path / "loop2")
    os.symlink("../../a/missing", tmp_path / "real" / "sub" / "dangling")
    os.symlink("../a", tmp_path / "real" / "toa")
    os.symlink("../deep", tmp_path / "real" / "sub" / "todeep")
    os.symlink("/", tmp_path / "toroot")
    # 41 links in a row: one more than the system follows, none for realpath
    os.makedirs(tmp_path / "hops")
    os.symlink("../real/deep", tmp_path / "hops" / "h0")
    for hop in range(1, 41):
        os.symlink(f"h{hop - 1}", tmp_path / "hops" / f"h{hop}")
    monkeypatch.chdir(tmp_path)
    return tmp_path


def read(text):
    with open(text) as file:
        return file.read()


def landed(value, text):
    """The value rename handed back, which has the text of the target as it
    was given (no link in it resolved), made absolute."""
    assert str(value) == os.path.abspath(text)
    return value


def inside(folder, call):
    """What call gives with folder as the working folder, which is the
    tree's again afterwards."""
    back = os.getcwd()
    os.chdir(folder)
    try:
        return call()
    finally:
        os.chdir(back)


# Each row: what a member is asked, and the text (from the tree) whose file
# the system acts on for it; or the error the member must raise, with the
# words its message holds, and the tree untouched.
ROWS = {
    "/ with a backslash name": (lambda: Path(".") / "x\\..\\keep.db", "x\\..\\keep.db"),
    "joinpath with a backslash name": (lambda: Path(".").joinpath("x\\..\\keep.db"), "x\\..\\keep.db"),
    "child with a backslash name": (lambda: Path(".").child("x\\..\\keep.db"), "x\\..\\keep.db"),
    "a backslash name": (lambda: Path("x\\..\\keep.db"), "x\\..\\keep.db"),
    "'..' after a link": (lambda: Path("link/../conf.ini"), "link/../conf.ini"),
    "'..' after a link, absolute": (lambda: Path(os.path.abspath("link") + "/../conf.ini"), "link/../conf.ini"),
    "'..' after a link below a link": (lambda: Path("link/sub/../../conf.ini"), "link/sub/../../conf.ini"),
    "'..' with no link": (lambda: Path("real/deep/../conf.ini"), "real/deep/../conf.ini"),
    "'..' after a link, from below": (lambda: inside("real/deep/sub", lambda: Path("../../../link/../x")), "link/../x"),
    "'..' after a link, after another": (lambda: Path(os.path.abspath("link") + "/../../dl/../x"), "dl/../x"),
    "'..' after a name below a link": (lambda: Path("link/sub/.."), "link/sub/.."),
    "'..' after a dangling link goes by text": (lambda: Path("real/sub/dangling/../rel"), "real/sub/rel"),
    "'..' after a loop goes by text": (lambda: Path("loop1/../x"), "x"),
    "'..' after more links than the system follows goes by text": (lambda: Path("hops/h40/../h0"), "hops/h0"),
    "'..' after as many links as the system follows": (lambda: Path("hops/h39/../sub"), "real/sub"),
    # Where the system opens nothing for a text, each '..' is taken alone:
    # by text after what leads nowhere, from where a link leads after one.
    "'..' after a file, then after a link": (lambda: Path("x/../link/.."), "real"),
    "'..' after a missing name, then after a link": (lambda: Path("real/sub/nothing/../todeep/.."), "real"),
    "'..' after a dangling link, then after a link": (lambda: Path("real/sub/dangling/../todeep/.."), "real"),
    "'..' after a link to a file, then after a link": (lambda: Path("real/sub/rel/../todeep/.."), "real"),
    "'..' past a missing name, then after a link": (lambda: Path("real/toa/missing/../.."), "."),
    "'..' after a link, after others that climb back": (lambda: Path("real/sub/../../link/.."), "real"),
    "a final '/' after a link to a file": (lambda: Path("real/sub/rel/"), "real/sub/rel"),
    "'..' through a link to the root": (lambda: Path("toroot" + os.getcwd() + "/a/b/.."), "a"),
    "a leading '//'": (lambda: Path("/" + os.getcwd() + "/x"), "x"),
    "joinpath with '..' after a link": (
        lambda: Path(".").joinpath("link/../conf.ini"),
        (
            ValueError,
            r"^'link/../conf.ini' climbs back out of the symbolic link '.*/link', from wherever it leads: join",
        ),
    ),
    "joinpath climbing out": (lambda: Path(".").joinpath("link", "..", "conf.ini"), (ValueError, "leads out of")),
    "rename to a backslash name": (lambda: Path("z").rename("a\\b"), "a\\b"),
    "rename to '..' after a link": (lambda: Path("z").rename("link/../y"), "link/../y"),
    "replace to '..' after a link": (lambda: Path("z").replace("link/../y"), "link/../y"),
    "replace to '..' after a link, from below": (
        lambda: inside("real/deep/sub", lambda: Path("../../../z").replace("../../../link/../conf.ini")),
        "link/../conf.ini",
    ),
    "rename to a Path": (lambda: Path("z").rename(Path("real/y")), "real/y"),
    "rename through a link": (lambda: landed(Path("z").rename("dl/y"), "dl/y"), "dl/y"),
    "rename to bytes": (lambda: Path("z").rename(b"real/y"), "real/y"),
    "rename to nothing": (lambda: Path("z").rename(""), (FileNotFoundError, "No such file")),
    "rename a folder to nothing": (
        lambda: inside("empty", lambda: Path("../a").rename("")),
        (FileNotFoundError, "No such file"),
    ),
    "replace to nothing": (lambda: Path("z").replace(""), (FileNotFoundError, "No such file")),
    "symlink_to nothing": (lambda: Path("new").symlink_to(""), (FileNotFoundError, "No such file")),
    "hardlink_to nothing": (lambda: Path("new").hardlink_to(""), (FileNotFoundError, "No such file")),
    "rename to '..'": (lambda: Path("z").rename("a/.."), (OSError, "busy")),
    "readlink to a backslash name": (lambda: Path("bs").readlink(), "..\\secret"),
    "resolve to a backslash name": (lambda: Path("bs").resolve(), "..\\secret"),
    "readlink below a linked folder": (lambda: Path("dl/rel").readlink(), "real/x"),
    "readlink of an absolute link": (lambda: Path("toroot").readlink(), "/"),
    "resolve below a linked folder": (lambda: Path("dl/rel").resolve(), "real/x"),
    "resolve a loop": (lambda: Path("loop1").resolve(), (RuntimeError, "Symlink loop")),
    "resolve a loop, strict": (lambda: Path("loop1").resolve(strict=True), (RuntimeError, "Symlink loop")),
    "as_uri of a drive": (lambda: Path("C:/x").as_uri(), (ValueError, "no file URI")),
    "samefile with a number": (lambda: Path("x").samefile(0), (TypeError, "int")),
    "glob with a Path": (lambda: list(Path(".").glob(Path("/x"))), (NotImplementedError, "Non-relative")),
    "glob with a number": (lambda: list(Path(".").glob(3)), (TypeError, "pattern must be str")),
    "rglob with a Path": (lambda: list(Path(".").rglob(Path("/x"))), (NotImplementedError, "Non-relative")),
    "rglob with a number": (lambda: list(Path(".").rglob(3)), (TypeError, "pattern must be str")),
}


@pytest.mark.parametrize("row", ROWS)
def test_a_value_names_what_the_system_acts_on(tree, row):
    member, outcome = ROWS[row]
    if isinstance(outcome, str):
        value = member()
        if os.path.isfile(outcome):
            assert value.read_text() == read(outcome)
        assert os.path.samefile(value, outcome) and os.path.islink(value) == os.path.islink(outcome)
        # Its text is canonical: one '/' between names, none at the end.
        assert str(value) == os.path.normpath(str(value)) and not str(value).startswith("//")
        return
    error, words = outcome
    before = snapshot(tree)
    with pytest.raises(error, match=words) as refused:
        member()
    assert "Unable to cast" not in str(refused.value)
    assert snapshot(tree) == before and os.getcwd() == str(tree)


def found(call):
    """Which entry a stat-like call found (device, inode, kind), or what it raised."""
    try:
        info = call()
    except OSError as error:
        return type(error).__name__
    return info.st_dev, info.st_ino, info.st_mode


def the_system_takes(text: str) -> bool:
    """Whether the system can take every '.' and '..' of text, and a last
    '/', where it stands: after a folder (a link to one included). Where
    it cannot, it opens nothing for the text, and the value names what the
    text means (the README)."""
    pieces = text.split("/")
    return all(
        os.path.isdir("/".join(pieces[:index]) or "/")
        for index, piece in enumerate(pieces)
        if index and (piece in (".", "..") or (piece == "" and index == len(pieces) - 1))
    )


PIECES = ["..", "link", "dl", "chain", "sub", "x", ".", ""]


@pytest.mark.parametrize("working", ["", "real/deep", "real/deep/sub"])
def test_every_short_text_names_what_the_system_finds(tree, working):
    # Every text of up to four pieces, from two working folders, over links
    # to folders elsewhere, links to links, links that lead nowhere or in
    # a loop: the value finds the very entry the system finds for the text
    # (a link where the system finds the link, the folder where it finds
    # the folder), and fails where the system fails.
    os.symlink("dl", "chain")
    os.chdir(tree / working)
    checked = 0
    for length in range(1, 5):
        for pieces in itertools.product(PIECES, repeat=length):
            text = "/".join(pieces)
            value = Path(text)  # any text makes a value
            if not text or not the_system_takes(text):
                continue
            assert found(lambda value=value: os.lstat(value)) == found(lambda text=text: os.lstat(text)), text
            checked += 1
    assert checked > 2000


LONG_PIECES = ["n" * 300, "m" * 40, "b", "x.y", ".", "..", "", "..."]


def test_a_long_text_over_names_that_are_not_there_reads_as_its_names_say(tmp_path, monkeypatch):
    # Texts of hundreds to thousands of characters and up to 150 names,
    # below a folder that holds nothing: '..' climbs by text, as the system
    # finds nothing to follow, and '/', '.' and an ending '/' go.
    monkeypatch.chdir(tmp_path)
    chooser = random.Random(256)
    # Plain names first, so many that a check of some of them only would
    # pass the text whole, then what must still be read.
    plain = [["m" * 40] * count + [last] for count in (63, 64, 65, 70) for last in ("..", ".", "", "b")]
    plain.append(["", "", "m" * 300, "b"])  # a leading '//'

    randoms = [[chooser.choice(LONG_PIECES) for _ in range(chooser.randint(1, 150))] for _ in range(3000)]
    for pieces in plain + randoms:
        text = "/".join(pieces) + chooser.choice(["", "/", "/."])
        if chooser.random() < 0.5:
            text = f"{tmp_path}/{text}"
        # A leading '//' is '/' here, where normpath keeps it.
        expected = posixpath.normpath("/" + text.lstrip("/") if text[:1] == "/" else f"{tmp_path}/{text}")
        assert str(Path(text)) == expected, text


def test_a_link_at_the_root_is_climbed_from_where_it_leads(monkeypatch):
    # Many systems link folders at the root (/bin to usr/bin, /tmp to
    # private/tmp): a '..' after one climbs from where it leads, also when
    # the text is taken from the root as the working folder.
    links = [name for name in sorted(os.listdir("/")) if os.path.islink("/" + name) and os.path.isdir("/" + name)]
    if not links:
        pytest.skip("this system links no folder at its root")
    monkeypatch.chdir("/")
    for name in links:
        for text in (f"/{name}/..", f"{name}/.."):
            assert found(lambda text=text: os.lstat(Path(text))) == found(lambda text=text: os.lstat(text)), text


def test_a_working_folder_whose_name_holds_a_backslash_is_its_own_folder(tree):
    os.mkdir("a\\b")
    os.chdir("a\\b")
    Path("x").write_text("mine")
    assert read(tree / "a" / "b" / "x") == "a/b/x" and os.listdir(".") == ["x"]
    assert Path("x").read_text() == "mine" == read("x") and Path("../a/b/x").read_text() == "a/b/x"


def test_a_text_no_system_can_hold_names_no_file(tree):
    # A lone surrogate: pathlib makes the value, its questions answer
    # False, and what acts on the system raises the system's error.
    made = [Path("x\ud800"), Path(".") / "x\ud800", Path("x").with_name("x\ud800"), Path("x").with_stem("\ud800")]
    for value in made:
        assert (value.exists, value.is_file, value.is_dir, value.is_symlink) == (False, False, False, False)
        for back in (pickle.loads(pickle.dumps(value)), copy.copy(value)):
            assert back == value and type(back) is Path
        for act in (value.read_text, value.touch, lambda value=value: bytes(value), value.as_uri):
            with pytest.raises(UnicodeEncodeError, match="surrogates not allowed"):
                act()
    assert made[0] == made[1] == made[2] and made[0].parent == Path(".")
    assert not any("\ud800" in name for name in os.listdir("."))


def test_a_copied_link_has_the_same_text(tree):
    os.mkdir("copies")
    for name in ("dl/rel", "link", "bs"):
        copy_ = Path("copies") / name.replace("/", "-")
        target = Path(name).readlink()
        copy_.symlink_to(target)
        assert os.readlink(copy_) == os.readlink(name) == str(pathlib.Path(name).readlink())
        # What readlink gave names the file the link leads to, as the system reads it.
        assert target.read_text() == read(name) if os.path.isfile(name) else os.path.samefile(target, name)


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
def test_expanduser_expands_what_is_derived_from_a_tilde_as_pathlib(tree, monkeypatch, derive):
    monkeypatch.setenv("HOME", str(tree / "empty"))
    ours, theirs = derive(Path).expanduser(), derive(pathlib.Path).expanduser().absolute()
    assert str(ours) == str(theirs)
    if str(ours).startswith(str(tree)):
        ours.mkdir()
    assert not os.path.exists("~") and not os.path.exists("~root")


@pytest.mark.parametrize("text", ["~", "~/.myapp/config", "~root/x"])
def test_expanduser_names_the_home_folder_and_the_text_itself_the_working_folders(tree, monkeypatch, text):
    monkeypatch.setenv("HOME", str(tree / "real"))
    assert Path(text).expanduser() == Path(os.path.expanduser(text))
    assert Path(text) == Path(os.path.abspath(text)) and Path(text).expanduser().expanduser() == Path(text).expanduser()
    Path("~/.myapp/config").expanduser().mkdir()
    assert os.path.isdir(tree / "real" / ".myapp" / "config") and not os.path.exists("~")


@pytest.mark.parametrize("text", ["~no-such-user/x", "~no-such-user"])
def test_expanduser_of_a_user_who_is_not_there_raises_as_pathlib(tree, text):
    for derived in (Path(text), Path(text).parent if "/" in text else Path(text), Path(text) / "y"):
        with pytest.raises(RuntimeError, match="^Could not determine home directory.$"):
            derived.expanduser()
    with pytest.raises(RuntimeError, match="^Could not determine home directory.$"):
        pathlib.Path(text).expanduser()


class Session(Path):
    """pathlib 3.12's way to carry state to every derived value: a keyword
    the constructor needs, handed on by with_segments."""

    def __init__(self, *pathsegments, session_id):
        super().__init__(*pathsegments)
        self.session_id = session_id

    def with_segments(self, *pathsegments):
        return type(self)(*pathsegments, session_id=self.session_id)


def test_a_subclass_hands_its_state_to_every_value_it_derives(tree, monkeypatch):
    monkeypatch.setenv("HOME", str(tree / "real"))
    p = Session(str(tree), "real", session_id=42)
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
        (p / "x2").replace(str(tree / "real" / "x")),
    ]
    assert [value.session_id for value in derived] == [42] * len(derived)


def test_a_subclass_that_overrides_either_maker_sees_it_in_every_derived_value(tree, monkeypatch):
    monkeypatch.setenv("HOME", str(tree / "real"))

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

    kept = Kept(str(tree))
    kept.kept = "state"
    for made in (Tagged(str(tree)) / "real", Tagged(str(tree)).parent, Tagged(str(tree)).with_name("x")):
        assert made.tag == "tagged"
    for made in (kept / "real", kept.parent, kept.with_name("x"), *kept.iterdir()):
        assert made.kept == "state"
    # What expanduser expands reaches a value such a class derives.
    home = Session(str(tree), session_id=7).with_segments("~") / "conf.ini"
    assert home.session_id == 7 and home.expanduser() == Path(tree / "real" / "conf.ini")
    # A listed value is marked as the listing found it, and the root as the root.
    listed = {value.name: value for value in Kept(str(tree / "real")).iterdir()}
    shutil.rmtree(tree / "real")
    assert [listed[name].path.endswith("/") for name in ("deep", "sub", "x", "conf.ini")] == [True, True, False, False]
    assert Kept("/x").parent.path == "/" and Tagged("/x").parent.path == "/"


@pytest.mark.parametrize("ending", ["/", "/.", "/sub/.."])
@pytest.mark.parametrize(("hops", "leads"), [(39, True), (40, False)])
def test_a_final_slash_after_links_in_a_row_enters_only_what_the_system_enters(tree, ending, hops, leads):
    # realpath follows any number of links; the system stops after 40 and
    # opens nothing, so the value names the link itself.
    value = Path(f"hops/h{hops}{ending}")
    assert str(value) == str(tree / ("real/deep" if leads else f"hops/h{hops}"))
    assert value.exists is os.path.exists(f"hops/h{hops}{ending}") is leads


@pytest.mark.parametrize("ending", ["/", "/."])
@pytest.mark.parametrize("act", ["rmdir", "unlink", "rename", "replace"])
def test_a_final_slash_through_a_link_never_leads_an_act_on_the_name_to_the_folder(tmp_path, ending, act):
    """The value names the folder the link leads to, as open() of the text
    does; an act on the name itself is handed the text, which the system
    refuses for it, as os's same call does."""
    (tmp_path / "out" / "d").mkdir(parents=True)
    (tmp_path / "up").mkdir()
    os.symlink("../out/d", tmp_path / "up" / "el")
    text = f"{tmp_path}/up/el{ending}"
    value = Path(text)
    assert value == Path(tmp_path / "out" / "d")
    with pytest.raises(OSError):
        {"rmdir": os.rmdir, "unlink": os.unlink}.get(act, lambda text: getattr(os, act)(text, tmp_path / "new"))(text)
    # The value keeps the text beside it through everything that copies it.
    for kept in (value, Path(value), pickle.loads(pickle.dumps(value)), copy.copy(value)):
        with pytest.raises(OSError):
            getattr(kept, act)(*([] if act in ("rmdir", "unlink") else [tmp_path / "new"]))
    assert sorted(os.listdir(tmp_path)) == ["out", "up"] and os.path.islink(tmp_path / "up" / "el")
    assert os.listdir(tmp_path / "out") == ["d"]


@pytest.mark.parametrize("name", ["dX", "d ", ".X"])
@pytest.mark.parametrize("ending", ["/", "/.", "/../", "/./"])
@pytest.mark.parametrize("act", ["rmdir", "rename"])
def test_an_act_on_a_name_with_an_ending_does_what_os_does(tmp_path, name, ending, act):
    # An empty folder beside one named as it is without its last
    # character, and one named '.': the ending is handed to the system
    # with the name, as os hands it.
    for side in ("ours", "os"):
        (tmp_path / side / name).mkdir(parents=True)
        if name[:-1] != ".":
            (tmp_path / side / name[:-1]).mkdir()
    acts = {
        "rmdir": (lambda text: Path(text).rmdir(), os.rmdir),
        "rename": (lambda text: Path(text).rename(f"{os.path.dirname(text.rstrip('/.'))}/new"), None),
    }
    ours, theirs = acts[act]
    theirs = theirs or (lambda text: os.rename(text, f"{os.path.dirname(text.rstrip('/.'))}/new"))
    outcomes = []
    for side, call in (("ours", ours), ("os", theirs)):
        try:
            call(f"{tmp_path}/{side}/{name}{ending}")
            outcomes.append("done")
        except OSError as error:
            outcomes.append(type(error).__name__)
    assert outcomes[0] == outcomes[1]
    assert sorted(os.listdir(tmp_path / "ours")) == sorted(os.listdir(tmp_path / "os"))


def test_a_climb_past_a_missing_name_never_removes_the_folder_above(tmp_path):
    (tmp_path / "e").mkdir()
    with pytest.raises(OSError):
        Path(f"{tmp_path}/e/missing/../").rmdir()
    assert (tmp_path / "e").is_dir()


def test_a_link_into_another_mount_namespace_names_what_open_reaches(tmp_path):
    """/proc/PID/root of a process in a mount namespace of its own reads
    "/", but the kernel enters that namespace, where a tmpfs hides this
    namespace's D/."""
    if not sys.platform.startswith("linux") or shutil.which("unshare") is None:
        pytest.skip("needs Linux's unshare(1)")
    hidden = tmp_path / "D"
    hidden.mkdir()
    (hidden / "conf").write_text("this namespace")
    script = f"mount -t tmpfs none {hidden} && echo ready && exec sleep 60"
    with subprocess.Popen(
        ["unshare", "-m", "--propagation", "private", "sh", "-c", script],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    ) as other:
        try:
            if other.stdout.readline().strip() != "ready":
                pytest.skip(f"this machine makes no mount namespace: {other.stderr.read().strip()}")
            root = f"/proc/{other.pid}/root"
            for text in (root + "/", root + "/."):
                (Path(text) / str(hidden).lstrip("/") / "conf").write_text("the other namespace")
                with open(f"{root}{hidden}/conf") as reached:
                    assert reached.read() == "the other namespace"
                assert (hidden / "conf").read_text() == "this namespace"
            assert Path(f"{root}{hidden}/").path == f"{root}{hidden}/"
            with pytest.raises(ValueError) as raised:
                Path(f"{root}{hidden}/..")
            assert str(raised.value) == (
                f"'..' follows {root!r}, a link that the system follows elsewhere than its text says "
                "(a magic link of /proc): climb from a value of where it leads"
            )
        finally:
            other.kill()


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


def test_a_pattern_that_only_claims_another_patterns_text_is_not_kept_for_it():
    class Claims(str):
        # Hashes and compares as "*.py", but its own text matches nothing here.
        def __hash__(self):
            return hash("*.py")

        def __eq__(self, other):
            return other == "*.py"

    # "*.py" is matched first, so that its compiled form is kept.
    assert Path("/a/b.py").match("*.py")
    assert not Path("/a/b.py").match(Claims("*.txt"))
    assert Path("/a/b.py").match(Claims("*.py"))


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


def test_walk_hands_out_every_name_and_only_oserror_to_on_error(tmp_path):
    (tmp_path / "top" / "deeper").mkdir(parents=True)
    for name in ("..\\keep.db", "fine.txt", "deeper/also.txt"):
        (tmp_path / "top" / name).write_text("")
    errors = []
    walked = [
        (top.name, folders, sorted(files))
        for top, folders, files in Path(str(tmp_path / "top")).walk(on_error=errors.append)
    ]
    assert walked == [("top", ["deeper"], ["..\\keep.db", "fine.txt"]), ("deeper", [], ["also.txt"])]
    assert errors == []
    assert list(Path(str(tmp_path / "none")).walk(on_error=errors.append)) == []
    assert [type(error) for error in errors] == [FileNotFoundError] and errors[0].filename == str(tmp_path / "none")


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


# What pathlib's Path gained after 3.12: 3.13's dir(), 3.14's documentation.
LATER_PATHLIB = {"from_uri", "full_match", "parser", "copy", "copy_into", "move", "move_into", "info"}


def test_the_surface_is_pathlibs():
    ours = {name for name in dir(Path) if not name.startswith("_")}
    theirs = {name for name in dir(pathlib.Path) if not name.startswith("_")} | LATER_PATHLIB
    assert theirs - ours == set()
    assert {"__bytes__", "__fspath__", "__truediv__", "__rtruediv__"} <= set(dir(Path))
    assert sys.version_info[:2] != (3, 12) or not hasattr(Path("/"), "__dict__")
