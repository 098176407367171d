"""Changes on disk: making, writing and removing, pathlib's changing
members beside pathlib, and copies and moves of files, links and trees
as pathlib 3.14 makes them, with what one that fails leaves: the
destination as it was."""

import errno
import os
import pathlib
import shutil
import signal
import socket
import stat
import subprocess
import sys
import textwrap

import pytest

from helpers import make_tree, raised, snapshot
from varnhold import Path

# Each test starts in an empty working folder of its own and leaves it
# empty; one that works in a tree of its own moves there.
pytestmark = pytest.mark.usefixtures("untouched_cwd")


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


def test_writing_and_removing(link_tree):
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


def relative(value):
    """What a member gave, with every path as its text relative to the working directory."""
    if isinstance(value, (Path, pathlib.PurePath)):
        return os.path.relpath(os.fspath(value))
    if isinstance(value, (list, tuple)):
        return [relative(item) for item in value]
    return value


def raises_not_implemented(call):
    try:
        call()
    except NotImplementedError:
        return True
    return False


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


@pytest.fixture
def src(tmp_path):
    """A tree with a file, folders two deep, a link to a file and to a
    folder, and a relative link that climbs."""
    top = tmp_path / "src"
    (top / "deep" / "deeper").mkdir(parents=True)
    (top / "deep" / "deeper" / "c").write_bytes(b"")
    (top / "a.txt").write_bytes(b"alpha")
    (top / "deep" / "b.bin").write_bytes(bytes(range(256)) * 4)
    os.symlink("a.txt", top / "to-a")
    os.symlink("deep", top / "to-deep")
    os.symlink("../a.txt", top / "deep" / "up")
    return top


def test_a_file_copy_replaces_a_file_and_keeps_its_permissions(src, tmp_path):
    old = tmp_path / "old.txt"
    old.write_bytes(b"the old text, longer than the new")
    os.chmod(old, 0o640)
    os.link(old, tmp_path / "old-too")
    copied = Path(src / "a.txt").copy(old)
    assert copied == Path(old) and type(copied) is Path
    assert old.read_bytes() == b"alpha" and stat.S_IMODE(os.stat(old).st_mode) == 0o640
    # The old file was renamed over, not written in place: its other name keeps it whole.
    assert (tmp_path / "old-too").read_bytes() == b"the old text, longer than the new"
    assert sorted(os.listdir(tmp_path)) == ["old-too", "old.txt", "src"]


def test_a_tree_copy_follows_links_by_default_and_keeps_them_when_asked(src, tmp_path):
    followed = Path(src).copy(tmp_path / "followed")
    assert followed == Path(tmp_path / "followed")
    tree = snapshot(tmp_path / "followed")
    assert tree["to-a"] == tree["deep/up"] == b"alpha" and tree["to-deep/b.bin"] == tree["deep/b.bin"]
    Path(src).copy(tmp_path / "kept", follow_symlinks=False)
    assert snapshot(tmp_path / "kept") == snapshot(src)
    assert (tmp_path / "kept" / "to-deep" / "up").read_bytes() == b"alpha"


def test_a_link_is_copied_as_a_link_only_where_links_are_not_followed(src, tmp_path):
    Path(src / "to-a").copy(tmp_path / "link", follow_symlinks=False)
    Path(src / "to-a").copy(tmp_path / "file")
    assert os.readlink(tmp_path / "link") == "a.txt"
    assert not os.path.islink(tmp_path / "file") and (tmp_path / "file").read_bytes() == b"alpha"


