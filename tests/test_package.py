"""What a user imports: the short names, without dill until it is needed."""

import ast
import importlib
import inspect
import os
import pathlib
import re

import pytest

import varnhold
from helpers import run_python


def test_short_imports_without_dill():
    result = run_python("""
        import sys
        sys.modules["dill"] = None  # any import of dill fails
        import varnhold
        from varnhold import Path, hexdump, loc
        assert varnhold.text.hex.PickleErrors is hexdump.PickleErrors and varnhold.pc._pc.loc is loc
        assert Path is varnhold.Path and isinstance(loc.temp, Path) and hexdump.valid("0a")
        assert hexdump.PickleErrors is varnhold.text.hex.PickleErrors
        try:
            hexdump.encode(1)
        except ImportError:
            print("dill needed only to encode")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "dill needed only to encode"


@pytest.mark.parametrize("name, reach", [("text", "varnhold.text.hex.valid('0a')"), ("pc", "varnhold.pc._pc.loc")])
def test_each_sub_package_is_there_after_import_varnhold_alone(name, reach):
    # Nothing else imported first: hexdump would load varnhold.text itself.
    result = run_python(f"import varnhold; print(type(varnhold.{name}).__name__, bool({reach}))")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["module", "True"]


@pytest.mark.parametrize(
    "first_call",
    [
        "",
        "Path('/a b').as_uri()",
        "Path('/a/b.py').match('*.py')",
        "Path('/a/b.py').match('[ab]/*.p[xy]')",
        "Path('/a/b.py').full_match('**/*.py')",
        "list(Path('/').glob('*.none'))",
        "hexdump.valid('0a')",
    ],
)
def test_the_import_and_a_first_call_load_nothing_pathlib_loads_for_them(first_call):
    # What these load is what their first call costs: none needs pathlib,
    # urllib or typing, each several milliseconds.
    result = run_python(f"""
        import sys
        from varnhold import Path, hexdump
        {first_call}
        print(sorted({{"pathlib", "urllib.parse", "typing"}} & set(sys.modules)))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "[]"


def test_version_and_public_names():
    import importlib.metadata

    import varnhold

    assert varnhold.__version__ == importlib.metadata.version("varnhold")
    assert varnhold.__all__ == ["Path", "Root", "UnsupportedOperation", "hexdump", "loc"]
    assert {"__version__", "hexdump", "pc", "text", "Path", "Root", "UnsupportedOperation", "loc"} <= set(dir(varnhold))
    from varnhold.pc.Path import UnsupportedOperation

    assert varnhold.UnsupportedOperation is UnsupportedOperation
    from varnhold.pc.Root import Root

    assert varnhold.Root is Root
    assert not hasattr(varnhold, "nope")
    with pytest.raises(AttributeError, match="^module 'varnhold' has no attribute 'nope'$"):
        varnhold.nope


def test_the_package_finds_its_parts_and_version_when_first_asked(monkeypatch):
    import importlib.metadata

    import varnhold

    # As a fresh import has it: nothing found yet.
    for name in ("hexdump", "pc", "text", "__version__"):
        monkeypatch.delitem(vars(varnhold), name, raising=False)
    assert "__version__" in dir(varnhold) and "hexdump" in dir(varnhold)
    assert varnhold.hexdump.__name__ == "varnhold.hexdump" and varnhold.pc.__name__ == "varnhold.pc"
    assert varnhold.__version__ == importlib.metadata.version("varnhold") == vars(varnhold)["__version__"]

    # A package that was never installed (a source tree) says so.
    def missing(name):
        raise importlib.metadata.PackageNotFoundError(name)

    monkeypatch.delitem(vars(varnhold), "__version__")
    monkeypatch.setattr(importlib.metadata, "version", missing)
    assert varnhold.__version__ == "0+unknown"


def test_root_says_where_the_system_cannot_hold_it(tmp_path):
    from varnhold import Root
    from varnhold.pc import _root

    if _root.supported:
        pytest.skip("this system has Root (tests/test_root.py)")
    with pytest.raises(NotImplementedError, match="Root needs a system that resolves a name beneath a held folder"):
        Root(tmp_path)
    assert os.listdir(tmp_path) == []


PUBLIC_MODULES = ["varnhold", "varnhold.hexdump", "varnhold.pc.Path", "varnhold.pc.Root"]


@pytest.mark.parametrize("name", PUBLIC_MODULES)
def test_import_star_gives_every_public_name_the_module_defines(name):
    module = importlib.import_module(name)
    star: dict[str, object] = {}
    exec(f"from {name} import *", star)
    given = set(star) - {"__builtins__"}
    defined = {
        key
        for key, value in vars(module).items()
        if not key.startswith("_")
        and "__mutmut_" not in key  # mutation testing's own copies of each function
        and (inspect.isclass(value) or inspect.isfunction(value))
        and value.__module__ == name
    }
    assert given == set(module.__all__) and defined <= given
    assert all(star[key] is getattr(module, key) for key in given)


def stub_properties(stub: str, cls: str) -> dict[str, str]:
    """The properties a stub declares on a class, with their declared types' text."""
    tree = ast.parse((pathlib.Path(varnhold.__file__).parent / stub).read_text())
    body = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == cls).body
    return {
        node.name: ast.unparse(node.returns)
        for node in body
        if isinstance(node, ast.FunctionDef) and any(ast.unparse(item) == "property" for item in node.decorator_list)
    }


def test_the_native_values_are_of_the_types_their_stubs_declare(tmp_path, monkeypatch):
    from varnhold.pc._pc import _Path
    from varnhold.text import hex

    monkeypatch.chdir(tmp_path)
    declared = {"str": str, "bool": bool, "pathlib.Path": pathlib.Path, "_PackagePath": varnhold.Path}
    for stub, cls, value in (("pc/_pc.pyi", "_loc", varnhold.loc), ("pc/_pc.pyi", "_Path", _Path(str(tmp_path)))):
        properties = stub_properties(stub, cls)
        assert properties, (stub, cls)
        for name, annotation in properties.items():
            assert isinstance(getattr(value, name), declared[annotation]), (cls, name, annotation)
    assert type(hex.encode(1)) is str and type(hex.valid("00")) is bool
    stub = (pathlib.Path(varnhold.__file__).parent / "text" / "hex.pyi").read_text()
    assert re.findall(r"type\[(\w+)\]", stub) == [error.__name__ for error in hex.PickleErrors]
