import os
import subprocess
import sys
import sysconfig

import pytest

from helpers import built_once, pyenv_pythons, require_compiler, require_tools


@pytest.fixture(
    scope="session",
    params=pyenv_pythons("3.13", "3.11") or [None],
    ids=lambda path: os.path.basename(path) if path else "none",
)
def other_python(request: pytest.FixtureRequest) -> str:
    """Each CPython that is not 3.12, to load our 3.12 modules into."""
    if request.param is None:
        pytest.skip("no Python 3.13 or 3.11 installed")
    return request.param


@pytest.fixture
def untouched_cwd(tmp_path_factory, monkeypatch):
    """An empty working folder that the test must leave empty: code that
    acts on a name beneath a folder it holds never resolves it against the
    working folder, and one that did by mistake harms only this folder."""
    folder = tmp_path_factory.mktemp("cwd")
    monkeypatch.chdir(folder)
    yield folder
    assert os.listdir(folder) == [], "the test's code wrote into the working folder"


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    if sys.platform.startswith("linux"):
        return
    skip = pytest.mark.skip(reason="caps the address space with RLIMIT_AS and reads /proc: Linux only")
    for item in items:
        if "address_limit" in item.keywords:
            item.add_marker(skip)


# Another project's pybind11 modules (tests/foreign.cpp), built once per
# session: with g++ (libstdc++) and with clang and libc++ linked in, as in
# most wheels built with clang. (Debian's shared libc++ brings LLVM's
# libunwind, which takes libgcc_s's calls to itself once loaded: the first
# throw of any module that unwinds with libgcc_s, a plain g++ module or
# ours, then crashes. Nothing a module can mend.)
FOREIGN_SOURCE = os.path.join(os.path.dirname(__file__), "foreign.cpp")
FOREIGN_COMPILERS = {
    "foreign_gxx": ["g++"],
    "foreign_libcxx": ["clang++", "-stdlib=libc++", "-static-libstdc++"],
}
# An extension module leaves the interpreter's symbols to the loader; Apple's
# linker must be told so.
FOREIGN_LINK = ["-undefined", "dynamic_lookup"] if sys.platform == "darwin" else []
FOREIGN_FLAGS = ["-std=c++17", "-O0", "-fPIC"]


@pytest.fixture(scope="session")
def foreign(tmp_path_factory):
    """The folder that holds both modules, importable as foreign_gxx and foreign_libcxx."""
    try:
        import pybind11
    except ImportError:
        pybind11 = None
    if sys.platform == "win32":
        # MinGW's g++ has no import library for this Python, and clang would
        # need MSVC's flags and libraries: the comparison runs on Linux and macOS.
        pytest.skip("the foreign modules are built for Linux and macOS only")
    require_tools(["pybind11"] if pybind11 is None else [], "pip: pybind11")
    for compiler in FOREIGN_COMPILERS.values():
        require_compiler(compiler, [*FOREIGN_FLAGS, "-c"], "Debian: g++, clang, libc++-dev")
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    with built_once(tmp_path_factory, "foreign") as (folder, to_build):
        if to_build:
            # Both at once: each compile of pybind11 takes a core for seconds.
            builds = [
                subprocess.Popen(
                    [
                        *compiler,
                        *FOREIGN_FLAGS,
                        "-shared",
                        *FOREIGN_LINK,
                        f"-DFOREIGN_NAME={name}",
                        f"-I{sysconfig.get_paths()['include']}",
                        f"-I{pybind11.get_include()}",
                        FOREIGN_SOURCE,
                        "-o",
                        str(folder / (name + suffix)),
                    ]
                )
                for name, compiler in FOREIGN_COMPILERS.items()
            ]
            assert [build.wait(timeout=300) for build in builds] == [0] * len(builds)
    return folder
