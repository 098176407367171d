import os
import re
import subprocess
import sys
import tempfile
import textwrap
import types

import pytest

from helpers import POSIX_ONLY, OwnStr, canonical, run_python
from varnhold.pc import _pc
from varnhold.pc._pc import _loc, loc


class Recorder:
    """Stands in for varnhold.pc.Path and records how the getters use it."""

    def __init__(self, exists=False):
        self.calls = []
        self.exists = exists
        self.module = types.ModuleType("varnhold.pc.Path")
        recorder = self

        class Path:
            def __init__(self, *args, **kwargs):
                recorder.calls.append(("Path", *args, *kwargs))
                self.text = args[0]

            @property
            def exists(self):
                return recorder.exists

            @property
            def parent(self):
                recorder.calls.append(("parent", self.text))
                return ("parent of", self.text)

            def child(self, *args):
                recorder.calls.append(("child", self.text, *args))
                return Path(self.text + args[0])

            def mkdir(self, *args):
                recorder.calls.append(("mkdir", self.text, *args))
                return "ignored"

            def __str__(self):
                return self.text

        self.module.Path = Path


@pytest.fixture
def recorder(monkeypatch):
    stand_in = Recorder()
    monkeypatch.setitem(sys.modules, "varnhold.pc.Path", stand_in.module)
    return stand_in


@pytest.fixture
def main_module(monkeypatch):
    main = types.ModuleType("__main__")
    monkeypatch.setitem(sys.modules, "__main__", main)
    return main


def test_temp_prefers_an_existing_server_folder(recorder, monkeypatch):
    recorder.exists = True
    monkeypatch.setattr(tempfile, "gettempdir", lambda: pytest.fail("gettempdir was called"))
    temp = loc.temp
    assert temp.text == "E:/__temp__/" and recorder.calls == [("Path", "E:/__temp__/")]


@pytest.mark.parametrize("exists", [False, None, 0])
def test_temp_falls_back_to_gettempdir(recorder, monkeypatch, exists):
    recorder.exists = exists
    monkeypatch.setattr(tempfile, "gettempdir", lambda: "/var/tmp-x")
    assert loc.temp.text == "/var/tmp-x"
    assert recorder.calls == [("Path", "E:/__temp__/"), ("Path", "/var/tmp-x")]


@pytest.mark.parametrize("exists", [lambda: True, "yes", [1]], ids=["method", "str", "list"])
def test_temp_refuses_a_value_that_is_no_bool(recorder, monkeypatch, exists):
    recorder.exists = exists
    monkeypatch.setattr(tempfile, "gettempdir", lambda: pytest.fail("gettempdir was called"))
    with pytest.raises(RuntimeError):
        loc.temp


@pytest.mark.parametrize(
    "file, text",
    [("/srv/app/run.py", "/srv/app/run.py"), (None, "None"), (OwnStr("/srv/app/run.py"), "/srv/app/run.py")],
)
def test_script_is_the_parent_of_main_file(recorder, main_module, file, text):
    # A str, a subclass of str included, is its own text: its __str__ is not asked.
    main_module.__file__ = file
    assert loc.script == ("parent of", text)
    assert recorder.calls == [("Path", text), ("parent", text)]


