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
import subprocess
import sys

import pytest

from helpers import POSIX_ONLY, snapshot
from varnhold import Path

pytestmark = POSIX_ONLY  # backslashes in names and links to them are POSIX's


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
def test_a_value_names_what_the_system_acts_on(decoys, row):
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
    before = snapshot(decoys)
    with pytest.raises(error, match=words) as refused:
        member()
    assert "Unable to cast" not in str(refused.value)
    assert snapshot(decoys) == before and os.getcwd() == str(decoys)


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
def test_every_short_text_names_what_the_system_finds(decoys, working):
    # Every text of up to four pieces, from two working folders, over links
    # to folders elsewhere, links to links, links that lead nowhere or in
    # a loop: the value finds the very entry the system finds for the text
    # (a link where the system finds the link, the folder where it finds
    # the folder), and fails where the system fails.
    os.symlink("dl", "chain")
    os.chdir(decoys / working)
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


def test_a_working_folder_whose_name_holds_a_backslash_is_its_own_folder(decoys):
    os.mkdir("a\\b")
    os.chdir("a\\b")
    Path("x").write_text("mine")
    assert read(decoys / "a" / "b" / "x") == "a/b/x" and os.listdir(".") == ["x"]
    assert Path("x").read_text() == "mine" == read("x") and Path("../a/b/x").read_text() == "a/b/x"


def test_a_text_no_system_can_hold_names_no_file(decoys):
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


def test_a_copied_link_has_the_same_text(decoys):
    os.mkdir("copies")
    for name in ("dl/rel", "link", "bs"):
        copy_ = Path("copies") / name.replace("/", "-")
        target = Path(name).readlink()
        copy_.symlink_to(target)
        assert os.readlink(copy_) == os.readlink(name) == str(pathlib.Path(name).readlink())
        # What readlink gave names the file the link leads to, as the system reads it.
        assert target.read_text() == read(name) if os.path.isfile(name) else os.path.samefile(target, name)


@pytest.mark.parametrize("ending", ["/", "/.", "/sub/.."])
@pytest.mark.parametrize(("hops", "leads"), [(39, True), (40, False)])
def test_a_final_slash_after_links_in_a_row_enters_only_what_the_system_enters(decoys, ending, hops, leads):
    # realpath follows any number of links; the system stops after 40 and
    # opens nothing, so the value names the link itself.
    value = Path(f"hops/h{hops}{ending}")
    assert str(value) == str(decoys / ("real/deep" if leads else f"hops/h{hops}"))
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