def test_metadata_is_kept_only_when_asked(src, tmp_path):
    os.chmod(src / "a.txt", 0o604)
    os.chmod(src / "deep", 0o751)
    when = 1_000_000_000_123_456_789
    os.utime(src / "a.txt", ns=(when, when))
    os.utime(src / "deep", ns=(when, when))
    try:
        os.setxattr(src / "a.txt", "user.origin", b"test")
    except OSError as error:
        if error.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
            raise
        attributes = False
    else:
        attributes = True
    umask = os.umask(0o077)
    try:
        Path(src).copy(tmp_path / "kept", preserve_metadata=True)
        Path(src).copy(tmp_path / "plain")
    finally:
        os.umask(umask)
    for name, mode in (("a.txt", 0o604), ("deep", 0o751)):
        kept, plain = os.stat(tmp_path / "kept" / name), os.stat(tmp_path / "plain" / name)
        assert stat.S_IMODE(kept.st_mode) == mode and kept.st_mtime_ns == when
        # Without it, the source's bits under the umask, and a time of its own.
        assert stat.S_IMODE(plain.st_mode) == mode & 0o700 and plain.st_mtime_ns != when
    if attributes:
        assert os.getxattr(tmp_path / "kept" / "a.txt", "user.origin") == b"test"
        assert "user.origin" not in os.listxattr(tmp_path / "plain" / "a.txt")


def test_into_a_folder_under_its_own_name(src, tmp_path):
    into = tmp_path / "into"
    into.mkdir()
    assert Path(src / "a.txt").copy_into(into) == Path(into / "a.txt")
    assert Path(src / "deep").move_into(str(into)) == Path(into / "deep")
    assert sorted(os.listdir(into)) == ["a.txt", "deep"] and not (src / "deep").exists()
    for into_the_root in (lambda: Path("/").copy_into(into), lambda: Path("/").move_into(into)):
        with pytest.raises(ValueError, match=r"Path\('/'\) has an empty name"):
            into_the_root()


def test_a_move_returns_where_it_lands_and_replaces_a_file(src, tmp_path):
    (tmp_path / "there.txt").write_bytes(b"old")
    moved = Path(src / "a.txt").move(tmp_path / "there.txt")
    assert moved == Path(tmp_path / "there.txt") and moved.read_bytes() == b"alpha"
    assert not (src / "a.txt").exists()
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "x").write_bytes(b"")
    with pytest.raises(OSError) as raised:
        Path(src / "deep").move(tmp_path / "full")
    assert raised.value.errno in (errno.ENOTEMPTY, errno.EEXIST)
    assert os.listdir(tmp_path / "full") == ["x"] and (src / "deep").is_dir()


@pytest.fixture
def elsewhere(tmp_path):
    """A folder on another file system than tmp_path: /dev/shm where it is one."""
    if not os.path.isdir("/dev/shm") or os.stat("/dev/shm").st_dev == os.stat(tmp_path).st_dev:
        pytest.skip("needs /dev/shm on another file system than the test's folder")
    folder = os.path.join("/dev/shm", f"varnhold-test-{os.getpid()}-{os.urandom(4).hex()}")
    os.mkdir(folder)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def test_a_move_across_file_systems_copies_whole_with_links_and_times_then_removes(src, elsewhere):
    when = 1_000_000_000_000_000_000
    os.utime(src / "deep" / "b.bin", ns=(when, when))
    before = snapshot(src)
    moved = Path(src).move(os.path.join(elsewhere, "moved"))
    assert moved == Path(elsewhere, "moved") and snapshot(moved) == before
    assert os.stat(moved / "deep" / "b.bin").st_mtime_ns == when and not src.exists()
    # A link moves as the link it is, not as what it leads to.
    link = Path(moved / "to-a").move(src.parent / "link")
    assert os.readlink(link) == "a.txt" and not os.path.lexists(moved / "to-a")
    single = Path(moved / "a.txt").move(src.parent / "back.txt")
    assert single.read_bytes() == b"alpha" and not (moved / "a.txt").exists
    assert sorted(os.listdir(elsewhere)) == ["moved"]


def test_a_folder_is_copied_into_a_folder_whose_name_is_not_utf8(src, tmp_path):
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9")
    os.mkdir(raw)
    copied = Path(src).copy(os.path.join(os.fsdecode(raw), "copy"), follow_symlinks=False)
    assert snapshot(copied) == snapshot(src) and os.listdir(raw) == [b"copy"]


