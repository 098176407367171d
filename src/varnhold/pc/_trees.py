"""Trees walked from a folder held open, one folder at a time from the one
above it and never through a link, without recursion and with a bounded
number of descriptors: what Root's walk and rmtree, and the clean-up of a
copy that failed, share. POSIX only (descriptors relative to a folder)."""

from __future__ import annotations

import errno
import os

# A folder opened from the one above it: never through a link.
ENTRY = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)


def entries(fd: int) -> tuple[list[str], list[str]]:
    """The names of a folder's folders and of its other entries, links
    counted with the others."""
    folders: list[str] = []
    others: list[str] = []
    with os.scandir(fd) as listing:
        for entry in listing:
            try:
                is_dir = entry.is_dir(follow_symlinks=False)
            except OSError:
                is_dir = False
            (folders if is_dir else others).append(entry.name)
    return folders, others


# At most this many folders below the top of a walk or a removal are held
# open at once, whatever the depth: above them, a folder's descriptor is
# given up, and taken again through '..' of the folder below it when the
# way comes back up, checked to be the very folder it was.
HELD = 32


class Level:
    """A folder on the way down: its descriptor (-1 while given up), its
    name in the folder above and its text from the top, what it is
    (device and inode), its listing, and how far the listing has been
    taken."""

    __slots__ = ("fd", "name", "text", "key", "folders", "others", "next")

    def __init__(self, fd: int, name: str, text: str, folders: list[str], others: list[str]) -> None:
        self.fd, self.name, self.text = fd, name, text
        self.key = (0, 0)  # asked when the descriptor is given up
        self.folders, self.others, self.next = folders, others, 0


class Way:
    """The folders from a top folder (held by the caller) down to the one
    being read, with no more than HELD of them open. Nothing recurses, so
    depth costs time and nothing else."""

    def __init__(self, top: Level) -> None:
        self.levels = [top]

    def enter(self, level: Level) -> None:
        self.levels.append(level)
        # The shallowest folder still open below the top gives its
        # descriptor up once more than HELD are open.
        if len(self.levels) - 1 > HELD:
            given_up = self.levels[len(self.levels) - 1 - HELD]
            if given_up.fd >= 0:
                status = os.fstat(given_up.fd)
                given_up.key = (status.st_dev, status.st_ino)
                os.close(given_up.fd)
                given_up.fd = -1

    def next_folder(self) -> str | None:
        """The next name of the deepest folder's folders (a list its walk's
        caller may have pruned meanwhile), or None where none is left."""
        level = self.levels[-1]
        if level.next >= len(level.folders):
            return None
        level.next += 1
        return level.folders[level.next - 1]

    def leave(self) -> Level:
        """Takes the deepest folder off the way; the one above it is open
        again afterwards. The caller closes what it gets."""
        level = self.levels.pop()
        above = self.levels[-1]
        if above.fd < 0:
            try:
                fd = os.open("..", ENTRY, dir_fd=level.fd)
            except BaseException:
                os.close(level.fd)
                raise
            status = os.fstat(fd)
            if (status.st_dev, status.st_ino) != above.key:
                os.close(fd)
                os.close(level.fd)
                raise OSError(errno.ESTALE, "A folder was moved while it was walked", above.text)
            above.fd = fd
        return level

    def close(self) -> None:
        for level in self.levels[1:]:
            if level.fd >= 0:
                os.close(level.fd)
        del self.levels[1:]


def remove_inside(fd: int) -> None:
    """Removes everything in the folder open as fd, never entering a link:
    each folder is opened from the one above it, with O_NOFOLLOW."""
    folders, others = entries(fd)
    for other in others:
        os.unlink(other, dir_fd=fd)
    way = Way(Level(fd, ".", ".", folders, others))
    try:
        while True:
            name = way.next_folder()
            if name is not None:
                inner = os.open(name, ENTRY, dir_fd=way.levels[-1].fd)
                try:
                    folders, others = entries(inner)
                    for other in others:
                        os.unlink(other, dir_fd=inner)
                    entered = Level(inner, name, name, folders, others)
                except BaseException:
                    os.close(inner)
                    raise
                way.enter(entered)
            elif len(way.levels) == 1:
                return
            else:
                done = way.leave()
                os.close(done.fd)
                os.rmdir(done.name, dir_fd=way.levels[-1].fd)
    finally:
        way.close()


def remove_tree(path: str) -> None:
    """Removes the folder path and everything in it, never entering a link,
    whatever its depth."""
    fd = os.open(path, ENTRY)
    try:
        remove_inside(fd)
    finally:
        os.close(fd)
    os.rmdir(path)
