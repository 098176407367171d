"""The package's path: a canonical path text with live answers about it."""

from __future__ import annotations

import errno
import os
import re

from varnhold.pc._pc import _Path

# "E:" and the like name a drive. Where there are no drives such a text
# would otherwise land under the working directory, where anyone who can
# write there could plant a folder of that name.
_DRIVE = re.compile(r"[A-Za-z]:")
_HAS_DRIVES = os.name == "nt"


class Path(os.PathLike[str]):
    """An absolute path; a folder that existed when the value was made ends in '/'.

    The text is fixed when the value is made; ``exists``, ``is_file`` and
    ``is_dir`` ask the file system at every read.
    """

    __slots__ = ("_value", "_other_drive")

    _value: _Path
    _other_drive: bool

    def __init__(self, text: str | os.PathLike[str] | Path) -> None:
        if isinstance(text, Path):
            self._value, self._other_drive = text._value, text._other_drive
            return
        self._value = _Path(text)
        self._other_drive = (not _HAS_DRIVES and isinstance(text, str)
                             and _DRIVE.match(text) is not None)

    @property
    def path(self) -> str:
        """The canonical path text: absolute, '/' as its only separator."""
        return self._value.path

    @property
    def exists(self) -> bool:
        return not self._other_drive and self._value.exists

    @property
    def is_file(self) -> bool:
        return not self._other_drive and self._value.is_file

    @property
    def is_dir(self) -> bool:
        return not self._other_drive and self._value.is_dir

    @property
    def parent(self) -> Path:
        """The containing folder; for a folder its parent, for the root the root."""
        trimmed = self.path.rstrip("/")
        return self._derive(trimmed[: trimmed.rfind("/") + 1] or "/")

    def child(self, text: str) -> Path:
        """The path of text below this folder; slashes at its ends are only separators."""
        return self._derive(self.path.rstrip("/") + "/" + text.strip("/"))

    def mkdir(self) -> None:
        """Creates the folder and any missing parents; an existing folder is fine."""
        if self._other_drive:
            raise FileNotFoundError(errno.ENOENT, "no such drive on this system", self.path)
        os.makedirs(self.path, exist_ok=True)

    def _derive(self, text: str) -> Path:
        derived = Path(text)
        derived._other_drive = self._other_drive
        return derived

    def __fspath__(self) -> str:
        return self.path

    def __str__(self) -> str:
        return self.path

    def __repr__(self) -> str:
        return f"Path({self.path!r})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return (self.path, self._other_drive) == (other.path, other._other_drive)

    def __hash__(self) -> int:
        return hash(self.path)