@pytest.mark.parametrize(
    "target, message",
    [
        ("src", "Source and target are the same path"),
        ("src/deep/copy", "Source path is a parent of target path"),
        ("inside/copy", "Source path is a parent of target path"),  # through a link that leads inside
        ("here/src", "Source and target are the same path"),  # through a link to the folder above
    ],
)
@pytest.mark.parametrize("source", ["src", "here/src"])  # the folder itself, or through a link
def test_a_folder_copied_into_itself_is_refused_before_anything_is_made(src, tmp_path, target, message, source):
    os.symlink("src/deep", tmp_path / "inside")
    os.symlink(".", tmp_path / "here")
    before = snapshot(src)
    with pytest.raises(OSError) as raised:
        Path(tmp_path / source).copy(tmp_path / target)
    assert str(raised.value) == f"[Errno {errno.EINVAL}] {message}: '{tmp_path / source}' -> '{tmp_path / target}'"
    assert snapshot(src) == before and sorted(os.listdir(tmp_path)) == ["here", "inside", "src"]


def test_the_root_folder_is_never_copied_into_itself(tmp_path):
    with pytest.raises(OSError) as raised:
        Path("/").copy(tmp_path / "all")
    assert (
        str(raised.value) == f"[Errno {errno.EINVAL}] Source path is a parent of target path: '/' -> '{tmp_path}/all'"
    )
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("source", ["src", "to-src"])  # the folder itself, or through a link
def test_a_link_back_to_a_folder_above_is_refused_where_links_are_followed(src, tmp_path, source):
    os.symlink("..", src / "deep" / "back")
    os.symlink("src", tmp_path / "to-src")
    with pytest.raises(OSError) as raised:
        Path(tmp_path / source).copy(tmp_path / "copy")
    assert (
        str(raised.value)
        == f"[Errno {errno.ELOOP}] A link leads back to a folder it is below: '{tmp_path / source}/deep/back'"
    )
    assert sorted(os.listdir(tmp_path)) == ["src", "to-src"]
    Path(src).copy(tmp_path / "copy", follow_symlinks=False)
    assert os.readlink(tmp_path / "copy" / "deep" / "back") == ".."


@pytest.mark.parametrize("act", ["copy", "move"])
def test_a_file_onto_itself_is_refused(src, act):
    os.link(src / "a.txt", src / "same")
    with pytest.raises(OSError) as raised:
        getattr(Path(src / "a.txt"), act)(src / "same")
    assert (
        str(raised.value)
        == f"[Errno {errno.EINVAL}] Source and target are the same file: '{src}/a.txt' -> '{src}/same'"
    )
    assert (src / "a.txt").read_bytes() == (src / "same").read_bytes() == b"alpha"
    # A link taken as itself (a move, or a copy that keeps links) is the
    # same file as itself too.
    link = Path(src / "to-a")
    with pytest.raises(OSError) as raised:
        link.move(link) if act == "move" else link.copy(link, follow_symlinks=False)
    assert str(raised.value) == f"[Errno {errno.EINVAL}] Source and target are the same file: '{link}' -> '{link}'"
    assert os.readlink(link) == "a.txt" and sorted(os.listdir(src)) == ["a.txt", "deep", "same", "to-a", "to-deep"]


def test_a_tree_copy_that_fails_leaves_nothing(src, tmp_path):
    os.symlink("nowhere", src / "deep" / "dangling")
    with pytest.raises(FileNotFoundError):
        Path(src).copy(tmp_path / "copy")
    assert sorted(os.listdir(tmp_path)) == ["src"]
    # A tree onto a file: the file stays.
    (tmp_path / "taken").write_bytes(b"mine")
    with pytest.raises(FileExistsError) as raised:
        Path(src).copy(tmp_path / "taken", follow_symlinks=False)
    assert str(raised.value) == f"[Errno {errno.EEXIST}] File exists: '{tmp_path}/taken'"
    assert sorted(os.listdir(tmp_path)) == ["src", "taken"] and (tmp_path / "taken").read_bytes() == b"mine"


