"""CPython's own tests of concrete paths (PosixPathTest, and 3.12's
WalkTests, from the interpreter's test.test_pathlib, a package of its own
from 3.13 on) run against varnhold's Path through a thin
adapter: the `is_*` properties become callable and `exists` takes pathlib's
keyword. Run on demand (`make pathlib-suite`): what fails is either a
difference the README documents or a fault.

    python bench/pathlib_suite.py [-v]
"""

from __future__ import annotations

import os
import sys
import types
import unittest

from test import test_pathlib

from varnhold import Path

if not hasattr(test_pathlib, "PosixPathTest"):
    # 3.13's tests of concrete paths, walks among them.
    from test.test_pathlib import test_pathlib  # type: ignore[no-redef]

ASKED = ("is_dir", "is_file", "is_symlink", "is_mount", "is_socket", "is_fifo", "is_block_device", "is_char_device")
TOLD = ("is_junction", "is_absolute", "is_reserved")


def _method(name: str) -> object:
    answer = getattr(Path, name)

    def call(self: Path) -> bool:
        return bool(answer.__get__(self))

    return call


class Adapted(Path):
    """pathlib's calling form for the answers that are properties here."""

    __slots__ = ()

    def exists(self, *, follow_symlinks: bool = True) -> bool:  # type: ignore[override]
        if follow_symlinks:
            return bool(Path.exists.__get__(self))
        return os.path.lexists(os.fspath(self))


for _name in ASKED + TOLD:
    setattr(Adapted, _name, _method(_name))


class PosixPathTest(test_pathlib.PosixPathTest):
    cls = Adapted


CASES: list[type[unittest.TestCase]] = [PosixPathTest]
if hasattr(test_pathlib, "WalkTests"):

    class WalkTests(test_pathlib.WalkTests):
        pass

    CASES.append(WalkTests)


# WalkTests makes its values with pathlib.Path: it sees the adapter instead.
test_pathlib.pathlib = types.SimpleNamespace(**{**vars(test_pathlib.pathlib), "Path": Adapted})


def concrete(test: unittest.TestCase) -> bool:
    """Whether a test is one of concrete paths: from 3.13 on, PosixPathTest
    also inherits the tests of pure paths, which take relative values."""
    name = test._testMethodName
    owner = next(klass for klass in type(test).__mro__ if name in vars(klass))
    return "Pure" not in owner.__name__


def main() -> int:
    verbosity = 2 if "-v" in sys.argv else 1
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for case in CASES:
        suite.addTests(test for test in loader.loadTestsFromTestCase(case) if concrete(test))
    result = unittest.TextTestRunner(verbosity=verbosity).run(suite)
    ran, failed = result.testsRun, len(result.failures) + len(result.errors)
    print(f"{ran - failed - len(result.skipped)} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
