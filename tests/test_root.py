"""Root: every act stays beneath the held folder, whatever the name, the
links planted inside or a tree changing meanwhile. Each test runs twice:
names resolved by openat2, and walked one entry at a time."""

from __future__ import annotations

import errno
import fcntl
import importlib
import itertools
import os
import pathlib
import pickle
import shutil
import stat
import sys
import threading
import time
import warnings

import pytest

from helpers import run_python
from varnhold import Path, Root, UnsupportedOperation
from varnhold.pc import _root

# Each test in an empty working folder of its own, left empty.
pytestmark = pytest.mark.usefixtures("untouched_cwd")


@pytest.fixture(autouse=True, params=["openat2", "walk"])
def way(request):
    if not _root.supported:
        pytest.skip("Root resolves names on Linux only")
    if request.param == "openat2" and not _root._one_step():
        pytest.skip("this kernel has no openat2")
    _root._force_walk(request.param == "walk")
    yield request.param
    _root._force_walk(False)


def snapshot(top):
    """Every entry under top: its kind, size, mode, times and contents."""
    found = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            status = os.lstat(path)
            content = None
            if stat.S_ISREG(status.st_mode):
                with open(path, "rb") as file:
                    content = file.read()
            elif stat.S_ISLNK(status.st_mode):
                content = os.readlink(path)
            found[os.path.relpath(path, top)] = (
                stat.S_IFMT(status.st_mode),
                status.st_mode,
                status.st_mtime_ns,
                content,
            )
    return found


@pytest.fixture
def tree(tmp_path):
    """up/ is the folder held; outside/ lies beside it. Links planted in up/
    lead out at the last name, in the middle, and two levels down."""
    outside = tmp_path / "outside"
    (outside / "d").mkdir(parents=True)
    (outside / "conf").write_text("secret")
    (outside / "d" / "conf").write_text("secret too")
    up = tmp_path / "up"
    (up / "in" / "deeper").mkdir(parents=True)
    (up / "in" / "f").write_text("inside")
    (up / "deep" / "inner").mkdir(parents=True)
    os.symlink("../outside/conf", up / "rel_out")
    os.symlink(outside / "conf", up / "abs_out")
    os.symlink("../outside/d", up / "dir_out")
    os.symlink("../../../outside", up / "deep" / "inner" / "link2")
    os.symlink("in", up / "to_in")
    os.symlink("to_in/", up / "chain")
    os.symlink("../../in", up / "deep" / "inner" / "up_in")
    os.symlink("loop", up / "loop")
    return tmp_path


# Names that lead out before their last entry: no member may follow them.
LEADS_OUT = [
    "..",
    "../outside/conf",
    "in/../../outside/conf",
    "{top}/outside/conf",
    "dir_out/conf",
    "dir_out/.",
    "deep/inner/link2/conf",
    "deep/inner/link2/d/./conf",
    "to_in/../../outside/d/conf",
]
# Names whose last entry is a link out: members that act through the name
# refuse them; members that act on the name itself act on the link.
LAST_LINK_OUT = ["rel_out", "abs_out", "dir_out", "dir_out/"]

THROUGH = {
    "open": lambda r, n: r.open(n, "w"),
    "read_text": lambda r, n: r.read_text(n),
    "read_bytes": lambda r, n: r.read_bytes(n),
    "write_text": lambda r, n: r.write_text(n, "x"),
    "write_bytes": lambda r, n: r.write_bytes(n, b"x"),
    "exists": lambda r, n: r.exists(n),
    "is_file": lambda r, n: r.is_file(n),
    "is_dir": lambda r, n: r.is_dir(n),
    "stat": lambda r, n: r.stat(n),
    "chmod": lambda r, n: r.chmod(n, 0o700),
    "touch": lambda r, n: r.touch(n),
    "iterdir": lambda r, n: r.iterdir(n),
    "open_root": lambda r, n: r.open_root(n).write_text("x", "x"),
}
CREATING = {"open", "write_text", "write_bytes"}
ITSELF = {
    "lstat": lambda r, n: r.lstat(n),
    "is_symlink": lambda r, n: r.is_symlink(n),
    "readlink": lambda r, n: r.readlink(n),
    "chmod(follow_symlinks=False)": lambda r, n: r.chmod(n, 0o700, follow_symlinks=False),
    "mkdir": lambda r, n: r.mkdir(f"{n}/new"),
    "unlink": lambda r, n: r.unlink(n),
    "rmdir": lambda r, n: r.rmdir(n),
    "rmtree": lambda r, n: r.rmtree(n),
    "rename from": lambda r, n: r.rename(n, "moved"),
    "rename to": lambda r, n: r.rename("in/f", f"{n}/f"),
    "replace": lambda r, n: r.replace("in/f", n),
    "symlink_to": lambda r, n: r.symlink_to(f"{n}/new", "x"),
}


def refuses(root, member, name, top):
    before = snapshot(top)
    with pytest.raises(PermissionError, match="Leads out of the folder") as raised:
        member(root, name)
    # The name as given, or the one the member made of it.
    assert raised.value.filename in (name, f"{name}/new", f"{name}/f") and raised.value.errno == errno.EACCES
    assert snapshot(top) == before