def test_a_tree_is_put_in_place_without_replacing_a_folder_made_meanwhile(tmp_path):
    """The last rename itself refuses a target that another process made
    after the copy began: a plain rename would put the tree over an empty
    folder (someone's lock, say)."""
    from varnhold.pc import _copying

    (tmp_path / "made").mkdir()
    (tmp_path / "made" / "x").write_bytes(b"copied")
    (tmp_path / "lock").mkdir()
    with pytest.raises(FileExistsError):
        _copying._rename_without_replacing(str(tmp_path / "made"), str(tmp_path / "lock"))
    assert snapshot(tmp_path) == {"made": "/", "made/x": b"copied", "lock": "/"}
    _copying._rename_without_replacing(str(tmp_path / "made"), str(tmp_path / "tree"))
    assert snapshot(tmp_path) == {"tree": "/", "tree/x": b"copied", "lock": "/"}


def test_a_file_copy_that_fails_leaves_the_file_it_was_replacing(src, tmp_path):
    os.mkfifo(src / "fifo")  # never read: it would wait for a writer
    (tmp_path / "kept.txt").write_bytes(b"kept")
    with pytest.raises(OSError) as raised:
        Path(src / "fifo").copy(tmp_path / "kept.txt")
    assert str(raised.value) == f"[Errno {errno.EINVAL}] Not a regular file, a folder or a link: '{src}/fifo'"
    with pytest.raises(IsADirectoryError) as raised:
        Path(src / "a.txt").copy(src / "deep")
    assert str(raised.value) == f"[Errno {errno.EISDIR}] Is a directory: '{src}/deep'"
    # A folder reached through a link is named as given: only a target that
    # is itself a link is written through.
    with pytest.raises(IsADirectoryError) as raised:
        Path(src / "a.txt").copy(src / "to-deep" / "deeper")
    assert str(raised.value) == f"[Errno {errno.EISDIR}] Is a directory: '{src}/to-deep/deeper'"
    assert (tmp_path / "kept.txt").read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == ["kept.txt", "src"] and sorted(os.listdir(src / "deep")) == [
        "b.bin",
        "deeper",
        "up",
    ]


FULL_DISK = """
    import os, sys
    from varnhold import Path

    folder = sys.argv[1]
    with open(os.path.join(folder, "old.txt"), "wb") as old:
        old.write(b"old" * 1000)
    os.mkdir(os.path.join(folder, "tree"))
    with open(os.path.join(folder, "tree", "big"), "wb") as big:
        big.write(bytes(600_000))
    for make in (
        lambda: Path(folder, "tree", "big").copy(os.path.join(folder, "old.txt")),
        lambda: Path(folder, "tree").copy(os.path.join(folder, "copy")),
    ):
        try:
            make()
        except OSError as error:
            print(error.errno == 28, end=" ")
    with open(os.path.join(folder, "old.txt"), "rb") as old:
        print(old.read() == b"old" * 1000, sorted(os.listdir(folder)))
"""


