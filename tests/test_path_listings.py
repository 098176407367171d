"""Listings and patterns: iterdir, glob, rglob and walk, what their values
know of what they found, and match and full_match beside pathlib."""

import functools
import itertools
import os
import pathlib
import shutil

import pathlib_versions
import pytest

from helpers import POSIX_ONLY, UnhashablePathLike, raised
from varnhold import Path


def test_the_root_lists_its_entries_below_one_slash():
    ours = [entry.path.rstrip("/") for entry in Path("/").iterdir()]
    assert ours == [str(entry) for entry in pathlib.Path("/").iterdir()] and all(p[1] != "/" for p in ours)
    assert Path("/").parts == ("/",) and Path("/").path == "/"


@pytest.mark.parametrize(
    "listing",
    [
        lambda folder: folder.iterdir(),
        lambda folder: folder.glob("*"),
        lambda folder: folder.glob("**"),
        lambda folder: folder.rglob("*"),
        lambda folder: (top for top, _, _ in folder.walk()),
    ],
    ids=["iterdir", "glob", "glob **", "rglob", "walk"],
)
def test_a_listed_value_keeps_what_the_listing_found(link_tree, listing):
    # A value that a listing hands out is marked a folder or not as the
    # listing found it, as a value made from a text is at the first read of
    # .path: a folder removed since still reads with its '/', and a link to
    # a folder is one, as os.path.isdir finds it.
    values = [value for value in listing(Path("sub")) if value != Path("sub")]
    folders = {os.path.relpath(value, "sub"): os.path.isdir(value) for value in values}
    shutil.rmtree("sub")
    marked = {os.path.relpath(value, "sub"): value.path.endswith("/") for value in values}
    assert marked == folders
    assert marked["deep"] and not marked.get("a.txt", False) and not marked.get("deep/b.TXT", False)
    assert Path("/x").parent.path == "/" and Path("/").parent.path == "/"


@POSIX_ONLY
@pytest.mark.parametrize(
    "listing, removed",
    [
        (lambda folder: folder.iterdir(), ["..\\keep.db", "a\\b.txt", "fine.txt"]),
        (lambda folder: folder.glob("*"), ["..\\keep.db", "a\\b.txt", "fine.txt"]),
        (lambda folder: folder.rglob("*"), ["..\\keep.db", "a/b.txt", "a\\b.txt", "fine.txt"]),
        (
            lambda folder: (top / name for top, _, files in folder.walk() for name in files),
            ["..\\keep.db", "a/b.txt", "a\\b.txt", "fine.txt"],
        ),
    ],
    ids=["iterdir", "glob", "rglob", "walk"],
)
def test_emptying_a_folder_removes_exactly_what_it_lists(tmp_path, listing, removed):
    # A backslash is an ordinary byte of a name here: "..\\keep.db" is a
    # file of the folder, not the keep.db beside it.
    uploads = tmp_path / "uploads"
    (uploads / "a").mkdir(parents=True)
    (tmp_path / "keep.db").write_text("kept")
    for name in ("..\\keep.db", "a\\b.txt", "a/b.txt", "fine.txt"):
        (uploads / name).write_text("upload")
    gone = []
    for entry in listing(Path(str(uploads))):
        if entry.is_file:
            entry.unlink()
            gone.append(os.path.relpath(entry, uploads))
    assert sorted(gone) == removed
    assert (tmp_path / "keep.db").read_text() == "kept"
    assert sorted(os.listdir(uploads)) == ["a"]
    assert os.listdir(uploads / "a") == ([] if "a/b.txt" in gone else ["b.txt"])


@POSIX_ONLY
def test_walk_hands_out_every_name_and_only_oserror_to_on_error(tmp_path):
    (tmp_path / "top" / "deeper").mkdir(parents=True)
    for name in ("..\\keep.db", "fine.txt", "deeper/also.txt"):
        (tmp_path / "top" / name).write_text("")
    errors = []
    walked = [
        (top.name, folders, sorted(files))
        for top, folders, files in Path(str(tmp_path / "top")).walk(on_error=errors.append)
    ]
    assert walked == [("top", ["deeper"], ["..\\keep.db", "fine.txt"]), ("deeper", [], ["also.txt"])]
    assert errors == []
    assert list(Path(str(tmp_path / "none")).walk(on_error=errors.append)) == []
    assert [type(error) for error in errors] == [FileNotFoundError] and errors[0].filename == str(tmp_path / "none")


