"""Any object that dill can pickle, as lower-case hex text and back.

    >>> from varnhold import hexdump
    >>> hexdump.decode(hexdump.encode({"answer": 42}))
    {'answer': 42}

The functions are those of the native module ``varnhold.text.hex``, under
a name that does not shadow the built-in ``hex``, with Python signatures
that say what they take (``inspect.signature``, ``help``). dill is
imported when ``encode`` or ``decode`` first runs, never on import.
"""

from typing import Any

from varnhold.text.hex import PickleErrors
from varnhold.text.hex import decode as _decode
from varnhold.text.hex import encode as _encode
from varnhold.text.hex import valid as _valid

__all__ = ["PickleErrors", "decode", "encode", "valid"]


def encode(value: object) -> str:
    """Convert any pickleable object into a string: two lower-case hex digits per byte of its dill pickle."""
    return _encode(value)


def decode(value: str | bytes | bytearray) -> Any:
    """Convert hexadecimal string back into original value (digits in either case).

    Raises ``ValueError`` for an odd length or a character that is no hex
    digit, and whatever dill raises for digits that are no pickle: catch
    ``PickleErrors``. Unpickles: decode only text you trust.
    """
    return _decode(value)


def valid(string: str | bytes | bytearray) -> bool:
    """Check if string is a valid hexadecimal dump layout: an even, non-zero number of hex digits."""
    return _valid(string)
