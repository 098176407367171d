"""Any object that dill can pickle, as lower-case hex text and back.

    >>> from varnhold import hexdump
    >>> hexdump.decode(hexdump.encode({"answer": 42}))
    {'answer': 42}

The functions are those of the native module ``varnhold.text.hex``, under
a name that does not shadow the built-in ``hex``, with Python signatures
that say what they take (``inspect.signature``, ``help``). dill is
imported when ``encode`` or ``decode`` first runs, never on import.
"""

from __future__ import annotations

from varnhold.text.hex import PickleErrors
from varnhold.text.hex import decode as _decode
from varnhold.text.hex import encode as _encode
from varnhold.text.hex import valid as _valid

# typing is imported only by type checkers: the codec's first use stays cheap.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Buffer
    from typing import Any

__all__ = ["PickleErrors", "decode", "encode", "valid"]


def _text(value: object, function: str) -> str | bytes | bytearray:
    """The text as the native function takes it: a str, bytes or bytearray as
    they are, any other bytes-like object (memoryview, array, mmap ...) as a
    copy of its bytes."""
    if isinstance(value, (str, bytes, bytearray)):
        return value
    try:
        view = memoryview(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{function}() takes str, bytes or a bytes-like object, not {type(value).__name__}") from None
    with view:
        return view.tobytes()


def encode(value: object) -> str:
    """Convert any pickleable object into a string: two lower-case hex digits per byte of its dill pickle."""
    return _encode(value)


def decode(value: str | Buffer) -> Any:
    """Convert hexadecimal string back into original value (digits in either case).

    Takes a str, or the text's bytes in any bytes-like object. Raises
    ``ValueError`` for an odd length or a character that is no hex digit,
    and whatever unpickling raises for digits that are no pickle:
    ``PickleErrors`` holds the usual ones, but a malformed or hostile pickle
    can raise others (``OverflowError``, ``MemoryError``, ``SystemError``),
    so catch ``Exception`` around text from elsewhere. Unpickles: decode
    only text you trust.
    """
    if value.__class__ is not str:
        value = _text(value, "decode")
    return _decode(value)


def valid(string: str | Buffer) -> bool:
    """Check if string is a valid hexadecimal dump layout: an even, non-zero number of hex digits."""
    if string.__class__ is not str:
        string = _text(string, "valid")
    return _valid(string)
