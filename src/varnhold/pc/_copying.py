"""Copies and moves that leave the destination as it was when they fail.

What is made is made under a temporary name beside the destination, on the
same file system, and renamed into place only when it is whole: a copy
that fails half-way (a dangling link, a full disk, a file that cannot be
read) removes what it made and leaves the old file or the missing name as
they were. The texts taken here are the system's own, as ``Path`` hands
them over.
"""

from __future__ import annotations

import contextlib
import errno
import os
import stat

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable
    from typing import Any

# Beside the destination, with a name no copy of a real file could have:
# the prefix, a random part, and the process that made it, as pid@host, so
# that a later copy into the folder can tell one left by a process that
# was killed midway.
_TEMPORARY = ".varnhold-copy-"
_OPEN_SOURCE = os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)
_MAKE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)
_COPY_BLOCK = 1 << 20


def _error(code: int, message: str, first: str, second: str | None = None) -> OSError:
    # Made by the constructor: a filename2 set to None afterwards would be
    # written out as "-> None".
    return OSError(code, message, first) if second is None else OSError(code, message, first, None, second)


def _host() -> str:
    import socket

    return socket.gethostname()


def _maker() -> str:
    return f"{os.getpid()}@{_host()}"


# The folders whose leftovers this process has looked for: each once.
_LOOKED: set[str] = set()


def _remove_leftovers(folder: str) -> None:
    """Removes the temporaries that processes of this host left in folder
    when they were killed midway: those whose process no longer exists.
    Each folder is looked at once a process, so a copy into a large
    folder lists it once, not at every copy. (POSIX only: Windows has no
    harmless way to ask whether a process exists.)"""
    if os.name != "posix" or folder in _LOOKED:
        return
    _LOOKED.add(folder)
    host = _host()
    try:
        with os.scandir(folder or ".") as listing:
            names = [entry.name for entry in listing if entry.name.startswith(_TEMPORARY)]
    except OSError:
        return
    for name in names:
        pid, _, made_on = name[len(_TEMPORARY) :].partition("-")[2].partition("@")
        if made_on != host or not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            os.kill(int(pid), 0)
        except ProcessLookupError:
            with contextlib.suppress(OSError):
                _remove(os.path.join(folder, name))
        except OSError:
            pass  # alive, another user's


def _beside(target: str, make: Callable[[str], object]) -> str:
    """A new name in target's folder, made by make (which fails with
    FileExistsError if the name is taken)."""
    folder = os.path.dirname(target)
    _remove_leftovers(folder)
    while True:
        name = os.path.join(folder, f"{_TEMPORARY}{os.urandom(6).hex()}-{_maker()}")
        try:
            make(name)
        except FileExistsError:
            continue
        return name


def _as_given(error: OSError, target: str) -> None:
    """Puts the caller's target in the error where it names the temporary
    (or a name below it): an error names what the caller gave."""
    temporary = os.path.join(os.path.dirname(target), _TEMPORARY)

    def mended(name: object) -> object:
        if not isinstance(name, str) or not name.startswith(temporary):
            return name
        below = name.find("/", len(temporary))
        return target + ("" if below < 0 else name[below:])

    error.filename = mended(error.filename)
    if error.filename2 is not None:
        error.filename2 = mended(error.filename2)


def _same_file(first: os.stat_result, second: str) -> bool:
    """Whether second is the very entry that first describes. A link there
    is taken as itself, as the source is where links are not followed: a
    target that is written through has been resolved by the caller."""
    try:
        return os.path.samestat(first, os.lstat(second))
    except (OSError, ValueError):
        return False


def _refuse_copy_inside(source: str, target: str, by_text_only: bool = False) -> None:
    """A folder copied below itself would copy what it makes: refused
    before anything is made, by text and by where the links lead. A link
    (by_text_only) is refused below its own name, as pathlib refuses it:
    where it leads is no folder it copies."""
    texts = [(source, target)]
    if not by_text_only:
        real_target = os.path.join(os.path.realpath(os.path.dirname(target)), os.path.basename(target))
        texts.append((os.path.realpath(source), real_target))
    for mine, theirs in texts:
        if theirs == mine:
            raise _error(errno.EINVAL, "Source and target are the same path", source, target)
        if theirs.startswith(mine.rstrip("/") + "/"):
            raise _error(errno.EINVAL, "Source path is a parent of target path", source, target)


def _copy_data(source: int, target: int) -> None:
    """Every byte from one open file to the other, by the system's own
    copy where it has one."""
    if hasattr(os, "sendfile"):
        try:
            while os.sendfile(target, source, None, 1 << 30):
                pass
            return
        except OSError as error:
            # Where the system cannot copy between these two (a file
            # system without it), read and write from where it stopped.
            if error.errno not in (errno.EINVAL, errno.ENOTSUP, errno.ENOSYS, errno.EOPNOTSUPP):
                raise
    while block := os.read(source, _COPY_BLOCK):
        view = memoryview(block)
        while view:
            view = view[os.write(target, view) :]


