"""Arguments that do not fit: the modules make pybind11's TypeError
themselves, inside their exit-time guard, and it must stay word for word
what pybind11 says. A plain pybind11 module with the same signatures
(tests/foreign.cpp) gives pybind11's own words to compare with."""

import importlib
import sys

import pytest

from varnhold.pc._pc import _Path
from varnhold.text import hex


class Shown:
    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


class Unshown:
    def __repr__(self):
        raise LookupError("no repr")


A, B = Shown("A()"), Shown("std::B")  # pybind11 adds a note when its message names std::

# Calls whose arguments do not fit, as (function, positional, keywords).
CALLS = [
    ("encode", (), {}),
    ("encode", (A, B), {}),
    ("encode", (), {"bogus": A}),
    ("encode", (A,), {"value": B}),
    ("encode", (Unshown(),), {"other": Unshown()}),
    ("decode", (None,), {}),
    ("decode", (A,), {}),
    ("decode", (), {"string": A}),
    ("decode", ("\udc80",), {}),
    ("valid", (A,), {"string": B}),
    ("valid", (), {"value": "00"}),
    ("_Path", (), {}),
    ("_Path", (A, B), {}),
    ("_Path", (), {"arg0": A}),
    ("_parse", (), {}),
    ("_parse", (A,), {"x": B}),
    ("__str__", (A,), {}),
    ("__str__", (), {}),
    ("path", (A,), {}),
    ("path", (), {}),
]


def functions(module, cls):
    return {
        "encode": module.encode,
        "decode": module.decode,
        "valid": module.valid,
        "_Path": cls,
        "_parse": cls._parse,
        "__str__": cls.__str__,
        "path": vars(cls)["path"].fget,
    }


@pytest.fixture(scope="module")
def theirs(foreign):
    sys.path.insert(0, str(foreign))
    try:
        module = importlib.import_module("foreign_gxx")
    finally:
        sys.path.remove(str(foreign))
    return functions(module, module._Path)


def refusal(function, args, kwargs, module_name):
    with pytest.raises(TypeError) as caught:
        function(*args, **kwargs)
    assert "incompatible" in str(caught.value)
    return str(caught.value).replace(module_name + "._Path", "<module>._Path")


@pytest.mark.parametrize("name, args, kwargs", CALLS, ids=[f"{name}{index}" for index, (name, *_) in enumerate(CALLS)])
def test_a_refusal_is_pybind11s_word_for_word(theirs, name, args, kwargs):
    ours = functions(hex, _Path)[name]
    assert refusal(ours, args, kwargs, "varnhold.pc._pc") == refusal(theirs[name], args, kwargs, "foreign_gxx")