@pytest.mark.parametrize("member", [*THROUGH, *ITSELF])
def test_a_name_that_leads_out_is_refused_by_every_member_and_changes_nothing(tree, member):
    act = THROUGH.get(member) or ITSELF[member]
    with Root(tree / "up") as root:
        for name in LEADS_OUT:
            refuses(root, act, name.format(top=tree), tree)


@pytest.mark.parametrize("member", THROUGH)
def test_a_last_link_out_is_refused_where_a_member_follows_it(tree, member):
    with Root(tree / "up") as root:
        for name in LAST_LINK_OUT:
            if member in CREATING and name.endswith("/"):
                # The system makes nothing named with a final '/'.
                with pytest.raises(IsADirectoryError):
                    THROUGH[member](root, name)
                continue
            refuses(root, THROUGH[member], name, tree)


def test_magic_links_of_proc_are_escapes(tmp_path):
    outside = tmp_path / "conf"
    outside.write_text("secret")
    reading, writing = os.pipe()
    with open(outside) as held, Root("/proc") as proc:
        # A pipe's link reads "pipe:[N]", which is no name of any folder.
        names = (
            "self/root/etc/passwd",
            "self/cwd",
            f"self/fd/{held.fileno()}",
            "thread-self/root/",
            f"self/fd/{reading}",
        )
        for name in names:
            with pytest.raises(PermissionError, match="Leads out of the folder"):
                proc.read_bytes(name)
        assert proc.is_dir("self/fd") and proc.is_symlink(f"self/fd/{held.fileno()}")
    os.close(reading)
    os.close(writing)


def test_members_that_act_on_a_name_itself_take_a_last_link_as_a_link(tree):
    before = snapshot(tree / "outside")
    with Root(tree / "up") as root:
        assert root.is_symlink("rel_out") and root.readlink("rel_out") == "../outside/conf"
        assert stat.S_ISLNK(root.lstat("abs_out").st_mode) and stat.S_ISLNK(
            root.stat("dir_out", follow_symlinks=False).st_mode
        )
        # A final '/' makes the system follow the link: lstat then asks
        # about what lies outside, and is refused; the changes refuse a link
        # there as os.rmdir and os.rename do.
        with pytest.raises(PermissionError):
            root.lstat("dir_out/")
        assert not root.is_symlink("to_in/") and root.is_dir("to_in/")
        for act in (root.rmdir, root.unlink, lambda name: root.rename(name, "moved")):
            with pytest.raises(NotADirectoryError):
                act("dir_out/")
        with pytest.raises(NotADirectoryError):
            root.rmdir("to_in/")
        with pytest.raises(PermissionError):
            root.rmtree("dir_out/")
        for name in ("to_in", "to_in/"):
            with pytest.raises(OSError, match="Cannot call rmtree on a symbolic link"):
                root.rmtree(name)
        root.rename("rel_out", "moved")
        assert root.readlink("moved") == "../outside/conf"
        root.unlink("moved")
        root.unlink("abs_out")
        assert sorted(root.iterdir("in")) == ["deeper", "f"]
    assert snapshot(tree / "outside") == before
    assert not os.path.lexists(tree / "up" / "moved")


@pytest.mark.parametrize(
    "name",
    ["in/f", "./in/./f", "in/deeper/../f", "to_in/f", "chain/f", "chain/./f", "deep/inner/up_in/f", "deep/../in/f"],
)
def test_links_and_dots_that_stay_inside_are_followed(tree, name):
    with Root(tree / "up") as root:
        assert root.read_text(name) == "inside" and root.is_file(name) and root.exists(name)
        root.write_bytes(name, b"written")
        assert (tree / "up" / "in" / "f").read_bytes() == b"written"
        folder = name.rpartition("/")[0]
        for form in (folder, f"{folder}/", f"{folder}/."):
            assert root.is_dir(form) and sorted(root.iterdir(form)) == ["deeper", "f"]
        assert root.open_root(folder).read_text("f") == "written"


def test_the_systems_answers_come_back_with_the_name_as_given(tree):
    with Root(tree / "up") as root:
        cases = [
            (lambda: root.read_text("missing"), FileNotFoundError, "missing"),
            (lambda: root.write_text("nofolder/x", "x"), FileNotFoundError, "nofolder/x"),
            (lambda: root.read_bytes("in"), IsADirectoryError, "in"),
            (lambda: root.read_bytes("in/f/x"), NotADirectoryError, "in/f/x"),
            (lambda: root.read_bytes("loop"), OSError, "loop"),
            (lambda: root.mkdir("in", exist_ok=False), FileExistsError, "in"),
            (lambda: root.rmdir("in"), OSError, "in"),
            (lambda: root.touch("in/f", exist_ok=False), FileExistsError, "in/f"),
            (lambda: root.readlink("in/f"), OSError, "in/f"),
            (lambda: root.rename("missing", "in/x"), FileNotFoundError, "missing"),
        ]
        for act, kind, name in cases:
            with pytest.raises(kind) as raised:
                act()
            assert raised.value.filename == name, (name, raised.value)
        assert not root.exists("loop") and not root.is_file("in/f/x") and not root.exists("missing/x")
        assert root.is_symlink("loop")


