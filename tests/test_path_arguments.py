"""Every public member of Path, called with every kind of argument a caller
may pass, on every kind of file, beside pathlib on the same inputs: the
result, the exception's type, and what changed on disk must be the same.

The members are read from dir(Path), so a member added later is covered
without a new test; each side works in a tree of its own, made alike. The
differences the README documents are the only exceptions, each written
once in DIFFERENCES below, as data; what a pathlib after 3.12 changed is
read from pathlib_versions. Members that pathlib 3.12 has not are
checked beside what stands for them here (PEERS), or, where nothing does,
for their errors alone: a documented kind of error, and nothing changed
outside the tree.
"""

import builtins
import collections.abc
import contextlib
import errno
import functools
import grp
import inspect
import os
import pathlib
import pwd
import shutil
import stat
import tempfile

import pathlib_versions
import pytest

from helpers import POSIX_ONLY, OwnStr, PathLikeOf, UnhashablePathLike
from varnhold import Path

pytestmark = POSIX_ONLY


class Ours(Path):
    pass


class Theirs(pathlib.Path):
    pass


# Every kind of argument, made in the side's working folder (a Path is
# absolute there). "target" names nothing yet; "file" an existing file.
KINDS = {
    "str": lambda: "target",
    "str subclass": lambda: OwnStr("target"),
    "bytes": lambda: b"target",
    "PathLike str": lambda: PathLikeOf("target"),
    "PathLike bytes": lambda: PathLikeOf(b"target"),
    "unhashable PathLike": lambda: UnhashablePathLike("target"),
    "Path": lambda: Path("target"),
    "pathlib path": lambda: pathlib.PurePosixPath("target"),
    "file": lambda: "file",
    "wildcard": lambda: "*",  # a name to most members, every name to a pattern
    "None": lambda: None,
    "int": lambda: 5,
}

# The values a member is asked about, by their text from the working folder.
RECEIVERS = [
    "file",
    "dir",
    "dir/inner",
    "to-file",
    "to-dir",
    "dangling",
    "loop",
    "fifo",
    "null",  # a character device, as /dev/null is
    "other",  # a file of another owner and group
    os.fsdecode(b"caf\xe9"),  # a name that is not UTF-8
    "odd ~%#?.txt",  # what a URI quotes, and '~', which it keeps
    "file/below",  # a name below a file
    "missing/name",  # a name below nothing
    "to-dir/back/..",  # a '..' after a link met inside a folder reached through a link
    "to-dir/back/../inner",
    "E:/x",  # a drive text: names nothing here
    "a\0b",  # a text no system can hold
]
NOBODY = 65534


