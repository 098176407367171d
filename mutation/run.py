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

    python mutation/run.py [mutant name patterns, such as "varnhold.pc.Root.*"]
"""

from __future__ import annotations

import fnmatch
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

import varnhold

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "mutate"
# The tests of the Python layer: those that call Path, hexdump and the
# package in this process, where mutmut's changes are.
TESTS = [
    "conftest.py",
    "helpers.py",
    "test_native_path.py",
    "test_path_values.py",
    "test_path_joins.py",
    "test_path_system.py",
    "test_path_listings.py",
    "test_path_changes.py",
    "test_path_surface.py",
    "test_path_oracle.py",
    "test_path_arguments.py",
    "test_root.py",
    "test_package.py",
    "test_hex.py",
    "test_loc.py",
]


# The tests that may only run in the sandbox below.
UNSANDBOXED = frozenset({"test_root.py", "test_path_changes.py"})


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
    work: pathlib.Path,
    environment: dict[str, str],
    leave_out: frozenset[str] = frozenset(),
    timeout: float | None = None,
) -> str | None:
    """The first of the Python layer's tests that fails in the staged copy
    at work (the whole run stops there), or None where all pass. A run
    that outlasts timeout seconds is stopped, with every process it
    started, and found: a fault that loops (a walk that follows a link
    back up) never fails a test, as mutmut counts a timeout as killed."""
    if sandboxed(["true"], work) is None:
        leave_out |= UNSANDBOXED
    tests = [f"tests/{name}" for name in TESTS if name.startswith("test_") and name not in leave_out]
    command = [sys.executable, "-m", "pytest", "-q", "-x", "-n", "auto", "-p", "no:cacheprovider"]
    command += ["--hypothesis-seed=0", *tests]
    with subprocess.Popen(
        sandboxed(command, work) or command,
        cwd=work,
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
        start_new_session=True,
    ) as run:
        try:
            output, _ = run.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            run.communicate()
            return f"(no test ended within {timeout:.0f} s)"
    if run.returncode == 0:
        return None
    failed = [line.split()[1] for line in output.splitlines() if line.startswith(("FAILED", "ERROR"))]
    return failed[0] if failed else output[-300:]


def clean_run(work: pathlib.Path, environment: dict[str, str], leave_out: frozenset[str] = frozenset()) -> float:
    """How long the tests take in the staged copy without a fault, from
    which each fault's run gets its time limit; exits where they fail."""
    started = time.monotonic()
    if first_failure(work, environment, leave_out) is not None:
        raise SystemExit("the tests fail without any fault: nothing to try")
    return time.monotonic() - started


def time_limit(clean: float) -> float:
    """A fault's run may take four times as long as the clean run (three
    minutes at least) before it counts as a loop."""
    return max(180.0, 4 * clean)


# A mutant of Root or of the copies may act outside the folder a test gave
# it (that is what their tests try to make happen). The run is kept where
# such a slip harms nothing: a mount namespace of its own, with / read-only
# but for a fresh /tmp, where the tests make their trees, and the staged
# copy, whose tests run in a throwaway working folder of their own.
SANDBOX = (
    'mount -t tmpfs tmpfs /tmp && mount --bind "$1" "$1" && mount -o remount,bind,ro / && cd "$1" && shift && exec "$@"'
)


def sandboxed(command: list[str], work: pathlib.Path = WORK) -> list[str] | None:
    """command, to run in the sandbox around the staged copy at work, or
    None where none can be made."""
    if not sys.platform.startswith("linux") or shutil.which("unshare") is None:
        return None
    unshare = ["unshare", "-m", "--propagation", "private"] + ([] if os.geteuid() == 0 else ["-r"])
    wrapped = [*unshare, "sh", "-c", SANDBOX, "sh", str(work)]
    probe = subprocess.run([*wrapped, "sh", "-c", "! touch /probe 2>/dev/null"], capture_output=True, check=False)
    return [*wrapped, *command] if probe.returncode == 0 else None


def mutmut(*args: str, capture: bool = True, sandbox: bool = False) -> str:
    command = [sys.executable, "-m", "mutmut", *args]
    if sandbox:
        command = sandboxed(command) or command
    result = subprocess.run(command, cwd=WORK, capture_output=capture, text=True, check=False)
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


def main(patterns: list[str]) -> int:
    """patterns, where given, choose the mutants to run by their names
    (fnmatch, as mutmut reads them: "varnhold.pc.Root.*")."""
    if sandboxed(["true"]) is None:
        # Without a sandbox those tests stay out, and the mutants of Root and
        # the copies count as survivors that no test reaches.
        print("no mount namespace can be made here (unshare -m): Root's and the copies' tests are left out")
        TESTS[:] = [name for name in TESTS if name not in UNSANDBOXED]
    stage()
    # The oracle at a budget that keeps each mutant's run short; a seed, so
    # that a mutant is found or not the same way in every run.
    os.environ.setdefault("VARNHOLD_ORACLE_EXAMPLES", "50")
    mutmut("run", "--max-children", str(os.cpu_count() or 2), *patterns, capture=False, sandbox=True)
    results = mutmut("results", "--all", "true")
    if patterns:
        chosen = [
            line for line in results.splitlines() if any(fnmatch.fnmatch(line.strip(), p + ":*") for p in patterns)
        ]
        results = "\n".join(chosen)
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
    sys.exit(main(sys.argv[1:]))