def test_glob_enters_links_to_folders_only_with_recurse_symlinks(link_tree):
    os.symlink("..", "sub/deep/loop")  # back up: entered once, not round and round
    plain = sorted(str(value.relative_to(link_tree)) for value in Path(link_tree).glob("**/b.TXT"))
    followed = sorted(
        str(value.relative_to(link_tree)) for value in Path(link_tree).rglob("b.TXT", recurse_symlinks=True)
    )
    globbed = sorted(
        str(value.relative_to(link_tree)) for value in Path(link_tree).glob("**/b.TXT", recurse_symlinks=True)
    )
    assert plain == ["sub/deep/b.TXT"]
    assert followed == globbed == ["sub/deep/b.TXT", "sub/to-deep/b.TXT"]
    # A value that is itself a link to a folder: the way down begins at the
    # folder it leads to, which the loop leads back into.
    through = Path("sub/to-deep").glob("**/b.TXT", recurse_symlinks=True)
    assert sorted(str(value.relative_to(link_tree)) for value in through) == ["sub/to-deep/b.TXT"]
    # The link back up is a folder found, but not entered, whichever
    # spelling asks for the folders.
    folders = [
        sorted(str(value.relative_to(link_tree)) for value in select)
        for select in (
            Path(link_tree).glob("**/", recurse_symlinks=True),
            Path(link_tree).glob("**/*/", recurse_symlinks=True),
            Path(link_tree).rglob("", recurse_symlinks=True),
            Path(link_tree).rglob("*/", recurse_symlinks=True),
        )
    ]
    assert "sub/deep/loop" in folders[0] and "sub/deep/loop/sub" not in folders[0]
    assert folders[0][1:] == folders[1] and folders[2] == folders[0] and folders[3] == folders[1], folders


def test_recurse_symlinks_reaches_every_level_of_a_pattern(link_tree):
    # A '**' after another part, and a part after a '**', still enter
    # links to folders where recurse_symlinks says; a loop of links is
    # neither a folder nor entered.
    os.makedirs("elsewhere/far")
    Path("elsewhere/far/e.TXT").write_text("")
    os.symlink("../../elsewhere", "sub/deep/out")
    os.symlink("loop", "sub/loop")
    # Only the '**' after 'deep' can reach far/ through the link in the
    # first two; the first '**' does it in the last.
    for pattern, expected in (
        ("**/deep/**/e.TXT", ["deep/out/far/e.TXT"]),
        ("deep/**/e.TXT", ["deep/out/far/e.TXT"]),
        ("**/e.TXT", ["deep/out/far/e.TXT", "to-deep/out/far/e.TXT"]),
    ):
        found = sorted(
            str(value.relative_to(link_tree / "sub")) for value in Path("sub").glob(pattern, recurse_symlinks=True)
        )
        assert found == expected, pattern
        assert list(Path("sub").glob(pattern)) == [], pattern
    assert sorted(str(value.relative_to(link_tree)) for value in Path("sub").glob("*/")) == ["sub/deep", "sub/to-deep"]
    # Each folder that '**' reaches is marked one, as the listing found it.
    assert all(value.path.endswith("/") for value in Path("sub").glob("**", recurse_symlinks=True))


@pytest.mark.parametrize(
    "select, error, words",
    [
        (lambda p: p.glob(""), ValueError, "Unacceptable pattern: ''"),
        (lambda p: p.glob("../*"), ValueError, "'../*' leads out of the folder: a pattern may not hold '..'"),
        (lambda p: p.rglob("deep/.."), ValueError, "'deep/..' leads out of the folder: a pattern may not hold '..'"),
        (lambda p: p.glob("a**"), ValueError, "Invalid pattern: '**' can only be an entire path component"),
        (lambda p: p.glob("/abs"), NotImplementedError, "Non-relative patterns are unsupported: '/abs'"),
        (lambda p: p.glob(3), TypeError, "glob() pattern must be str or os.PathLike[str], not int"),
        (lambda p: p.rglob(b"x"), TypeError, "rglob() pattern must be str or os.PathLike[str], not bytes"),
    ],
    ids=["empty", "..", "rglob ..", "**", "absolute", "glob int", "rglob bytes"],
)
def test_a_pattern_is_refused_before_anything_is_listed(link_tree, select, error, words):
    with pytest.raises(error) as refused:
        list(select(Path("sub")))
    assert str(refused.value) == words


