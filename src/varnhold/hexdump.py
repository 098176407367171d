"""Any object that dill can pickle, as lower-case hex text and back.

    >>> from varnhold import hexdump
    >>> hexdump.decode(hexdump.encode({"answer": 42}))
    {'answer': 42}

The functions are those of the native module ``varnhold.text.hex``, under
a name that does not shadow the built-in ``hex``. dill is imported when
``encode`` or ``decode`` first runs, never on import.
"""

from varnhold.text.hex import PickleErrors, decode, encode, valid

__all__ = ["PickleErrors", "decode", "encode", "valid"]
