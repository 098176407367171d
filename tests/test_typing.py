import pathlib
import shutil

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
