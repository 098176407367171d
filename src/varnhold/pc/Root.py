"""A folder held open, in which every act stays beneath it.

A join keeps a value inside its folder by text only: a link planted inside,
or a folder swapped for a link while a call runs, leads the act elsewhere.
A Root holds the folder itself, and the system resolves each name against
it in the act (see native/pc/_root/beneath.hpp): a name that leads out, by
'..', an absolute text, or a link whose target lies outside, is refused with
PermissionError before anything is created, opened, changed or removed.
"""

from __future__ import annotations

import codecs
import contextlib
import io
import operator
import os
import stat as _stat
import warnings

from varnhold.pc import _root
from varnhold.pc._trees import ENTRY as _ENTRY
from varnhold.pc._trees import Level as _Level
from varnhold.pc._trees import Way as _Way
from varnhold.pc._trees import entries as _entries
from varnhold.pc._trees import remove_inside as _remove_inside
from varnhold.pc.Path import UnsupportedOperation

__all__ = ["Root"]

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterator
    from types import TracebackType
    from typing import IO, Any, Self

    from _typeshed import ReadableBuffer, StrOrBytesPath

_S_ISDIR, _S_ISREG, _S_ISLNK = _stat.S_ISDIR, _stat.S_ISREG, _stat.S_ISLNK
_MODE_CHARACTERS = frozenset("rwxabt+")
_PACKAGE = os.path.dirname(os.path.dirname(__file__)) + os.sep
# Windows has none of these flags, nor Root: the module still imports there.
_FOLDER = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0)


# ---------------------------------------------------------------------------
# Internals


def _open_flags(mode: str, buffering: int, encoding: str | None, errors: str | None, newline: str | None) -> int:
    """The flags of os.open for the built-in open()'s arguments, refused as
    open() refuses them, but before anything is opened or created: open()
    checks some of them only after it has opened the file."""
    if not isinstance(mode, str):
        # Argument Clinic's wording: None by name, anything else by its type.
        kind = "None" if mode is None else type(mode).__name__
        raise TypeError(f"open() argument 'mode' must be str, not {kind}")
    operator.index(buffering)
    for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"open() argument '{name}' must be str or None, not {type(value).__name__}")
    # Checked in open()'s order, with its messages.
    if set(mode) - _MODE_CHARACTERS or len(set(mode)) != len(mode):
        raise ValueError(f"invalid mode: '{mode}'")
    if "b" in mode and "t" in mode:
        raise ValueError("can't have text and binary mode at once")
    kinds = sum(mode.count(kind) for kind in "rwxa")
    if kinds > 1:
        raise ValueError("must have exactly one of create/read/write/append mode")
    if "b" in mode:
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError(f"binary mode doesn't take an {name} argument".replace("an newline", "a newline"))
        if buffering == 1:
            # Said of the line that called into the package, as open() says
            # it of the line that called open().
            warnings.warn(
                "line buffering (buffering=1) isn't supported in binary mode, the default buffer size will be used",
                RuntimeWarning,
                skip_file_prefixes=(_PACKAGE,),
            )
    if kinds == 0:
        raise ValueError("Must have exactly one of create/read/write/append mode and at most one plus")
    # What open() checks only once the file is open.
    if "b" not in mode:
        if buffering == 0:
            raise ValueError("can't have unbuffered text I/O")
        # In the order io.TextIOWrapper checks them.
        if newline not in (None, "", "\n", "\r", "\r\n"):
            raise ValueError(f"illegal newline value: {newline}")
        if encoding is not None and not codecs.lookup(encoding)._is_text_encoding:
            raise LookupError(f"{encoding!r} is not a text encoding; use codecs.open() to handle arbitrary codecs")
    flags = os.O_RDWR if "+" in mode else os.O_RDONLY if "r" in mode else os.O_WRONLY
    if "w" in mode:
        flags |= os.O_CREAT | os.O_TRUNC
    elif "x" in mode:
        flags |= os.O_CREAT | os.O_EXCL
    elif "a" in mode:
        flags |= os.O_CREAT | os.O_APPEND
    return flags


