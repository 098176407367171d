"""Helpers shared by the test modules."""

import contextlib
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import textwrap
from collections.abc import Iterator

import pytest


def require_tools(missing: list[str], why: str) -> None:
    """Skips for missing tools, or fails where .ci/run has installed them
    (VARNHOLD_REQUIRE_TOOLS=1), so that CI never skips a check quietly."""
    if missing:
        message = f"needs {', '.join(missing)} ({why})"
        if os.environ.get("VARNHOLD_REQUIRE_TOOLS") == "1":
            pytest.fail(message)
        pytest.skip(message)


def pyenv_pythons(*minors: str) -> list[str]:
    """The interpreters of those minor versions that pyenv has installed."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = []
    for minor in minors:
        found += sorted(glob.glob(os.path.join(root, "versions", minor + "*", "bin", "python" + minor)))
    return found


# What every probe compiles: a standard header the compiler must find, and
# nothing that takes long.
PROBE_SOURCE = "#include <cstddef>\nint probe() { return static_cast<int>(sizeof(std::size_t)); }\n"


def compile_problem(command: list[str], flags: list[str]) -> str | None:
    """Why command cannot compile with flags (a two-line C++ file, made the
    way the caller will make its own), or None where it can."""
    import tempfile

    if shutil.which(command[0]) is None:
        return f"{command[0]} is not installed"
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "probe.cpp")
        with open(source, "w") as file:
            file.write(PROBE_SOURCE)
        env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        result = subprocess.run(
            [*command, *flags, source, "-o", os.path.join(folder, "probe.out")],
            capture_output=True,
            text=True,
            env=env,
        )
    if result.returncode == 0:
        return None
    said = (result.stderr or result.stdout).strip().splitlines()
    errors = [line for line in said if "error" in line] or said
    return f"{' '.join(command)} cannot compile with {' '.join(flags)}: {errors[0] if errors else 'no output'}"


def require_compiler(command: list[str], flags: list[str], why: str) -> None:
    """Skips (or fails where .ci/run has installed the tools) when command
    cannot compile with the very flags the test will use."""
    problem = compile_problem(command, flags)
    if problem is not None:
        message = f"{problem} ({why})"
        if os.environ.get("VARNHOLD_REQUIRE_TOOLS") == "1":
            pytest.fail(message)
        pytest.skip(message)


def canonical(path: "str | os.PathLike[str]") -> str:
    """An absolute path of this system as the package writes it: '/' as its
    only separator (Windows gives backslashes)."""
    return os.fspath(path).replace("\\", "/")


def path_texts(value: object) -> object:
    """A result with every path in it, ours or pathlib's, as its system text."""
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    if isinstance(value, (list, tuple)):
        return [path_texts(item) for item in value]
    return value


def answer(value: object) -> object:
    """An is_* answer: a property of ours, a method of pathlib's."""
    return value() if callable(value) else value


def symlink(link: "os.PathLike[str]", target: str) -> None:
    """Makes a symbolic link, or skips where the system refuses (Windows
    without the privilege to make links)."""
    try:
        os.symlink(target, link, target_is_directory=os.path.isdir(os.path.join(os.path.dirname(link), target)))
    except (OSError, NotImplementedError) as error:
        pytest.skip(f"the system makes no symbolic links here ({error})")


def snapshot(root: "str | os.PathLike[str]") -> dict[str, object]:
    """Every entry below root: a file's bytes, a link's text after '-> ', or
    '/' for a folder (what a fifo or a device holds is not read)."""
    seen: dict[str, object] = {}
    for top, folders, files in os.walk(root):
        for name in folders + files:
            full = os.path.join(top, name)
            key = os.path.relpath(full, root)
            if os.path.islink(full):
                seen[key] = "-> " + os.readlink(full)
            elif os.path.isdir(full):
                seen[key] = "/"
            elif os.path.isfile(full):
                with open(full, "rb") as file:
                    seen[key] = file.read()
            else:
                seen[key] = "special"
    return seen