def _copy_file_to(source: str, target: str, follow_symlinks: bool, mode: int = -1) -> None:
    """The file's bytes into a new file target, which this makes: with the
    permissions mode, or where mode is -1 the source's masked by the
    umask, as cp gives them. A source that is not a regular file (a fifo, a device) is
    refused rather than read. On failure, target is not left behind."""
    opened = os.open(source, _OPEN_SOURCE | (0 if follow_symlinks else getattr(os, "O_NOFOLLOW", 0)))
    try:
        status = os.fstat(opened)
        if not stat.S_ISREG(status.st_mode):
            raise _error(errno.EINVAL, "Not a regular file, a folder or a link", source)
        # A new file is never more open than its source: the source's
        # permission bits, which the system masks with the umask.
        made = os.open(target, _MAKE, status.st_mode & 0o777 if mode < 0 else 0o600)
        try:
            try:
                _copy_data(opened, made)
            finally:
                os.close(made)
            if mode >= 0:
                os.chmod(target, mode)
        except BaseException:
            os.unlink(target)
            raise
    finally:
        os.close(opened)


def _copy_link_to(source: str, target: str) -> None:
    os.symlink(os.readlink(source), target)


def _keep_metadata(source: str, target: str, follow_symlinks: bool) -> None:
    import shutil

    shutil.copystat(source, target, follow_symlinks=follow_symlinks)


def _new_folder(name: str, mode: int) -> None:
    """A folder for the copy of one of mode: never more open than it, the
    source's permission bits masked by the umask, but open to its owner
    while it fills (_narrow takes that back)."""
    os.mkdir(name, mode & 0o777 | 0o700)


def _narrow(name: str, mode: int) -> None:
    if mode & 0o700 != 0o700:
        os.chmod(name, stat.S_IMODE(os.stat(name).st_mode) & mode)


def _copy_tree_into(source: str, made: str, follow_symlinks: bool, preserve_metadata: bool) -> None:
    """The tree below the folder source into the empty folder made. A
    link followed back to a folder it is below would copy without end:
    it is refused."""
    folders: list[tuple[str, str]] = []
    top = os.stat(source)
    narrowed: list[tuple[str, int]] = [(made, top.st_mode)]
    pending: list[tuple[str, str, tuple[tuple[int, int], ...]]] = [(source, made, ((top.st_dev, top.st_ino),))]
    while pending:
        here, there, above = pending.pop()
        with os.scandir(here) as listing:
            entries = list(listing)
        for entry in entries:
            name = entry.name
            source_name, target_name = os.path.join(here, name), os.path.join(there, name)
            if not follow_symlinks and entry.is_symlink():
                _copy_link_to(source_name, target_name)
                if preserve_metadata:
                    _keep_metadata(source_name, target_name, False)
            elif entry.is_dir(follow_symlinks=follow_symlinks):
                status = entry.stat(follow_symlinks=follow_symlinks)
                key = (status.st_dev, status.st_ino)
                if key in above:
                    raise _error(errno.ELOOP, "A link leads back to a folder it is below", source_name)
                _new_folder(target_name, status.st_mode)
                narrowed.append((target_name, status.st_mode))
                pending.append((source_name, target_name, (*above, key)))
                if preserve_metadata:
                    folders.append((source_name, target_name))
            else:
                _copy_file_to(source_name, target_name, follow_symlinks)
                if preserve_metadata:
                    _keep_metadata(source_name, target_name, follow_symlinks)
    # A folder's times change while it fills, and one its owner may not
    # write must stay open until it is full: both are set last, the
    # deepest first.
    for source_name, target_name in reversed(folders):
        _keep_metadata(source_name, target_name, follow_symlinks)
    if preserve_metadata:
        _keep_metadata(source, made, follow_symlinks)
    else:
        for target_name, mode in reversed(narrowed):
            _narrow(target_name, mode)


# Linux's renameat2 with RENAME_NOREPLACE, where the C library has it; None
# where not, and False until asked.
_RENAME_NOREPLACE = 1
_AT_FDCWD = -100
_renameat2: Any = False


def _rename_without_replacing(source: str, target: str) -> None:
    """Renames source to target, refusing (FileExistsError) a target that
    exists, in the rename itself where the system can: a plain rename puts
    a folder over an empty one that another process made meanwhile."""
    global _renameat2
    if _renameat2 is False:
        try:
            import ctypes

            _renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
        except (ImportError, OSError, AttributeError):
            _renameat2 = None
    if _renameat2 is not None:
        import ctypes

        if _renameat2(_AT_FDCWD, os.fsencode(source), _AT_FDCWD, os.fsencode(target), _RENAME_NOREPLACE) == 0:
            return
        code = ctypes.get_errno()
        # A kernel or file system without the flag: the check below.
        if code not in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP, errno.EOPNOTSUPP):
            raise _error(code, os.strerror(code), source, target)
    if os.path.lexists(target):
        raise _error(errno.EEXIST, os.strerror(errno.EEXIST), target)
    os.rename(source, target)