def _layered(
    raw: io.FileIO,
    name: str | bytes,
    mode: str,
    buffering: int,
    encoding: str | None,
    errors: str | None,
    newline: str | None,
) -> IO[Any]:
    """The built-in open()'s file object over raw, made as open() makes it
    (Python 3.12's io.open), named name. Built here rather than by open(fd)
    so that a failure tells who closes the descriptor: raw, once it exists."""
    raw.name = name  # type: ignore[misc]
    line_buffering = False
    if buffering == 1 or (buffering < 0 and raw.isatty()):
        buffering, line_buffering = -1, True
    if buffering < 0:
        buffering = raw._blksize  # type: ignore[attr-defined]
    if buffering == 0:
        return raw  # binary: _open_flags refused unbuffered text
    buffer: io.BufferedIOBase
    if "+" in mode:
        buffer = io.BufferedRandom(raw, buffering)
    elif "r" in mode:
        buffer = io.BufferedReader(raw, buffering)
    else:
        buffer = io.BufferedWriter(raw, buffering)
    if "b" in mode:
        return buffer
    text = io.TextIOWrapper(buffer, io.text_encoding(encoding), errors, newline, line_buffering)  # type: ignore[arg-type]
    text.mode = mode  # type: ignore[misc]
    return text


def _parent(name: str) -> str:
    """The text of the folder that holds a name's last entry."""
    head, _, _ = name.rstrip("/").rpartition("/")
    return head or "."


def _joined(folder: str, name: str) -> str:
    return name if folder == "." else f"{folder}/{name}"


# ---------------------------------------------------------------------------
# The public class