def test_a_swap_of_a_folder_for_a_link_out_never_leads_a_write_out(tree):
    """The race a check before the act loses: another thread swaps sub/
    for a link to outside/d while writes go on through the Root."""
    up, target = tree / "up", tree / "outside" / "d"
    (up / "sub").mkdir()
    stop = time.monotonic() + 2
    landed = {"inside": 0, "refused": 0}

    def swap():
        while time.monotonic() < stop:
            os.rename(up / "sub", up / "sub.real")
            os.symlink(target, up / "sub.link")
            os.rename(up / "sub.link", up / "sub")
            os.unlink(up / "sub")
            os.rename(up / "sub.real", up / "sub")

    swapper = threading.Thread(target=swap)
    swapper.start()
    with Root(up) as root:
        while time.monotonic() < stop:
            try:
                root.write_text("sub/f", "x")
                landed["inside"] += 1
            except (PermissionError, FileNotFoundError):
                landed["refused"] += 1
    swapper.join()
    assert sorted(os.listdir(target)) == ["conf"]
    assert landed["inside"] > 0 and landed["refused"] > 0


def test_the_folder_is_held_not_its_text(tmp_path):
    (tmp_path / "a").mkdir()
    with Root(Path(str(tmp_path / "a"))) as root:
        os.rename(tmp_path / "a", tmp_path / "b")
        (tmp_path / "a").mkdir()
        root.write_text("x", "held")
        assert (tmp_path / "b" / "x").read_text() == "held" and not os.listdir(tmp_path / "a")


def test_a_closed_root_refuses_every_member(tmp_path):
    root = Root(tmp_path)
    with root as entered:
        assert entered is root and not root.closed
    assert root.closed and repr(root) == f"Root({str(tmp_path)!r}, closed)"
    root.close()
    for member in [*THROUGH.values(), *ITSELF.values()]:
        with pytest.raises(ValueError, match="I/O operation on closed Root"):
            member(root, "x")
    with pytest.raises(ValueError, match="I/O operation on closed Root"):
        root.__enter__()


@pytest.mark.parametrize(
    "make, kind, message",
    [
        (lambda base: Root(f"{base}/missing"), FileNotFoundError, "No such file or directory"),
        (lambda base: Root(f"{base}/file"), NotADirectoryError, "Not a directory"),
        (lambda base: Root(f"{base}\0x"), ValueError, "embedded null byte"),
        (lambda base: Root(3), TypeError, "expected str, bytes or os.PathLike object, not int"),
        (lambda base: Root(base).read_text("a\0b"), ValueError, "embedded null byte"),
        (lambda base: Root(base).read_text(3), TypeError, "expected str, bytes or os.PathLike object, not int"),
        (lambda base: Root(base).write_bytes("new", "text"), TypeError, "a bytes-like object is required"),
        (lambda base: Root(base).open("new", "wq"), ValueError, "invalid mode: 'wq'"),
        (
            lambda base: Root(base).open("new", "wb", encoding="utf-8"),
            ValueError,
            "binary mode doesn't take an encoding",
        ),
        (lambda base: Root(base).open("new", "w", encoding="nope"), LookupError, "unknown encoding: nope"),
        (lambda base: Root(base).open("new", "w", buffering=0), ValueError, "can't have unbuffered text I/O"),
        # The built-in open() refuses these only once it has made the file.
        (lambda base: Root(base).open("new", "w", encoding="rot13"), LookupError, "'rot13' is not a text encoding"),
        (lambda base: Root(base).open("new", "w", newline="x"), ValueError, "illegal newline value: x"),
    ],
)
def test_bad_input_is_refused_as_open_refuses_it_and_creates_nothing(tmp_path, make, kind, message):
    (tmp_path / "file").write_text("")
    with pytest.raises(kind, match=message):
        make(str(tmp_path))
    assert os.listdir(tmp_path) == ["file"]


def test_names_that_are_not_utf8_or_hold_a_backslash_round_trip(tmp_path):
    with Root(tmp_path) as root:
        root.write_bytes(b"caf\xe9", b"latin")
        root.write_text("a\\b", "one name")
        root.mkdir(pathlib.PurePosixPath("sub"))
        assert sorted(root.iterdir()) == ["a\\b", "caf\udce9", "sub"]
        assert root.read_bytes("caf\udce9") == b"latin" and root.read_text(b"a\\b") == "one name"
        assert os.listdir(tmp_path.as_posix().encode()).count(b"caf\xe9") == 1
        root.symlink_to("sub/l", "../caf\udce9")
        assert root.readlink(b"sub/l") == "../caf\udce9" and root.read_bytes("sub/l") == b"latin"


def test_open_hands_back_the_builtins_file_objects(tmp_path):
    with Root(tmp_path) as root:
        with root.open("t", "w", newline="\r\n") as text:
            text.write("a\nb")
            assert text.name == "t"
        with root.open("t", "rb", buffering=0) as raw:
            assert raw.read() == b"a\r\nb"
        with root.open("t", "a") as more:
            more.write("c")
        with root.open("t", "r+", newline="") as both:
            assert both.read() == "a\r\nbc"
        with pytest.raises(FileExistsError):
            root.open("t", "x")
        assert root.write_text("u", "é", encoding="latin-1") == 1 and root.read_bytes("u") == b"\xe9"
        assert root.write_bytes("v", bytearray(b"12")) == 2 and root.read_text("v") == "12"


