"""The package's path: a canonical path text with live answers about it."""

from __future__ import annotations

import errno
import os
import stat as _stat

# typing is imported only by type checkers: importing the package stays cheap.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterator
    from pathlib import PurePosixPath
    from typing import IO, Any, Self


# Where the system has no drive letters, a text that starts with one ("E:",
# "E:/x": a letter, a colon, then a separator or nothing; "x:y.txt" is an
# ordinary name) would otherwise land under the working directory, where
# anyone who can write there could plant a folder of that name. It is kept
# as the text it is instead, and names nothing here. Every other text of a
# value starts with '/'.
_NO_DRIVES = os.name != "nt"
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
# A name that holds a backslash is an ordinary name where the system's only
# separator is '/'; a Path reads backslashes as separators, so it cannot hold
# such a name.
_BACKSLASH_IS_A_NAME = os.sep == "/"
_normpath = os.path.normpath


def _is_drive(text: str) -> bool:
    return (
        len(text) >= 2 and text[1] == ":" and text[0].isascii() and text[0].isalpha() and text[2:3] in ("", "/", "\\")
    )


def _drive_text(text: str) -> str:
    """A drive text with '/' as its only separator and no runs of it."""
    unified = text.replace("\\", "/")
    while "//" in unified:
        unified = unified.replace("//", "/")
    return unified


def _is_folder(key: str) -> bool:
    try:
        return _stat.S_ISDIR(os.stat(key).st_mode)
    except (OSError, ValueError):
        return False


def _backslash_refused(text: str, what: str) -> ValueError:
    return ValueError(f"{text!r}: a Path reads a backslash as a separator and cannot {what} a name that has one")


def _as_given(text: str | os.PathLike[str], what: str) -> str:
    """A text that the system is handed as it is (a rename's or a link's
    target), refused where a Path would read its backslash as a separator."""
    plain = os.fspath(text)
    if not isinstance(plain, str):
        plain = os.fsdecode(plain)
    if _BACKSLASH_IS_A_NAME and "\\" in plain:
        raise _backslash_refused(plain, what)
    return plain


def _refuse_backslash(folder: str, name: str) -> None:
    if _BACKSLASH_IS_A_NAME and "\\" in name:
        raise _backslash_refused(os.path.join(folder, name), "hold")


def _canonical(text: str) -> str:
    """The absolute text of a path text, without the folder marker, asking
    the system nothing unless a '..' follows a name that may be a link.

    Backslashes count as separators; runs of '/' are one '/', a leading
    '//' included; '.' parts go. A relative text is taken from the working
    folder, which the system gives without links.
    """
    if not _BACKSLASH_IS_A_NAME:  # Windows resolves '..' by text itself
        return os.path.abspath(text).replace("\\", "/")
    if not text.isascii():
        os.fsencode(text)  # UnicodeEncodeError for what no file system can hold (a lone surrogate)
    if "\\" in text:
        text = text.replace("\\", "/")
    if text[:1] == "/":
        real = 0
    else:
        cwd = os.getcwd()
        if "\\" in cwd:
            raise _backslash_refused(cwd, "hold a working folder with") from None
        real = len(cwd)
        text = cwd + "/" + text if text else cwd
    if "/.." in text:
        return _climbed(text, real)
    if text[:2] == "//":
        text = "/" + text.lstrip("/")
    return _normpath(text)


def _climbed(text: str, real: int) -> str:
    """The text with '.' and '..' taken as the system takes them: a '..'
    after a symbolic link climbs from where the link leads, so the link is
    resolved first. The first `real` characters are a folder without links.

    Where the system would find nothing to climb from (a missing name, a
    file, a link that leads nowhere or in a loop), '..' goes by text: the
    system opens no file for such a text, and the value names the one that
    the text means."""
    kept: list[str] = []
    for piece in text.split("/"):
        if piece == "..":
            if not kept:
                continue
            prefix = "/" + "/".join(kept)
            if len(prefix) > real and os.path.islink(prefix):
                try:
                    target = os.path.realpath(prefix, strict=True)
                except OSError:
                    target = ""
                if "\\" in target:
                    raise _backslash_refused(target, "climb from")
                if target:
                    kept = target[1:].split("/") if target != "/" else []
                    real = len(target)
            if kept:
                kept.pop()
        elif piece and piece != ".":
            kept.append(piece)
    return "/" + "/".join(kept)


_NO_HOME = "Could not determine home directory."


