"""Mutation testing of the Python layer (make mutate): mutmut changes
src/varnhold one operator, constant or call at a time, and runs the tests
that reach each change; a change no test notices survives.

The tests import the package, so mutmut works in a copy of it beside the
native modules of the installed release wheel (build/mutate), with the
tests of the Python layer; its settings are pyproject.toml's
[tool.mutmut]. The survivors are printed, but those that equivalent.txt
says no input can tell from the code as it is: each of its entries is a
function, a line as the code has it ('-'), the line a mutant makes of it
('+', or every mutant of the line where it has none) and why.

    python mutation/run.py
"""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import subprocess
import sys

import varnhold

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "mutate"
# The tests of the Python layer: those that call Path, hexdump and the
# package in this process, where mutmut's changes are.
TESTS = [
    "conftest.py",
    "helpers.py",
    "test_path.py",
    "test_path_class.py",
    "test_path_filesystem.py",
    "test_path_system.py",
    "test_path_oracle.py",
    "test_path_arguments.py",
    "test_package.py",
    "test_hex.py",
    "test_loc.py",
]


def stage(work: pathlib.Path = WORK) -> None:
    """The copy mutmut works in: the package's sources with the release
    modules beside them, the tests, and the project's settings."""
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(ROOT / "src", work / "src", ignore=shutil.ignore_patterns("__pycache__"))
    installed = pathlib.Path(varnhold.__file__).parent
    for module in [*installed.glob("pc/_pc.*"), *installed.glob("pc/_root.*"), *installed.glob("text/hex.*")]:
        if module.suffix in (".so", ".pyd"):
            shutil.copy(module, work / "src" / "varnhold" / module.relative_to(installed))
    (work / "tests").mkdir()
    for name in TESTS:
        shutil.copy(ROOT / "tests" / name, work / "tests" / name)
    shutil.copy(ROOT / "pyproject.toml", work / "pyproject.toml")


def first_failure(
    work: pathlib.Path, environment: dict[str, str], leave_out: frozenset[str] = frozenset()
) -> str | None:
    """The first of the Python layer's tests that fails in the staged copy
    at work (the whole run stops there), or None where all pass."""
    tests = [f"tests/{name}" for name in TESTS if name.startswith("test_") and name not in leave_out]
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-x", "-n", "auto", "-p", "no:cacheprovider", "--hypothesis-seed=0"]
        + tests,
        cwd=work,
        env=environment,
        capture_output=True,
        text=True,
        check=False,
    )
    if result.returncode == 0:
        return None
    failed = [line.split()[1] for line in result.stdout.splitlines() if line.startswith(("FAILED", "ERROR"))]
    return failed[0] if failed else result.stdout[-300:]


def mutmut(*args: str, capture: bool = True) -> str:
    result = subprocess.run(
        [sys.executable, "-m", "mutmut", *args], cwd=WORK, capture_output=capture, text=True, check=False
    )
    if result.returncode != 0:
        # A run that ended early leaves its mutants unchecked: no finding.
        raise SystemExit(f"mutmut {args[0]} failed ({result.returncode}): {(result.stderr or '')[-500:]}")
    return result.stdout if capture else ""


def equivalents() -> list[tuple[str, str, str | None]]:
    """The entries of equivalent.txt: function, line, mutated line or None."""
    entries: list[tuple[str, str, str | None]] = []
    function = ""
    groups: list[tuple[str, list[str]]] = []

    def close() -> None:
        for line, mutated in groups:
            if mutated:
                entries.extend((function, line, plus) for plus in mutated)
            else:
                entries.append((function, line, None))
        groups.clear()

    for raw in (pathlib.Path(__file__).parent / "equivalent.txt").read_text().splitlines():
        if not raw.strip() or raw.startswith("#"):
            continue
        if raw.startswith("- "):
            groups.append((raw[2:].strip(), []))
        elif raw.startswith("+ "):
            groups[-1][1].append(raw[2:].strip())
        elif raw.startswith("why: "):
            close()
        else:
            close()
            function = raw.strip()
    close()
    return entries


def changed_lines(diff: str) -> tuple[str, str]:
    """The line a mutant takes away and the one it puts there."""
    removed = [line[1:].strip() for line in diff.splitlines() if line.startswith("-") and not line.startswith("---")]
    added = [line[1:].strip() for line in diff.splitlines() if line.startswith("+") and not line.startswith("+++")]
    return " ".join(removed), " ".join(added)


def main() -> int:
    stage()
    # The oracle at a budget that keeps each mutant's run short; a seed, so
    # that a mutant is found or not the same way in every run.
    os.environ.setdefault("VARNHOLD_ORACLE_EXAMPLES", "50")
    mutmut("run", "--max-children", str(os.cpu_count() or 2), capture=False)
    results = mutmut("results", "--all", "true")
    counts: dict[str, int] = {}
    survivors = []
    for line in results.splitlines():
        name, _, status = line.strip().rpartition(": ")
        counts[status] = counts.get(status, 0) + 1
        # A mutant whose tests errored or ran out of time was found too.
        if status in ("survived", "no tests"):
            survivors.append((name, status))
    known = equivalents()
    unexplained = []
    for name, status in survivors:
        function = re.sub(r"__mutmut_\d+$", "", name).replace("ǁ", ".").replace(".x_", ".").replace(".x.", ".")
        removed, added = changed_lines(mutmut("show", name))
        if any(
            function.endswith(entry_function) and removed == line and (mutated is None or added == mutated)
            for entry_function, line, mutated in known
        ):
            counts["equivalent"] = counts.get("equivalent", 0) + 1
            continue
        unexplained.append(name)
        print(f"\n{name}: {status}\n  - {removed}\n  + {added}")
    print("\n" + ", ".join(f"{count} {status}" for status, count in sorted(counts.items())))
    print(f"{len(unexplained)} survivors that no test finds and equivalent.txt does not explain")
    # Mutants left unchecked (the tests failed before any mutant ran) are
    # no finding at all: the run says so rather than report no survivor.
    unchecked = counts.get("not checked", 0)
    if unchecked:
        print(f"{unchecked} mutants not checked: the tests fail in mutmut's copy without any mutant")
    return 1 if unchecked or unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