def build(root: str) -> None:
    os.makedirs(os.path.join(root, "dir", "inner"))
    os.makedirs(os.path.join(root, "elsewhere", "deep"))
    # What a drive text would name if it were taken from the working folder.
    os.makedirs(os.path.join(root, "E:", "x", "planted"))
    with open(os.path.join(root, "file"), "w") as file:
        file.write("data\n")
    with open(os.path.join(root, "dir", "inner", "seed.txt"), "w") as file:
        file.write("seed")
    os.symlink("file", os.path.join(root, "to-file"))
    os.symlink("dir", os.path.join(root, "to-dir"))
    os.symlink("nowhere", os.path.join(root, "dangling"))
    os.symlink("loop", os.path.join(root, "loop"))
    # dir/back leads to elsewhere/deep: its '..' is elsewhere, not dir.
    os.symlink("../elsewhere/deep", os.path.join(root, "dir", "back"))
    os.mkfifo(os.path.join(root, "fifo"))
    os.mknod(os.path.join(root, "null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
    with open(os.path.join(root, "other"), "w") as file:
        file.write("other")
    os.chown(os.path.join(root, "other"), NOBODY, NOBODY)
    with open(os.path.join(os.fsencode(root), b"caf\xe9"), "w") as file:
        file.write("latin")
    with open(os.path.join(root, "odd ~%#?.txt"), "w") as file:
        file.write("odd")


def snapshot(root: str) -> dict[str, object]:
    """Every entry below root, with what tells it apart: the type, mode
    and owner, a file's bytes, a link's text (no fifo or device is read)."""
    seen: dict[str, object] = {}
    for top, folders, files in os.walk(root):
        for name in folders + files:
            full = os.path.join(top, name)
            status = os.lstat(full)
            kept: object = (stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode), status.st_uid, status.st_gid)
            if stat.S_ISLNK(status.st_mode):
                kept = os.readlink(full).replace(root, "<tree>")
            elif stat.S_ISREG(status.st_mode):
                with open(full, "rb") as file:
                    kept = (kept, file.read())
            seen[os.path.relpath(full, root)] = kept
    return seen


def usable() -> str | None:
    """Why the trees cannot be made here, or None."""
    if os.geteuid() != 0:
        return "needs root: a device node and a file of another owner"
    try:
        pwd.getpwuid(NOBODY), grp.getgrgid(NOBODY)
    except KeyError:
        return f"no user and group {NOBODY} to own a file"
    return None


@pytest.fixture(scope="module")
def sides():
    why = usable()
    if why:
        pytest.skip(why)
    top = tempfile.mkdtemp()
    roots = {"ours": os.path.join(top, "ours"), "theirs": os.path.join(top, "theirs")}
    for root in roots.values():
        os.mkdir(root)
        build(root)
    cwd = os.getcwd()
    try:
        yield roots
    finally:
        os.chdir(cwd)
        shutil.rmtree(top, ignore_errors=True)


def restore(root: str, clean: dict[str, object]) -> None:
    if snapshot(root) != clean:
        for name in os.listdir(root):
            full = os.path.join(root, name)
            if os.path.isdir(full) and not os.path.islink(full):
                os.chmod(full, 0o755)
                for top, folders, _ in os.walk(full):
                    for folder in folders:
                        with contextlib.suppress(OSError):
                            os.chmod(os.path.join(top, folder), 0o755)
                shutil.rmtree(full)
            else:
                os.unlink(full)
        build(root)


def error_kind(error: BaseException) -> str:
    """The nearest built-in class of an exception (UnsupportedOperation is a
    NotImplementedError), with an OSError's errno."""
    kind = next(cls for cls in type(error).__mro__ if cls.__module__ == "builtins")
    if isinstance(error, OSError) and error.errno is not None:
        return f"{kind.__name__} {errno.errorcode.get(error.errno, error.errno)}"
    return kind.__name__


def shown(value: object, root: str) -> object:
    """A result as both sides can show it: a path as its text from the
    tree (a folder's with the '/' that ours marks it with, pathlib's where
    the system finds a folder), a listing sorted, a stat result by what
    two trees share, the side's folder named <tree>."""
    if isinstance(value, (Path, pathlib.PurePath)):
        text = os.fspath(value) if not isinstance(value, Path) or value.is_absolute else str(value.path)
        if isinstance(value, pathlib.Path) and not value.is_absolute():
            text = os.path.normpath(os.path.join(os.getcwd(), text))
        if isinstance(value, Path):
            folder = value.path.endswith("/") and value.path != "/"
        else:
            folder = isinstance(value, pathlib.Path) and os.path.isdir(text) and text != "/"
        kind = "path" if isinstance(value, (Path, pathlib.Path)) else "pure"
        named = "Sub" if type(value) in (Ours, Theirs) else kind
        return (named, text.replace(root, "<tree>") + ("/" if folder else ""))
    if isinstance(value, str):
        return value.replace(root, "<tree>").replace("Ours(", "Sub(").replace("Theirs(", "Sub(")
    if isinstance(value, bytes):
        return value.replace(os.fsencode(root), b"<tree>")
    if isinstance(value, os.stat_result):
        return (value.st_mode, value.st_size, value.st_nlink, value.st_uid, value.st_gid)
    if hasattr(value, "close") and hasattr(value, "mode"):
        value.close()
        return ("file", type(value).__name__, value.mode)
    if isinstance(value, tuple) and value[:1] == ("/",) and all(isinstance(part, str) for part in value):
        return ("parts", "/" + "/".join(value[1:]).replace(root[1:], "<tree>"))
    if isinstance(value, collections.abc.Sequence):  # a list, a tuple, pathlib's parents
        return [shown(item, root) for item in value]
    if hasattr(value, "__next__"):
        return sorted(map(str, (shown(item, root) for item in value)))
    return value


def outcome(call, root: str) -> tuple[object, ...]:
    try:
        return ("ok", shown(call(), root))
    except Exception as error:
        return ("raised", error_kind(error))


def arguments(kind: str | None) -> tuple[object, ...]:
    return () if kind is None else (KINDS[kind](),)


# Members that are properties here and methods in pathlib: read here, called there.
PROPERTIES = {
    "exists",
    "is_file",
    "is_dir",
    "is_symlink",
    "is_mount",
    "is_socket",
    "is_fifo",
    "is_block_device",
    "is_char_device",
    "is_junction",
    "is_absolute",
    "is_reserved",
}

# What stands for a member pathlib 3.12 has not, called on a pathlib value.
PEERS = {
    "path": lambda p: str(p) + "/" if os.path.isdir(p) and str(p) != "/" else str(p),
    "ext": lambda p: "" if p.name == ".." else p.suffix[1:].lower(),
    "child": lambda p, part: p.joinpath(part),
}

# Members with no peer here (pathlib 3.13's and 3.14's, and the system's
# own value): each is checked for its errors alone, as their tests check
# what they do.
UNCOMPARED = {"copy", "copy_into", "move", "move_into", "info", "full_match", "from_uri", "parser", "wpath"}

# Calls that wait for a writer or reader on both sides.
BLOCKS = {"read_bytes", "read_text", "open", "write_bytes", "write_text"}

# The differences the README documents, each once: (its name, whether it
# applies to (member, receiver, kind), what ours must do there instead;
# None: the sides are not compared). Only these may differ.
JOINS = {"joinpath", "child", "__truediv__"}
TAKES_A_PATH = {"relative_to", "is_relative_to", "samefile", "with_segments", "rename", "replace", "hardlink_to"}
PATTERNS = {"glob", "rglob", "match"}
PATHLIKE_TEXTS = {"PathLike str", "unhashable PathLike", "pathlib path"}
DIFFERENCES = [
    # A drive text names nothing: nothing is made or changed, and no value names a local file.
    ("a drive text names nothing", lambda m, r, k: r == "E:/x" and m != "with_segments", None),
    # "Joins stay below their folder": a Path part is refused, and "x" / p always raises.
    ("a Path part is refused", lambda m, r, k: m in JOINS and k == "Path", "TypeError"),
    # (A pathlib path on the left joins what it is given itself.)
    (
        "nothing is joined below a text",
        lambda m, r, k: m == "__rtruediv__" and k not in ("", "pathlib path"),
        "TypeError",
    ),
    # The constructor takes bytes, so what makes a value of an argument does;
    # and every value is absolute, so a relative argument is taken from the
    # working folder.
    ("bytes are a path's text", lambda m, r, k: m in TAKES_A_PATH and k in ("bytes", "PathLike bytes"), "as str"),
    ("an argument is absolute", lambda m, r, k: m in TAKES_A_PATH and k, "absolute"),
    # A pattern is a str or an os.PathLike, as pathlib 3.13 takes it.
    ("a pattern may be os.PathLike", lambda m, r, k: m in PATTERNS and k in PATHLIKE_TEXTS, "as str"),
    ("a pattern of no kind is a TypeError", lambda m, r, k: m in {"glob", "rglob"} and k == "None", "TypeError"),
    # "mkdir() makes missing parents and accepts an existing folder by default".
    ("mkdir's defaults", lambda m, r, k: m == "mkdir", "pathlib's with parents and exist_ok"),
    # rmdir, unlink, rename and replace of a text whose last part is '..'
    # after a link act on the folder it names, as every other member does.
    ("a value's '..' is taken as the system takes it", lambda m, r, k: "/.." in r, "resolved"),
    # readlink gives a value of where the link leads, not of its bare text.
    ("readlink names the target", lambda m, r, k: m == "readlink" and not k, "the target"),
    # repr adds the '/' that marks a folder, and the class is Path.
    ("repr marks a folder", lambda m, r, k: m == "__repr__", "marked"),
    # A target of the wrong type is refused before the value's text reaches the system.
    (
        "the target is checked first",
        lambda m, r, k: m in {"rename", "replace"} and "\0" in r and k in ("None", "int"),
        "TypeError",
    ),
]


def differences(member: str, receiver: str, kind: str | None) -> set[str | None]:
    return {rule for name, applies, rule in DIFFERENCES if applies(member, receiver, kind or "")}


def members() -> list[str]:
    # (Under mutation testing the class also holds mutmut's copies of each method.)
    public = sorted(name for name in dir(Path) if not name.startswith("_") and "__mutmut_" not in name)
    return public + ["__truediv__", "__rtruediv__", "__fspath__", "__bytes__", "__str__", "__repr__"]


# Operators are called as operators: pathlib's dunders return NotImplemented
# where the operator raises TypeError.
OPERATORS = {"__truediv__": lambda v, a: v / a, "__rtruediv__": lambda v, a: a / v}


def call_ours(value: Path, member: str, args: tuple[object, ...]):
    if member in OPERATORS:
        return OPERATORS[member](value, *args)
    attribute = getattr(value, member)
    if member in PROPERTIES or not callable(attribute):
        # A property's value is called with an argument, and refuses it.
        return attribute(*args) if args else attribute
    return attribute(*args)


def call_theirs(value: pathlib.Path, member: str, args: tuple[object, ...], rules: set[str | None]):
    if "resolved" in rules:
        made = type(value)
        value = made(os.path.normpath(made(os.path.realpath(value.parent)) / value.name))
    if "as str" in rules:
        args = tuple(os.fsdecode(os.fspath(arg)) for arg in args)
    if "absolute" in rules and args and isinstance(args[0], (str, os.PathLike)):
        args = (os.path.abspath(os.fsdecode(os.fspath(args[0]))), *args[1:])
    if member in OPERATORS:
        return OPERATORS[member](value, *args)
    if member in PEERS:
        return PEERS[member](value, *args)
    if "pathlib's with parents and exist_ok" in rules:
        return value.mkdir(*args, parents=True, exist_ok=True)
    if "the target" in rules:
        target = os.readlink(value)
        return value.parent / target if not os.path.isabs(target) else pathlib.Path(target)
    if member == "relative_to":
        return pathlib.PurePosixPath(value.relative_to(*args))
    attribute = getattr(value, member)
    if member in PROPERTIES:
        return attribute()(*args) if args else attribute()
    if not callable(attribute):
        return attribute(*args) if args else attribute
    return attribute(*args)


@pytest.mark.parametrize("member", members())
def test_every_member_with_every_kind_of_argument_answers_as_pathlib(sides, member):
    roots = sides
    clean = snapshot(roots["ours"])
    misses = []
    # A class's own members ask nothing of the value they are read from.
    own = isinstance(inspect.getattr_static(Path, member, None), (classmethod, staticmethod))
    for make_ours, make_theirs in ((Path, pathlib.Path), (Ours, Theirs)):
        for receiver in RECEIVERS[:1] if own else RECEIVERS:
            if member in BLOCKS and receiver == "fifo":
                continue
            # The subclass runs the plain argument only: its own road is
            # what with_segments makes, the same for every argument.
            for kind in [None, *KINDS] if make_ours is Path else [None, "str"]:
                rules = differences(member, receiver, kind)
                later = pathlib_versions.answer_312(member, receiver, kind or "")
                results = {}
                for side in ("ours", "theirs"):
                    root = roots[side]
                    os.chdir(root)
                    if side == "ours":
                        value = make_ours(receiver)
                        results[side] = outcome(functools.partial(call_ours, value, member, arguments(kind)), root)
                    elif None in rules or member in UNCOMPARED or later is pathlib_versions.UNCOMPARED:
                        results[side] = None
                    elif "TypeError" in rules:
                        results[side] = ("raised", "TypeError")
                    elif isinstance(later, tuple):
                        results[side] = later
                    else:
                        value = make_theirs(receiver).absolute()
                        with pathlib_versions.as_312(member, receiver, kind or ""):
                            results[side] = outcome(
                                functools.partial(call_theirs, value, member, arguments(kind), rules), root
                            )
                    results[side + " disk"] = snapshot(root)
                    restore(root, clean)
                ours, theirs = results["ours"], results["theirs"]
                case = (make_ours.__name__, receiver, kind)
                if theirs is None:
                    # Nothing to compare with: only an error of a documented
                    # kind, and nothing made or changed for a drive text.
                    if ours[0] == "raised" and ours[1].split()[0] not in DOCUMENTED_ERRORS:
                        misses.append((case, ours, "an undocumented error"))
                    if receiver == "E:/x":
                        if results["ours disk"] != clean:
                            misses.append((case, ours, "the tree changed"))
                        # Nor what was planted under that name in the working folder.
                        if ours[0] == "ok" and ("<tree>" in repr(ours[1]) or "planted" in repr(ours[1])) and not own:
                            misses.append((case, ours, "a local file named"))
                    continue
                if "marked" in rules and theirs[0] == "ok":
                    theirs = ("ok", marked(theirs[1]))
                if ours != theirs or results["ours disk"] != results["theirs disk"]:
                    misses.append((case, ours, theirs))
    assert not misses, f"{member}: {len(misses)} misses\n" + "\n".join(map(str, misses[:40]))


# What a member without a peer may raise: wrong arguments, a file the
# system refuses, a text that names nothing, what this system has not.
DOCUMENTED_ERRORS = {
    name
    for name, value in vars(builtins).items()
    if isinstance(value, type)
    and issubclass(value, (TypeError, ValueError, OSError, NotImplementedError, RuntimeError))
}


def marked(text: str) -> str:
    """pathlib's repr as ours shows it: the class Path, and the '/' that marks a folder."""
    inner = text[text.index("(") + 2 : -2]
    folder = os.path.isdir(inner.replace("<tree>", os.getcwd())) and inner != "/"
    return text.replace("PosixPath(", "Path(", 1)[: -2 if folder else len(text)] + ("/')" if folder else "")