def _check_loop(error: OSError) -> None:
    if error.errno == errno.ELOOP or getattr(error, "winerror", 0) == 1921:
        raise RuntimeError(f"Symlink loop from {error.filename!r}") from None


class Path:
    """An absolute path; ``.path`` of a folder that exists ends in '/'.

    Made from a ``str``, ``bytes``, any ``os.PathLike`` or another ``Path``;
    several parts are joined as ``joinpath`` joins them. The text is fixed
    when the value is made, without asking the file system: absolute, with
    '/' as its only separator (backslashes count as separators too), '.'
    and '..' resolved as the system resolves them (a '..' after a symbolic
    link climbs from where the link leads). ``exists``, ``is_file``,
    ``is_dir`` and the other ``is_*`` ask the file system at every read. A
    name that is not UTF-8 is kept as ``os.fsdecode`` gives it, with
    surrogate escapes. A value is ``os.PathLike``: ``str`` and ``os.fspath``
    give its text without the folder marker.

    Values compare, hash and sort by that text, and so does every text
    member (``name``, ``suffix``, ``parts`` ...): a folder's value equals
    itself, and answers alike, whether or not the folder exists.

    Where the system has no drive letters, a text that starts with one
    (``E:/__temp__/``) is kept as it is, never resolved against the working
    directory, names nothing, and refuses ``os.fspath`` with ``OSError``.
    """

    # _key: the text without the folder marker; _path: with it, decided at
    # its first read unless the maker knew. What is read again and again is
    # kept once asked for: _name (None until then), _parts and _hash (unset
    # until then). _tilde: the text that began with '~', for expanduser.
    __slots__ = ("_hash", "_key", "_name", "_parts", "_path", "_tilde")

    _path: str
    _key: str
    _name: str | None
    _parts: tuple[str, ...]
    _hash: int
    _tilde: str

    def __init__(self, *pathsegments: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """Makes the value of a path text, or of several joined as ``joinpath``
        joins them (none: the working folder); ``TypeError`` for anything but
        a path-like object."""
        self._name = None
        if len(pathsegments) != 1:
            if pathsegments:
                first, *rest = pathsegments
                made = type(self)(first).joinpath(*rest)  # type: ignore[arg-type]
            else:
                made = type(self)(".")
            self._take(made)
            return
        text = pathsegments[0]
        if text.__class__ is not str:
            if isinstance(text, Path):
                self._take(text)
                return
            # os.fsdecode accepts exactly str, bytes and os.PathLike, and
            # raises TypeError naming the type for anything else, as pathlib
            # does. A str subclass is taken as its own text, whatever
            # attributes it has.
            text = str.__str__(os.fsdecode(text))
        if ":" in text and _NO_DRIVES and _is_drive(text):
            self._path = path = _drive_text(text)
            # "E:/" keeps its '/': it is the drive's root, where "E:" is not.
            self._key = path.rstrip("/") or path
            if len(self._key) == 2 and len(path) > 2:
                self._key = path[:3]
            return
        if text[:1] == "~":
            self._tilde = text
        self._key = _canonical(text)

    def _take(self, other: Path) -> None:
        """This value's text as other's, with what other keeps beside it."""
        self._key, self._name = other._key, other._name
        for kept in ("_path", "_tilde"):
            if hasattr(other, kept):
                setattr(self, kept, getattr(other, kept))

    @classmethod
    def _made(cls, key: str, folder: bool | None = None, name: str | None = None) -> Self:
        """The value of a text that is canonical already (absolute, '/' only,
        no '.' or '..', no runs of '/', no folder marker); the marker is set
        when the caller knows it, as it may know the name."""
        if cls.__init__ is not Path.__init__:  # a subclass that makes its values its own way
            return cls(key)
        value = object.__new__(cls)
        value._key = key
        if folder is not None:
            value._path = key + "/" if folder and key != "/" else key
        value._name = name
        return value

    def _entry(self, name: str, folder: bool) -> Self:
        """The value of an entry that a listing of this folder gave, which
        also said whether it is a folder."""
        key = self._key
        return self._made(key + "/" + name if key != "/" else "/" + name, folder, name)

    @property
    def path(self) -> str:
        """The canonical path text: absolute, '/' as its only separator, and
        a trailing '/' where a folder is (asked at the first read)."""
        try:
            return self._path
        except AttributeError:
            pass
        key = self._key
        self._path = path = key + "/" if key != "/" and _is_folder(key) else key
        return path

    # Answers from the file system, at every read.

    @property
    def exists(self) -> bool:
        """Whether something exists at this path now (links followed)."""
        return not self._is_drive() and os.path.exists(self._key)

    @property
    def is_file(self) -> bool:
        """Whether a regular file is at this path now (links followed)."""
        return not self._is_drive() and os.path.isfile(self._key)

    @property
    def is_dir(self) -> bool:
        """Whether a folder is at this path now (links followed)."""
        return not self._is_drive() and os.path.isdir(self._key)

    @property
    def is_symlink(self) -> bool:
        """Whether a symbolic link is at this path now."""
        return not self._is_drive() and os.path.islink(self._key)

    @property
    def is_mount(self) -> bool:
        """Whether a file system is mounted at this path now."""
        return not self._is_drive() and os.path.ismount(self._key)

    @property
    def is_junction(self) -> bool:
        """Whether a Windows junction is at this path now; never elsewhere."""
        return not self._is_drive() and os.path.isjunction(self._key)

    def _mode_is(self, test: Callable[[int], bool]) -> bool:
        if self._is_drive():
            return False
        try:
            return test(os.stat(self._key).st_mode)
        except (OSError, ValueError):
            return False

    @property
    def is_socket(self) -> bool:
        """Whether a Unix socket is at this path now (links followed)."""
        return self._mode_is(_stat.S_ISSOCK)

    @property
    def is_fifo(self) -> bool:
        """Whether a named pipe is at this path now (links followed)."""
        return self._mode_is(_stat.S_ISFIFO)

    @property
    def is_block_device(self) -> bool:
        """Whether a block device is at this path now (links followed)."""
        return self._mode_is(_stat.S_ISBLK)

    @property
    def is_char_device(self) -> bool:
        """Whether a character device is at this path now (links followed)."""
        return self._mode_is(_stat.S_ISCHR)

    # Answers from the text.

    @property
    def is_absolute(self) -> bool:
        """Whether the path is absolute: every value is, but a drive text
        where the system has no drives."""
        return not self._is_drive()

    @property
    def is_reserved(self) -> bool:
        """Whether Windows reserves the name (``NUL``, ``CON`` ...); never elsewhere."""
        if _NO_DRIVES:
            return False
        from pathlib import PureWindowsPath

        return PureWindowsPath(self._key).is_reserved()

    @property
    def parts(self) -> tuple[str, ...]:
        """The components, the anchor first, as pathlib's ``parts``."""
        try:
            return self._parts
        except AttributeError:
            pass
        key = self._key
        if self._is_drive():
            drive, _, rest = key.partition("/")
            head = (drive + "/",) if self._path[2:3] == "/" else (drive,)
            self._parts = head + tuple(part for part in rest.split("/") if part)
        else:
            self._parts = ("/", *key[1:].split("/")) if key != "/" else ("/",)
        return self._parts

    # Every text but a bare drive ("E:") holds a '/', and its name is what
    # follows the last one.

    @property
    def name(self) -> str:
        """The last component, as pathlib's ``name``: '' for the root."""
        name = self._name
        if name is None:
            key = self._key
            cut = key.rfind("/")
            name = self._name = key[cut + 1 :] if cut >= 0 else ""
        return name

    @property
    def stem(self) -> str:
        """The last component without its suffix, as pathlib's ``stem``."""
        name = self._name
        if name is None:
            name = self.name
        dot = name.rfind(".")
        return name[:dot] if 0 < dot < len(name) - 1 else name

    @property
    def suffix(self) -> str:
        """The last component's extension with its dot, as pathlib's ``suffix``: '.gz'."""
        name = self._name
        if name is None:
            name = self.name
        dot = name.rfind(".")
        return name[dot:] if 0 < dot < len(name) - 1 else ""

    @property
    def suffixes(self) -> list[str]:
        """Every extension of the last component, as pathlib's ``suffixes``: ['.tar', '.gz']."""
        name = self.name
        if name.endswith("."):
            return []
        return ["." + suffix for suffix in name.lstrip(".").split(".")[1:]]

    @property
    def ext(self) -> str:
        """The extension without its dot, ASCII letters lower-cased: 'gz'.

        Read from the text without the folder marker, like every text member,
        where the native ``_Path.ext`` has none for a folder's text.
        """
        name = self.name
        dot = name.rfind(".")
        if dot <= 0 or name == "..":
            return ""
        return name[dot + 1 :].translate(_ASCII_LOWER)

    @property
    def drive(self) -> str:
        """The drive letter and colon, as Windows paths have them; '' elsewhere."""
        return self._key[:2] if self._is_drive() else ""

    @property
    def root(self) -> str:
        """'/' for every absolute path; '' for a bare drive ('E:')."""
        return "" if self._is_drive() and self._path[2:3] != "/" else "/"

    @property
    def anchor(self) -> str:
        """The drive and the root together: '/', or 'E:/'."""
        return self.drive + self.root

    def as_posix(self) -> str:
        """The text with '/' as its separator and no folder marker."""
        return self._key

    def as_uri(self) -> str:
        """The path as a 'file' URI: file:///srv/a%20b; ``ValueError`` for a
        drive that this system does not have."""
        from urllib.parse import quote_from_bytes

        if self._is_drive():
            raise ValueError(f"{self._path!r} names no file on this system and has no file URI")
        if not _NO_DRIVES and self._key[1:2] == ":":
            return "file:///" + self._key[:2] + quote_from_bytes(os.fsencode(self._key[2:]))
        return "file://" + quote_from_bytes(os.fsencode(self._key))

    def match(self, path_pattern: str, *, case_sensitive: bool | None = None) -> bool:
        """Whether the path matches a glob pattern, as pathlib's ``match``: from the
        right for a relative pattern, whole for an absolute one."""
        from pathlib import PurePosixPath

        return PurePosixPath(self._key).match(path_pattern, case_sensitive=case_sensitive)

    def is_relative_to(self, other: str | os.PathLike[str], /) -> bool:
        """Whether this path is other or lies below it, by text."""
        base = other._key if isinstance(other, Path) else Path(other)._key
        key = self._key
        return key == base or key.startswith(base if base.endswith("/") else base + "/")

    def relative_to(self, other: str | os.PathLike[str], /, *, walk_up: bool = False) -> PurePosixPath:
        """The relative path from other to this one; ``ValueError`` if it is not
        below, unless walk_up lets it climb with '..'."""
        from pathlib import PurePosixPath

        return PurePosixPath(self._key).relative_to(Path(other)._key, walk_up=walk_up)

    # Values made from this one.

    @property
    def parent(self) -> Self:
        """The containing folder; for a folder its parent, for the root the root."""
        key = self._key
        cut = key.rfind("/")
        if self._is_drive():
            return self if cut < 0 or key[cut + 1 :] == "" else type(self)(key[: cut + 1])
        if cut == 0:
            return self if key == "/" else self._made("/", True)
        return self._made(key[:cut])

    @property
    def parents(self) -> tuple[Self, ...]:
        """Every containing folder, nearest first, as pathlib's ``parents``."""
        found = []
        value = self
        while (parent := value.parent)._key != value._key:
            found.append(parent)
            value = parent
        return tuple(found)

    def child(self, text: str | os.PathLike[str]) -> Self:
        """The path of text below this folder; slashes at its ends are only separators.

        text is relative: a ``Path``, absolute by construction, is refused
        with ``TypeError``. '..' parts may move about inside the folder,
        never out of it: ``ValueError`` if they would (climb with
        ``parent``), or if one follows a symbolic link, which would climb
        from wherever the link leads. Where the system's only separator is
        '/', a backslash is part of a name that a Path cannot hold:
        ``ValueError``.
        """
        if isinstance(text, Path):
            raise TypeError(f"a Path is absolute and cannot be joined below {self._key!r}: join a relative text")
        part = os.fspath(text)
        if part.__class__ is not str:
            if not isinstance(part, str):
                raise TypeError(f"child() takes str or os.PathLike[str], not {type(text).__name__}")
            part = str.__str__(part)
        if "\\" in part:
            if _BACKSLASH_IS_A_NAME:
                raise _backslash_refused(part, "join")
            part = part.replace("\\", "/")
        inner = part.strip("/")
        key = self._key
        # The common case, a plain relative name or path, is canonical below
        # a canonical folder already.
        if not inner or "//" in inner or "/." in "/" + inner:
            kept: list[str] = []
            for piece in inner.split("/"):
                if piece == "..":
                    if not kept:
                        raise ValueError(
                            f"{part!r} leads out of {key!r}: a join stays below its folder, climb with parent"
                        )
                    below = key.rstrip("/") + "/" + "/".join(kept)
                    if not self._is_drive() and os.path.islink(below):
                        raise ValueError(
                            f"{part!r} climbs back out of the symbolic link {below!r}, from wherever it leads:"
                            " join below its resolve()"
                        )
                    kept.pop()
                elif piece not in ("", "."):
                    kept.append(piece)
            if not kept:
                return self
            inner = "/".join(kept)
        if not inner.isascii():
            os.fsencode(inner)  # UnicodeEncodeError for what no file system can hold
        if self._is_drive():
            return type(self)(key.rstrip("/") + "/" + inner)
        return self._made(key + "/" + inner if key != "/" else "/" + inner)

    def joinpath(self, *pathsegments: str | os.PathLike[str]) -> Self:
        """Each part below the one before, as ``child`` takes them."""
        value = self
        for part in pathsegments:
            value = value.child(part)
        return value

    def __truediv__(self, key: str | os.PathLike[str]) -> Self:
        """``p / "x"`` is ``p.child("x")``."""
        if not isinstance(key, (str, os.PathLike)):
            return NotImplemented
        return self.child(key)

    def __rtruediv__(self, key: str | os.PathLike[str]) -> Self:
        """``"x" / p``: ``TypeError``, as a Path is absolute and joins below nothing."""
        if not isinstance(key, (str, os.PathLike)):
            return NotImplemented
        return type(self)(key).child(self)

    def with_segments(self, *pathsegments: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Self:
        """A value of this one's class made from pathsegments, as the constructor makes it."""
        return type(self)(*pathsegments)

    def with_name(self, name: str) -> Self:
        """This path with its last component replaced, as pathlib's ``with_name``."""
        if not self.name:
            raise ValueError(f"{self!r} has an empty name")
        if not name or "/" in name or "\\" in name or name in (".", ".."):
            raise ValueError(f"Invalid name {name!r}")
        key = self._key
        if self._is_drive():
            return type(self)(key[: key.rfind("/") + 1] + name)
        return self._made(key[: key.rfind("/") + 1] + name, None, name)

    def with_stem(self, stem: str) -> Self:
        """This path with the stem of its last component replaced."""
        return self.with_name(stem + self.suffix)

    def with_suffix(self, suffix: str) -> Self:
        """This path with its suffix replaced, added or ('') removed."""
        if "/" in suffix or "\\" in suffix or (suffix and not suffix.startswith(".")) or suffix == ".":
            raise ValueError(f"Invalid suffix {suffix!r}")
        name = self.name
        if not name:
            raise ValueError(f"{self!r} has an empty name")
        old = self.suffix
        return self.with_name((name[: -len(old)] if old else name) + suffix)

    @classmethod
    def cwd(cls) -> Self:
        """The working directory."""
        return cls(os.getcwd())

    @classmethod
    def home(cls) -> Self:
        """The user's home folder, as ``os.path.expanduser("~")`` gives it;
        ``RuntimeError`` where none can be found."""
        home = os.path.expanduser("~")
        if home == "~":
            raise RuntimeError(_NO_HOME)
        return cls(home)

    def expanduser(self) -> Self:
        """The value of the text it was made from with its leading '~' or
        '~user' expanded, as pathlib's ``expanduser``; any other value as
        it is. ``RuntimeError`` where the home folder cannot be found.

        ``Path("~/x")`` itself names the file that ``open("~/x")`` opens:
        'x' in a folder named '~' in the working folder.
        """
        try:
            text = self._tilde
        except AttributeError:
            return self
        expanded = os.path.expanduser(text)
        if expanded[:1] == "~":
            raise RuntimeError(_NO_HOME)
        return type(self)(expanded)

    def absolute(self) -> Self:
        """This value: it is absolute already."""
        return self

    def resolve(self, strict: bool = False) -> Self:
        """The path with every symbolic link followed, as ``os.path.realpath``;
        with strict, ``OSError`` where a part is missing. ``RuntimeError``
        for a loop of links, as pathlib raises."""
        try:
            real = os.path.realpath(self._system_text(), strict=strict)
        except OSError as error:
            _check_loop(error)
            raise
        value = self._target(real, "resolve to")
        if not strict:
            try:
                os.stat(real)
            except OSError as error:
                _check_loop(error)
        return value

    def readlink(self) -> Self:
        """What the symbolic link points to; a relative target is taken
        from the link's real folder, as the system takes it."""
        target = _as_given(os.readlink(self._system_text()), "lead to")
        if not os.path.isabs(target):
            target = os.path.join(os.path.realpath(self.parent._system_text()), target)
        return type(self)(target)

    def samefile(self, other_path: str | os.PathLike[str]) -> bool:
        """Whether other_path names the same file as this path (links followed)."""
        return os.path.samestat(os.stat(self._system_text()), os.stat(other_path))

    def owner(self) -> str:
        """The name of the file's owner (links followed)."""
        import pwd

        return pwd.getpwuid(self.stat().st_uid).pw_name

    def group(self) -> str:
        """The name of the file's group (links followed)."""
        import grp

        return grp.getgrgid(self.stat().st_gid).gr_name

    def _target(self, text: str | os.PathLike[str], what: str = "name") -> Self:
        """The value of a text the system is handed as it is (a rename's or a
        link's target): ``ValueError``, before anything is done, where a Path
        would read the text as another file's."""
        return type(self)(text if isinstance(text, Path) else _as_given(text, what))

    # Listing folders. Every value is made from what the system lists,
    # below this folder; a name that a Path cannot hold stops the listing
    # with ValueError before anything that it would name is handed out.

    def iterdir(self) -> Iterator[Self]:
        """The entries of this folder, in the order the system lists them.

        ``ValueError`` names an entry with a backslash in its name, where
        the system has no such separator, before any entry is handed out.
        """
        folder = self._system_text()
        with os.scandir(folder) as listing:
            entries = [(entry.name, _entry_is_dir(entry)) for entry in listing]
        for name, _ in entries:
            _refuse_backslash(folder, name)
        for name, is_folder in entries:
            yield self._entry(name, is_folder)

    def walk(
        self,
        top_down: bool = True,
        on_error: Callable[[OSError], object] | None = None,
        follow_symlinks: bool = False,
    ) -> Iterator[tuple[Self, list[str], list[str]]]:
        """Each folder of the tree below this one, with the names of its
        folders and of its other entries, as pathlib's ``walk``.

        An entry with a backslash in its name, where the system has no such
        separator, is refused with ``ValueError`` before the folder that
        holds it is handed out; with on_error, that error is handed to it
        (as every ``OSError`` is) and the walk goes on without the entry.
        """
        pending: list[Self | tuple[Self, list[str], list[str]]] = [self]
        while pending:
            path = pending.pop()
            if isinstance(path, tuple):
                yield path
                continue
            try:
                listing = os.scandir(path._system_text())
            except OSError as error:
                if on_error is not None:
                    on_error(error)
                continue
            with listing:
                folders: list[str] = []
                others: list[str] = []
                for entry in listing:
                    try:
                        _refuse_backslash(path._key, entry.name)
                    except ValueError as refused:
                        if on_error is None:
                            raise
                        on_error(refused)  # type: ignore[arg-type]
                        continue
                    (folders if _entry_is_dir(entry, follow_symlinks) else others).append(entry.name)
            if top_down:
                yield path, folders, others
            else:
                pending.append((path, folders, others))
            pending += [path._entry(name, True) for name in reversed(folders)]

    def glob(self, pattern: str, *, case_sensitive: bool | None = None) -> Iterator[Self]:
        """The paths below this folder that match pattern, as pathlib's ``glob``.

        The pattern is relative and stays inside the folder: '..' in it is
        refused with ``ValueError``.
        """
        if not pattern:
            raise ValueError(f"Unacceptable pattern: {pattern!r}")
        return self._select(_pattern_parts(pattern), case_sensitive)

    def rglob(self, pattern: str, *, case_sensitive: bool | None = None) -> Iterator[Self]:
        """The paths at any depth below this folder that match pattern."""
        return self._select(["**", *_pattern_parts(pattern)] if pattern else ["**"], case_sensitive)

    def _select(self, parts: list[str], case_sensitive: bool | None) -> Iterator[Self]:
        if not self.is_dir:
            return iter(())
        return _selected(
            self, [(part, None if part in ("", "**") else _compiled(part, case_sensitive)) for part in parts]
        )

    # Changing the file system.

    def mkdir(self, mode: int = 0o777, parents: bool = True, exist_ok: bool = True) -> None:
        """Creates the folder, with any missing parents; an existing folder is fine.

        The keywords are pathlib's, with other defaults.
        """
        target = self._system_text()
        if parents:
            os.makedirs(target, mode, exist_ok=exist_ok)
            return
        try:
            os.mkdir(target, mode)
        except FileExistsError:
            if not exist_ok or not os.path.isdir(target):
                raise

    def touch(self, mode: int = 0o666, exist_ok: bool = True) -> None:
        """Creates the file if it is missing, or bumps its modification time."""
        target = self._system_text()
        if exist_ok:
            try:
                os.utime(target, None)
            except OSError:
                pass
            else:
                return
        flags = os.O_CREAT | os.O_WRONLY | (0 if exist_ok else os.O_EXCL)
        os.close(os.open(target, flags, mode))

    def rename(self, target: str | os.PathLike[str]) -> Self:
        """Renames the file or folder to target (relative to the working
        directory); returns the value of target. ``ValueError``, before
        renaming, for a target that a Path would read as another file's."""
        value = self._target(target)
        os.rename(self._system_text(), value._system_text())
        return value

    def replace(self, target: str | os.PathLike[str]) -> Self:
        """As ``rename``, replacing what is at target."""
        value = self._target(target)
        os.replace(self._system_text(), value._system_text())
        return value

    def symlink_to(self, target: str | os.PathLike[str], target_is_directory: bool = False) -> None:
        """Makes this path a symbolic link to target, which is stored as it
        is given: a relative target is taken from the link's folder.
        ``ValueError`` for a target that a Path would read as another file's."""
        text = target._system_text() if isinstance(target, Path) else _as_given(target, "lead to")
        os.symlink(text, self._system_text(), target_is_directory)

    def hardlink_to(self, target: str | os.PathLike[str]) -> None:
        """Makes this path a hard link to the file at target."""
        os.link(self._target(target)._system_text(), self._system_text())

    def chmod(self, mode: int, *, follow_symlinks: bool = True) -> None:
        """Changes the permissions, as ``os.chmod``."""
        os.chmod(self._system_text(), mode, follow_symlinks=follow_symlinks)

    def lchmod(self, mode: int) -> None:
        """Changes the permissions of the path itself, a symbolic link not followed."""
        self.chmod(mode, follow_symlinks=False)

    def unlink(self, missing_ok: bool = False) -> None:
        """Removes the file; a missing one is ``FileNotFoundError`` unless missing_ok."""
        try:
            os.unlink(self._system_text())
        except FileNotFoundError:
            if not missing_ok:
                raise

    def rmdir(self) -> None:
        """Removes the folder, which must be empty."""
        os.rmdir(self._system_text())

    def stat(self, *, follow_symlinks: bool = True) -> os.stat_result:
        """The file's status, as ``os.stat`` gives it."""
        return os.stat(self._system_text(), follow_symlinks=follow_symlinks)

    def lstat(self) -> os.stat_result:
        """The status of the path itself, a symbolic link not followed."""
        return os.lstat(self._system_text())

    # Reading and writing files.

    def open(
        self,
        mode: str = "r",
        buffering: int = -1,
        encoding: str | None = None,
        errors: str | None = None,
        newline: str | None = None,
    ) -> IO[Any]:
        """Opens the file, as the built-in ``open`` does."""
        return open(self._system_text(), mode, buffering, encoding, errors, newline)

    def read_text(self, encoding: str | None = None, errors: str | None = None) -> str:
        """The file's text."""
        with open(self._system_text(), encoding=encoding, errors=errors) as file:
            return file.read()

    def write_text(
        self, data: str, encoding: str | None = None, errors: str | None = None, newline: str | None = None
    ) -> int:
        """Writes data as the file's text; returns the number of characters."""
        if not isinstance(data, str):
            raise TypeError(f"data must be str, not {type(data).__name__}")
        with open(self._system_text(), "w", encoding=encoding, errors=errors, newline=newline) as file:
            return file.write(data)

    def read_bytes(self) -> bytes:
        """The file's bytes."""
        with open(self._system_text(), "rb") as file:
            return file.read()

    def write_bytes(self, data: bytes) -> int:
        """Writes data as the file's bytes; returns their number."""
        view = memoryview(data)
        with open(self._system_text(), "wb") as file:
            return file.write(view)

    # The value itself.

    def _is_drive(self) -> bool:
        return _NO_DRIVES and self._key[:1] != "/"

    def __fspath__(self) -> str:
        """The path without the '/' that marks a folder, so a ``Path`` goes wherever
        ``os.PathLike`` does; ``OSError`` for a drive that this system does not have."""
        key = self._key
        if key[0] == "/" or not _NO_DRIVES:
            return key
        raise FileNotFoundError(2, "no such drive on this system", self._path)

    # The text that the system is asked about.
    _system_text = __fspath__

    def __str__(self) -> str:
        """The path text without the folder marker, as ``os.fspath`` gives it."""
        return self._key

    def __bytes__(self) -> bytes:
        """The path text as the system's bytes, as ``os.fsencode`` gives it."""
        return os.fsencode(self.__fspath__())

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.path!r})"

    def __reduce__(self) -> tuple[type[Self], tuple[str]]:
        """Pickled as its class and text; an absolute text loads without the working directory."""
        return (type(self), (self._key if self._key[:1] == "/" else self._path,))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._key == other._key

    def __hash__(self) -> int:
        try:
            return self._hash
        except AttributeError:
            self._hash = hash(self._key)
            return self._hash

    def __lt__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._key < other._key

    def __le__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._key <= other._key

    def __gt__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._key > other._key

    def __ge__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._key >= other._key