OPEN_MODES = ["r", "w", "x", "a", "r+", "w+", "x+", "a+", "rb", "wb", "ab", "xb", "rb+", "+ab", "rt", "tw+"]
OPEN_MODES += ["", "rw", "rr", "q", "bt", "rbt", "U", "rU", "b", "t", "+", "wx"]


def opened(opener, name, mode, buffering, encoding, errors, newline):
    """What opening a file gives and does: the file object's kind and
    settings, the descriptor's flags, how much its buffer holds, what it
    reads, what reaches the file before it is closed; the warnings on the
    way, and the line they name; or the error's type and message."""
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        try:
            with opener(name, mode, buffering, encoding, errors, newline) as file:
                seen = [type(file).__name__, file.mode, getattr(file, "line_buffering", None)]
                seen += [getattr(file, "encoding", None), getattr(file, "errors", None)]
                status = fcntl.fcntl(file.fileno(), fcntl.F_GETFL) & (os.O_ACCMODE | os.O_APPEND | os.O_NONBLOCK)
                seen += [status, fcntl.fcntl(file.fileno(), fcntl.F_GETFD)]
                if hasattr(file, "peek"):
                    seen.append(len(file.peek()))
                if file.readable():
                    seen.append(file.read())
                if file.writable():
                    seen.append(file.write(b"x\ny\r\nzz" if "b" in file.mode else "x\ny\r\n\u00e9"))
                    seen.append(os.fstat(file.fileno()).st_size)
                    file.seek(0)
                    if file.readable():
                        seen.append(file.read())
        except Exception as error:
            seen = [type(error).__name__, str(error)]
    return seen, [(warning.category.__name__, str(warning.message)) for warning in said]


def refused_first(seen: list) -> bool:
    """Whether a result is the refusal of a setting that open() checks only
    once it has opened the file, which Root checks before."""
    return seen[0] in ("LookupError", "ValueError") and any(
        late in seen[1] for late in ("illegal newline value", "is not a text encoding", "unbuffered text")
    )


def test_open_answers_as_the_builtin_open_for_every_mode_and_setting(tmp_path, monkeypatch):
    # Every mode, valid or not, with every kind of buffering, encoding,
    # errors and newline, on a file that is there and one that is not:
    # the same file object, reads, writes, warnings and errors as open()'s
    # in a twin folder. Where open() refuses a setting only once it has
    # opened or made the file, Root refuses before: the one difference.
    ours, theirs = tmp_path / "root", tmp_path / "builtin"
    ours.mkdir(), theirs.mkdir()
    monkeypatch.chdir(theirs)  # so that open()'s errors name the file as Root's do
    settings = itertools.chain(
        itertools.product(
            OPEN_MODES,
            [-1, 0, 1, 5],
            [None, "latin-1", "rot13"],
            [None, "replace"],
            [None, "", "\n", "\r", "\r\n", "x"],
        ),
        # Arguments of the wrong kind, each in turn.
        [(b"r", -1, None, None, None), (None, -1, None, None, None), ("r", "1", None, None, None)],
        [("rb", 1.5, None, None, None), ("rb", None, None, None, None), ("w", -1, 3, None, None)],
        [
            ("w", -1, None, 3, None),
            ("w", -1, None, None, 3),
            ("w", True, None, None, None),
            ("wb", -1, b"x", None, None),
        ],
    )
    with Root(ours) as root:
        for number, (mode, buffering, encoding, errors, newline) in enumerate(settings):
            arguments = (mode, buffering, encoding, errors, newline)
            for there in (True, False):
                name = f"f{number}{there}"
                if there:
                    for folder in (ours, theirs):
                        (folder / name).write_bytes(b"a\r\nb\nc\r\xc3\xa9")
                mine = opened(root.open, name, *arguments)
                builtin = opened(open, name, *arguments)
                held = [(folder / name).read_bytes() if (folder / name).exists() else None for folder in (ours, theirs)]
                if refused_first(mine[0]):
                    # Refused before anything was opened: the file as it was.
                    # open() refuses the same once it has opened, truncated
                    # or made the file, or fails to open it first.
                    assert held[0] == (b"a\r\nb\nc\r\xc3\xa9" if there else None), arguments
                    assert builtin == mine or builtin[0][0] in ("FileNotFoundError", "FileExistsError"), arguments
                    continue
                assert mine == builtin, (name, arguments)
                assert held[0] == held[1], (name, arguments)


def test_open_warns_at_the_line_that_called_it(tmp_path):
    with Root(tmp_path) as root, pytest.warns(RuntimeWarning, match="line buffering") as said:
        root.open("f", "wb", 1).close()
    assert said[0].filename == __file__ and said[0].lineno == sys._getframe().f_lineno - 1


def test_open_buffers_a_terminal_by_lines_as_open_does(tmp_path):
    leader, follower = os.openpty()
    try:
        folder, name = os.path.split(os.ttyname(follower))
        with Root(folder) as root:
            for mode, buffering in (("w", -1), ("wb", -1), ("wb", 0)):
                with root.open(name, mode, buffering) as ours, open(os.ttyname(follower), mode, buffering) as theirs:
                    assert type(ours) is type(theirs), (mode, buffering)
                    assert getattr(ours, "line_buffering", None) == getattr(theirs, "line_buffering", None)
    finally:
        os.close(leader), os.close(follower)


