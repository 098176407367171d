"""What pathlib changed after 3.12, each change once.

The package keeps one behaviour on every interpreter: pathlib 3.12's, with
the members later versions added. The tests that compare a Path with the
running interpreter's pathlib read this table: where the running version
changed an answer, they compare with 3.12's answer instead (an outcome
written here, or pathlib's own answer asked with its deprecation silenced),
or, where 3.12's answer cannot be had from a later pathlib, they leave the
case to the run on 3.12, which compares it with pathlib 3.12 itself.
"""

import contextlib
import errno
import os
import sys
import warnings
from collections.abc import Callable, Iterator
from typing import NamedTuple

QUIET = "quiet"  # pathlib's answer, asked with its DeprecationWarning silenced
UNCOMPARED = None  # compared on 3.12 only


class Change(NamedTuple):
    since: tuple[int, int]
    what: str
    # Whether the change touches a case: the member, then what the test
    # names the case by (a receiver and an argument's kind, a pattern ...).
    applies: Callable[..., bool]
    # What pathlib 3.12 answered there: an outcome, QUIET or UNCOMPARED.
    answer: object


# The kinds of argument tests/test_path_arguments.py passes (pathlib's own
# refusals of the others are the same on every version).
PATTERN_TEXTS = {"str", "str subclass", "PathLike str", "unhashable PathLike", "pathlib path", "file", "wildcard"}


def loops(text: str) -> bool:
    """Whether the system meets a loop of links on its way through the text."""
    try:
        os.stat(text)
    except (OSError, ValueError) as error:
        return getattr(error, "errno", None) == errno.ELOOP
    return False


NOT_A_STR = {"PathLike str", "PathLike bytes", "unhashable PathLike", "Path", "pathlib path", "int"}

CHANGES = [
    Change((3, 13), "is_reserved() is deprecated", lambda member, *_: member == "is_reserved", QUIET),
    Change(
        (3, 13),
        "a glob whose folder's text holds a NUL raises ValueError (3.12: nothing found)",
        lambda member, receiver="", kind="", *_: (
            member in ("glob", "rglob") and "\0" in receiver and kind in PATTERN_TEXTS
        ),
        ("ok", []),
    ),
    Change(
        (3, 13),
        "resolve() of a link loop answers a value, or with strict=True raises OSError (3.12: RuntimeError)",
        lambda member, receiver="", *_: member == "resolve" and loops(receiver),
        ("raised", "RuntimeError"),
    ),
    Change(
        (3, 13),
        "with_stem(None) raises ValueError (3.12: TypeError)",
        lambda member, receiver="", kind="", *_: member == "with_stem" and kind == "None",
        ("raised", "TypeError"),
    ),
    Change(
        (3, 13),
        "with_suffix of what is no str raises AttributeError (3.12: TypeError)",
        lambda member, receiver="", kind="", *_: member == "with_suffix" and kind in NOT_A_STR,
        ("raised", "TypeError"),
    ),
    Change(
        (3, 13),
        "with_suffix and with_stem word their refusals otherwise, and with_stem('') of a name with a suffix raises",
        lambda member, *_: member == "names refused",
        UNCOMPARED,
    ),
    Change(
        (3, 13),
        "match reads '**' and a negated class name by name (3.12: over the whole text, across '/')",
        lambda member, pattern="", *_: member == "match" and ("**" in str(pattern) or "[!" in str(pattern)),
        UNCOMPARED,
    ),
    Change(
        (3, 13),
        "glob lists files under a final '**', lists what two '**' reach twice, and walks in another order",
        lambda member, pattern="", *_: (
            member in ("glob patterns", "glob patterns in their order", "rglob goes on past a folder gone")
            or (member == "glob" and str(pattern).endswith("**"))
        ),
        UNCOMPARED,
    ),
]


def change(member: str, *case: object) -> Change | None:
    """The change of the running version that touches the case, or None."""
    for row in CHANGES:
        if sys.version_info[:2] >= row.since and row.applies(member, *case):
            return row
    return None


def answer_312(member: str, *case: object) -> object:
    """What pathlib 3.12 answered where the running version changed it:
    an outcome, QUIET or UNCOMPARED; False where nothing changed."""
    row = change(member, *case)
    return False if row is None else row.answer


def uncompared(member: str, *case: object) -> bool:
    row = change(member, *case)
    return row is not None and row.answer is UNCOMPARED


@contextlib.contextmanager
def as_312(member: str, *case: object) -> Iterator[None]:
    """Asks pathlib as 3.12 would be asked: its deprecation silenced."""
    with warnings.catch_warnings():
        if answer_312(member, *case) == QUIET:
            warnings.simplefilter("ignore", DeprecationWarning)
        yield