def _entry_is_dir(entry: os.DirEntry[str], follow_symlinks: bool = True) -> bool:
    """Whether an entry is a folder, as os.path.isdir answers: false where it cannot be told."""
    try:
        return entry.is_dir(follow_symlinks=follow_symlinks)
    except OSError:
        return False


def _pattern_parts(pattern: str) -> list[str]:
    """The components of a relative glob pattern, as pathlib splits it: a
    trailing separator asks for folders only, '.' parts are dropped."""
    unified = pattern.replace("\\", "/")
    if unified.startswith("/") or _is_drive(unified):
        raise NotImplementedError("Non-relative patterns are unsupported")
    parts = [part for part in unified.split("/") if part and part != "."]
    if ".." in parts:
        raise ValueError(f"{pattern!r} leads out of the folder: a pattern may not hold '..'")
    for part in parts:
        if "**" in part and part != "**":
            raise ValueError("Invalid pattern: '**' can only be an entire path component")
    if unified.endswith("/"):
        parts.append("")
    return parts


def _compiled(part: str, case_sensitive: bool | None = None) -> Callable[[str], object]:
    import fnmatch
    import re

    if case_sensitive is None:
        case_sensitive = _NO_DRIVES
    return re.compile(fnmatch.translate(part), 0 if case_sensitive else re.IGNORECASE).match