def create_raw(path: bytes, data: bytes = b"") -> None:
    """Creates a file whose name is raw bytes, or skips where the file
    system refuses names that are not UTF-8 (APFS, Windows)."""
    try:
        with open(path, "wb") as file:
            file.write(data)
    except (OSError, ValueError) as error:
        pytest.skip(f"the file system refuses this name ({error})")


POSIX_ONLY = pytest.mark.skipif(
    os.name == "nt", reason="drive letters, backslashes in names and a removable working directory are POSIX's"
)


def run_python(
    code: str,
    *args: str,
    python: str = sys.executable,
    cwd: str | None = None,
    env: dict[str, str] | None = None,
    timeout: float = 120,
) -> subprocess.CompletedProcess[str]:
    """Runs code in a fresh interpreter and returns its completed process;
    one that runs past the timeout fails the test."""
    return subprocess.run(
        [python, "-c", textwrap.dedent(code), *args], capture_output=True, text=True, cwd=cwd, env=env, timeout=timeout
    )


def program(*parts: str) -> str:
    """One program for run_python of a prelude below and the code after it."""
    return "".join(textwrap.dedent(part) for part in parts)


# A path property, and an __fspath__, that recurse one level deeper on each
# read, through _Path (through os.fspath), to 100,000 levels; reached[0]
# is the deepest level read.
VIA_PATH = """
    import os
    from varnhold.pc._pc import _Path

    reached = [0]

    class ViaPath:
        def __init__(self, depth):
            self.depth = depth

        @property
        def path(self):
            reached[0] = max(reached[0], self.depth)
            return _Path(ViaPath(self.depth + 1)).path if self.depth < 100_000 else "/"

        def __fspath__(self):
            reached[0] = max(reached[0], self.depth)
            return os.fspath(ViaPath(self.depth + 1)) if self.depth < 100_000 else "/"
"""


LOAD_FOREIGN = """
    import importlib.machinery, importlib.util, sys
    name, path = sys.argv[1], sys.argv[2]
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    try:
        importlib.util.module_from_spec(spec)
    except ImportError as error:
        print(error)
    else:
        print("imported")
"""


def load_under(python: str, name: str, path: str) -> str:
    """Imports the extension module at path under another interpreter; returns what it said."""
    result = run_python(LOAD_FOREIGN, name, path, python=python)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@contextlib.contextmanager
def built_once(tmp_path_factory, name: str):
    """A folder for what the session builds once: shared by pytest-xdist's
    workers, so the first to arrive builds while the others wait. Yields the
    folder and whether it still has to be built; the build counts once the
    block has finished without an error."""
    base = tmp_path_factory.getbasetemp()
    shared = base.parent if os.environ.get("PYTEST_XDIST_WORKER") else base
    folder, done = shared / name, shared / (name + ".done")
    with open(shared / (name + ".lock"), "w") as lock:
        try:
            import fcntl
        except ImportError:  # Windows, where the suite runs in one process
            fcntl = None
        if fcntl is not None:
            fcntl.flock(lock, fcntl.LOCK_EX)
        folder.mkdir(exist_ok=True)
        yield folder, not done.exists()
        done.touch()


