"""The package's path: a canonical path text with live answers about it."""

from __future__ import annotations

import errno
import os
import stat as _stat
import sys
from sys import intern as _intern

# typing is imported only by type checkers: importing the package stays cheap.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterator
    from io import BufferedRandom, BufferedReader, BufferedWriter, FileIO, TextIOWrapper
    from pathlib import PurePath, PurePosixPath
    from types import ModuleType
    from typing import IO, Any, BinaryIO, ClassVar, Literal, Never, NoReturn, Self, overload

    from _typeshed import (
        OpenBinaryMode,
        OpenBinaryModeReading,
        OpenBinaryModeUpdating,
        OpenBinaryModeWriting,
        OpenTextMode,
    )


__all__ = ["Path", "PathInfo", "UnsupportedOperation"]


#
# Internals: the system's facts, and what it is asked
#

# Windows separates names with '\\' as well as '/', its texts may begin
# with a drive letter, and it matches names regardless of case. Elsewhere
# a backslash is an ordinary character of a name, as the system and
# pathlib take it; and a text that starts with a drive letter ("E:",
# "E:/x": a letter, a colon, then a separator or nothing; "x:y.txt" is an
# ordinary name) would otherwise land under the working directory, where
# anyone who can write there could plant a folder of that name. It is kept
# as the text it is instead, and names nothing here. Every other text of a
# value starts with '/'.
_WINDOWS = os.name == "nt"
_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
_normpath = os.path.normpath
_S_ISDIR, _S_ISLNK = _stat.S_ISDIR, _stat.S_ISLNK
# Opens what a path names without reading it, where the system can (Linux).
_O_PATH = getattr(os, "O_PATH", 0)


def _host_name() -> str:
    import socket

    return socket.gethostname()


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


# Whether anything is at a name, asked without a stat result or an
# exception for a missing one, where the system can (not Windows).
_LEXISTS_QUICKLY = os.access in os.supports_follow_symlinks


def _is_link(text: str) -> bool:
    """Whether text names a symbolic link, as os.path.islink answers,
    asking first whether anything is there: a missing name, the common
    case in a join, then costs no exception."""
    try:
        if _LEXISTS_QUICKLY and not os.access(text, os.F_OK, follow_symlinks=False):
            return False
        return _S_ISLNK(os.lstat(text).st_mode)
    except (OSError, ValueError):
        return False


def _entry_is(question: Callable[..., bool], follow_symlinks: bool | None = None) -> bool:
    """A listing entry's answer, false where it cannot be told."""
    try:
        return question() if follow_symlinks is None else question(follow_symlinks=follow_symlinks)
    except OSError:
        return False


def _entry_is_dir(entry: os.DirEntry[str], follow_symlinks: bool = True) -> bool:
    """Whether an entry is a folder, as os.path.isdir answers: false where it cannot be told."""
    try:
        return entry.is_dir(follow_symlinks=follow_symlinks)
    except OSError:
        return False


def _reached(path: str) -> tuple[int, int, str | None]:
    """The device and inode the system reaches for path, and the mount it
    reaches them through, where /proc tells it (Linux)."""
    opened = os.open(path, _O_PATH | os.O_CLOEXEC)
    try:
        status = os.fstat(opened)
        mount = None
        if _O_PATH:
            try:
                with open(f"/proc/self/fdinfo/{opened}") as info:
                    mount = next((line.split()[1] for line in info if line.startswith("mnt_id:")), None)
            except OSError:
                pass
        return status.st_dev, status.st_ino, mount
    finally:
        os.close(opened)


def _where_the_text_leads(link: str, target: str) -> bool:
    """Whether the system reaches target's folder through link, as its
    text says. A magic link of /proc (a process's root or working folder,
    an open file) is followed by the kernel to what it names, whatever its
    text: /proc/PID/root of a process in another mount namespace reads "/"
    but enters that namespace's root, the same folder as ours on another
    mount, below which other file systems may be mounted. Told by the
    device, inode and mount the system reaches, not by a list of names.
    Callers have seen the system reach a folder through both."""
    try:
        return _reached(link) == _reached(target)
    except (OSError, ValueError):  # either changed since the caller looked
        return False


#
# Text rules: the file that a text names
#