# A pattern part, with its matcher for a name ("**" and "" have none).
Part = tuple[str, "Callable[[str], object] | None"]


def _folders_below(folder: Path) -> Iterator[Any]:
    """The folder and every folder below it, links not followed, in the order
    pathlib's recursive selector takes them: a folder's subfolders follow it
    before any of them is entered. Only the names of folders are checked,
    all of one folder's before any of them is handed out."""
    yield folder
    pending = [folder]
    while pending:
        top = pending.pop()
        try:
            listing = os.scandir(top._key)
        except OSError:
            continue
        with listing:
            names = [entry.name for entry in listing if _entry_is_dir(entry, False)]
        for name in names:
            _refuse_backslash(top._key, name)
        found = [top._entry(name, True) for name in names]
        yield from found
        pending += reversed(found)


def _selected(folder: Path, parts: list[Part]) -> Iterator[Any]:
    """What pathlib's selectors yield for the pattern parts below folder
    (known to be a folder), as values of folder's class."""
    if not parts or parts[0][0] == "":
        # The end of the pattern, or a trailing separator: the folder itself.
        yield folder
        return
    (part, match), rest = parts[0], parts[1:]
    if part == "**":
        while rest and rest[0][0] == "**":
            rest = rest[1:]
        seen: set[str] | None = set() if any(later == "**" for later, _ in rest) else None
        for top in _folders_below(folder):
            for found in _selected(top, rest):
                if seen is None:
                    yield found
                elif found._key not in seen:
                    seen.add(found._key)
                    yield found
        return
    assert match is not None
    try:
        with os.scandir(folder._key) as listing:
            entries = list(listing)
    except OSError:
        return
    matches = [(entry.name, _entry_is_dir(entry)) for entry in entries if match(entry.name)]
    for name, is_dir in matches:
        if is_dir or not rest:
            _refuse_backslash(folder._key, name)
    for name, is_dir in matches:
        if is_dir or not rest:
            yield from _selected(folder._entry(name, is_dir), rest)
