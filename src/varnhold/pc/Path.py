"""The package's path: a canonical path text with live answers about it."""

from __future__ import annotations

import errno
import functools
import os
import re
from collections.abc import Iterator
from pathlib import Path as _SystemPath
from pathlib import PurePosixPath
from typing import IO, Any

from varnhold.pc._pc import _Path

# A drive is a letter, a colon, then a separator or nothing ("E:", "E:/x");
# "x:y.txt" is an ordinary name. Where there are no drives such a text would
# otherwise land under the working directory, where anyone who can write
# there could plant a folder of that name; it is kept as the text it is
# instead, and names nothing here.
_DRIVE = re.compile(r"[A-Za-z]:(?:[\\/]|\Z)")
_HAS_DRIVES = os.name == "nt"
_SEPARATORS = re.compile(r"[\\/]+")
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


@functools.total_ordering
class Path(os.PathLike[str]):
    """An absolute path; a folder that existed when the value was made ends in '/'.

    Made from a ``str``, ``bytes``, any ``os.PathLike`` or another ``Path``.
    The text is fixed when the value is made: absolute, with '/' as its only
    separator (backslashes count as separators too). ``exists``, ``is_file``
    and ``is_dir`` ask the file system at every read. A name that is not
    UTF-8 is kept as ``os.fsdecode`` gives it, with surrogate escapes.

    Values compare, hash and sort by their text, leaving out the trailing
    '/' that marks a folder, so a folder's value equals itself whether or
    not the folder existed when the value was made; ``os.fspath`` gives that
    text too.

    Where the system has no drive letters, a text that starts with one
    (``E:/__temp__/``) is kept as it is, never resolved against the working
    directory, names nothing, and refuses ``os.fspath`` with ``OSError``.
    """

    __slots__ = ("_drive", "_path")

    _path: str
    _drive: bool

    def __init__(self, text: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """Makes the value of text; ``TypeError`` for anything but a path-like object."""
        if isinstance(text, Path):
            self._path, self._drive = text._path, text._drive
            return
        # os.fsdecode accepts exactly str, bytes and os.PathLike, and raises
        # TypeError naming the type for anything else, as pathlib does. A str
        # subclass is taken as its own text, whatever attributes it has.
        decoded = str.__str__(os.fsdecode(text))
        self._drive = not _HAS_DRIVES and _DRIVE.match(decoded) is not None
        self._path = _SEPARATORS.sub("/", decoded) if self._drive else _Path._parse(decoded)

    @property
    def path(self) -> str:
        """The canonical path text: absolute, '/' as its only separator."""
        return self._path

    @property
    def exists(self) -> bool:
        """Whether something exists at this path now (links followed)."""
        return not self._drive and os.path.exists(self._key)

    @property
    def is_file(self) -> bool:
        """Whether a regular file is at this path now (links followed)."""
        return not self._drive and os.path.isfile(self._key)

    @property
    def is_dir(self) -> bool:
        """Whether a folder is at this path now (links followed)."""
        return not self._drive and os.path.isdir(self._key)

    @property
    def name(self) -> str:
        """The last component, as pathlib's ``name``: '' for the root."""
        return self._pure.name

    @property
    def stem(self) -> str:
        """The last component without its suffix, as pathlib's ``stem``."""
        return self._pure.stem

    @property
    def suffix(self) -> str:
        """The last component's extension with its dot, as pathlib's ``suffix``: '.gz'."""
        return self._pure.suffix

    @property
    def ext(self) -> str:
        """The extension without its dot, ASCII letters lower-cased: 'gz'.

        A folder's value that ends in '/' has none, as ``_Path.ext`` has it.
        """
        name = self._path.rpartition("/")[2]
        dot = name.rfind(".")
        if dot <= 0 or name == "..":
            return ""
        return name[dot + 1 :].translate(_ASCII_LOWER)

    @property
    def parts(self) -> tuple[str, ...]:
        """The components, the root '/' first, as pathlib's ``parts``."""
        return self._pure.parts

    @property
    def parent(self) -> Path:
        """The containing folder; for a folder its parent, for the root the root."""
        trimmed = self._path.rstrip("/")
        cut = trimmed.rfind("/")
        return self if cut < 0 else type(self)(trimmed[: cut + 1])

    @property
    def parents(self) -> tuple[Path, ...]:
        """Every containing folder, nearest first, as pathlib's ``parents``."""
        found: list[Path] = []
        value = self
        while (parent := value.parent)._key != value._key:
            found.append(parent)
            value = parent
        return tuple(found)

    def child(self, text: str | os.PathLike[str]) -> Path:
        """The path of text below this folder; slashes at its ends are only separators.

        '..' parts may move about inside the folder, never out of it, by
        text: ``ValueError`` if they would. (A symbolic link inside still
        leads wherever it points.)
        """
        part = os.fspath(text)
        if not isinstance(part, str):
            raise TypeError(f"child() takes str or os.PathLike[str], not {type(text).__name__}")
        depth = 0
        for piece in _SEPARATORS.split(part):
            if piece == "..":
                depth -= 1
                if depth < 0:
                    raise ValueError(f"{part!r} leads out of {self._path!r}")
            elif piece not in ("", "."):
                depth += 1
        return type(self)(self._path.rstrip("/") + "/" + part.strip("/\\"))

    def joinpath(self, *parts: str | os.PathLike[str]) -> Path:
        """Each part below the one before, as ``child`` takes them."""
        value = self
        for part in parts:
            value = value.child(part)
        return value

    def __truediv__(self, text: str | os.PathLike[str]) -> Path:
        """``p / "x"`` is ``p.child("x")``."""
        if not isinstance(text, (str, os.PathLike)):
            return NotImplemented
        return self.child(text)

    def with_name(self, name: str) -> Path:
        """This path with its last component replaced, as pathlib's ``with_name``."""
        return type(self)(str(self._pure.with_name(name)))

    def with_stem(self, stem: str) -> Path:
        """This path with the stem of its last component replaced."""
        return type(self)(str(self._pure.with_stem(stem)))

    def with_suffix(self, suffix: str) -> Path:
        """This path with its suffix replaced, added or ('') removed."""
        return type(self)(str(self._pure.with_suffix(suffix)))

    def relative_to(self, other: str | os.PathLike[str]) -> PurePosixPath:
        """The relative path from other to this one; ``ValueError`` if it is not below."""
        return self._pure.relative_to(Path(other)._key)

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
        return self._system_path().read_text(encoding, errors)

    def write_text(
        self, data: str, encoding: str | None = None, errors: str | None = None, newline: str | None = None
    ) -> int:
        """Writes data as the file's text; returns the number of characters."""
        return self._system_path().write_text(data, encoding, errors, newline)

    def read_bytes(self) -> bytes:
        """The file's bytes."""
        return self._system_path().read_bytes()

    def write_bytes(self, data: bytes) -> int:
        """Writes data as the file's bytes; returns their number."""
        return self._system_path().write_bytes(data)

    def iterdir(self) -> Iterator[Path]:
        """The entries of this folder, in the order the system lists them."""
        for entry in self._system_path().iterdir():
            yield type(self)(str(entry))

    def glob(self, pattern: str) -> Iterator[Path]:
        """The paths below this folder that match pattern, as pathlib's ``glob``."""
        for entry in self._system_path().glob(pattern):
            yield type(self)(str(entry))

    def rglob(self, pattern: str) -> Iterator[Path]:
        """The paths at any depth below this folder that match pattern."""
        for entry in self._system_path().rglob(pattern):
            yield type(self)(str(entry))

    def stat(self, *, follow_symlinks: bool = True) -> os.stat_result:
        """The file's status, as ``os.stat`` gives it."""
        return os.stat(self._system_text(), follow_symlinks=follow_symlinks)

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

    @property
    def _pure(self) -> PurePosixPath:
        return PurePosixPath(self._key)

    @property
    def _key(self) -> str:
        return self._path.rstrip("/") or self._path

    def _system_text(self) -> str:
        if self._drive:
            raise FileNotFoundError(errno.ENOENT, "no such drive on this system", self._path)
        return self._key

    def _system_path(self) -> _SystemPath:
        return _SystemPath(self._system_text())

    def __fspath__(self) -> str:
        """The path without the '/' that marks a folder, so a ``Path`` goes wherever
        ``os.PathLike`` does; ``OSError`` for a drive that this system does not have."""
        return self._system_text()

    def __str__(self) -> str:
        """The path text."""
        return self._path

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self._path!r})"

    def __reduce__(self) -> tuple[type[Path], tuple[str]]:
        """Pickled as its class and text; an absolute text loads without the working directory."""
        return (type(self), (self._path,))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._key == other._key

    def __hash__(self) -> int:
        return hash(self._key)

    def __lt__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._key < other._key
