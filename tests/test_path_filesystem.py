"""The package's Path on a real file system: names that are not UTF-8,
folders replaced under a value, drive letters, and pathlib's everyday
members answered as pathlib answers them on the same tree."""

import copy
import os
import pathlib
import pickle

import pytest

from varnhold import Path


@pytest.fixture
def tree(tmp_path, monkeypatch):
    (tmp_path / "sub" / "deep").mkdir(parents=True)
    (tmp_path / "sub" / "a.txt").write_text("alpha")
    (tmp_path / "sub" / "deep" / "b.TXT").write_text("beta")
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize(
    "raw, given",
    [
        (b"caf\xc3\xa9.txt", "café.txt"),  # UTF-8
        (b"caf\xe9.txt", b"caf\xe9.txt"),  # Latin-1, as bytes
        (b"caf\xe9.txt", "caf\udce9.txt"),  # Latin-1, as os.listdir gives it
        (b"x:y.txt", "x:y.txt"),  # a colon inside a name is no drive
    ],
    ids=["utf-8", "latin-1 bytes", "surrogate-escaped", "x:y"],
)
def test_any_file_name_round_trips(tree, raw, given):
    with open(os.path.join(os.fsencode(tree), raw), "wb") as file:
        file.write(b"data")
    value = Path(given)
    assert os.fsencode(os.fspath(value)) == os.path.join(os.fsencode(tree), raw)
    assert os.fsencode(value.name) == raw and value.parent == Path(str(tree))
    assert (value.exists, value.is_file, value.is_dir) == (True, True, False)
    assert value.read_bytes() == b"data" and Path(os.fspath(value)) == value
    assert [entry.name for entry in Path(str(tree)).iterdir() if entry.is_file] == [os.fsdecode(raw)]
    assert pickle.loads(pickle.dumps(value)) == value


def test_a_replaced_folder_is_answered_as_it_is_now(tree):
    os.mkdir("g")
    value = Path("g")
    os.rmdir("g")
    with open("g", "w") as file:
        file.write("now a file")
    assert (value.exists, value.is_file, value.is_dir) == (True, True, False)
    assert str(value).endswith("/g/") and os.fspath(value) == f"{tree}/g"
    with open(value) as file:
        assert file.read() == "now a file"
    assert os.path.basename(Path(str(tree))) == tree.name and os.fspath(Path("/")) == "/"


@pytest.mark.parametrize("text", ["E:", "E:/", "e:\\x\\y.txt", "Z:/__temp__/"])
def test_a_drive_letter_names_nothing_and_refuses_fspath(tree, text):
    os.makedirs("E:/x", exist_ok=True)
    value = Path(text)
    assert (value.exists, value.is_file, value.is_dir) == (False, False, False)
    with pytest.raises(OSError, match="no such drive on this system"):
        os.fspath(value)
    with pytest.raises(OSError), open(value):
        pass


def same(ours, theirs):
    """Ours, with every Path as its text, against pathlib's with every path as its text."""

    def plain(value):
        if isinstance(value, (Path, pathlib.PurePath)):
            return os.fspath(value)
        if isinstance(value, (list, tuple)):
            return [plain(item) for item in value]
        return value

    return plain(ours) == plain(theirs)


def read_closing(file):
    with file:
        return file.read()


MEMBERS = {
    "read_text": lambda p: p("sub/a.txt").read_text(),
    "read_bytes": lambda p: p("sub/a.txt").read_bytes(),
    "open": lambda p: read_closing(p("sub/a.txt").open()),
    "iterdir": lambda p: sorted(p("sub").iterdir()),
    "glob": lambda p: sorted(p("sub").glob("*.txt")),
    "rglob": lambda p: sorted(p("sub").rglob("*.TXT")),
    "with_name": lambda p: p("sub/a.txt").with_name("c.md"),
    "with_stem": lambda p: p("sub/a.txt").with_stem("c"),
    "with_suffix": lambda p: [p("sub/a.txt").with_suffix(".md"), p("sub/a.txt").with_suffix("")],
    "relative_to": lambda p: str(p(os.path.abspath("sub/deep/b.TXT")).relative_to(os.path.abspath("sub"))),
    "parts": lambda p: list(p(os.path.abspath("sub/deep")).parts),
    "parents": lambda p: list(p(os.path.abspath("sub/deep")).parents),
    "joinpath": lambda p: p(os.path.abspath("sub")).joinpath("deep", pathlib.PurePath("b.TXT")),
    "stat": lambda p: p("sub/a.txt").stat().st_size,
}


@pytest.mark.parametrize("member", MEMBERS)
def test_pathlib_members_answer_as_pathlib(tree, member):
    call = MEMBERS[member]
    ours, theirs = call(Path), call(lambda text: pathlib.Path(text).absolute())
    assert same(ours, theirs), (ours, theirs)
    for value in ours if isinstance(ours, list) else [ours]:
        assert not isinstance(value, pathlib.PurePath) or member == "relative_to"


def test_writing_and_removing(tree):
    value = Path("sub/new.txt")
    assert value.write_text("x") == 1 and value.write_bytes(b"yz") == 2 and value.read_text() == "yz"
    value.unlink()
    value.unlink(missing_ok=True)
    with pytest.raises(FileNotFoundError):
        value.unlink()
    folder = Path("sub/fresh")
    folder.mkdir(mode=0o700, parents=False, exist_ok=False)
    with pytest.raises(FileExistsError):
        folder.mkdir(parents=False, exist_ok=False)
    folder.mkdir()  # the defaults: parents made, an existing folder is fine
    folder.rmdir()
    assert not folder.exists


def test_joining_takes_path_like_text_only(tree):
    base = Path("sub")
    assert base / pathlib.PurePath("deep") == base / "deep" == base.joinpath("deep") == Path("sub/deep")
    with pytest.raises(TypeError):
        base / 5
    with pytest.raises(TypeError, match="os.PathLike"):
        base.child(b"deep")
    with pytest.raises(ValueError, match="leads out of"):
        base / pathlib.PurePath("../..")


class Mine(Path):
    pass


class Text(str):
    path = "/elsewhere"

    def as_posix(self):
        return "/elsewhere"


def test_a_subclass_keeps_its_class_and_a_str_subclass_is_its_own_text(tree):
    value = Mine("sub/a.txt")
    for made in (
        copy.copy(value),
        copy.deepcopy(value),
        pickle.loads(pickle.dumps(value)),
        value.parent,
        value.parent.child("a.txt"),
        value.with_suffix(".md"),
        next(value.parent.iterdir()),
    ):
        assert type(made) is Mine
    assert Path(Text("sub")).path == f"{tree}/sub/"