def test_info_answers_from_the_listing_and_keeps_what_it_asked(link_tree):
    listed = {value.name: value.info for value in Path("sub").iterdir()}
    asked = {name: Path("sub", name).info for name in listed}
    for infos in (listed, asked):
        answers = {
            name: (info.exists(), info.is_dir(), info.is_file(), info.is_symlink(), info.is_dir(follow_symlinks=False))
            for name, info in infos.items()
        }
        assert answers["a.txt"] == (True, False, True, False, False)
        assert answers["to-deep"] == (True, True, False, True, False)
        assert answers["link-a.txt"] == (True, False, True, True, False)
    value = Path("sub/a.txt")
    info = value.info
    assert value.info is info and info.is_file()
    os.unlink("sub/a.txt")
    # Asked once and kept, as pathlib 3.14 keeps it; the is_* properties ask again.
    assert info.is_file() and info.exists() and not value.exists
    os.symlink("nowhere", "dangling")
    dangling = Path("dangling").info
    assert (dangling.exists(), dangling.exists(follow_symlinks=False), dangling.is_symlink()) == (False, True, True)
    nothing = Path("E:/x").info
    assert not (nothing.exists() or nothing.is_dir() or nothing.is_file() or nothing.is_symlink())


def test_info_of_a_listed_value_answers_as_the_listing_found_it(link_tree):
    # Asked only after everything listed is gone: each answer is what the
    # listing found, where links led included (it asked, to mark folders).
    os.symlink("nowhere", "sub/dangling")
    os.symlink("loop", "sub/loop")
    listed = {value.name: value.info for value in Path("sub").iterdir()}
    # A loop, while it is there, is no file or folder: the system refuses it.
    loop = next(value.info for value in Path("sub").iterdir() if value.name == "loop")
    assert (loop.is_dir(), loop.is_file(), loop.exists()) == (False, False, False)
    shutil.rmtree("sub")
    answers = {
        name: (
            info.exists(),
            info.exists(follow_symlinks=False),
            info.is_dir(follow_symlinks=False),
            info.is_file(follow_symlinks=False),
            info.is_symlink(),
            info.is_file(),
            info.is_dir(),
        )
        for name, info in listed.items()
    }
    assert answers["a.txt"] == (True, True, False, True, False, True, False)
    assert answers["deep"] == (True, True, True, False, False, False, True)
    assert answers["link-a.txt"] == (True, True, False, False, True, True, False)
    assert answers["to-deep"] == (True, True, False, False, True, False, True)
    assert answers["dangling"] == answers["loop"] == (False, True, False, False, True, False, False)
    # A value made from a text asks once for each question and keeps it.
    Path("kept").write_bytes(b"")
    kept = Path("kept").info
    assert not kept.is_symlink()
    os.unlink("kept")
    assert (kept.is_file(), kept.exists(follow_symlinks=False), kept.is_dir()) == (True, True, False)


MATCHED = ["/", "/a", "/a/b.py", "/x/a/b.PY", "/a/b/c.txt", "/.hidden", "/a/b\nc/d.py", "/srv/x.ÄB", "/a b/c"]


PATTERNS = [
    "*",
    "*.py",
    "b.py",
    "a/*",
    "/a/*",
    "/*",
    "/",
    "//a/*",
    "a/b/*",
    "*/*",
    "*/*/*/*",
    "**",
    "**/a",
    "/**",
    "[ab]*",
    "a[!x]b.py",
    "[!x]/b.py",
    "/[a-z]/b.[pP][yY]",
    "*/[ab]/*",
    "//[a]/*",
    "?",
    "*.ä?",
    "B.PY",
    "a/./b.py",
    "a/../b.py",
    "c\nd.py",
    "*b*",
    pathlib.PurePosixPath("a/*"),
    pathlib.PurePosixPath("/a/b.py"),
    "",
    3,
]