def over_a_tmpfs(mount, size, script, folder):
    """What script prints, run with folder as its argument in a mount
    namespace of its own in which a tmpfs of size is mounted at mount."""
    if not sys.platform.startswith("linux") or shutil.which("unshare") is None:
        pytest.skip("needs Linux's unshare(1)")
    command = f'mount -t tmpfs -o size={size} none "$0" && exec "$1" -c "$2" "$3"'
    done = subprocess.run(
        ["unshare", "-m", "--propagation", "private", "sh", "-c", command, str(mount), sys.executable, script]
        + [str(folder)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    if "mount" in done.stderr and done.returncode != 0:
        pytest.skip(f"this machine mounts no tmpfs in a namespace of its own: {done.stderr.strip()}")
    return done


def test_a_copy_onto_a_full_disk_leaves_the_destination_as_it_was(tmp_path):
    folder = tmp_path / "small"
    folder.mkdir()
    done = over_a_tmpfs(folder, "1m", textwrap.dedent(FULL_DISK), folder)
    assert done.stdout.strip() == "True True True ['old.txt', 'tree']", done.stderr


def test_new_files_get_their_sources_permissions_under_the_umask_and_a_replaced_one_keeps_its_own(src, tmp_path):
    umask = os.umask(0o022)
    try:
        os.chmod(src / "a.txt", 0o666)
        Path(src / "a.txt").copy(tmp_path / "new")
        assert stat.S_IMODE(os.stat(tmp_path / "new").st_mode) == 0o644
        (tmp_path / "locked").write_bytes(b"")
        os.chmod(tmp_path / "locked", 0)
        Path(src / "a.txt").copy(tmp_path / "locked")
        assert stat.S_IMODE(os.stat(tmp_path / "locked").st_mode) == 0
    finally:
        os.umask(umask)


def test_a_temporary_name_that_is_taken_is_left_alone(src, tmp_path, monkeypatch):
    name = f".varnhold-copy-000000000000-{os.getpid()}@{socket.gethostname()}"
    taken = tmp_path / name
    taken.mkdir()
    draws = iter([bytes(6)])
    real = os.urandom
    monkeypatch.setattr(os, "urandom", lambda size: next(draws, None) or real(size))
    Path(src / "a.txt").copy(tmp_path / "new")
    assert (tmp_path / "new").read_bytes() == b"alpha" and os.listdir(taken) == []
    assert sorted(os.listdir(tmp_path)) == [name, "new", "src"]


@pytest.mark.parametrize("without", ["no sendfile", "sendfile refused"])
def test_data_is_copied_by_reads_and_writes_where_the_system_has_no_copy(src, tmp_path, monkeypatch, without):
    data = os.urandom(3 * (1 << 20) + 5)  # more than one block of the read loop
    (src / "big").write_bytes(data)
    if without == "no sendfile":
        monkeypatch.delattr(os, "sendfile")
    else:
        monkeypatch.setattr(os, "sendfile", lambda *_: (_ for _ in ()).throw(OSError(errno.EINVAL, "refused")))
    Path(src / "big").copy(tmp_path / "copy")
    assert (tmp_path / "copy").read_bytes() == data


def test_a_read_that_fails_leaves_the_file_it_was_replacing(src, tmp_path, monkeypatch):
    (tmp_path / "kept").write_bytes(b"kept")
    monkeypatch.setattr(os, "sendfile", lambda *_: (_ for _ in ()).throw(OSError(errno.EIO, "Input/output error")))
    with pytest.raises(OSError, match="Input/output error"):
        Path(src / "a.txt").copy(tmp_path / "kept")
    assert sorted(os.listdir(tmp_path)) == ["kept", "src"] and (tmp_path / "kept").read_bytes() == b"kept"


@pytest.mark.parametrize("renameat2", ["kept", "missing"])
def test_the_last_rename_refuses_a_folder_made_after_the_check(tmp_path, monkeypatch, renameat2):
    """A folder another process makes between the check and the rename
    (here: a check that does not see it) is refused by the rename itself
    where renameat2 is there, and by the check where it is not."""
    from varnhold.pc import _copying

    (tmp_path / "made").mkdir()
    (tmp_path / "lock").mkdir()
    made, lock = str(tmp_path / "made"), str(tmp_path / "lock")
    if renameat2 == "missing":
        monkeypatch.setattr(_copying, "_renameat2", None)
        with pytest.raises(FileExistsError) as raised:
            _copying._rename_without_replacing(made, lock)
        assert str(raised.value) == f"[Errno {errno.EEXIST}] File exists: '{lock}'"
    else:
        monkeypatch.setattr(os.path, "lexists", lambda _: False)
        with pytest.raises(FileExistsError) as raised:
            _copying._rename_without_replacing(made, lock)
        assert str(raised.value) == f"[Errno {errno.EEXIST}] File exists: '{made}' -> '{lock}'"
    assert sorted(os.listdir(tmp_path)) == ["lock", "made"]
    _copying._rename_without_replacing(made, str(tmp_path / "tree"))
    assert sorted(os.listdir(tmp_path)) == ["lock", "tree"]


def test_a_folder_whose_name_ends_like_a_separator_is_no_parent_of_its_sibling(tmp_path):
    (tmp_path / "boX").mkdir()
    (tmp_path / "bo").mkdir()
    assert Path(tmp_path / "boX").copy(tmp_path / "bo" / "copy") == Path(tmp_path / "bo" / "copy")


def test_a_file_is_written_private_where_it_replaces_a_private_one(src, tmp_path, monkeypatch):
    from varnhold.pc import _copying

    seen = []
    copy_data = _copying._copy_data
    monkeypatch.setattr(
        _copying,
        "_copy_data",
        lambda source, target: (seen.append(os.fstat(target).st_mode), copy_data(source, target)),
    )
    (tmp_path / "private").write_bytes(b"")
    os.chmod(tmp_path / "private", 0o640)
    (tmp_path / "closed").write_bytes(b"")
    os.chmod(tmp_path / "closed", 0)
    umask = os.umask(0o022)
    try:
        Path(src / "a.txt").copy(tmp_path / "private")
        Path(src / "a.txt").copy(tmp_path / "new")
        Path(src / "a.txt").copy(tmp_path / "closed")
    finally:
        os.umask(umask)
    # Written while only its owner may read it, then given the old file's mode.
    assert [stat.S_IMODE(mode) for mode in seen] == [0o600, 0o644, 0o600]
    assert stat.S_IMODE(os.stat(tmp_path / "private").st_mode) == 0o640
    assert stat.S_IMODE(os.stat(tmp_path / "closed").st_mode) == 0


def test_a_single_file_or_link_keeps_its_metadata_when_asked(src, tmp_path):
    when = 1_000_000_000_123_456_789
    os.chmod(src / "a.txt", 0o604)
    os.utime(src / "a.txt", ns=(when, when))
    os.utime(src / "to-a", ns=(when + 1, when + 1), follow_symlinks=False)
    Path(src / "a.txt").copy(tmp_path / "file", preserve_metadata=True)
    Path(src / "to-a").copy(tmp_path / "followed", preserve_metadata=True)
    Path(src / "to-a").copy(tmp_path / "link", follow_symlinks=False, preserve_metadata=True)
    for name in ("file", "followed"):
        status = os.stat(tmp_path / name)
        assert stat.S_IMODE(status.st_mode) == 0o604 and status.st_mtime_ns == when, name
    assert os.lstat(tmp_path / "link").st_mtime_ns == when + 1 and os.readlink(tmp_path / "link") == "a.txt"


def test_a_copy_onto_a_link_writes_where_open_would(src, tmp_path):
    (tmp_path / "real").write_bytes(b"old")
    os.symlink("real", tmp_path / "points")
    Path(src / "a.txt").copy(tmp_path / "points")  # a file: through the link, as open() writes
    assert os.readlink(tmp_path / "points") == "real" and (tmp_path / "real").read_bytes() == b"alpha"
    Path(src / "to-deep").copy(tmp_path / "made", follow_symlinks=False)  # a link: the link itself
    assert os.readlink(tmp_path / "made") == "deep" and (tmp_path / "real").read_bytes() == b"alpha"


def test_a_new_folder_gets_the_umasks_permissions(src, tmp_path):
    umask = os.umask(0o022)
    try:
        Path(src).copy(tmp_path / "copy")
    finally:
        os.umask(umask)
    assert stat.S_IMODE(os.stat(tmp_path / "copy").st_mode) == 0o755


@pytest.mark.parametrize("act", ["copy", "move"])
def test_a_last_rename_that_fails_leaves_no_temporary_copy(src, tmp_path, monkeypatch, act):
    (tmp_path / "kept").write_bytes(b"kept")
    calls = []

    def failing_replace(source, target):
        # A move tries the rename first: across file systems, say.
        calls.append(source)
        raise OSError(errno.EXDEV if act == "move" and len(calls) == 1 else errno.EIO, "refused")

    monkeypatch.setattr(os, "replace", failing_replace)
    with pytest.raises(OSError, match="refused"):
        getattr(Path(src / "a.txt"), act)(tmp_path / "kept")
    assert sorted(os.listdir(tmp_path)) == ["kept", "src"] and (tmp_path / "kept").read_bytes() == b"kept"
    assert (src / "a.txt").read_bytes() == b"alpha"


def test_copy_into_follows_links_and_keeps_no_metadata_unless_told(src, tmp_path):
    into = tmp_path / "into"
    into.mkdir()
    when = 1_000_000_000_123_456_789
    os.utime(src / "a.txt", ns=(when, when))
    plain = Path(src / "to-a").copy_into(into)
    assert not os.path.islink(plain) and plain.read_bytes() == b"alpha" and os.stat(plain).st_mtime_ns != when
    os.unlink(plain)
    kept = Path(src / "to-a").copy_into(str(into), follow_symlinks=False, preserve_metadata=True)
    assert os.readlink(kept) == "a.txt" and kept == Path(into / "to-a")
    os.unlink(kept)
    assert os.stat(Path(src / "to-a").copy_into(into, preserve_metadata=True)).st_mtime_ns == when


@pytest.mark.parametrize(
    "target, error, message",
    [
        ("a.txt", FileExistsError, "[Errno 17] File exists: '{src}/a.txt'"),  # a link never replaces a file
        ("to-deep", FileExistsError, "[Errno 17] File exists: '{src}/to-deep'"),  # nor a link to a folder
        (
            "to-other/copy",
            OSError,
            "[Errno 22] Source path is a parent of target path: '{link}' -> '{src}/to-other/copy'",
        ),
    ],
    ids=["onto a file", "onto a link to a folder", "below its own name"],
)
def test_a_link_copied_where_links_are_kept_is_made_at_a_free_name_only(src, target, error, message):
    os.symlink("deep", src / "to-other")
    source = src / ("to-a" if target == "a.txt" else "to-other")
    before = snapshot(src)
    with pytest.raises(error) as raised:
        Path(source).copy(src / target, follow_symlinks=False)
    assert type(raised.value) is error
    assert str(raised.value) == message.format(src=src, link=source)
    assert snapshot(src) == before and (src / "a.txt").read_bytes() == b"alpha"


def test_a_copy_is_never_more_open_than_its_source(src, tmp_path):
    os.chmod(src / "a.txt", 0o600)
    os.chmod(src / "deep", 0o700)
    os.chmod(src / "deep" / "deeper", 0o500)  # its owner may not write it: filled, then closed
    umask = os.umask(0o022)
    try:
        Path(src / "a.txt").copy(tmp_path / "file")
        Path(src).copy(tmp_path / "tree")
        os.chmod(src, 0o750)
        Path(src).copy(tmp_path / "top")
    finally:
        os.umask(umask)
        os.chmod(src / "deep" / "deeper", 0o755)
    modes = {
        name: stat.S_IMODE(os.stat(tmp_path / name).st_mode)
        for name in ("file", "tree/a.txt", "tree/deep", "tree/deep/deeper", "tree/deep/b.bin", "top")
    }
    assert modes == {
        "file": 0o600,
        "tree/a.txt": 0o600,
        "tree/deep": 0o700,
        "tree/deep/deeper": 0o500,
        "tree/deep/b.bin": 0o644,
        "top": 0o750,
    }
    assert (tmp_path / "tree" / "deep" / "deeper" / "c").exists()
    os.chmod(tmp_path / "tree" / "deep" / "deeper", 0o755)


@pytest.mark.parametrize("act", ["copy", "move"])
def test_a_failed_copy_names_the_callers_target_never_a_temporary(src, tmp_path, act):
    target = tmp_path / "new" / "deeper" / "copy"
    with pytest.raises(FileNotFoundError) as raised:
        getattr(Path(src), act)(target)
    # (A move is the system's rename first, which names both.)
    assert str(target) in (raised.value.filename, raised.value.filename2)
    assert ".varnhold-copy-" not in str(raised.value) and sorted(os.listdir(tmp_path)) == ["src"]


KILLED_COPY = """
import os, sys, time
from varnhold import Path
from varnhold.pc import _copying

copy_data = _copying._copy_data
def stalled(source, target):
    copy_data(source, target)
    print("copying", flush=True)
    time.sleep(60)
_copying._copy_data = stalled
Path(sys.argv[1]).copy(sys.argv[2])
"""


def test_a_temporary_left_by_a_killed_copy_is_removed_by_the_next_copy(src, tmp_path):
    child = subprocess.Popen(
        [sys.executable, "-c", KILLED_COPY, str(src / "a.txt"), str(tmp_path / "first")],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout.readline() == "copying\n"
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
        child.stdout.close()
    left = [name for name in os.listdir(tmp_path) if name.startswith(".varnhold-copy-")]
    assert [name.rpartition("-")[2] for name in left] == [f"{child.pid}@{socket.gethostname()}"]
    # A temporary of a process that is alive (this one's own) stays.
    mine = tmp_path / f".varnhold-copy-{'0' * 12}-{os.getpid()}@{socket.gethostname()}"
    mine.write_bytes(b"")
    Path(src / "a.txt").copy(tmp_path / "second")
    assert sorted(os.listdir(tmp_path)) == [mine.name, "second", "src"]


MOVE_INTO_A_MOUNT = """
import errno, os, sys
from varnhold import Path

source = sys.argv[1]
try:
    Path(source).move(os.path.join(source, "mnt", "bar"))
except OSError as error:
    print(error.errno == errno.EINVAL, error)
print(sorted(os.listdir(os.path.join(source, "mnt"))), sorted(os.listdir(source)))
"""


def test_a_move_across_file_systems_into_its_own_tree_is_refused_before_anything_is_copied(src, tmp_path):
    (src / "mnt").mkdir()
    done = over_a_tmpfs(src / "mnt", "4m", MOVE_INTO_A_MOUNT, src)
    assert done.stdout.splitlines() == [
        f"True [Errno {errno.EINVAL}] Source path is a parent of target path: '{src}' -> '{src}/mnt/bar'",
        "[] ['a.txt', 'deep', 'mnt', 'to-a', 'to-deep']",
    ], done.stderr


def test_a_tree_deeper_than_the_recursion_limit_that_fails_to_copy_leaves_nothing(tmp_path):
    # The copy fails at the bottom; what it made goes again, without the
    # recursion that would end the clean-up in RecursionError and hide the
    # copy's own error behind it.
    top = bottom = tmp_path / "top"
    top.mkdir()
    for _ in range(sys.getrecursionlimit() + 100):  # os.makedirs itself recurses
        bottom = bottom / "d"
        bottom.mkdir()
    os.symlink("nowhere", bottom / "dangling")
    try:
        with pytest.raises(FileNotFoundError) as raised:
            Path(top).copy(tmp_path / "copy")
        assert raised.value.filename == str(bottom / "dangling")
        assert sorted(os.listdir(tmp_path)) == ["top"]
    finally:
        from varnhold.pc import _trees

        _trees.remove_tree(str(top))