def test_script_without_file_is_the_working_directory(recorder, main_module, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert loc.script.text == str(tmp_path) and recorder.calls == [("Path", str(tmp_path))]


def test_cache_makes_the_folder_at_every_read(recorder, main_module, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    first, second = loc.cache, _loc().cache
    folder = str(tmp_path) + "/__pycache__/"
    assert first.text == second.text == folder
    # Made again once the folder exists, so that it carries the folder's '/'.
    assert recorder.calls == 2 * [
        ("Path", str(tmp_path)),
        ("child", str(tmp_path), "/__pycache__/"),
        ("Path", folder),
        ("mkdir", folder),
        ("Path", folder),
    ]


@pytest.mark.parametrize("error", [PermissionError, KeyboardInterrupt])
def test_cache_fails_when_mkdir_fails(recorder, main_module, monkeypatch, error):
    def refuse(self):
        raise error("no")

    monkeypatch.setattr(recorder.module.Path, "mkdir", refuse)
    with pytest.raises(error):
        loc.cache


def test_failures_propagate(recorder, main_module, monkeypatch, tmp_path):
    monkeypatch.delitem(sys.modules, "__main__")
    with pytest.raises(KeyError):
        loc.script
    monkeypatch.setitem(sys.modules, "__main__", main_module)
    if os.name != "nt":  # Windows keeps the working directory from being removed
        (tmp_path / "gone").mkdir()
        monkeypatch.chdir(tmp_path / "gone")
        (tmp_path / "gone").rmdir()
        with pytest.raises(RuntimeError):
            loc.script
    monkeypatch.setitem(sys.modules, "varnhold.pc.Path", None)
    with pytest.raises(ImportError):
        loc.temp
    monkeypatch.setitem(sys.modules, "tempfile", None)
    with pytest.raises(ImportError):
        loc.temp


def test_surface():
    assert [name for name in vars(_pc) if not name.startswith("__")] == ["Path", "_Path", "_loc", "loc"]
    assert (_pc.Path.__module__, _pc.Path.__qualname__) == (".Path", "Path")
    assert _pc._loc.__module__ == _pc.__name__
    with pytest.raises(TypeError):
        _pc.Path()
    for name in ("temp", "script", "cache"):
        assert vars(_loc)[name].fget.__doc__ == "(self: varnhold.pc._pc._loc) -> Path\n"
        with pytest.raises(AttributeError):
            setattr(loc, name, None)
    assert type(loc) is _loc


SHOW = """
import os, tempfile
from varnhold.pc._pc import loc
print(loc.script.path, loc.cache.path, loc.temp.path, os.path.isdir(loc.cache), sep="\\n")
"""


def test_real_program_folders(tmp_path):
    folder = tmp_path / "app"
    folder.mkdir()
    (folder / "run.py").write_text(SHOW)
    result = run_python(
        "import runpy, sys; runpy.run_path(sys.argv[1], run_name='__main__')", str(folder / "run.py"), cwd=str(tmp_path)
    )
    assert result.returncode == 0, result.stderr
    script, cache, temp, made = result.stdout.splitlines()
    assert (script, cache, made) == (f"{canonical(folder)}/", f"{canonical(folder)}/__pycache__/", "True")
    assert temp == canonical(tempfile.gettempdir()) + "/"


@POSIX_ONLY
def test_python_c_uses_the_working_directory_and_ignores_a_drive_folder(tmp_path):
    folder = tmp_path / "wörk ✓"  # read back from the system as UTF-8
    (folder / "E:" / "__temp__").mkdir(parents=True)
    result = run_python(SHOW, cwd=str(folder))
    assert result.returncode == 0, result.stderr
    script, cache, temp, made = result.stdout.splitlines()
    assert (script, temp) == (f"{folder}/", tempfile.gettempdir() + "/")
    assert os.path.isdir(folder / "__pycache__")


@POSIX_ONLY
def test_a_working_folder_whose_name_is_not_utf8_is_a_decode_error(tmp_path):
    folder = os.path.join(os.fsencode(tmp_path), b"caf\xe9")
    try:
        os.mkdir(folder)
    except OSError as error:
        pytest.skip(f"the file system refuses this name ({error})")
    result = run_python(
        """
        from varnhold.pc._pc import loc
        print(loc.temp.is_dir)
        for name in ("script", "cache"):
            try:
                getattr(loc, name)
            except UnicodeDecodeError as error:
                print(name, error.reason, error.object)
        """,
        cwd=folder,
    )
    assert result.returncode == 0, result.stderr
    # The folder's own bytes are refused, not taken as a surrogate-escaped text.
    assert result.stdout.splitlines() == ["True"] + [
        f"{name} unexpected end of data {folder!r}" for name in ("script", "cache")
    ]


def test_cache_equals_itself_from_the_first_read(tmp_path):
    result = run_python(
        """
        from varnhold import loc
        first, second = loc.cache, loc.cache
        print(first.path.endswith("/"), second.path.endswith("/"), first == second,
              first.child("x").parent == loc.cache)
    """,
        cwd=str(tmp_path),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True", "True", "True"]


@POSIX_ONLY
@pytest.mark.parametrize("how", ["-c", "script", "stdin"])
def test_without_a_working_directory(tmp_path, how):
    # What each folder gives once the working directory has been removed.
    code = textwrap.dedent("""
        import os, tempfile
        os.mkdir("gone"); os.chdir("gone"); os.rmdir("../gone")
        from varnhold import loc
        print(loc.temp.path == tempfile.gettempdir() + "/")
        for name in ("script", "cache"):
            try:
                print(name, getattr(loc, name).path.rstrip("/"))
            except Exception as error:
                print(name, type(error).__name__, error if isinstance(error, RuntimeError) else "")
    """)
    (tmp_path / "run.py").write_text(code)
    command = {
        "-c": [sys.executable, "-c", code],
        "script": [sys.executable, str(tmp_path / "run.py")],
        "stdin": [sys.executable, "-"],
    }[how]
    result = subprocess.run(
        command, input=code if how == "stdin" else None, capture_output=True, text=True, cwd=str(tmp_path), timeout=60
    )
    assert result.returncode == 0, result.stderr
    lines = [line.rstrip() for line in result.stdout.splitlines()]
    assert lines[0] == "True"
    # A script's folder comes from its file; python - names its file
    # "<stdin>", a relative text; python -c has none and asks for the
    # working directory itself.
    if how == "-c":
        # The C++ library's own message, in libstdc++'s or libc++'s words.
        assert len(lines) == 3
        for line in lines[1:]:
            assert re.fullmatch(
                r"(script|cache) RuntimeError filesystem error: .*current.path.*: "
                r"No such file or directory",
                line,
            ), line
    else:
        assert (
            lines[1:]
            == {
                "script": [f"script {tmp_path}", f"cache {tmp_path}/__pycache__"],
                "stdin": ["script FileNotFoundError", "cache FileNotFoundError"],
            }[how]
        )
