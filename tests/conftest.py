import os
import subprocess
import sys
import sysconfig

import pytest

from helpers import built_once, canonical, make_tree, pyenv_pythons, require_compiler, require_tools

# The interpreters a module built for this one must refuse: the older
# one below every supported version, and the other supported ones here.
OTHER_MINORS = [minor for minor in ("3.11", "3.12", "3.13", "3.14") if minor != "{}.{}".format(*sys.version_info[:2])]


@pytest.fixture(
    scope="session",
    params=pyenv_pythons(*OTHER_MINORS) or [None],
    ids=lambda path: os.path.basename(path) if path else "none",
)
def other_python(request: pytest.FixtureRequest) -> str:
    """Each CPython of another minor version, to load our modules into."""
    if request.param is None:
        pytest.skip(f"no Python {', '.join(OTHER_MINORS)} installed")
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


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """A working folder holding sub/f.txt, as its canonical text."""
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "f.txt").write_text("hello")
    monkeypatch.chdir(tmp_path)
    return canonical(tmp_path)


@pytest.fixture
def link_tree(tmp_path, monkeypatch):
    """make_tree's tree, as the working folder."""
    make_tree(tmp_path)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def decoys(tmp_path, monkeypatch):
    """Files whose texts say which they are, and the names that could lead
    a Path to another one: a backslash in a name, '..' after a link, a
    relative link below a linked folder, a working folder below the links."""
    files = {
        "keep.db": "keep",
        "x\\..\\keep.db": "upload",
        "conf.ini": "top conf",
        "real/conf.ini": "real conf",
        "real/x": "real x",
        "x": "top x",
        "z": "moved",
        "..\\secret": "beside the link",
        "secret": "one folder up",
    }
    os.makedirs(tmp_path / "real" / "deep" / "sub")
    os.makedirs(tmp_path / "real" / "sub")
    os.makedirs(tmp_path / "a" / "b")
    os.makedirs(tmp_path / "empty")
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    (tmp_path / "a" / "b" / "x").write_text("a/b/x")
    os.symlink("real/deep", tmp_path / "link")
    os.symlink("real/sub", tmp_path / "dl")
    os.symlink("../x", tmp_path / "real" / "sub" / "rel")
    os.symlink("..\\secret", tmp_path / "bs")
    os.symlink("loop2", tmp_path / "loop1")
    os.symlink("loop1", tmp_path / "loop2")
    os.symlink("../../a/missing", tmp_path / "real" / "sub" / "dangling")
    os.symlink("../a", tmp_path / "real" / "toa")
    os.symlink("../deep", tmp_path / "real" / "sub" / "todeep")
    os.symlink("/", tmp_path / "toroot")
    # 41 links in a row: one more than the system follows, none for realpath
    os.makedirs(tmp_path / "hops")
    os.symlink("../real/deep", tmp_path / "hops" / "h0")
    for hop in range(1, 41):
        os.symlink(f"h{hop - 1}", tmp_path / "hops" / f"h{hop}")
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    """A failure's report whose text holds a lone surrogate (the diff of two
    such names) is sent on with the surrogate escaped: pytest-xdist sends
    reports as UTF-8, and one it cannot encode ends the run with an internal
    error that names no test."""
    report = yield
    text = str(report.longrepr) if report.longrepr is not None else ""
    if not text.isascii() and _unencodable(text):
        report.longrepr = _escaped(text)
    report.sections = [(title, _escaped(body) if _unencodable(body) else body) for title, body in report.sections]
    return report


def _unencodable(text: str) -> bool:
    try:
        text.encode()
    except UnicodeEncodeError:
        return True
    return False


def _escaped(text: str) -> str:
    return text.encode("utf-8", "backslashreplace").decode()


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