def _as_given(text: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> str:
    """A text that the system is handed as it is (a rename's or a link's
    target). A drive text names nothing where there are no drives: the
    system would take it as a folder in the working folder."""
    plain = os.fspath(text)
    if not isinstance(plain, str):
        plain = os.fsdecode(plain)
    if not _WINDOWS and ":" in plain and _is_drive(plain):
        raise FileNotFoundError(2, "no such drive on this system", plain)
    return plain


def _system_text_of(target: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> str:
    """The text the system is handed for a target: a value's own, or the
    text as given."""
    return target._system_text() if isinstance(target, Path) else _as_given(target)


def _tilde_text(text: str) -> str | None:
    """The text of a value made from a text that begins with '~', as
    pathlib keeps it for expanduser: its names, '/' between them. None
    where the text does not begin with '~'."""
    if text[:1] != "~":
        return None
    if _WINDOWS:
        text = text.replace("\\", "/")
    return "/".join(piece for piece in text.split("/") if piece and piece != ".")


def _canonical(text: str) -> tuple[str, str | None]:
    """The absolute text of a path text, without the folder marker, asking
    the system nothing unless a '..' follows a name, or a '/' or '/.' ends
    the text; and, where the text ends in '/' or '/.', that text made
    absolute, for the acts on a name itself (_name_text).

    Runs of '/' are one '/', a leading '//' included; '.' parts go. A
    relative text is taken from the working folder, which the system gives
    without links.
    """
    if _WINDOWS:  # Windows resolves '..' by text itself
        return os.path.abspath(text).replace("\\", "/"), None
    if text[:1] == "/":
        real = 0
    else:
        cwd = os.getcwd()
        real = cwd.count("/") if cwd != "/" else 0
        text = cwd + "/" + text if text else cwd
    if len(text) > 256 and _canonical_already(text):
        return text, None
    if "/.." in text:
        key = _climbed(text, real)
    elif text[:2] == "//":
        key = _normpath("/" + text.lstrip("/"))
    else:
        key = _normpath(text)
    if text[-1:] == "/" or text[-2:] == "/.":
        last = text.rstrip("/").rpartition("/")[2]
        ending = "/.." if last == ".." else "/." if last == "." else "/"
        return _entered(key), None if key == "/" and ending == "/" else key.rstrip("/") + ending
    return key, None


def _canonical_already(text: str) -> bool:
    """Whether an absolute text is canonical already: no empty name, no '.'
    or '..', no '/' at its end. Three searches of the text at the speed of
    memchr, where normpath splits it into its names and joins them again."""
    return "//" not in text and "/./" not in text and "/../" not in text and not text.endswith(("/", "/.", "/.."))


def _entered(key: str) -> str:
    """The folder that a text ending in '/' or '/.' names: where its last
    name is a link to a folder, the system follows it, so the value is that
    folder's own text. Where the system finds no folder, it opens nothing,
    and the value names what the text means."""
    try:
        if not _S_ISLNK(os.lstat(key).st_mode):
            return key
        target = os.path.realpath(key, strict=True)
    except (OSError, ValueError):
        return key
    # Where the link's text does not lead where the system goes, the value
    # keeps the link's own text, which open() follows as the system does.
    # A folder reached through both texts alike makes target that folder.
    return target if _is_folder(key) and _where_the_text_leads(key, target) else key


def _climbed(text: str, real: int) -> str:
    """The absolute text with '.' and '..' taken as the system takes them,
    in one pass: a '..' climbs from the folder that the names before it
    lead to, links followed. The first `real` names are folders, not links.

    Where the system would find nothing to climb from (a missing name, a
    file, a link that leads nowhere or in a loop), '..' goes by text: the
    system opens no file for such a text, and the value names the one that
    the text means."""
    kept: list[str] = []
    # kept[:real] are folders, not links, so each is where its text says;
    # kept[:blocked] leads nowhere, and so does every longer run of names.
    blocked = 0
    for piece in text.split("/"):
        if piece == "..":
            if not kept:
                continue
            if len(kept) > real and not blocked:
                kept, real, blocked = _followed(kept, real)
            kept.pop()
            if real > len(kept):
                real = len(kept)
            if blocked > len(kept):
                blocked = 0
        elif piece and piece != ".":
            kept.append(piece)
    return "/" + "/".join(kept)


def _followed(kept: list[str], real: int) -> tuple[list[str], int, int]:
    """Where the names kept lead, asking the system about those after the
    first `real`, one at a time. Returns the names of where they lead (a
    link replaced by the folder it leads to), how many of them are folders
    and not links, and 0; or, where they lead nowhere, kept as it is, how
    many of its names are folders and not links, and the length of the
    first run of names that leads nowhere."""
    base = "/" + "/".join(kept[:real])
    known = real
    head: list[str] | None = None  # the names of where the last link led
    after = real  # the first name after that link
    for index in range(real, len(kept)):
        prefix = base + kept[index] if base == "/" else base + "/" + kept[index]
        try:
            mode = os.lstat(prefix).st_mode
        except (OSError, ValueError):  # missing, too long, or a text no system can hold
            return kept, known, index + 1
        if _S_ISDIR(mode):
            base = prefix
            if known == index:
                known += 1
            continue
        if not _S_ISLNK(mode):
            return kept, known, index + 1
        try:
            target = os.path.realpath(prefix, strict=True)
        except (OSError, ValueError):
            return kept, known, index + 1
        # The system may not reach what realpath does: it follows at most
        # 40 links in a row, where realpath follows any number.
        if not (_is_folder(target) and _is_folder(prefix)):
            return kept, known, index + 1
        if not _where_the_text_leads(prefix, target):
            raise ValueError(
                f"'..' follows {prefix!r}, a link that the system follows elsewhere than its text says "
                "(a magic link of /proc): climb from a value of where it leads"
            )
        base = target
        head, after = (target[1:].split("/") if target != "/" else []), index + 1
    if head is None:
        return kept, len(kept), 0
    names = head + kept[after:]
    return names, len(names), 0


# What some members need from modules that importing the package need not
# load: each is loaded at its first use and kept.
_pure_posix_path: type[PurePosixPath] | None = None


def _load_pure_posix_path() -> type[PurePosixPath]:
    global _pure_posix_path
    from pathlib import PurePosixPath

    _pure_posix_path = PurePosixPath
    return PurePosixPath


# A file URI's text, as urllib.parse.quote_from_bytes(data, "/") writes it
# (pathlib's as_uri), without importing urllib at the first call: what is
# always safe in a URI, and '/', as it is; every other byte as %XX.
_URI_SAFE = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~/"


_URI_QUOTED = tuple(chr(byte) if byte in _URI_SAFE else f"%{byte:02X}" for byte in range(256))


def _quote_uri(data: bytes) -> str:
    if not data.rstrip(_URI_SAFE):
        return data.decode("ascii")
    return "".join(map(_URI_QUOTED.__getitem__, data))


#
# Globbing and matching helpers
#


def _pattern_text(pattern: object, member: str) -> str:
    """The text of a glob pattern: a str, or what an os.PathLike gives."""
    text = os.fspath(pattern) if isinstance(pattern, os.PathLike) else pattern
    if not isinstance(text, str):
        raise TypeError(f"{member}() pattern must be str or os.PathLike[str], not {type(pattern).__name__}")
    return text


def _pure_text(pattern: object, member: str) -> str:
    """A pattern's text as str(PurePosixPath(pattern)) gives it: runs of
    '/' and '.' names dropped, a root of exactly '//' kept, '.' for none.
    pathlib itself is used only for a pattern that is one of its paths,
    and is never loaded for one."""
    pathlib = sys.modules.get("pathlib")
    if pathlib is not None and isinstance(pattern, pathlib.PurePath):
        return str(pathlib.PurePosixPath(pattern))
    text = _pattern_text(pattern, member)
    root = ("//" if text[1:2] == "/" and text[2:3] != "/" else "/") if text[:1] == "/" else ""
    names = "/".join(name for name in text.split("/") if name and name != ".")
    return root + names if root or names else "."


def _pattern_parts(pattern: str) -> list[str]:
    """The components of a relative glob pattern, as pathlib splits it: a
    trailing separator asks for folders only, '.' parts are dropped."""
    unified = pattern.replace("\\", "/") if _WINDOWS else pattern
    if unified.startswith("/") or _is_drive(unified):
        raise NotImplementedError(f"Non-relative patterns are unsupported: {pattern!r}")
    parts = [part for part in unified.split("/") if part and part != "."]
    if ".." in parts:
        raise ValueError(f"{pattern!r} leads out of the folder: a pattern may not hold '..'")
    for part in parts:
        if "**" in part and part != "**":
            raise ValueError("Invalid pattern: '**' can only be an entire path component")
    if unified.endswith("/"):
        parts.append("")
    return parts


# The matcher of each pattern that match was asked about, as glob keeps the
# compiled form of its patterns: a pattern is parsed and compiled once.
_MATCHERS: dict[tuple[object, bool], Callable[[str], bool]] = {}


def _matcher(path_pattern: str | os.PathLike[str], case_sensitive: bool) -> Callable[[str], bool]:
    """What tells whether a value's text matches a pattern, as pathlib's
    match on a PurePosixPath of that text answers: the pattern's names
    against the text's last names (all of them, for an absolute pattern),
    '*' and the like never across a '/'."""
    import fnmatch
    import re

    pathlib = sys.modules.get("pathlib")
    if isinstance(path_pattern, getattr(pathlib, "PurePath", ())) and not isinstance(
        path_pattern,
        pathlib.PurePosixPath,  # type: ignore[union-attr]
    ):
        # A pattern of another flavour reads its own text by its own rules
        # (a Windows one takes a newline in a name for a backslash): pathlib
        # answers for it.
        pure = pathlib.PurePosixPath  # type: ignore[union-attr]
        return lambda key: pure(key).match(path_pattern, case_sensitive=case_sensitive)
    pattern = _pure_text(path_pattern, "match")
    root = "//" if pattern[:2] == "//" else pattern[:1] if pattern[:1] == "/" else ""
    anchored = bool(root)
    names = pattern[len(root) :].split("/") if pattern not in (".", root) else []
    if not anchored and not names:
        raise ValueError("empty pattern")

    matcher: Callable[[str], bool]
    if root == "//" or any("[" in name or "\n" in name for name in names):
        # A character class may match the newline that pathlib puts
        # between names, and a newline in a name is a '/' to it: such a
        # pattern is matched as pathlib matches it, by one expression over
        # the text a name a line.
        matcher = _lines_matcher(pattern, anchored, case_sensitive)
    else:
        # To pathlib a text's names begin with an empty one, the root's, that
        # a pattern's name may match ('**' does), and a name '*' is never
        # empty.
        flags = 0 if case_sensitive else re.IGNORECASE
        matches = [re.compile("(?s:.+)\\Z" if name == "*" else fnmatch.translate(name), flags).match for name in names]
        count = len(matches)

        by_lines: list[Callable[[str], bool]] = []

        def matcher(key: str) -> bool:
            if "\n" in key:
                if not by_lines:
                    by_lines.append(_lines_matcher(pattern, anchored, case_sensitive))
                return by_lines[0](key)
            if anchored:
                if not count:
                    return key == "/"
                found = key.split("/")[1:]
                if len(found) != count:
                    return False
            else:
                found = key.rsplit("/", count)
                if len(found) < count:
                    return False
                found = found[-count:]
            return all(match(name) for match, name in zip(matches, found, strict=True))

    if len(_MATCHERS) >= 256:
        _MATCHERS.clear()
    if path_pattern.__class__ is str:  # any other pattern may not be a key
        _MATCHERS[path_pattern, case_sensitive] = matcher
    return matcher


# pathlib's match reads a text a name a line: '/' and '\n' swapped.
_AS_LINES = str.maketrans("/\n", "\n/")


def _lines_matcher(pattern: str, anchored: bool, case_sensitive: bool) -> Callable[[str], bool]:
    """A pattern's text matched as pathlib 3.12's match reads it: the text
    and the pattern a name a line, each name of the pattern fnmatch's
    expression without its ends, one expression over the whole, from the
    start of a line (of the first, for an anchored pattern) to the end."""
    import fnmatch
    import re

    start, end = fnmatch.translate("_").split("_")
    pieces = ["^"]
    for line in ("" if pattern == "." else pattern.translate(_AS_LINES)).splitlines(keepends=True):
        if line in ("*", "*\n"):
            pieces.append(".+" + line[1:].replace("\n", "\\n"))
        else:
            pieces.append(fnmatch.translate(line)[len(start) : -len(end)])
    pieces.append("\\Z")
    expression = re.compile("".join(pieces), re.MULTILINE | (0 if case_sensitive else re.IGNORECASE))
    find = expression.match if anchored else expression.search
    return lambda key: find(key.translate(_AS_LINES)) is not None


def _compiled(part: str, case_sensitive: bool | None = None) -> Callable[[str], object]:
    import fnmatch
    import re

    if case_sensitive is None:
        case_sensitive = not _WINDOWS
    return re.compile(fnmatch.translate(part), 0 if case_sensitive else re.IGNORECASE).match


# The matcher of each pattern that full_match was asked about.
_FULL_MATCHERS: dict[tuple[str, bool], Callable[[str], object]] = {}


def _full_matcher(pattern: str | os.PathLike[str], case_sensitive: bool) -> Callable[[str], object]:
    """What matches a value's whole text against a pattern as pathlib 3.13's
    full_match does: the pattern's text as a pure path gives it (runs of
    '/' and '.' names dropped), each name of it a piece of one expression:
    '**' any number of names, '*' one name, other names by fnmatch's rules
    but never across a '/'."""
    import fnmatch
    import re

    names = _pure_text(pattern, "full_match").split("/")
    pieces = []
    last = len(names) - 1
    for index, name in enumerate(names):
        if name == "**":
            if index == last:
                pieces.append(".*")
            elif names[index + 1] != "**":
                pieces.append("(?:.+/)?")
            continue
        if name == "*":
            pieces.append("[^/]+")
        else:
            pieces += _name_pieces(name, fnmatch)
        if index < last:
            pieces.append("/")
    matcher = re.compile(f"(?s:{''.join(pieces)})\\Z", 0 if case_sensitive else re.IGNORECASE).match
    if len(_FULL_MATCHERS) >= 256:
        _FULL_MATCHERS.clear()
    if pattern.__class__ is str:  # any other pattern may not be a key
        _FULL_MATCHERS[pattern, case_sensitive] = matcher
    return matcher


def _name_pieces(name: str, fnmatch: Any) -> list[str]:
    """The expression of one pattern name: '*' and '?' within the name, a
    class as fnmatch reads it."""
    import re

    pieces: list[str] = []
    at, end = 0, len(name)
    while at < end:
        char = name[at]
        at += 1
        if char == "*":
            if not pieces or pieces[-1] != "[^/]*":
                pieces.append("[^/]*")
        elif char == "?":
            pieces.append("[^/]")
        elif char == "[":
            close = at
            if close < end and name[close] == "!":
                close += 1
            if close < end and name[close] == "]":
                close += 1
            while close < end and name[close] != "]":
                close += 1
            if close >= end:
                pieces.append("\\[")
            else:
                # fnmatch's expression of the class alone, without its frame.
                pieces.append(fnmatch.translate(name[at - 1 : close + 1])[4:-3])
                at = close + 1
        else:
            pieces.append(re.escape(char))
    return pieces


# A pattern part, with its matcher for a name ("**" and "" have none).
Part = tuple[str, "Callable[[str], object] | None"]


def _folders_below(folder: Path, follow_symlinks: bool) -> Iterator[tuple[Any, bool]]:
    """The folder and every folder below it, in the order pathlib's
    recursive selector takes them (a folder's subfolders follow it before
    any of them is entered), each with whether it may be entered. Links to
    folders are entered only where follow_symlinks says, and then never
    into a folder that the way down came through already, where pathlib
    would go round the loop until the system refused the text: such a link
    is a folder found, as a listing of its own folder finds it, but not
    entered."""
    yield folder, True
    if not follow_symlinks:
        pending = [folder]
        while pending:
            top = pending.pop()
            try:
                listing = os.scandir(top._text)
            except OSError:
                continue
            with listing:
                names = [entry.name for entry in listing if _entry_is_dir(entry, False)]
            found = [top._entry(name, True) for name in names]
            yield from ((value, True) for value in found)
            pending += reversed(found)
        return
    try:
        status = os.stat(folder._text)
    except OSError:
        return
    # Each folder with the folders above it, as (device, inode).
    ways: list[tuple[Path, tuple[tuple[int, int], ...]]] = [(folder, ((status.st_dev, status.st_ino),))]
    while ways:
        top, above = ways.pop()
        try:
            listing = os.scandir(top._text)
        except OSError:
            continue
        with listing:
            entries = [entry for entry in listing if _entry_is_dir(entry)]
        reached: list[tuple[Path, bool, tuple[tuple[int, int], ...]]] = []
        for entry in entries:
            try:
                status = entry.stat()
            except OSError:
                continue
            key = (status.st_dev, status.st_ino)
            reached.append((top._entry(entry.name, True), key not in above, (*above, key)))
        yield from ((value, enterable) for value, enterable, _ in reached)
        ways += reversed([(value, way) for value, enterable, way in reached if enterable])


# A pattern part without wildcards, matched by case on Linux, is looked up
# rather than found in a listing of its folder, as pathlib 3.13 does: one
# lstat (and a check that the folder could be listed) for the same answer,
# as only the entry of that very name matches it. (Not on a system whose
# folders may fold case, where a lookup finds a name of another case.)
_LINUX = sys.platform.startswith("linux")
_WILDCARDS = frozenset("*?[")


def _literal(name: str) -> object:
    raise AssertionError("a literal part is looked up, never matched")


_LITERAL = _literal


def _any(name: str) -> object:
    """A part '*', which every name matches (a leading '.' too, as in pathlib)."""
    return True


_ANY = _any


def _looked_up(folder: Path, parts: list[Part], follow_symlinks: bool) -> Iterator[Any]:
    """What the literal parts at the front of parts name below folder, and
    what the parts after them match there: one lstat of the names joined."""
    count = 0
    while count < len(parts) and parts[count][1] is _LITERAL:
        count += 1
    names, rest = [name for name, _ in parts[:count]], parts[count:]
    folders = [folder._text]
    for name in names[:-1]:
        folders.append(folders[-1] + "/" + name if folders[-1] != "/" else "/" + name)
    joined = folders[-1] + "/" + names[-1] if folders[-1] != "/" else "/" + names[-1]
    try:
        status = os.lstat(joined)
    except (OSError, ValueError):
        return
    # A folder that may be searched but not listed gives a listing nothing,
    # so a lookup through it finds nothing either.
    if not all(os.access(text, os.R_OK) for text in folders):
        return
    is_dir = _stat.S_ISDIR(status.st_mode) or (_stat.S_ISLNK(status.st_mode) and os.path.isdir(joined))
    if not is_dir and rest:
        return
    for name in names[:-1]:
        folder = folder._entry(name, True)
    found = folder._entry(names[-1], is_dir)
    if rest:
        yield from _selected(found, rest, follow_symlinks)
    else:
        yield found


def _selected(folder: Path, parts: list[Part], follow_symlinks: bool = False) -> Iterator[Any]:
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
        ends = not rest or rest[0][0] == ""
        for top, enterable in _folders_below(folder, follow_symlinks):
            if not enterable and not ends:
                continue
            for found in _selected(top, rest, follow_symlinks):
                if seen is None:
                    yield found
                elif found._text not in seen:
                    seen.add(found._text)
                    yield found
        return
    assert match is not None
    if match is _LITERAL:
        yield from _looked_up(folder, parts, follow_symlinks)
        return
    try:
        with os.scandir(folder._text) as listing:
            entries = list(listing)
    except OSError:
        return
    if rest:
        # Only a folder can hold what the later parts match: the type is
        # known from the listing, so non-folders go before the pattern runs.
        try:
            if match is _ANY:
                names = [entry.name for entry in entries if entry.is_dir()]
            else:
                names = [entry.name for entry in entries if entry.is_dir() and match(entry.name)]
        except OSError:
            # An entry whose type cannot be told is no folder.
            names = [entry.name for entry in entries if _entry_is_dir(entry) and match(entry.name)]
        matches = [(name, True) for name in names]
    else:
        matches = [(entry.name, _entry_is_dir(entry)) for entry in entries if match(entry.name)]
    for name, is_dir in matches:
        if is_dir or not rest:
            yield from _selected(folder._entry(name, is_dir), rest, follow_symlinks)


#
# Errors, and what info answers
#

_NO_HOME = "Could not determine home directory."


def _check_loop(error: OSError) -> None:
    if error.errno == errno.ELOOP or getattr(error, "winerror", 0) == 1921:
        raise RuntimeError(f"Symlink loop from {error.filename!r}") from None


class UnsupportedOperation(NotImplementedError):
    """An operation that this system does not have (pathlib 3.13's): a
    ``NotImplementedError``, so what catches that catches it."""


def _unsupported(member: str, cls: type) -> UnsupportedOperation:
    return UnsupportedOperation(f"{cls.__name__}.{member}() is unsupported on this system")


class PathInfo:
    """The type of the file a value names, as pathlib 3.14's ``Path.info``
    tells it: each question is asked of the system at its first call and
    the answer kept. For a value that ``iterdir`` listed, the answers are
    what the listing found, and the system is asked only where pathlib
    asks it: what a link leads to."""

    # _text: the text to ask about, None for one that names nothing (a
    # drive that this system has not); _entry: the listing's entry, or
    # None; _modes: the file's mode with links not followed and followed,
    # None until asked, 0 where there is no file.
    __slots__ = ("_entry", "_modes", "_text")

    _modes: list[int | None]

    def __init__(self, text: str | None, entry: os.DirEntry[str] | None = None) -> None:
        self._text, self._entry, self._modes = text, entry, [None, None]

    def _mode(self, follow_symlinks: bool) -> int:
        modes = self._modes
        index = 1 if follow_symlinks else 0
        mode = modes[index]
        if mode is None:
            entry = self._entry
            try:
                if entry is not None:
                    mode = entry.stat(follow_symlinks=follow_symlinks).st_mode
                else:
                    mode = 0 if self._text is None else os.stat(self._text, follow_symlinks=follow_symlinks).st_mode
            except (OSError, ValueError):
                mode = 0
            if index or _S_ISLNK(mode):
                modes[index] = mode
            else:  # not a link: followed, the answer is the same
                modes[0] = modes[1] = mode
        return mode

    def exists(self, *, follow_symlinks: bool = True) -> bool:
        """Whether there is a file (with follow_symlinks, where a link leads)."""
        entry = self._entry
        if entry is not None and (not follow_symlinks or not _entry_is(entry.is_symlink)):
            return True
        return self._mode(follow_symlinks) != 0

    def is_dir(self, *, follow_symlinks: bool = True) -> bool:
        """Whether it is a folder (with follow_symlinks, where a link leads)."""
        entry = self._entry
        if entry is not None:
            return _entry_is(entry.is_dir, follow_symlinks)
        return _S_ISDIR(self._mode(follow_symlinks))

    def is_file(self, *, follow_symlinks: bool = True) -> bool:
        """Whether it is a regular file (with follow_symlinks, where a link leads)."""
        entry = self._entry
        if entry is not None:
            return _entry_is(entry.is_file, follow_symlinks)
        return _stat.S_ISREG(self._mode(follow_symlinks))

    def is_symlink(self) -> bool:
        """Whether it is a symbolic link."""
        entry = self._entry
        if entry is not None:
            return _entry_is(entry.is_symlink)
        return _S_ISLNK(self._mode(False))


#
# The public path
#


class Path:
    """An absolute path; ``.path`` of a folder that exists ends in '/'.

    Made from a ``str``, ``bytes``, any ``os.PathLike`` or another ``Path``;
    several parts are joined as ``joinpath`` joins them. The text is fixed
    when the value is made: absolute, with '/' as its only separator (on
    Windows, backslashes too; elsewhere a backslash is part of a name, as
    the system takes it), and '.' and '..' taken as the system takes them
    (a '..' climbs from where the names before it lead, links followed; the
    system is asked only there). ``exists``, ``is_file``, ``is_dir`` and the
    other ``is_*`` ask the file system at every read. A name that is not
    UTF-8 is kept as ``os.fsdecode`` gives it, with surrogate escapes; a
    text that no system can hold (a lone surrogate) makes a value that
    names no file. A value is ``os.PathLike``: ``str`` and ``os.fspath``
    give its text without the folder marker.

    Values compare, hash and sort by that text, and so does every text
    member (``name``, ``suffix``, ``parts`` ...): a folder's value equals
    itself, and answers alike, whether or not the folder exists.

    Where the system has no drive letters, a text that starts with one
    (``E:/__temp__/``) is kept as it is, never resolved against the working
    directory, names nothing, and refuses ``os.fspath`` with ``OSError``.
    """

    # _text: the text without the folder marker; _path: with it, decided at
    # its first read unless the maker knew. What is read again and again is
    # kept once asked for: _name (None until then), _parts and _hash (unset
    # until then). _tilde: for a value of a text that began with '~', that
    # text as pathlib keeps it, for expanduser; None for any other. _link:
    # for what readlink gives, the link's own text, for symlink_to.
    __slots__ = ("_hash", "_info", "_link", "_name", "_parts", "_path", "_text", "_through", "_tilde")

    _path: str
    _text: str
    _name: str | None
    _parts: tuple[str, ...]
    _hash: int
    _tilde: str | None
    _link: str
    # Set only for a text that ended in '/' or '/.': that text, absolute.
    _through: str
    # What info answers from, set at its first read; for a value that
    # iterdir listed, the listing's entry until then.
    _info: PathInfo | os.DirEntry[str]

    # The module that parses texts as this system does, as pathlib's.
    parser: ClassVar[ModuleType] = os.path

    # Whether the class makes its values as Path does: a subclass with its
    # own __new__, __init__ or with_segments has every value it derives made
    # by with_segments, so that what it checks or keeps reaches them.
    _plain = True

    def __init_subclass__(cls, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        cls._plain = (
            cls.__new__ is Path.__new__ and cls.__init__ is Path.__init__ and cls.with_segments is Path.with_segments
        )

    if TYPE_CHECKING:
        # A later part that is a Path always raises (it is absolute, and
        # joins below nothing): the types take a str or a pathlib path there.
        @overload
        def __init__(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes] = ..., /) -> None: ...
        @overload
        def __init__(
            self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /, *more: str | PurePath
        ) -> None: ...

    def __init__(self, *pathsegments: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:  # type: ignore[misc]
        """Makes the value of a path text, or of several joined as ``joinpath``
        joins them (none: the working folder); ``TypeError`` for anything but
        a path-like object."""
        self._name = None
        if len(pathsegments) != 1:
            # Joined as plain values: a subclass's constructor may want more
            # than texts.
            if pathsegments:
                first, *rest = pathsegments
                self._take(Path(first).joinpath(*rest))  # type: ignore[arg-type]
            else:
                self._take(Path("."))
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
        self._tilde = _tilde_text(text) if text[:1] == "~" else None
        if ":" in text and not _WINDOWS and _is_drive(text):
            self._path = path = _drive_text(text)
            # "E:/" keeps its '/': it is the drive's root, where "E:" is not.
            self._text = path.rstrip("/") or path
            if len(self._text) == 2 and len(path) > 2:
                self._text = path[:3]
            return
        self._text, through = _canonical(text)
        if through is not None:
            self._through = through

    def _take(self, other: Path) -> None:
        """This value's text as other's, with what other keeps beside it."""
        self._text, self._name, self._tilde = other._text, other._name, other._tilde
        if hasattr(other, "_path"):
            self._path = other._path
        if hasattr(other, "_through"):
            self._through = other._through

    def _name_text(self) -> str:
        """The text the system is handed for an act on the name itself
        (rmdir, unlink, rename, replace): where the text ended in '/' or
        '/.', the text with that ending, which the system takes as it
        takes it in os's own call: it refuses a link there (or a file)
        rather than act on the folder the link leads to."""
        through = getattr(self, "_through", None)
        return self._system_text() if through is None else through

    def _made(self, key: str, folder: bool | None = None, name: str | None = None, tilde: str | None = None) -> Self:
        """A value of this one's class for a text that is canonical already
        (absolute, '/' only, no '.' or '..', no runs of '/', no folder
        marker); the marker is set when the caller knows it, as it may know
        the name, and tilde is the text that expanduser expands."""
        if not self._plain:
            value = self.with_segments(key)
            value._tilde = tilde
            if folder is not None:
                value._path = key + "/" if folder and key != "/" else key
            return value
        value = object.__new__(type(self))
        value._text = key
        if folder is not None:
            value._path = key + "/" if folder and key != "/" else key
        value._name = name
        value._tilde = tilde
        return value

    def _entry(self, name: str, folder: bool) -> Self:
        """The value of an entry that a listing of this folder gave, which
        also said whether it is a folder."""
        key = self._text
        return self._made(key + "/" + name if key != "/" else "/" + name, folder, name)

    @property
    def path(self) -> str:
        """The canonical path text: absolute, '/' as its only separator, and
        a trailing '/' where a folder is (asked at the first read)."""
        try:
            return self._path
        except AttributeError:
            pass
        key = self._text
        self._path = path = key + "/" if key != "/" and _is_folder(key) else key
        return path

    @property
    def info(self) -> PathInfo:
        """The file's type, asked once per question and kept (pathlib
        3.14's ``info``); for a value that ``iterdir`` gave, what the
        listing found. The ``is_*`` properties ask at every read."""
        try:
            found = self._info
        except AttributeError:
            found = self._info = PathInfo(None if self._is_drive() else self._system_text())
            return found
        if isinstance(found, PathInfo):
            return found
        made = self._info = PathInfo(found.path, found)
        return made

    # Answers from the file system, at every read.

    @property
    def exists(self) -> bool:
        """Whether something exists at this path now (links followed)."""
        return not self._is_drive() and os.path.exists(self._text)

    @property
    def is_file(self) -> bool:
        """Whether a regular file is at this path now (links followed)."""
        return not self._is_drive() and os.path.isfile(self._text)

    @property
    def is_dir(self) -> bool:
        """Whether a folder is at this path now (links followed)."""
        return not self._is_drive() and _is_folder(self._text)

    @property
    def is_symlink(self) -> bool:
        """Whether a symbolic link is at this path now."""
        return not self._is_drive() and os.path.islink(self._text)

    @property
    def is_mount(self) -> bool:
        """Whether a file system is mounted at this path now."""
        return not self._is_drive() and os.path.ismount(self._text)

    @property
    def is_junction(self) -> bool:
        """Whether a Windows junction is at this path now; never elsewhere."""
        return not self._is_drive() and os.path.isjunction(self._text)

    def _mode_is(self, test: Callable[[int], bool]) -> bool:
        if self._is_drive():
            return False
        try:
            return test(os.stat(self._text).st_mode)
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
        if not _WINDOWS:
            return False
        from pathlib import PureWindowsPath

        return PureWindowsPath(self._text).is_reserved()

    @property
    def parts(self) -> tuple[str, ...]:
        """The components, the anchor first, as pathlib's ``parts``."""
        try:
            return self._parts
        except AttributeError:
            pass
        key = self._text
        if self._is_drive():
            drive, _, rest = key.partition("/")
            head = (drive + "/",) if self._path[2:3] == "/" else (drive,)
            self._parts = head + tuple(_intern(part) for part in rest.split("/") if part)
        else:
            # Interned, as pathlib's are: the parts of many values share one
            # copy of each name.
            self._parts = ("/", *map(_intern, key[1:].split("/"))) if key != "/" else ("/",)
        return self._parts

    # Every text but a bare drive ("E:") holds a '/', and its name is what
    # follows the last one.

    @property
    def name(self) -> str:
        """The last component, as pathlib's ``name``: '' for the root."""
        name = self._name
        if name is None:
            key = self._text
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
        name = self._name
        if name is None:
            name = self.name
        dot = name.rfind(".")
        if dot <= 0:  # no extension, or a hidden name's dot ('..' gives '' below)
            return ""
        ext = name[dot + 1 :]
        # str.lower of an ASCII text lowers its letters only, quicker than a table.
        return ext.lower() if ext.isascii() else ext.translate(_ASCII_LOWER)

    @property
    def drive(self) -> str:
        """The drive letter and colon, as Windows paths have them; '' elsewhere."""
        key = self._text
        return "" if key[0] == "/" or not self._is_drive() else key[:2]

    @property
    def root(self) -> str:
        """'/' for every absolute path; '' for a bare drive ('E:')."""
        return "/" if self._text[0] == "/" or not self._is_drive() or self._path[2:3] == "/" else ""

    @property
    def anchor(self) -> str:
        """The drive and the root together: '/', or 'E:/'."""
        return "/" if self._text[0] == "/" else self.drive + self.root

    def as_posix(self) -> str:
        """The text with '/' as its separator and no folder marker."""
        return self._text

    def as_uri(self) -> str:
        """The path as a 'file' URI: file:///srv/a%20b; ``ValueError`` for a
        drive that this system does not have."""
        key = self._text
        if key[:1] != "/":
            if self._is_drive():
                raise ValueError(f"{self._path!r} names no file on this system and has no file URI")
            return "file:///" + key[:2] + _quote_uri(os.fsencode(key[2:]))
        return "file://" + _quote_uri(os.fsencode(key))

    def match(self, path_pattern: str | os.PathLike[str], *, case_sensitive: bool | None = None) -> bool:
        """Whether the path matches a glob pattern, as pathlib's ``match``: from the
        right for a relative pattern, whole for an absolute one."""
        if case_sensitive is None:
            case_sensitive = not _WINDOWS
        # Only a plain str is a key: a subclass's own hash and == could
        # stand for another pattern's text.
        if path_pattern.__class__ is not str:
            return _matcher(path_pattern, case_sensitive)(self._text)
        try:
            matcher = _MATCHERS[path_pattern, case_sensitive]
        except KeyError:
            matcher = _matcher(path_pattern, case_sensitive)
        return matcher(self._text)

    def full_match(self, pattern: str | os.PathLike[str], *, case_sensitive: bool | None = None) -> bool:
        """Whether the whole path matches a glob pattern, as pathlib 3.13's
        ``full_match``: '**' stands for any number of names, '*' and the
        like never cross a '/'. A relative pattern never matches an
        absolute path but from a leading '**'."""
        if case_sensitive is None:
            case_sensitive = not _WINDOWS
        if pattern.__class__ is not str:
            return _full_matcher(pattern, case_sensitive)(self._text) is not None
        try:
            matcher = _FULL_MATCHERS[pattern, case_sensitive]
        except KeyError:
            matcher = _full_matcher(pattern, case_sensitive)
        return matcher(self._text) is not None

    def is_relative_to(self, other: str | os.PathLike[str], /) -> bool:
        """Whether this path is other or lies below it, by text."""
        base = other._text if isinstance(other, Path) else Path(other)._text
        key = self._text
        return key == base or key.startswith(base if base.endswith("/") else base + "/")

    def relative_to(self, other: str | os.PathLike[str], /, *, walk_up: bool = False) -> PurePosixPath:
        """The relative path from other to this one; ``ValueError`` if it is not
        below, unless walk_up lets it climb with '..'."""
        base = other._text if isinstance(other, Path) else Path(other)._text
        key = self._text
        pure = _pure_posix_path or _load_pure_posix_path()
        if key == base:
            return pure()
        if key.startswith(base if base.endswith("/") else base + "/"):
            return pure(key[len(base) + (base[-1:] != "/") :])
        return pure(key).relative_to(base, walk_up=walk_up)

    # Values made from this one. A value of a text that began with '~' hands
    # on that text, derived as pathlib derives its own, so that expanduser
    # of what it makes expands as pathlib's does.

    @property
    def parent(self) -> Self:
        """The containing folder; for a folder its parent, for the root the root."""
        key = self._text
        cut = key.rfind("/")
        if self._is_drive():
            return self if cut < 0 or key[cut + 1 :] == "" else self.with_segments(key[: cut + 1])
        tilde = self._tilde
        if tilde is not None:
            tilde = tilde[: tilde.rfind("/")] if "/" in tilde else None
        if cut == 0:
            return self if key == "/" else self._made("/", True, None, tilde)
        return self._made(key[:cut], None, None, tilde)

    @property
    def parents(self) -> tuple[Self, ...]:
        """Every containing folder, nearest first, as pathlib's ``parents``."""
        key = self._text
        if self._is_drive() or self._tilde is not None:
            found = []
            value = self
            while (parent := value.parent)._text != value._text:
                found.append(parent)
                value = parent
            return tuple(found)
        made = self._made
        parents = []
        cut = key.rfind("/")
        while cut > 0:
            key = key[:cut]
            parents.append(made(key))
            cut = key.rfind("/")
        if key != "/":
            parents.append(made("/", True))
        return tuple(parents)

    def child(self, text: str | PurePath) -> Self:
        """The path of text below this folder; slashes at its ends are only separators.

        text is relative: a ``Path``, absolute by construction, is refused
        with ``TypeError``. '..' parts may move about inside the folder,
        never out of it: ``ValueError`` if they would (climb with
        ``parent``), or if one follows a symbolic link, which would climb
        from wherever the link leads.
        """
        if isinstance(text, Path):
            raise TypeError(f"a Path is absolute and cannot be joined below {self._text!r}: join a relative text")
        part = os.fspath(text)
        if part.__class__ is not str:
            if not isinstance(part, str):
                raise TypeError(f"child() takes str or os.PathLike[str], not {type(text).__name__}")
            part = str.__str__(part)
        if _WINDOWS and "\\" in part:
            part = part.replace("\\", "/")
        inner = part.strip("/")
        key = self._text
        drive = not _WINDOWS and key[:1] != "/"  # self._is_drive(), asked once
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
                    if not drive and _is_link(below):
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
        if drive:
            return self.with_segments(key.rstrip("/") + "/" + inner)
        tilde = self._tilde
        return self._made(
            key + "/" + inner if key != "/" else "/" + inner, None, None, None if tilde is None else tilde + "/" + inner
        )

    def joinpath(self, *pathsegments: str | PurePath) -> Self:
        """Each part below the one before, as ``child`` takes them."""
        value = self
        # A run of plain relative names (no '.', '..' or empty name, no '/'
        # at an end) is joined below the value in one step: a value per
        # part would copy the text so far for each. A subclass with a child
        # of its own is handed each part, as it always was.
        joins_runs = type(self).child is Path.child
        run: list[str] = []
        for part in pathsegments:
            if (
                joins_runs
                and part.__class__ is str
                and part[:1] not in ("", "/")
                and part[-1] != "/"
                and "//" not in part
                and "/." not in "/" + part
                and not (_WINDOWS and "\\" in part)
            ):
                run.append(part)
                continue
            if run:
                value = value.child("/".join(run))
                run.clear()
            value = value.child(part)
        return value.child("/".join(run)) if run else value

    # A join takes a relative text: a str, or a pathlib path (any os.PathLike
    # at run time). Its types leave a Path out, absolute by construction, so
    # that a type checker finds Path / Path, which always raises TypeError.
    def __truediv__(self, key: str | PurePath) -> Self:
        """``p / "x"`` is ``p.child("x")``."""
        if not isinstance(key, (str, os.PathLike)):
            return NotImplemented
        return self.child(key)

    # Typed to take nothing: "x" / p always raises, which a type checker says.
    def __rtruediv__(self, key: Never) -> NoReturn:
        """``"x" / p``: ``TypeError``, as a Path is absolute and joins below nothing."""
        if not isinstance(key, (str, os.PathLike)):
            return NotImplemented
        self.with_segments(key).child(self)  # type: ignore[arg-type]  # raises, saying why
        raise AssertionError("a join below a text took a Path")

    def with_segments(self, *pathsegments: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> Self:
        """A value of this one's class made from pathsegments, as the constructor
        makes it. A subclass that keeps more than the text overrides it: every
        value that its members derive is made here."""
        return type(self)(*pathsegments)

    def with_name(self, name: str) -> Self:
        """This path with its last component replaced, as pathlib's ``with_name``."""
        if not self.name:
            raise ValueError(f"{self!r} has an empty name")
        if not name or "/" in name or (_WINDOWS and "\\" in name) or name in (".", ".."):
            raise ValueError(f"Invalid name {name!r}")
        key = self._text
        if self._is_drive():
            return self.with_segments(key[: key.rfind("/") + 1] + name)
        tilde = self._tilde
        if tilde is not None:
            tilde = tilde[: tilde.rfind("/") + 1] + name
            if tilde[:1] != "~":
                tilde = None
        return self._made(key[: key.rfind("/") + 1] + name, None, name, tilde)

    def with_stem(self, stem: str) -> Self:
        """This path with the stem of its last component replaced."""
        return self.with_name(stem + self.suffix)

    def with_suffix(self, suffix: str) -> Self:
        """This path with its suffix replaced, added or ('') removed."""
        if "/" in suffix or (_WINDOWS and "\\" in suffix) or (suffix and not suffix.startswith(".")) or suffix == ".":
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

    @classmethod
    def from_uri(cls, uri: str) -> Self:
        """The value of a 'file' URI, as pathlib 3.14's ``from_uri``:
        ``ValueError`` for another scheme, a relative path, or (but on
        Windows, where it names a share) another host than this one."""
        if not isinstance(uri, str):
            raise TypeError(f"from_uri() takes a str, not {type(uri).__name__}")
        if not uri.startswith("file:"):
            raise ValueError(f"URI does not start with 'file:': {uri!r}")
        text = uri[5:]
        if text[:3] == "///":
            text = text[2:]
        elif text[:2] == "//" and text != "//":
            # A host: 'localhost' or this machine's own name is a local
            # file; any other names a file of another machine (on Windows
            # a share, which the text keeps), never the local one of the
            # same text.
            host, slash, rest = text[2:].partition("/")
            if host == "localhost" or (not _WINDOWS and host == _host_name()):
                text = slash + rest
            elif not _WINDOWS:
                raise ValueError(f"URI is not local: {uri!r}")
        if text[:3] == "///" or (text[:1] == "/" and text[2:3] in ":|"):
            text = text[1:]
        if text[1:2] == "|":
            text = text[:1] + ":" + text[2:]
        from urllib.parse import unquote_to_bytes

        text = os.fsdecode(unquote_to_bytes(text))
        if not os.path.isabs(text):
            raise ValueError(f"URI is not absolute: {uri!r}")
        return cls(text)

    def expanduser(self) -> Self:
        """The value of the text it was made from with its leading '~' or
        '~user' expanded, as pathlib's ``expanduser``, also for a value made
        from such a value (``/``, ``parent``, ``with_name`` ...); any other
        value as it is. ``RuntimeError`` where the home folder cannot be
        found.

        ``Path("~/x")`` itself names the file that ``open("~/x")`` opens:
        'x' in a folder named '~' in the working folder.
        """
        text = self._tilde
        if text is None:
            return self
        expanded = os.path.expanduser(text)
        if expanded[:1] == "~":
            raise RuntimeError(_NO_HOME)
        return self.with_segments(expanded)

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
        if not strict:
            try:
                os.stat(real)
            except OSError as error:
                _check_loop(error)
        return self.with_segments(real)

    def readlink(self) -> Self:
        """What the symbolic link leads to, a relative target taken from the
        link's real folder, as the system takes it. The value keeps the
        link's own text: ``symlink_to`` of it makes a link of that text, so
        ``dst.symlink_to(src.readlink())`` copies a link as it is."""
        if not hasattr(os, "readlink"):
            raise _unsupported("readlink", type(self))
        text = os.readlink(self._system_text())
        # A value's '..' climbs as the system climbs: joined to the link's
        # folder, the target names what the link leads to.
        key = self._text
        value = self.with_segments(text if os.path.isabs(text) else key[: key.rfind("/") + 1] + text)
        value._link = text
        return value

    def samefile(self, other_path: str | os.PathLike[str]) -> bool:
        """Whether other_path names the same file as this path (links followed)."""
        mine = self.stat()
        try:
            other = other_path.stat()  # type: ignore[union-attr]
        except AttributeError:
            other = self.with_segments(other_path).stat()
        return os.path.samestat(mine, other)

    def owner(self, *, follow_symlinks: bool = True) -> str:
        """The name of the file's owner (links followed, unless not follow_symlinks)."""
        try:
            import pwd
        except ImportError:
            raise _unsupported("owner", type(self)) from None
        return pwd.getpwuid(self.stat(follow_symlinks=follow_symlinks).st_uid).pw_name

    def group(self, *, follow_symlinks: bool = True) -> str:
        """The name of the file's group (links followed, unless not follow_symlinks)."""
        try:
            import grp
        except ImportError:
            raise _unsupported("group", type(self)) from None
        return grp.getgrgid(self.stat(follow_symlinks=follow_symlinks).st_gid).gr_name

    # Listing folders. Every value is made from what the system lists,
    # below this folder.

    def iterdir(self) -> Iterator[Self]:
        """The entries of this folder, in the order the system lists them."""
        with os.scandir(self._system_text()) as listing:
            entries = [(entry, _entry_is_dir(entry)) for entry in listing]
        for entry, is_folder in entries:
            value = self._entry(entry.name, is_folder)
            value._info = entry
            yield value

    def walk(
        self,
        top_down: bool = True,
        on_error: Callable[[OSError], object] | None = None,
        follow_symlinks: bool = False,
    ) -> Iterator[tuple[Self, list[str], list[str]]]:
        """Each folder of the tree below this one, with the names of its
        folders and of its other entries, as pathlib's ``walk``: top-down,
        the caller may prune the names of folders before they are entered."""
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
                        is_dir = entry.is_dir(follow_symlinks=follow_symlinks)
                    except OSError:  # as os.path.isdir answers
                        is_dir = False
                    (folders if is_dir else others).append(entry.name)
            if top_down:
                yield path, folders, others
            else:
                pending.append((path, folders, others))
            pending += [path._entry(name, True) for name in reversed(folders)]

    def glob(
        self, pattern: str | os.PathLike[str], *, case_sensitive: bool | None = None, recurse_symlinks: bool = False
    ) -> Iterator[Self]:
        """The paths below this folder that match pattern, as pathlib's ``glob``;
        '**' enters links to folders only with recurse_symlinks.

        The pattern is relative and stays inside the folder: '..' in it is
        refused with ``ValueError``.
        """
        text = _pattern_text(pattern, "glob")
        if not text:
            raise ValueError(f"Unacceptable pattern: {text!r}")
        return self._select(_pattern_parts(text), case_sensitive, recurse_symlinks)

    def rglob(
        self, pattern: str | os.PathLike[str], *, case_sensitive: bool | None = None, recurse_symlinks: bool = False
    ) -> Iterator[Self]:
        """The paths at any depth below this folder that match pattern."""
        text = _pattern_text(pattern, "rglob")
        return self._select(["**", *_pattern_parts(text)] if text else ["**"], case_sensitive, recurse_symlinks)

    def _select(self, parts: list[str], case_sensitive: bool | None, recurse_symlinks: bool) -> Iterator[Self]:
        if not self.is_dir:
            return iter(())
        literal = _LINUX and case_sensitive is not False
        return _selected(
            self,
            [
                (
                    part,
                    None
                    if part in ("", "**")
                    else _ANY
                    if part == "*"
                    else _LITERAL
                    if literal and not _WILDCARDS.intersection(part)
                    else _compiled(part, case_sensitive),
                )
                for part in parts
            ],
            bool(recurse_symlinks),
        )

    # Changing the file system.

    def mkdir(self, mode: int = 0o777, parents: bool = True, exist_ok: bool = True) -> None:
        """Creates the folder, with any missing parents; an existing folder is fine.

        The keywords are pathlib's, with other defaults.
        """
        target = self._system_text()
        # One mkdir first, as pathlib: an existing folder costs that and one
        # stat, where makedirs would ask about the parent first.
        try:
            os.mkdir(target, mode)
        except FileNotFoundError:
            if not parents:
                raise
            os.makedirs(target, mode, exist_ok=exist_ok)
        except FileExistsError:
            if not exist_ok or not _is_folder(target):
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

    # A target is handed to the system as the caller gave it, and the value
    # handed back is made from the same text before the system acts, so
    # both name one file; an empty text gets the system's own error.

    def rename(self, target: str | os.PathLike[str]) -> Self:
        """Renames the file or folder to target (relative to the working
        directory); returns the value of where it lands."""
        text, value = self._landing(target)
        os.rename(self._name_text(), text)
        return value

    def replace(self, target: str | os.PathLike[str]) -> Self:
        """As ``rename``, replacing what is at target."""
        text, value = self._landing(target)
        os.replace(self._name_text(), text)
        return value

    def _landing(self, target: str | os.PathLike[str]) -> tuple[str, Self]:
        """The text the system is handed for a move to target, and the
        value of where the moved file lands. Where the target's text leads
        through what moves (a link moved into the folder it leads to), the
        system takes that text from where it leads before the move, and so
        does the value."""
        text = _system_text_of(target)
        value = self.with_segments(target if isinstance(target, Path) else text)
        key, moved = value._text, self._text
        if key.startswith(moved + "/") and moved != "/":
            folder, _, name = key.rpartition("/")
            value = self.with_segments(os.path.realpath(folder) + "/" + name)
        return text, value

    def symlink_to(self, target: str | os.PathLike[str], target_is_directory: bool = False) -> None:
        """Makes this path a symbolic link to target, which is stored as it
        is given: a relative target is taken from the link's folder. What
        ``readlink`` gives is stored as the text of the link it read."""
        text = getattr(target, "_link", None) if isinstance(target, Path) else None
        if not hasattr(os, "symlink"):
            raise _unsupported("symlink_to", type(self))
        os.symlink(_system_text_of(target) if text is None else text, self._system_text(), target_is_directory)

    def hardlink_to(self, target: str | os.PathLike[str]) -> None:
        """Makes this path a hard link to the file at target."""
        if not hasattr(os, "link"):
            raise _unsupported("hardlink_to", type(self))
        os.link(_system_text_of(target), self._system_text())

    def chmod(self, mode: int, *, follow_symlinks: bool = True) -> None:
        """Changes the permissions, as ``os.chmod``; ``UnsupportedOperation``
        where the system cannot change a link's own (Linux)."""
        try:
            os.chmod(self._system_text(), mode, follow_symlinks=follow_symlinks)
        except NotImplementedError as error:
            raise UnsupportedOperation(str(error)) from None

    def lchmod(self, mode: int) -> None:
        """Changes the permissions of the path itself, a symbolic link not followed."""
        self.chmod(mode, follow_symlinks=False)

    def unlink(self, missing_ok: bool = False) -> None:
        """Removes the file; a missing one is ``FileNotFoundError`` unless missing_ok."""
        try:
            os.unlink(self._name_text())
        except FileNotFoundError:
            if not missing_ok:
                raise

    def rmdir(self) -> None:
        """Removes the folder, which must be empty."""
        os.rmdir(self._name_text())

    # Copies and moves, as pathlib 3.14's, made whole under a temporary
    # name beside the target and renamed into place: one that fails leaves
    # the target as it was.

    def copy(
        self, target: str | os.PathLike[str], *, follow_symlinks: bool = True, preserve_metadata: bool = False
    ) -> Self:
        """Copies this file or folder tree to target (relative to the working
        folder) and returns its value. A file replaces a file at target; a
        tree needs target to be missing. A link is copied as a link where
        not follow_symlinks; preserve_metadata keeps permissions, times,
        flags and extended attributes where the system has them."""
        from varnhold.pc import _copying

        text = _system_text_of(target)
        value = self.with_segments(target if isinstance(target, Path) else text)
        _copying.copy(
            self._system_text() if follow_symlinks else self._name_text(),
            text,
            follow_symlinks,
            bool(preserve_metadata),
        )
        return value

    def copy_into(
        self, target_dir: str | os.PathLike[str], *, follow_symlinks: bool = True, preserve_metadata: bool = False
    ) -> Self:
        """Copies this file or tree into the folder target_dir, under its name."""
        return self.copy(self._into(target_dir), follow_symlinks=follow_symlinks, preserve_metadata=preserve_metadata)

    def move(self, target: str | os.PathLike[str]) -> Self:
        """Moves this file or tree to target, as ``replace`` does; across file
        systems it is copied whole (links kept, with metadata) and the
        source removed after. Returns the value of where it lands."""
        from varnhold.pc import _copying

        text, value = self._landing(target)
        _copying.move(self._name_text(), text)
        return value

    def move_into(self, target_dir: str | os.PathLike[str]) -> Self:
        """Moves this file or tree into the folder target_dir, under its name."""
        return self.move(self._into(target_dir))

    def _into(self, target_dir: str | os.PathLike[str]) -> Path:
        name = self.name
        if not name:
            raise ValueError(f"{self!r} has an empty name")
        folder = target_dir if isinstance(target_dir, Path) else self.with_segments(_as_given(target_dir))
        return folder.child(name)

    def stat(self, *, follow_symlinks: bool = True) -> os.stat_result:
        """The file's status, as ``os.stat`` gives it."""
        return os.stat(self._system_text(), follow_symlinks=follow_symlinks)

    def lstat(self) -> os.stat_result:
        """The status of the path itself, a symbolic link not followed."""
        return os.lstat(self._system_text())

    # Reading and writing files.

    # What open gives, by mode and buffering, as the built-in open's types say.
    if TYPE_CHECKING:

        @overload
        def open(
            self,
            mode: OpenTextMode = "r",
            buffering: int = -1,
            encoding: str | None = None,
            errors: str | None = None,
            newline: str | None = None,
        ) -> TextIOWrapper: ...
        @overload
        def open(
            self,
            mode: OpenBinaryMode,
            buffering: Literal[0],
            encoding: None = None,
            errors: None = None,
            newline: None = None,
        ) -> FileIO: ...
        @overload
        def open(
            self,
            mode: OpenBinaryModeUpdating,
            buffering: Literal[-1, 1] = -1,
            encoding: None = None,
            errors: None = None,
            newline: None = None,
        ) -> BufferedRandom: ...
        @overload
        def open(
            self,
            mode: OpenBinaryModeWriting,
            buffering: Literal[-1, 1] = -1,
            encoding: None = None,
            errors: None = None,
            newline: None = None,
        ) -> BufferedWriter: ...
        @overload
        def open(
            self,
            mode: OpenBinaryModeReading,
            buffering: Literal[-1, 1] = -1,
            encoding: None = None,
            errors: None = None,
            newline: None = None,
        ) -> BufferedReader: ...
        @overload
        def open(
            self,
            mode: OpenBinaryMode,
            buffering: int = -1,
            encoding: None = None,
            errors: None = None,
            newline: None = None,
        ) -> BinaryIO: ...
        @overload
        def open(
            self,
            mode: str,
            buffering: int = -1,
            encoding: str | None = None,
            errors: str | None = None,
            newline: str | None = None,
        ) -> IO[Any]: ...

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

    def read_text(self, encoding: str | None = None, errors: str | None = None, newline: str | None = None) -> str:
        """The file's text; newline as the built-in ``open`` takes it."""
        with open(self._system_text(), encoding=encoding, errors=errors, newline=newline) as file:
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
        return not _WINDOWS and self._text[:1] != "/"

    def __fspath__(self) -> str:
        """The path without the '/' that marks a folder, so a ``Path`` goes wherever
        ``os.PathLike`` does; ``OSError`` for a drive that this system does not have."""
        key = self._text
        if key[0] == "/" or _WINDOWS:
            return key
        raise FileNotFoundError(2, "no such drive on this system", self._path)

    # The text that the system is asked about.
    _system_text = __fspath__

    def __str__(self) -> str:
        """The path text without the folder marker, as ``os.fspath`` gives it."""
        return self._text

    def __bytes__(self) -> bytes:
        """The path text as the system's bytes, as ``os.fsencode`` gives it."""
        return os.fsencode(self.__fspath__())

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.path!r})"

    def __reduce__(self) -> tuple[Any, ...]:
        """Pickled as its class and text, and the text that expanduser
        expands; an absolute text loads without the working directory."""
        key = self._text
        through = getattr(self, "_through", None)
        made = (type(self), (through or (key if key[:1] == "/" else self._path),))
        return made if self._tilde is None else (*made, (None, {"_tilde": self._tilde}))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._text == other._text

    def __hash__(self) -> int:
        try:
            return self._hash
        except AttributeError:
            self._hash = hash(self._text)
            return self._hash

    def __lt__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._text < other._text

    def __le__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._text <= other._text

    def __gt__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._text > other._text

    def __ge__(self, other: object) -> bool:
        if not isinstance(other, Path):
            return NotImplemented
        return self._text >= other._text