@pytest.mark.parametrize("pattern", PATTERNS, ids=[repr(pattern) for pattern in PATTERNS])
def test_match_answers_as_pathlib(pattern):
    for text, case_sensitive in itertools.product(MATCHED, (None, True, False)):
        if pathlib_versions.uncompared("match", pattern):
            break
        asked = {"path_pattern": pattern, "case_sensitive": case_sensitive}
        ours = raised(functools.partial(Path(text).match, **asked))
        theirs = raised(functools.partial(pathlib.PurePosixPath(text).match, **asked))
        assert ours == theirs, (text, pattern, case_sensitive)
    if pattern == "":
        with pytest.raises(ValueError, match="^empty pattern$"):
            Path("/a").match(pattern)
    if pattern == 3:
        with pytest.raises(TypeError, match="^match\\(\\) pattern must be str or os.PathLike\\[str\\], not int$"):
            Path("/a").match(pattern)


@POSIX_ONLY
def test_a_pattern_that_only_claims_another_patterns_text_is_not_kept_for_it():
    class Claims(str):
        # Hashes and compares as "*.py", but its own text matches nothing here.
        def __hash__(self):
            return hash("*.py")

        def __eq__(self, other):
            return other == "*.py"

    # "*.py" is matched first, so that its compiled form is kept.
    assert Path("/a/b.py").match("*.py")
    assert not Path("/a/b.py").match(Claims("*.txt"))
    assert Path("/a/b.py").match(Claims("*.py"))


# Cases checked against CPython 3.13's PurePosixPath.full_match, each as
# (path, pattern, case-sensitive answer, case-insensitive answer).
FULL_MATCHES = [
    ("/a/b.py", "*.py", False, False),  # relative: the whole path, not its end
    ("/a/b.py", "**/*.py", True, True),
    ("/a/b.py", "/*/*.py", True, True),
    ("/a/b.py", "/**", True, True),
    ("/a", "/a/**", False, False),  # '**/' needs a name after it
    ("/x/z", "/x/**/z", True, True),  # '**' stands for no names too
    ("/x/y/w/z", "/x/**/z", True, True),
    ("/a/.h", "/a/*", True, True),  # a hidden name matches '*'
    ("/a/b", "/a//./b/", True, True),  # the pattern's text is a pure path's
    ("/a/B", "/a/b", False, True),
    ("/", "/", True, True),
    ("/x/y", "/x/[!a-z]", False, False),
    ("/x/]", "/x/[]]", True, True),
    ("/x/[", "/x/[", True, True),  # an open class is a plain '['
    ("/a/b", "/a[!x]b", True, True),  # a class is not kept from '/', as pathlib's is not
    ("/x/cb", "/x/[!]a]b", True, True),  # a ']' first in a class, after '!', is one of its characters
    ("/x/]b", "/x/[!]a]b", False, False),
    ("/x/a", "/x/[]a]", True, True),
    ("/x/!", "/x/[!]", False, False),  # never closed: the text itself
]


@pytest.mark.parametrize("text, pattern, sensitive, insensitive", FULL_MATCHES)
def test_full_match_answers_as_pathlib_3_13(text, pattern, sensitive, insensitive):
    value = Path(text)
    assert value.full_match(pattern) is sensitive
    assert value.full_match(pattern, case_sensitive=False) is insensitive
    assert value.full_match(pathlib.PurePosixPath(pattern)) is sensitive


def test_full_match_takes_a_pattern_of_any_kind_by_its_own_text():
    # An unhashable os.PathLike, and a str subclass whose hash and == are
    # another pattern's: never a key for a kept matcher.
    class Claims(str):
        def __hash__(self):
            return hash("/x")

        def __eq__(self, other):
            return other == "/x"

    value = Path("/a/b.py")
    assert value.full_match(UnhashablePathLike("**/*.py")) and not value.full_match(UnhashablePathLike("*.py"))
    assert not value.full_match("/x") and value.full_match(Claims("/a/*.py"))


def test_full_match_refuses_what_is_no_pattern():
    with pytest.raises(TypeError, match=r"^full_match\(\) pattern must be str or os.PathLike\[str\], not int$"):
        Path("/a").full_match(3)