def settled(call):
    """What a call gives, or the type and errno of what it raises."""
    try:
        return ("ok", call())
    except OSError as error:
        return (type(error).__name__, error.errno)
    except (ValueError, TypeError, UnicodeError, LookupError) as error:
        return (type(error).__name__, str(error))


def twins(tmp_path):
    for side in ("ours", "theirs"):
        top = tmp_path / side
        (top / "sub" / "deepX").mkdir(parents=True)
        (top / "sub" / "deepX" / "f").write_bytes(b"deepX")
        (top / "f").write_bytes(b"a\r\nb\xe9\n")
        (top / "sub" / "g").write_bytes(b"")
        os.symlink("sub", top / "link")
        (top / ".X" / "in").mkdir(parents=True)
        os.mkdir(top / "locked")
        (top / "locked" / "x").write_bytes(b"")
    return tmp_path / "ours", tmp_path / "theirs"


# (what Root is asked, what pathlib or os is asked of the same name)
SETTINGS = [
    *[
        (
            lambda r, e=encoding, x=errors: r.read_text("f", e, x),
            lambda t, e=encoding, x=errors: (t / "f").read_text(e, x),
        )
        for encoding in (None, "latin-1", "ascii")
        for errors in (None, "replace", "ignore")
    ],
    *[
        (
            lambda r, e=encoding, x=errors, n=newline: (r.write_text("new", "a\nb\xe9", e, x, n), r.read_bytes("new")),
            lambda t, e=encoding, x=errors, n=newline: (
                (t / "new").write_text("a\nb\xe9", e, x, n),
                (t / "new").read_bytes(),
            ),
        )
        for encoding in (None, "ascii")
        for errors in (None, "replace")
        for newline in (None, "\r\n", "")
    ],
    *[
        (
            lambda r, n=name, p=parents, x=exist_ok: r.mkdir(n, 0o750, p, x),
            lambda t, n=name, p=parents, x=exist_ok: (t / n).mkdir(0o750, p, x),
        )
        for name in ("new", "a/b/c", "a/b/", "nX/X", "sub", "f", "sub/deepX/new", "f/new")
        for parents in (False, True)
        for exist_ok in (False, True)
    ],
    *[
        (lambda r, n=name: r.rmtree(n), lambda t, n=name: shutil.rmtree(t / n))
        for name in ("sub", "sub/", "sub/deepX", ".X", "f", "missing", "link")
    ],
    *[
        (
            lambda r, d=top_down: [(top, sorted(dirs), sorted(files)) for top, dirs, files in r.walk(".", d, print)],
            lambda t, d=top_down: [
                (os.path.relpath(top, t), sorted(dirs), sorted(files)) for top, dirs, files in t.walk(d, print)
            ],
        )
        for top_down in (True, False)
    ],
    *[
        (
            lambda r, n=name: [(top, sorted(dirs), sorted(files)) for top, dirs, files in r.walk(n)],
            lambda t, n=name: [
                (os.path.relpath(top, t), sorted(dirs), sorted(files)) for top, dirs, files in (t / n).walk()
            ],
        )
        for name in ("sub/", "sub/deepX")
    ],
    *[
        (
            lambda r, n=name: erred(lambda record: list(r.walk(n, True, record))),
            lambda t, n=name: erred(lambda record: list((t / n).walk(True, record))),
        )
        for name in ("f", "missing")
    ],
    (
        lambda r: erred(lambda record: [top for top, dirs, _ in r.walk(".", True, record) if ghost(dirs)]),
        lambda t: erred(
            lambda record: [os.path.relpath(top, t) for top, dirs, _ in t.walk(True, record) if ghost(dirs)]
        ),
    ),
    (lambda r: r.touch("new"), lambda t: (t / "new").touch()),
    (lambda r: r.touch("f", exist_ok=False), lambda t: (t / "f").touch(exist_ok=False)),
    (lambda r: r.unlink("missing"), lambda t: (t / "missing").unlink()),
    (lambda r: r.unlink("missing", missing_ok=True), lambda t: (t / "missing").unlink(missing_ok=True)),
    (lambda r: r.write_bytes("new", memoryview(b"abcdef")[::2]), lambda t: (t / "new").write_bytes(b"ace")),
    (lambda r: r.lstat("link").st_mode, lambda t: (t / "link").lstat().st_mode),
    (lambda r: r.is_symlink("link"), lambda t: (t / "link").is_symlink()),
]


def erred(walk):
    """What a walk gives and what it hands its on_error: each error's type and errno."""
    errors = []
    found = walk(lambda error: errors.append((type(error).__name__, error.errno)))
    return found, errors


def ghost(folders):
    """Puts a folder that is not there first among those a walk enters
    next, at every level."""
    folders.sort()
    if folders and folders[0] != "ghost":
        folders.insert(0, "ghost")
    return True


