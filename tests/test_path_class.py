import os

import pytest

from varnhold.pc.Path import Path


@pytest.fixture
def folder(tmp_path, monkeypatch):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "f.txt").write_text("hello")
    monkeypatch.chdir(tmp_path)
    return str(tmp_path)


def test_answers(folder):
    sub, file, missing = Path("sub"), Path("sub/f.txt"), Path("none")
    assert (sub.path, file.path, missing.path) == (f"{folder}/sub/", f"{folder}/sub/f.txt", f"{folder}/none")
    assert (sub.exists, sub.is_dir, sub.is_file) == (True, True, False)
    assert (file.exists, file.is_dir, file.is_file) == (True, False, True)
    assert (missing.exists, missing.is_dir, missing.is_file) == (False, False, False)


@pytest.mark.parametrize("text, parent", [("/", "/"), ("/tmp", "/"), ("/tmp/", "/"), ("sub/f.txt", "sub/"),
                                          ("sub", ""), ("sub/none/deeper", "sub/none")])
def test_parent(folder, text, parent):
    assert Path(text).parent == Path(parent)


@pytest.mark.parametrize("text", ["/__pycache__/", "__pycache__", "__pycache__/", "//__pycache__"])
def test_child(folder, text):
    assert Path("sub").child(text).path == f"{folder}/sub/__pycache__"
    assert Path("/").child(text).path == "/__pycache__"


def test_mkdir(folder):
    deep = Path("a/b/c")
    deep.mkdir()
    deep.mkdir()
    assert os.path.isdir("a/b/c") and deep.exists
    with pytest.raises(FileExistsError):
        Path("sub/f.txt").mkdir()


def test_is_a_path_like_value(folder):
    file = Path("sub/f.txt")
    with open(file) as opened:
        assert opened.read() == "hello"
    assert os.fspath(file) == str(file) == file.path
    assert repr(file) == f"Path('{folder}/sub/f.txt')"
    assert file == Path(file) == Path(f"{folder}/sub//f.txt") and file != Path("sub")
    assert len({file, Path(file.path)}) == 1
    assert file != file.path


def test_a_drive_letter_names_no_local_folder(folder):
    os.makedirs("E:/__temp__")
    server = Path("E:/__temp__/")
    assert (server.exists, server.is_dir, server.is_file) == (False, False, False)
    assert not server.child("x").exists and not server.parent.exists
    with pytest.raises(FileNotFoundError):
        server.child("new").mkdir()
    assert not os.path.exists("E:/__temp__/new")
    assert Path("E:/__temp__/") != Path(f"{folder}/E:/__temp__/")
