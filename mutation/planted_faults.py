"""Faults a maintainer could make in a rule, a flag, a branch or the kind of
an argument, planted one at a time in the Python layer and tried against
its tests, as mutation/call_faults.py does: none is an operator or call
swap of the kind mutmut or call_faults makes. Each names the test that
caught it first in a run (others may catch it too); one that no test
catches is printed as a survivor.

    python mutation/planted_faults.py [--before]

--before leaves out the tests that were written to catch such faults
(test_path_arguments.py), to show what the suite caught without them.
"""

from __future__ import annotations

import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from run import ROOT, clean_run, first_failure, stage, time_limit  # noqa: E402

WORK = ROOT / "build" / "mutate-planted"
PATH = "varnhold/pc/Path.py"
NEW_TESTS = {"test_path_arguments.py"}

# (the kind of fault, the file below src/, the text, what the fault puts
# there, the test that caught it first)
FAULTS = [
    (
        "a str subclass read through its own __str__ in a join",
        PATH,
        "            part = str.__str__(part)",
        "            part = str(part)",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "a str subclass read through its own __str__ when a value is made",
        PATH,
        "            text = str.__str__(os.fsdecode(text))",
        "            text = str(os.fsdecode(text))",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "any str kept as a key of the compiled patterns, a subclass too",
        PATH,
        "        if path_pattern.__class__ is not str:\n            return _matcher",
        "        if not isinstance(path_pattern, str):\n            return _matcher",
        "test_path_listings.py::test_a_pattern_that_only_claims_another_patterns_text_is_not_kept_for_it",
    ),
    (
        "an unhashable os.PathLike pattern used as a key",
        PATH,
        "        if path_pattern.__class__ is not str:\n            return _matcher",
        "        if path_pattern.__class__ is bytes:\n            return _matcher",
        "test_path_listings.py::test_a_pattern_that_only_claims_another_patterns_text_is_not_kept_for_it",
    ),
    (
        "group answered with the owner's name",
        PATH,
        "return grp.getgrgid(self.stat(follow_symlinks=follow_symlinks).st_gid).gr_name",
        "return pwd.getpwuid(self.stat(follow_symlinks=follow_symlinks).st_uid).pw_name",
        "test_path_surface.py::test_pathlibs_other_members_answer_as_pathlib",
    ),
    (
        "owner asked of the link, whatever follow_symlinks says",
        PATH,
        "return pwd.getpwuid(self.stat(follow_symlinks=follow_symlinks).st_uid).pw_name",
        "return pwd.getpwuid(self.stat(follow_symlinks=False).st_uid).pw_name",
        "test_path_surface.py::test_pathlibs_other_members_answer_as_pathlib",
    ),
    (
        "unlink(missing_ok=True) swallows the error of a folder",
        PATH,
        "        except FileNotFoundError:\n            if not missing_ok:",
        "        except (FileNotFoundError, IsADirectoryError):\n            if not missing_ok:",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "repr names Path for every subclass",
        PATH,
        'return f"{type(self).__name__}({self.path!r})"',
        'return f"Path({self.path!r})"',
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "a parent marked a folder without asking the system",
        PATH,
        "        return self._made(key[:cut], None, None, tilde)",
        "        return self._made(key[:cut], True, None, tilde)",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "resolve of a drive text against the working folder",
        PATH,
        "            real = os.path.realpath(self._system_text(), strict=strict)",
        "            real = os.path.realpath(self._text, strict=strict)",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "glob of a drive text lists the working folder's entry of that name",
        PATH,
        "        if not self.is_dir:\n            return iter(())",
        "        if not _is_folder(self._text):\n            return iter(())",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "a NUL in a value's text breaks .path",
        PATH,
        "        return _stat.S_ISDIR(os.stat(key).st_mode)\n    except (OSError, ValueError):",
        "        return _stat.S_ISDIR(os.stat(key).st_mode)\n    except OSError:",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "touch(exist_ok=False) makes the file over one that is there",
        PATH,
        "(0 if exist_ok else os.O_EXCL)",
        "(0 if exist_ok else os.O_TRUNC)",
        "test_path_changes.py::test_changing_members_act_as_pathlib",
    ),
    (
        "mkdir(parents=False) makes the missing parents all the same",
        PATH,
        "        except FileNotFoundError:\n            if not parents:\n                raise",
        "        except FileNotFoundError:\n            if parents is None:\n                raise",
        "test_path_changes.py::test_mkdir",
    ),
    (
        "mkdir(exist_ok=True) over a file is taken as done",
        PATH,
        "            if not exist_ok or not _is_folder(target):",
        "            if not exist_ok:",
        "test_path_changes.py::test_mkdir",
    ),
    (
        "with_suffix takes a suffix without its dot",
        PATH,
        ' or (suffix and not suffix.startswith("."))',
        "",
        "test_path_surface.py::test_pathlib_members_answer_as_pathlib",
    ),
    (
        "is_relative_to by the text's start, not its names",
        PATH,
        'return key == base or key.startswith(base if base.endswith("/") else base + "/")',
        "return key.startswith(base)",
        "test_path_surface.py::test_pathlib_members_answer_as_pathlib",
    ),
    (
        "samefile asks about a link itself, not what it leads to",
        PATH,
        "        mine = self.stat()",
        "        mine = self.lstat()",
        "test_path_surface.py::test_pathlib_members_answer_as_pathlib",
    ),
    (
        "read_text drops its newline argument",
        PATH,
        "        with open(self._system_text(), encoding=encoding, errors=errors, newline=newline) as file:",
        "        with open(self._system_text(), encoding=encoding, errors=errors) as file:",
        "test_path_surface.py::test_read_text_takes_newline",
    ),
    (
        "stat(follow_symlinks=False) follows the link",
        PATH,
        "        return os.stat(self._system_text(), follow_symlinks=follow_symlinks)",
        "        return os.stat(self._system_text())",
        "test_path_oracle.py::test_path_answers_as_pathlib_and_the_system",
    ),
    (
        "rename hands back the value of what moved",
        PATH,
        "        os.rename(self._name_text(), text)\n        return value",
        "        os.rename(self._name_text(), text)\n        return self",
        "test_path_changes.py::test_changing_members_act_as_pathlib",
    ),
    (
        "equality by the text with its folder marker",
        PATH,
        "        return self._text == other._text\n\n    def __hash__",
        "        return self.path == other.path\n\n    def __hash__",
        "test_path_values.py::test_a_folder_equals_itself_before_and_after_it_exists",
    ),
    (
        "a join's '..' that climbs out of a link taken by text",
        PATH,
        "                    if not self._is_drive() and _is_link(below):",
        "                    if self._is_drive() and _is_link(below):",
        "test_path_joins.py::test_joining",
    ),
    (
        "a run of plain names joined without looking for a '.' name",
        PATH,
        '                and "/." not in "/" + part\n',
        "",
        "test_path_joins.py::test_joinpath_of_many_parts_is_each_part_joined_in_turn",
    ),
    (
        "a long text with a '..' name kept as canonical",
        PATH,
        '        if text[cut + 1] == "." and (stop == cut + 2 or (stop == cut + 3 and text[cut + 2] == ".")):',
        '        if text[cut + 1] == "." and stop == cut + 2:',
        "test_path_values.py::test_accepted_sources",
    ),
    (
        "an inner glob part matched against files too",
        PATH,
        "if _entry_is_dir(entry) and match(entry.name)]",
        "if match(entry.name)]",
        "test_path_surface.py::test_pathlib_members_answer_as_pathlib",
    ),
    (
        "a character class matched name by name, never across a '/'",
        PATH,
        '    if root == "//" or any("[" in name or "\\n" in name for name in names):',
        '    if root == "//" or any("\\n" in name for name in names):',
        "test_path_listings.py::test_match_answers_as_pathlib",
    ),
    (
        "case_sensitive=False ignored by glob",
        PATH,
        "    return re.compile(fnmatch.translate(part), 0 if case_sensitive else re.IGNORECASE).match",
        "    return re.compile(fnmatch.translate(part)).match",
        "test_path_surface.py::test_pathlibs_other_members_answer_as_pathlib",
    ),
    (
        "chmod(follow_symlinks=False) changes what the link leads to",
        PATH,
        "            os.chmod(self._system_text(), mode, follow_symlinks=follow_symlinks)",
        "            os.chmod(self._system_text(), mode)",
        "test_path_changes.py::test_changing_members_act_as_pathlib",
    ),
    (
        "from_uri takes any object, failing on its attribute",
        PATH,
        "        if not isinstance(uri, str):\n            raise TypeError",
        "        if isinstance(uri, bytes):\n            raise TypeError",
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "import * leaves out the info class",
        PATH,
        '__all__ = ["Path", "PathInfo", "UnsupportedOperation"]',
        '__all__ = ["Path", "UnsupportedOperation"]',
        "test_package.py::test_import_star_gives_every_public_name_the_module_defines",
    ),
    (
        "a readlink value that forgets the link's own text",
        PATH,
        "        value._link = text\n",
        "",
        "test_path_system.py::test_a_copied_link_has_the_same_text",
    ),
    (
        "as_uri quotes a '~' that URIs leave as it is",
        PATH,
        '_URI_SAFE = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~/"',
        '_URI_SAFE = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-/"',
        "test_path_arguments.py::test_every_member_with_every_kind_of_argument_answers_as_pathlib",
    ),
    (
        "ext lowers every letter, not only ASCII's",
        PATH,
        "        return ext.lower() if ext.isascii() else ext.translate(_ASCII_LOWER)",
        "        return ext.lower()",
        "test_path_values.py::test_name_parts_follow_pathlib",
    ),
]


