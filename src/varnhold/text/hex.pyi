"""Any object that dill can pickle, as lower-case hex text and back."""

from pickle import UnpicklingError
from typing import Any

# What decode may raise for text that is no dump: catch them together with
# `except hex.PickleErrors`.
PickleErrors: tuple[
    type[ValueError],
    type[TypeError],
    type[AttributeError],
    type[EOFError],
    type[IndexError],
    type[KeyError],
    type[UnpicklingError],
]

def encode(value: object) -> str:
    """Convert any pickleable object into a string"""

def decode(value: str | bytes | bytearray) -> Any:
    """Convert hexadecimal string back into original value"""

def valid(string: str | bytes | bytearray) -> bool:
    """Check if string is a valid hexadecimal dump layout"""