@pytest.mark.parametrize("ours_of, theirs_of", SETTINGS)
def test_members_take_their_settings_as_pathlib_and_os_take_them(tmp_path, ours_of, theirs_of):
    # Names beneath the tree only, so both sides act on the same entries.
    ours, theirs = twins(tmp_path)
    with Root(ours) as root:
        mine = settled(lambda: ours_of(root))
    assert mine == settled(lambda: theirs_of(pathlib.Path(theirs)))
    # Kind, mode and contents of every entry (times differ).
    kept = [{name: entry[:2] + entry[3:] for name, entry in snapshot(top).items()} for top in (ours, theirs)]
    assert kept[0] == kept[1]


@pytest.mark.parametrize(
    "name, kind",
    [
        (".", OSError),
        ("sub/.", OSError),
        ("sub/..", OSError),
        ("", FileNotFoundError),
        ("link", OSError),
        ("link/", OSError),
        ("toX/", OSError),  # no 'to' beside it
        ("to-f", OSError),
        ("to-f/", OSError),  # a link to a file, which the system follows for the '/'
        ("fileX/", OSError),  # the same, with no "file" beside it
        ("f", NotADirectoryError),
    ],
)
def test_rmtree_of_a_link_or_a_dot_name_removes_nothing(tmp_path, name, kind):
    ours, _ = twins(tmp_path)
    os.symlink("sub", ours / "toX")
    os.symlink("f", ours / "to-f")
    os.symlink("f", ours / "fileX")
    before = snapshot(ours)
    with Root(ours) as root, pytest.raises(kind) as raised:
        root.rmtree(name)
    if name.startswith(("link", "to", "file")):
        assert str(raised.value) == f"Cannot call rmtree on a symbolic link: {name!r}"
    assert snapshot(ours) == before


def test_text_forms_and_refusals_name_the_root(tmp_path, monkeypatch):
    class Mine(Root):
        pass

    (tmp_path / "in").mkdir()
    root = Mine(f"{tmp_path}/")
    assert repr(root) == f"Mine({str(tmp_path) + '/'!r})"
    assert repr(root.open_root("in")) == f"Mine({str(tmp_path / 'in')!r})"
    with Root("/") as top:
        assert repr(top.open_root(b"tmp")) == "Root('/tmp')"
    (tmp_path / "boX" / "in").mkdir(parents=True)
    with Root(tmp_path / "boX") as held:
        assert repr(held.open_root("in")) == f"Root({str(tmp_path / 'boX' / 'in')!r})"
    with pytest.raises(TypeError, match=r"^cannot pickle 'Mine' object: it holds an open folder$"):
        pickle.dumps(root)
    with pytest.raises(TypeError, match="^data must be str, not bytes$"):
        root.write_text("new", b"x")
    root.close()
    assert repr(root) == f"Mine({str(tmp_path) + '/'!r}, closed)"
    with pytest.raises(ValueError, match="^I/O operation on closed Root$"):
        root.__enter__()
    monkeypatch.setattr(_root, "supported", False)
    with pytest.raises(UnsupportedOperation) as raised:
        Root(tmp_path)
    assert (
        str(raised.value) == "Root needs a system that resolves a name beneath a held folder (Linux); this one has none"
    )


def test_changes_on_disk(tmp_path):
    with Root(tmp_path) as root:
        root.mkdir("a/b/c")
        root.mkdir("a/b")
        with pytest.raises(FileNotFoundError):
            root.mkdir("x/y", parents=False)
        root.touch("a/f", mode=0o640)
        assert stat.S_IMODE(root.stat("a/f").st_mode) == 0o640 & ~current_umask()
        os.utime(tmp_path / "a" / "f", (0, 0))
        root.touch("a/f")
        assert root.stat("a/f").st_mtime > 0
        root.chmod("a/f", 0o600)
        assert stat.S_IMODE(os.stat(tmp_path / "a" / "f").st_mode) == 0o600
        root.symlink_to("a/l", "f")
        root.chmod("a/l", 0o644)
        assert stat.S_IMODE(os.stat(tmp_path / "a" / "f").st_mode) == 0o644
        with pytest.raises(OSError) as raised:
            root.chmod("a/l", 0o600, follow_symlinks=False)
        assert raised.value.errno == errno.EOPNOTSUPP
        fields = [name for name in dir(os.stat_result) if name.startswith("st_")]
        for name, asked in (("a/f", os.stat), ("a/l", os.stat), ("a/l", os.lstat), ("a/b/", os.stat)):
            found = root.stat(name) if asked is os.stat else root.lstat(name)
            assert [getattr(found, field) for field in fields] == [
                getattr(asked(tmp_path / name), field) for field in fields
            ]
        root.replace("a/f", "a/b/g")
        root.rename("a/b/g", "a/b/c/h")
        assert root.is_file("a/b/c/h") and not root.exists("a/f")
        root.unlink("missing", missing_ok=True)
        root.rmtree("a")
        assert os.listdir(tmp_path) == []
        with pytest.raises(OSError):
            root.rmtree(".")


@pytest.mark.parametrize("name", ["photos/./2027", "a/../b", "new/.", "new/./deep/.."])
def test_mkdir_takes_the_dotted_names_pathlib_takes(tmp_path, name):
    with Root(tmp_path) as root:
        root.mkdir(name)
    theirs = tmp_path.parent / (tmp_path.name + "-pathlib")
    (theirs / name).mkdir(parents=True, exist_ok=True)
    try:
        assert snapshot(tmp_path).keys() == snapshot(theirs).keys()
    finally:
        shutil.rmtree(theirs)