def _remove(made: str) -> None:
    """Removes what a copy made, or a source moved away: a tree of any
    depth (on POSIX without recursion, so a tree deeper than the recursion
    limit goes too, and the error that ended the copy is the one raised)."""
    try:
        if os.path.isdir(made) and not os.path.islink(made):
            if os.name == "posix":
                from varnhold.pc import _trees

                _trees.remove_tree(made)
            else:
                import shutil

                shutil.rmtree(made)
        else:
            os.unlink(made)
    except FileNotFoundError:
        pass


def _made_beside(source: str, status: os.stat_result, target: str, follow_symlinks: bool, preserve: bool) -> str:
    """A whole copy of source beside target, under a temporary name, which
    it returns; on failure nothing of it is left."""
    kind = status.st_mode
    if stat.S_ISDIR(kind):
        made = _beside(target, lambda name: _new_folder(name, kind))
    elif stat.S_ISLNK(kind):
        made = _beside(target, lambda name: _copy_link_to(source, name))
    else:
        # A file that replaces another keeps the other's permissions, as a
        # file written over in place would.
        try:
            mode = stat.S_IMODE(os.stat(target).st_mode)
        except (OSError, ValueError):
            mode = -1
        made = _beside(target, lambda name: _copy_file_to(source, name, follow_symlinks, mode))
    try:
        if stat.S_ISDIR(kind):
            _copy_tree_into(source, made, follow_symlinks, preserve)
        elif preserve:
            _keep_metadata(source, made, follow_symlinks and not stat.S_ISLNK(kind))
    except BaseException:
        _remove(made)
        raise
    return made


def copy(source: str, target: str, follow_symlinks: bool, preserve_metadata: bool) -> None:
    """Copies the file, link or tree at source to target, as pathlib 3.14's
    ``copy`` does, through a temporary name beside target."""
    status = os.stat(source) if follow_symlinks else os.lstat(source)
    if stat.S_ISDIR(status.st_mode):
        _refuse_copy_inside(source, target)
        if os.path.lexists(target):
            raise _error(errno.EEXIST, os.strerror(errno.EEXIST), target)
    elif stat.S_ISLNK(status.st_mode):
        # A link is made at target's own name, never over what is there.
        if _same_file(status, target):
            raise _error(errno.EINVAL, "Source and target are the same file", source, target)
        _refuse_copy_inside(source, target, by_text_only=True)
        if os.path.lexists(target):
            raise _error(errno.EEXIST, os.strerror(errno.EEXIST), target)
    else:
        # A file is written where opening target would write: through a
        # link that target is.
        if os.path.islink(target):
            target = os.path.realpath(target)
        if _same_file(status, target):
            raise _error(errno.EINVAL, "Source and target are the same file", source, target)
        if os.path.isdir(target):
            raise _error(errno.EISDIR, os.strerror(errno.EISDIR), target)
    try:
        made = _made_beside(source, status, target, follow_symlinks, preserve_metadata)
    except OSError as error:
        _as_given(error, target)
        raise
    try:
        if stat.S_ISREG(status.st_mode):
            os.replace(made, target)
        else:
            # Taken by another since it was asked: refused, as above.
            _rename_without_replacing(made, target)
    except BaseException as error:
        _remove(made)
        if isinstance(error, OSError):
            _as_given(error, target)
            raise
        raise


def move(source: str, target: str) -> None:
    """Moves source to target as ``os.replace`` does; across file systems,
    a copy with links kept and metadata, put in place whole, after which
    the source is removed. A folder is never moved below itself."""
    status = os.lstat(source)
    if _same_file(status, target):
        raise _error(errno.EINVAL, "Source and target are the same file", source, target)
    try:
        os.replace(source, target)
        return
    except OSError as error:
        if error.errno != errno.EXDEV:
            raise
    # The rename refuses a folder moved below itself on one file system;
    # across two (another file system mounted inside the source), the copy
    # would copy what it makes.
    if stat.S_ISDIR(status.st_mode):
        _refuse_copy_inside(source, target)
    try:
        made = _made_beside(source, status, target, False, True)
    except OSError as error:
        _as_given(error, target)
        raise
    try:
        os.replace(made, target)
    except BaseException as error:
        _remove(made)
        if isinstance(error, OSError):
            _as_given(error, target)
            raise
        raise
    _remove(source)
