"""The package's path: a canonical path text with live answers about it."""

from __future__ import annotations

import errno
import functools
import os
import re
from pathlib import PurePosixPath

from varnhold.pc._pc import _Path

# "E:" and the like name a drive. Where there are no drives such a text
# would otherwise land under the working directory, where anyone who can
# write there could plant a folder of that name; it is kept as the text it
# is instead, and names no local folder.
_DRIVE = re.compile(r"[A-Za-z]:")
_HAS_DRIVES = os.name == "nt"
_SEPARATORS = re.compile(r"[\\/]+")
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


@functools.total_ordering
class Path(os.PathLike[str]):
    """An absolute path; a folder that existed when the value was made ends in '/'.

    Made from a ``str``, ``bytes``, any ``os.PathLike`` or another ``Path``.
    The text is fixed when the value is made: absolute, with '/' as its only
    separator (backslashes count as separators too). ``exists``, ``is_file``
    and ``is_dir`` ask the file system at every read.

    Values compare, hash and sort by their text, leaving out the trailing
    '/' that marks a folder, so a folder's value equals itself whether or
    not the folder existed when the value was made.

    Where the system has no drive letters, a text that starts with one
    (``E:/__temp__/``) is kept as it is, never resolved against the working
    directory, and names no local folder.
    """

    __slots__ = ("_path", "_value")

    _path: str
    _value: _Path | None

    def __init__(self, text: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """Makes the value of text; ``TypeError`` for anything but a path-like object."""
        if isinstance(text, Path):
            self._path, self._value = text._path, text._value
            return
        # os.fsdecode accepts exactly str, bytes and os.PathLike, and raises
        # TypeError naming the type for anything else, as pathlib does.
        decoded = os.fsdecode(text)
        if not _HAS_DRIVES and _DRIVE.match(decoded):
            self._path, self._value = _SEPARATORS.sub("/", decoded), None
        else:
            self._value = _Path(decoded)
            self._path = self._value.path

    @property
    def path(self) -> str:
        """The canonical path text: absolute, '/' as its only separator."""
        return self._path

    @property
    def exists(self) -> bool:
        """Whether something exists at this path now (links followed)."""
        return self._value is not None and self._value.exists

    @property
    def is_file(self) -> bool:
        """Whether a regular file is at this path now (links followed)."""
        return self._value is not None and self._value.is_file

    @property
    def is_dir(self) -> bool:
        """Whether a folder is at this path now, or was when the value was made."""
        return self._value is not None and self._value.is_dir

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
        return name[dot + 1:].translate(_ASCII_LOWER)

    @property
    def parent(self) -> Path:
        """The containing folder; for a folder its parent, for the root the root."""
        trimmed = self._path.rstrip("/")
        cut = trimmed.rfind("/")
        return self if cut < 0 else Path(trimmed[: cut + 1])

    def child(self, text: str) -> Path:
        """The path of text below this folder; slashes at its ends are only separators.

        '..' parts may move about inside the folder, never out of it:
        ``ValueError`` if they would.
        """
        depth = 0
        for part in _SEPARATORS.split(text):
            if part == "..":
                depth -= 1
                if depth < 0:
                    raise ValueError(f"{text!r} leads out of {self._path!r}")
            elif part not in ("", "."):
                depth += 1
        return Path(self._path.rstrip("/") + "/" + text.strip("/\\"))

    def __truediv__(self, text: str) -> Path:
        """``p / "x"`` is ``p.child("x")``."""
        return self.child(text)

    def mkdir(self) -> None:
        """Creates the folder and any missing parents; an existing folder is fine."""
        if self._value is None:
            raise FileNotFoundError(errno.ENOENT, "no such drive on this system", self._path)
        os.makedirs(self._path, exist_ok=True)

    @property
    def _pure(self) -> PurePosixPath:
        return PurePosixPath(self._path)

    @property
    def _key(self) -> str:
        return self._path.rstrip("/") or self._path

    def __fspath__(self) -> str:
        """The path text, so a ``Path`` goes wherever ``os.PathLike`` does."""
        return self._path

    def __str__(self) -> str:
        """The path text."""
        return self._path

    def __repr__(self) -> str:
        return f"Path({self._path!r})"

    def __reduce__(self) -> tuple[type[Path], tuple[str]]:
        """Pickled as its text; an absolute text loads without the working directory."""
        return (Path, (self._path,))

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