class Root:
    """A folder held open: every member takes a name relative to it and
    acts only on what lies beneath it, by the system's own resolution.

    ``.`` and ``..`` move about inside the folder, and links are followed
    while they lead to something beneath it. Anything else (``..`` past the
    top, an absolute name, a link out of the folder, a magic link of /proc)
    raises PermissionError, and nothing is created, opened, changed or
    removed. The folder is held, not its text: renamed or replaced while
    open, the Root goes on in the folder it opened.
    """

    __slots__ = ("_folder", "_text", "__weakref__")
    # _folder: the native held folder; _text: what repr shows, the folder's
    # text when it was opened.

    def __init__(self, folder: StrOrBytesPath) -> None:
        if not _root.supported:
            raise UnsupportedOperation(
                "Root needs a system that resolves a name beneath a held folder (Linux); this one has none"
            )
        self._folder = _root._Folder(folder)
        self._text = os.fsdecode(os.fspath(folder))

    @classmethod
    def _held(cls, folder: Any, text: str) -> Self:
        root = cls.__new__(cls)
        root._folder = folder
        root._text = text
        return root

    def __repr__(self) -> str:
        state = ", closed" if self._folder.closed else ""
        return f"{type(self).__name__}({self._text!r}{state})"

    def __reduce__(self) -> Any:
        raise TypeError(f"cannot pickle {type(self).__name__!r} object: it holds an open folder")

    # Holding and letting go.

    def close(self) -> None:
        """Lets the folder go; acts still running in other threads finish first."""
        self._folder.close()

    @property
    def closed(self) -> bool:
        """Whether close() was called."""
        return self._folder.closed

    def __enter__(self) -> Self:
        if self._folder.closed:
            raise ValueError("I/O operation on closed Root")
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, traceback: TracebackType | None
    ) -> None:
        self.close()

    def open_root(self, name: StrOrBytesPath) -> Root:
        """A Root of the folder ``name`` beneath this one."""
        text = os.fsdecode(os.fspath(name))
        return self._held(_root._Folder(name, self._folder), f"{self._text.rstrip('/')}/{text}")

    # Reading and writing files.

    def open(
        self,
        name: StrOrBytesPath,
        mode: str = "r",
        buffering: int = -1,
        encoding: str | None = None,
        errors: str | None = None,
        newline: str | None = None,
    ) -> IO[Any]:
        """Opens the file, as the built-in ``open`` does."""
        fd = self._folder.open(name, _open_flags(mode, buffering, encoding, errors, newline), 0o666)
        buffering = operator.index(buffering)
        try:
            raw = io.FileIO(fd, "".join(kind for kind in mode if kind in "rwxa+"), closefd=True)
        except BaseException:
            # The descriptor is the file's only once it was made.
            os.close(fd)
            raise
        try:
            return _layered(raw, os.fspath(name), mode, buffering, encoding, errors, newline)
        except BaseException:
            raw.close()
            raise

    def read_text(self, name: StrOrBytesPath, encoding: str | None = None, errors: str | None = None) -> str:
        """The file's text."""
        with self.open(name, encoding=encoding, errors=errors) as file:
            return file.read()

    def read_bytes(self, name: StrOrBytesPath) -> bytes:
        """The file's bytes."""
        return self._folder.read_bytes(name)

    def write_text(
        self,
        name: StrOrBytesPath,
        data: str,
        encoding: str | None = None,
        errors: str | None = None,
        newline: str | None = None,
    ) -> int:
        """Writes data as the file's text; returns the number of characters.
        No folder is made: a missing one is FileNotFoundError."""
        if not isinstance(data, str):
            raise TypeError(f"data must be str, not {type(data).__name__}")
        with self.open(name, "w", encoding=encoding, errors=errors, newline=newline) as file:
            return file.write(data)

    def write_bytes(self, name: StrOrBytesPath, data: ReadableBuffer) -> int:
        """Writes data as the file's bytes; returns their number."""
        view = memoryview(data)
        self._folder.write_bytes(name, view if view.c_contiguous else view.tobytes())
        return view.nbytes

    # Questions to the system.

    def stat(self, name: StrOrBytesPath, *, follow_symlinks: bool = True) -> os.stat_result:
        """The entry's status, through a last link unless follow_symlinks is false."""
        return self._folder.stat(name, follow_symlinks)

    def lstat(self, name: StrOrBytesPath) -> os.stat_result:
        """The entry's own status: a link's, not its target's."""
        return self._folder.stat(name, False)

    def exists(self, name: StrOrBytesPath) -> bool:
        """Whether the name leads to an entry, through any links."""
        return self._mode(name, True) != 0

    def is_file(self, name: StrOrBytesPath) -> bool:
        """Whether the name leads to a regular file, through any links."""
        return _S_ISREG(self._mode(name, True))

    def is_dir(self, name: StrOrBytesPath) -> bool:
        """Whether the name leads to a folder, through any links."""
        return _S_ISDIR(self._mode(name, True))

    def is_symlink(self, name: StrOrBytesPath) -> bool:
        """Whether the entry itself is a link."""
        return _S_ISLNK(self._mode(name, False))

    def _mode(self, name: StrOrBytesPath, follow: bool) -> int:
        # A name that holds a NUL names nothing: the questions answer no,
        # as os.path's and pathlib's do, where the acts raise ValueError.
        try:
            return self._folder.mode(name, follow)
        except ValueError:
            text = os.fspath(name)
            if not ("\0" in text if isinstance(text, str) else b"\0" in text):
                raise
            return 0

    def readlink(self, name: StrOrBytesPath) -> str:
        """The link's text."""
        return self._folder.readlink(name)

    def iterdir(self, name: StrOrBytesPath = ".") -> Iterator[str]:
        """The names of the folder's entries, in the system's order."""
        return iter(self._folder.listdir(name))

    def walk(
        self,
        name: StrOrBytesPath = ".",
        top_down: bool = True,
        on_error: Callable[[OSError], object] | None = None,
    ) -> Iterator[tuple[str, list[str], list[str]]]:
        """Each folder of the tree from ``name`` down, as ``(folder,
        folders, others)`` with ``folder`` relative to the root ("." for its
        own), never entering a link; top-down, the caller may prune
        ``folders`` before they are entered."""
        top = os.fsdecode(os.fspath(name)).rstrip("/") or "."
        try:
            fd = self._folder.open(name, _FOLDER, 0)
        except OSError as error:
            if on_error is not None:
                on_error(error)
            return
        try:
            yield from self._walk(fd, top, top_down, on_error)
        finally:
            os.close(fd)

    def _walk(
        self, fd: int, folder: str, top_down: bool, on_error: Callable[[OSError], object] | None
    ) -> Iterator[tuple[str, list[str], list[str]]]:
        try:
            folders, others = _entries(fd)
            top = _Level(fd, folder, folder, folders, others)
        except OSError as error:
            if on_error is not None:
                on_error(error)
            return
        if top_down:
            yield folder, folders, others
        way = _Way(top)
        try:
            while True:
                name = way.next_folder()
                if name is not None:
                    level = way.levels[-1]
                    text = _joined(level.text, name)
                    try:
                        inner = os.open(name, _ENTRY, dir_fd=level.fd)
                    except OSError as error:
                        if on_error is not None:
                            on_error(error)
                        continue
                    try:
                        folders, others = _entries(inner)
                        entered = _Level(inner, name, text, folders, others)
                    except OSError as error:
                        os.close(inner)
                        if on_error is not None:
                            on_error(error)
                        continue
                    way.enter(entered)
                    if top_down:
                        yield text, folders, others
                elif len(way.levels) == 1:
                    break
                else:
                    try:
                        done = way.leave()
                    except OSError as error:
                        # The way back up is gone: nothing above can be
                        # listed safely any more.
                        if on_error is not None:
                            on_error(error)
                        return
                    os.close(done.fd)
                    if not top_down:
                        yield done.text, done.folders, done.others
        finally:
            way.close()
        if not top_down:
            yield folder, top.folders, top.others

    # Changing the file system.

    def chmod(self, name: StrOrBytesPath, mode: int, *, follow_symlinks: bool = True) -> None:
        """Changes the entry's permission bits, through a last link unless follow_symlinks is false."""
        self._folder.chmod(name, mode, follow_symlinks)

    def mkdir(self, name: StrOrBytesPath, mode: int = 0o777, parents: bool = True, exist_ok: bool = True) -> None:
        """Creates the folder, with any missing parents; an existing folder is fine.

        The keywords are pathlib's, with other defaults.
        """
        made: list[str] = []
        try:
            self._mkdir(name, mode, parents, exist_ok, made)
        except BaseException:
            # What the call made for a name it could not make goes again
            # (a name that leads out once its parents exist, say): a failed
            # mkdir leaves the tree as it was. A folder that another has
            # filled meanwhile stays.
            for folder in reversed(made):
                with contextlib.suppress(OSError):
                    self._folder.rmdir(folder)
            raise

    def _mkdir(self, name: StrOrBytesPath, mode: int, parents: bool, exist_ok: bool, made: list[str]) -> None:
        try:
            self._folder.mkdir(name, mode)
        except FileNotFoundError:
            text = os.fsdecode(os.fspath(name))
            parent = _parent(text)
            if not parents or parent == "." or parent == text:
                raise
            self._mkdir(parent, 0o777, True, True, made)
            # Another thread may make it meanwhile; '.' and '..' at the
            # end name a folder the parent's making made.
            try:
                self._folder.mkdir(name, mode)
            except FileExistsError:
                if not exist_ok or not self.is_dir(name):
                    raise
                return
            made.append(text)
        except FileExistsError:
            if not exist_ok or not self.is_dir(name):
                raise
        else:
            made.append(os.fsdecode(os.fspath(name)))

    def touch(self, name: StrOrBytesPath, mode: int = 0o666, exist_ok: bool = True) -> None:
        """Creates the file if it is missing, or bumps its modification time."""
        self._folder.touch(name, mode, exist_ok)

    def unlink(self, name: StrOrBytesPath, missing_ok: bool = False) -> None:
        """Removes the file or link itself."""
        try:
            self._folder.unlink(name)
        except FileNotFoundError:
            if not missing_ok:
                raise

    def rmdir(self, name: StrOrBytesPath) -> None:
        """Removes the empty folder."""
        self._folder.rmdir(name)

    def rmtree(self, name: StrOrBytesPath) -> None:
        """Removes the folder and everything in it, never following a link."""
        text = os.fsdecode(os.fspath(name))
        last = text.rstrip("/").rpartition("/")[2]
        if last in ("", ".", ".."):
            # The system refuses to remove these; refused before anything
            # inside is removed.
            self._folder.rmdir(name)
        refused = OSError(f"Cannot call rmtree on a symbolic link: {text!r}")
        try:
            fd = self._folder.open_entry(name, _ENTRY, False)
        except NotADirectoryError:
            if self.is_symlink(text.rstrip("/")):
                raise refused from None
            raise
        try:
            # A final '/' has the system follow a last link, which is refused.
            if self.is_symlink(text.rstrip("/")):
                raise refused
            _remove_inside(fd)
        finally:
            os.close(fd)
        self._folder.rmdir(name)

    def rename(self, source: StrOrBytesPath, target: StrOrBytesPath) -> None:
        """Moves the entry itself (a link as a link) to target, which it
        replaces where the system allows."""
        self._folder.rename(source, target)

    def replace(self, source: StrOrBytesPath, target: StrOrBytesPath) -> None:
        """Moves the entry to target, replacing what is there."""
        self._folder.rename(source, target)

    def symlink_to(self, name: StrOrBytesPath, target: StrOrBytesPath) -> None:
        """Makes the link ``name`` holding the text ``target``; where it
        leads is judged whenever it is followed."""
        self._folder.symlink(name, target)