def left_out(before: bool) -> frozenset[str]:
    return frozenset(NEW_TESTS) if before else frozenset()


def caught(environment: dict[str, str], before: bool, limit: float) -> str | None:
    """The first test that fails, or None."""
    return first_failure(WORK, environment, left_out(before), limit)


def main() -> int:
    before = "--before" in sys.argv
    stage(WORK)
    environment = {**os.environ, "PYTHONPATH": str(WORK / "src"), "VARNHOLD_ORACLE_EXAMPLES": "50"}
    limit = time_limit(clean_run(WORK, environment, left_out(before)))
    survivors = 0
    for kind, name, old, new, catcher in FAULTS:
        source = WORK / "src" / name
        text = source.read_text()
        if text.count(old) != 1:
            print(f"no single place for: {kind}", file=sys.stderr)
            return 1
        source.write_text(text.replace(old, new))
        try:
            found = caught(environment, before, limit)
        finally:
            source.write_text(text)
        if found is None:
            survivors += 1
            print(f"survived: {kind}")
        else:
            print(f"caught:   {kind}: {found} (listed: {catcher})")
    print(f"{len(FAULTS)} planted faults tried, {survivors} that no test finds")
    return 1 if survivors and not before else 0


if __name__ == "__main__":
    sys.exit(main())