def test_mkdir_of_a_name_that_leads_out_makes_nothing(tmp_path):
    with Root(tmp_path) as root, pytest.raises(PermissionError):
        root.mkdir("new/../../escape")
    assert os.listdir(tmp_path) == [] and not (tmp_path.parent / "escape").exists()


def test_mkdir_by_several_threads_at_once_makes_the_folder_for_each(tmp_path):
    with Root(tmp_path) as root:
        for round_ in range(40):
            start = threading.Barrier(4)
            errors = []

            def make(round_=round_, start=start, errors=errors):
                start.wait()
                try:
                    root.mkdir(f"r{round_}/new/deep")
                except Exception as error:  # any failure is the fault shown
                    errors.append(error)

            threads = [threading.Thread(target=make) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert errors == [] and root.is_dir(f"r{round_}/new/deep")


def test_the_questions_answer_no_for_a_name_with_a_nul(tmp_path):
    (tmp_path / "a").write_text("")
    with Root(tmp_path) as root:
        for question in (root.exists, root.is_file, root.is_dir, root.is_symlink):
            assert question("a\0b") is False and question(b"a\0") is False
        with pytest.raises(ValueError, match="embedded null byte"):
            root.read_text("a\0b")
    assert os.path.exists("a\0b") is False


DEEP_TREE = """
import os, resource, sys
from varnhold import Root
from varnhold.pc import _root

top, levels = sys.argv[1], int(sys.argv[2])
_root._force_walk(sys.argv[3] == "walk")
# Made one level at a time from the one above: the text would pass PATH_MAX.
fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
for _ in range(levels):
    os.mkdir("d", dir_fd=fd)
    inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = inner
os.close(os.open("leaf", os.O_WRONLY | os.O_CREAT, dir_fd=fd))
os.close(fd)
# Far fewer descriptors than levels.
resource.setrlimit(resource.RLIMIT_NOFILE, (100, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
with Root(top) as root:
    down = list(root.walk())
    up = list(root.walk(top_down=False))
    print(len(down), down[-1][0].count("/"), down[-1][2], len(up), up[0][0].count("/"), up[-1][0])
    root.rmtree("d")
print(os.listdir(top))
"""


def test_a_tree_deeper_than_any_recursion_limit_is_walked_and_removed_with_few_descriptors(tmp_path, way):
    try:
        result = run_python(DEEP_TREE, str(tmp_path), "3000", way)
    finally:
        # A tree left behind would outlast the test: pytest's own clean-up
        # of old temporary folders recurses, and fails on it in every later run.
        if os.path.lexists(tmp_path / "d"):
            from varnhold.pc import _trees

            _trees.remove_tree(str(tmp_path / "d"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["3001 2999 ['leaf'] 3001 2999 .", "[]"]


def test_a_walk_whose_way_up_was_moved_stops_rather_than_list_another_folder(tmp_path):
    # Deeper than the folders a walk holds open: the way back up is taken
    # through '..', which must still lead to the folder it left.
    os.makedirs(tmp_path / "/".join(["d"] * 80))
    (tmp_path / "d" / "beside").mkdir()
    errors = []
    seen = []
    with Root(tmp_path) as root:
        for folder, _, _ in root.walk(on_error=errors.append):
            seen.append(folder)
            if folder.count("/") == 70:
                os.rename(tmp_path / "/".join(["d"] * 20), tmp_path / "moved")
    assert [error.errno for error in errors] == [errno.ESTALE]
    # The way down went on inside what was moved; nothing was listed once
    # the way up broke (the top's folders taken for the moved one's
    # parent's, say).
    assert seen[-1] == "/".join(["d"] * 80) and len(seen) == len(set(seen))


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_rmtree_and_walk_never_enter_a_link(tree):
    up = tree / "up"
    with Root(up) as root:
        walked = list(root.walk())
        assert walked[0][0] == "." and sorted(walked[0][1]) == ["deep", "in"]
        assert sorted(walked[0][2]) == ["abs_out", "chain", "dir_out", "loop", "rel_out", "to_in"]
        assert sorted(folder for folder, _, _ in walked) == [".", "deep", "deep/inner", "in", "in/deeper"]
        inner = next(entry for entry in walked if entry[0] == "deep/inner")
        assert sorted(inner[2]) == ["link2", "up_in"]
        bottom_up = [folder for folder, _, _ in root.walk("deep", top_down=False)]
        assert bottom_up == ["deep/inner", "deep"]
        pruned = []
        for folder, folders, _ in root.walk():
            pruned.append(folder)
            folders[:] = [name for name in folders if name != "deep"]
        assert sorted(pruned) == [".", "in", "in/deeper"]
        errors = []
        assert list(root.walk("missing", on_error=errors.append)) == [] and isinstance(errors[0], FileNotFoundError)
        assert [entry[0] for entry in root.walk("to_in")] == ["to_in", "to_in/deeper"]
        assert [entry[0] for entry in root.walk("to_in/")] == ["to_in", "to_in/deeper"]
        before = snapshot(tree / "outside")
        root.rmtree("deep")
        assert not root.exists("deep") and snapshot(tree / "outside") == before


def test_a_forked_child_acts_in_the_same_folder(tmp_path):
    with Root(tmp_path) as root:
        child = os.fork()
        if child == 0:
            try:
                root.write_text("from the child", "x")
            finally:
                os._exit(0)
        os.waitpid(child, 0)
        assert root.read_text("from the child") == "x"


def test_threads_share_a_root_and_a_close_waits_for_the_acts_in_progress(tmp_path):
    (tmp_path / "f").write_bytes(b"x" * 4096)
    # Closed again and again while four threads read through it, most of
    # the time inside a system call: each read answers or is refused as
    # closed, never one made on a descriptor closed under it.
    for _ in range(30):
        root = Root(tmp_path)
        seen, failed = [], []
        started = threading.Barrier(5)

        def read(root=root, seen=seen, failed=failed, started=started):
            started.wait()
            try:
                while True:
                    seen.append(root.read_bytes("f"))
            except ValueError:
                pass
            except BaseException as error:
                failed.append(error)

        readers = [threading.Thread(target=read) for _ in range(4)]
        for reader in readers:
            reader.start()
        started.wait()
        time.sleep(0.002)
        root.close()
        for reader in readers:
            reader.join()
        assert not failed and all(data == b"x" * 4096 for data in seen)


@pytest.mark.parametrize("failing", ["io.FileIO", "varnhold.pc.Root._layered"])
def test_open_closes_the_descriptor_once_whichever_step_fails(tmp_path, monkeypatch, failing):
    (tmp_path / "f").write_text("x")

    def fail(*args, **kwargs):
        raise LookupError("failed here")

    module, _, name = failing.rpartition(".")
    monkeypatch.setattr(importlib.import_module(module), name, fail)
    with Root(tmp_path) as root:
        descriptors = len(os.listdir("/proc/self/fd"))
        with pytest.raises(LookupError, match="failed here"):
            root.open("f")
        assert len(os.listdir("/proc/self/fd")) == descriptors


def test_a_name_whose_fspath_acts_in_the_folder_again_ends_in_recursion_error(tmp_path):
    with Root(tmp_path) as root:

        class Again:
            def __fspath__(self):
                return root.read_bytes(self)

        with pytest.raises(RecursionError, match="maximum recursion depth exceeded"):
            root.read_bytes(Again())
        assert root.exists(pathlib.PurePosixPath(".")) and os.listdir(tmp_path) == []


# A seccomp filter that answers openat2 with an error, as container
# runtimes that do not know the call do, installed in a process of its own.
WITHOUT_OPENAT2 = """
    import ctypes, os, sys

    class Filter(ctypes.Structure):
        _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte), ("k", ctypes.c_uint)]

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(Filter))]

    answer = int(sys.argv[2])
    steps = (Filter * 4)(
        Filter(0x20, 0, 0, 0),  # the call's number
        Filter(0x15, 0, 1, 437),  # openat2?
        Filter(0x06, 0, 0, 0x00050000 | answer),  # then fail with that errno
        Filter(0x06, 0, 0, 0x7FFF0000),  # else allow
    )
    libc = ctypes.CDLL(None, use_errno=True)
    program = Program(4, steps)
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(program), 0, 0) != 0:
        print("no seccomp", ctypes.get_errno())
        sys.exit(0)

    from varnhold import Root
    from varnhold.pc import _root

    with Root(sys.argv[1]) as root:
        print(_root._one_step(), root.read_text("in/f"))
        try:
            root.read_bytes("in/../../x")
        except PermissionError as error:
            print(error)
"""


@pytest.mark.parametrize("answer", [errno.ENOSYS, errno.EPERM])
def test_without_openat2_names_are_walked_with_the_same_answers(tmp_path, way, answer):
    if way == "walk":
        pytest.skip("the walk is what this test finds chosen")
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "f").write_text("inside")
    result = run_python(WITHOUT_OPENAT2, str(tmp_path), str(answer))
    assert result.returncode == 0, result.stderr
    if result.stdout.startswith("no seccomp"):
        pytest.skip(f"this machine refuses a seccomp filter: {result.stdout.strip()}")
    assert result.stdout.splitlines() == ["False inside", "[Errno 13] Leads out of the folder: 'in/../../x'"]


# Reading a fifo waits for a writer; the writer is a thread of the same
# process, which runs only if the wait gave the interpreter lock up. Run in
# a process of its own, so that a lock kept is a timeout, not a hung suite.
WAITING_OPEN = """
    import os, sys, threading
    from varnhold import Root

    os.mkfifo(os.path.join(sys.argv[1], "fifo"))
    with Root(sys.argv[1]) as root:
        read = []
        reader = threading.Thread(target=lambda: read.append(root.read_bytes("fifo")))
        reader.start()
        with open(os.path.join(sys.argv[1], "fifo"), "wb") as writer:
            writer.write(b"through the fifo")
        reader.join()
        print(read[0].decode())
"""


def test_an_open_that_waits_holds_no_other_thread_up(tmp_path):
    result = run_python(WAITING_OPEN, str(tmp_path), timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "through the fifo\n"
