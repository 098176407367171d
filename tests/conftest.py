import glob
import os
import sys

import pytest


def _other_pythons() -> list[str]:
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = []
    for minor in ("3.13", "3.11"):
        found += sorted(glob.glob(os.path.join(root, "versions", minor + "*", "bin", "python" + minor)))
    return found


@pytest.fixture(
    scope="session", params=_other_pythons() or [None], ids=lambda path: os.path.basename(path) if path else "none"
)
def other_python(request: pytest.FixtureRequest) -> str:
    """Each CPython that is not 3.12, to load our 3.12 modules into."""
    if request.param is None:
        pytest.skip("no Python 3.13 or 3.11 installed")
    return request.param


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    if sys.platform.startswith("linux"):
        return
    skip = pytest.mark.skip(reason="caps the address space with RLIMIT_AS and reads /proc: Linux only")
    for item in items:
        if "address_limit" in item.keywords:
            item.add_marker(skip)
