"""What every native module shares: it is made once per process, a
Python other than the one it was built for is told the version does not match, and arguments
that fit no signature get pybind11's own refusal."""

import importlib
import sys

import pytest

from helpers import load_under, run_python
from varnhold.pc import _pc, _root
from varnhold.pc._pc import _Path
from varnhold.text import hex

# Each module, and the names whose objects a second import must keep.
MODULES = {
    "varnhold.text.hex": (hex, ["PickleErrors"]),
    "varnhold.pc._pc": (_pc, ["loc", "_Path"]),
    "varnhold.pc._root": (_root, ["supported"]),
}


@pytest.mark.parametrize("name", MODULES)
def test_importing_again_gives_the_same_module(monkeypatch, name):
    module, kept = MODULES[name]
    before = {attribute: getattr(module, attribute) for attribute in kept}
    monkeypatch.delitem(sys.modules, name)
    again = importlib.import_module(name)
    assert again is module
    assert all(getattr(again, attribute) is value for attribute, value in before.items())


@pytest.mark.parametrize("name", MODULES)
def test_another_python_is_told_the_version_does_not_match(other_python, name):
    module = MODULES[name][0]
    said = load_under(other_python, name.rpartition(".")[2], module.__file__)
    version = run_python("import sys; print(sys.version, end='')", python=other_python).stdout
    assert said == (
        f"Python version mismatch: module was compiled for Python {sys.version_info[0]}.{sys.version_info[1]}, but the "
        f"interpreter version is incompatible: {version}."
    )


@pytest.mark.parametrize(
    ("call", "words"),
    [
        (lambda: hex.decode(None), "incompatible function arguments"),
        (lambda: hex.decode(12), "incompatible function arguments"),
        (lambda: hex.decode(), "incompatible function arguments"),
        (lambda: hex.decode("00", "00"), "incompatible function arguments"),
        (lambda: hex.decode(string="00"), "incompatible function arguments"),
        (lambda: hex.valid(None), "incompatible function arguments"),
        (lambda: hex.valid(value="00"), "incompatible function arguments"),
        (lambda: hex.valid("\udc80"), "incompatible function arguments"),
        (lambda: hex.decode("\udc80"), "incompatible function arguments"),
        (lambda: hex.valid("\udfff"), "incompatible function arguments"),
        (lambda: hex.valid("0\ud800"), "incompatible function arguments"),
        (lambda: hex.encode(), "incompatible function arguments"),
        (lambda: hex.encode(string=1), "incompatible function arguments"),
        (lambda: _Path(), "incompatible"),
        (lambda: _Path("/", "/"), "incompatible"),
        (lambda: _Path(arg0="/"), "incompatible"),
        (lambda: _Path._parse(), "incompatible"),
        (lambda: _Path._parse("/", "/"), "incompatible"),
        (lambda: _Path._parse(arg0="/"), "incompatible"),
        (lambda: _Path.__str__(object()), "incompatible"),
    ],
)
def test_arguments_that_fit_no_signature_are_a_type_error(call, words):
    with pytest.raises(TypeError, match=words):
        call()
