import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from helpers import run_python

ROOT = pathlib.Path(__file__).resolve().parent.parent

pytest.importorskip("mypy")


def test_stubs_match_the_installed_modules(tmp_path):
    # Run outside the source tree, so the installed package is the one checked.
    result = run_python(
        "import sys; from mypy import stubtest; sys.exit(stubtest.main())",
        "varnhold",
        "--allowlist",
        str(ROOT / "tests/stubtest-allowlist.txt"),
        cwd=str(tmp_path),
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_examples_pass_strict_type_checking(tmp_path):
    for name in ("demo.py", "usage.py"):
        shutil.copy(ROOT / "examples" / name, tmp_path)
    result = run_python(
        "import sys; from mypy import api; out, err, code = api.run(sys.argv[1:]); print(out, err); sys.exit(code)",
        "--strict",
        "--cache-dir",
        str(tmp_path / ".mypy"),
        "demo.py",
        "usage.py",
        cwd=str(tmp_path),
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_package_is_installed():
    # Wherever the package was imported from (site-packages, or a folder on
    # PYTHONPATH where a distribution builds it), its marker and stubs sit
    # beside the native modules that were loaded.
    import varnhold
    from varnhold.pc import _pc
    from varnhold.text import hex

    package = pathlib.Path(varnhold.__file__).parent
    assert {"py.typed", "text/hex.pyi", "pc/_pc.pyi"} <= {str(p.relative_to(package)) for p in package.rglob("*")}
    assert pathlib.Path(_pc.__file__).parent == package / "pc" and pathlib.Path(hex.__file__).parent == package / "text"


# Misuses that always fail at run time, each of which a type checker must
# find in the types the package ships: the line that holds it, and the
# words each checker says of it.
MISUSES = {
    "Path / Path": ('joined = root / Path("/x")', "Unsupported operand types", "not supported for types"),
    "open() in text mode read as bytes": ("data: bytes = root.open().read()", '"str"', '"str" is not assignable'),
    "open() in binary mode read as text": (
        'text: str = root.open("rb").read()',
        '"bytes"',
        '"bytes" is not assignable',
    ),
    "walk's on_error taking another error": ("for _ in root.walk(on_error=handler): pass", "on_error", "OSError"),
    "str / Path": ('joined = "a" / root', "Unsupported operand types", "not supported for types"),
    "a Path as a later part": ('joined = Path("/a", root)', "No overload variant", 'parameter "more"'),
}
PRELUDE = """
    from varnhold import Path

    root = Path("/srv")


    def handler(error: ValueError) -> None:
        print(error)


"""
# The same members used rightly: neither checker says anything of them.
RIGHTLY = """
    import pathlib
    from io import BufferedReader, BufferedWriter, FileIO, TextIOWrapper

    from varnhold import Path, Root

    root = Path("/srv")
    joined: Path = root / "x" / pathlib.PurePath("y")
    text: TextIOWrapper = root.open()
    raw: FileIO = root.open("rb", buffering=0)
    reading: BufferedReader = root.open("rb")
    writing: BufferedWriter = root.open("wb")


    def handler(error: OSError) -> None:
        print(error.errno)


    for top, folders, files in root.walk(on_error=handler):
        print(top / folders[0], files)

    with Root("/srv/uploads") as up:
        data: bytes = up.read_bytes(b"2027/photo.jpg") + up.read_text(pathlib.PurePath("notes")).encode()
        written: int = up.write_bytes("copy", memoryview(data))
        held: Root = up.open_root("2027")
        for name in up.iterdir():
            print(name.upper(), up.stat(name).st_size, up.is_dir(name))
        for folder, inner, others in up.walk(on_error=handler):
            print(folder + inner[0], others)
"""


def checked(tmp_path, source: str) -> dict[str, str]:
    """What mypy --strict and pyright (basedpyright's build of it) say of
    source, checked against the installed package."""
    (tmp_path / "checked.py").write_text(textwrap.dedent(source))
    said = {}
    mypy = run_python(
        "import sys; from mypy import api; out, err, code = api.run(sys.argv[1:]); print(out, err)",
        "--strict",
        "--cache-dir",
        str(tmp_path / ".mypy"),
        "checked.py",
        cwd=str(tmp_path),
    )
    said["mypy"] = mypy.stdout
    pyright = shutil.which("basedpyright") or str(pathlib.Path(sys.executable).parent / "basedpyright")
    if pathlib.Path(pyright).exists() or pathlib.Path(pyright + ".exe").exists():
        # A tool, not the package under test: it runs without what the
        # sanitizer build preloads into the suite's processes.
        env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        result = subprocess.run(
            [pyright, "--level", "error", "--pythonpath", sys.executable, "checked.py"],
            capture_output=True,
            text=True,
            cwd=tmp_path,
            env=env,
            timeout=300,
        )
        said["pyright"] = result.stdout
    return said


@pytest.mark.parametrize("misuse", MISUSES)
def test_the_types_refuse_what_always_fails(tmp_path, misuse):
    line, mypy_says, pyright_says = MISUSES[misuse]
    said = checked(tmp_path, PRELUDE + "    " + line + "\n")
    assert "checked.py:11:" in said["mypy"] and mypy_says in said["mypy"], said["mypy"]
    assert said.get("pyright") is not None, "pyright is not installed"
    assert "checked.py:11:" in said["pyright"] and pyright_says in said["pyright"], said["pyright"]


def test_the_types_take_what_works(tmp_path):
    said = checked(tmp_path, RIGHTLY)
    assert "Success: no issues found" in said["mypy"], said["mypy"]
    assert said["pyright"].startswith("0 errors"), said["pyright"]