def keeps_static_tls(path: str) -> bool:
    """Whether a 64-bit little-endian ELF shared object asks for static TLS
    (DF_STATIC_TLS in its dynamic section): glibc then sets its thread-local
    block aside with every thread's stack, so no first use of it on a
    thread has to allocate. False for any other file."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:6] != b"\x7fELF\x02\x01":
        return False
    program_headers, header_size, headers = (
        struct.unpack_from("<Q", data, 0x20)[0],
        *struct.unpack_from("<HH", data, 0x36),
    )
    for index in range(headers):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", data, program_headers + index * header_size)
        if kind == 2:  # PT_DYNAMIC: (tag, value) pairs
            for tag, value in struct.iter_unpack("<qQ", data[offset : offset + size]):
                if tag == 30:  # DT_FLAGS
                    return bool(value & 0x10)  # DF_STATIC_TLS
    return False


def model_parse(source: object) -> str:
    """The canonical text in plain Python: the reference the native value must match."""
    if hasattr(source, "path"):
        text = source.path
    elif hasattr(source, "as_posix"):
        text = source.as_posix()
    else:
        text = str(source)
    # A str stands for its UTF-8 bytes, a surrogate escape for the byte it
    # escapes (as os.fsencode has it); bytes are taken as they are, and must
    # be UTF-8.
    if isinstance(text, str):
        errors = "surrogateescape"
        try:
            raw = text.encode("utf-8", errors)
        except UnicodeEncodeError:
            raise RuntimeError("text that is not valid Unicode") from None
    elif isinstance(text, (bytes, bytearray)):
        errors, raw = "strict", bytes(text)
    else:
        raise RuntimeError("not text")
    raw = re.sub(rb"/{2,}", b"/", raw.replace(b"\\", b"/"))
    text = os.path.abspath(raw.decode("utf-8", errors)).replace("\\", "/")
    return text + "/" if os.path.isdir(text) and not text.endswith("/") else text


def capped(setup: str, headroom: int, body: str) -> str:
    """A program that runs setup, caps its address space at what it then has
    in use plus headroom bytes (Linux: RLIMIT_AS and /proc), and runs body."""
    return (
        textwrap.dedent(setup)
        + textwrap.dedent(f"""
        import resource
        with open("/proc/self/statm") as statm:
            in_use = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (in_use + {headroom}, resource.RLIM_INFINITY))
    """)
        + textwrap.dedent(body)
    )


@contextlib.contextmanager
def address_cap(headroom: int) -> Iterator[None]:
    """Caps this process's address space at what it has in use plus headroom
    bytes while the block runs (Linux: RLIMIT_AS and /proc): a damaged
    pickle may ask for gigabytes (a memo index of LONG_BINPUT), which must
    be a MemoryError here, never the machine's memory."""
    import resource

    with open("/proc/self/statm") as statm:
        in_use = int(statm.read().split()[0]) * resource.getpagesize()
    before = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (in_use + headroom, before[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, before)


class OwnStr(str):
    """A str subclass whose own str() names another file: its data is its text."""

    def __str__(self):
        return "elsewhere"


class Holder:
    """An object whose path attribute holds its text, as the native value reads it."""

    def __init__(self, path):
        self.path = path

    def __repr__(self):
        return f"Holder({self.path!r})"


class Posix:
    """An object whose as_posix() gives its text, as the native value reads it."""

    def __init__(self, text):
        self.text = text

    def as_posix(self):
        return self.text

    def __repr__(self):
        return f"{type(self).__name__}({self.text!r})"


class PathLikeOf:
    """An os.PathLike that gives the text (a str or bytes) it was made of."""

    def __init__(self, text):
        self.text = text

    def __fspath__(self):
        return self.text


class UnhashablePathLike(PathLikeOf):
    __hash__ = None  # type: ignore[assignment]

    def __eq__(self, other):
        return isinstance(other, PathLikeOf) and other.text == self.text


class FsBytes(PathLikeOf):
    """An os.PathLike whose text is bytes."""

    def __repr__(self):
        return f"FsBytes({self.text!r})"


def raised(call):
    """What a call gives, or the name of the type of what it raises."""
    try:
        return call()
    except Exception as error:
        return type(error).__name__


def make_tree(root):
    """A small tree with links: to a file, to a folder, and a relative one
    that climbs out of its folder."""
    (root / "sub" / "deep").mkdir(parents=True)
    (root / "sub" / "a.txt").write_text("alpha")
    (root / "sub" / "a b%.txt").write_text("")
    (root / "sub" / "deep" / "b.TXT").write_text("beta")
    (root / "sub" / "deep" / "c.tar.gz").write_text("")
    (root / "sub" / "deep" / "deep").mkdir()  # a name twice on one path: '**/deep/**' reaches it twice
    (root / "sub" / "deep" / "deep" / "d.TXT").write_text("")
    (root / "sub" / "v1..txt").write_text("")  # '..' inside a name, not a part
    symlink(root / "sub" / "link-a.txt", "a.txt")
    symlink(root / "sub" / "to-deep", "deep")
    symlink(root / "sub" / "deep" / "up", "../a.txt")
