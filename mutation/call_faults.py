"""Faults of one call for another in the Python layer, each tried against
the tests of that layer, one at a time: the kind mutmut does not make. It
changes operators, constants and arguments, never `lstat` for `stat`, a
link followed for one not followed, `lexists` for `exists`: the faults
that name another file, or answer about the link instead of what it leads
to.

Every swap below is made at every place of src/varnhold where its text
stands, in a copy of the package beside the release modules (as
mutation/run.py stages it); a fault the tests let through, and that
EQUIVALENT does not explain, is printed as a survivor.

    python mutation/call_faults.py
"""

from __future__ import annotations

import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from run import ROOT, clean_run, first_failure, stage, time_limit  # noqa: E402

WORK = ROOT / "build" / "mutate-calls"

# (the text, what the fault puts there)
SWAPS = [
    ("os.stat(", "os.lstat("),
    ("os.lstat(", "os.stat("),
    ("os.path.exists(", "os.path.lexists("),
    ("os.path.isdir(", "os.path.exists("),
    ("os.path.islink(", "os.path.exists("),
    ("os.path.realpath(", "os.path.abspath("),
    ("os.path.abspath(", "os.path.realpath("),
    ("strict=True", "strict=False"),
    ("follow_symlinks=False", "follow_symlinks=True"),
    ("follow_symlinks=follow_symlinks", "follow_symlinks=not follow_symlinks"),
    ("_entry_is_dir(entry)", "_entry_is_dir(entry, False)"),
    ("_entry_is_dir(entry, False)", "_entry_is_dir(entry)"),
    ("os.fsencode(", "str.encode("),
]

# (the line as the code has it, the swap's text, why no input can tell)
EQUIVALENT = [
    (
        "target = os.path.realpath(key, strict=True)",
        "strict=True",
        "a link that leads nowhere gives a target that is no folder, refused the same way",
    ),
    (
        "target = os.path.realpath(prefix, strict=True)",
        "strict=True",
        "a link that leads nowhere gives a target that is no folder, refused the same way",
    ),
    (
        "return all(match(name) for match, name in zip(matches, found, strict=True))",
        "strict=True",
        "the lengths are equal by then",
    ),
    (
        "mode = stat.S_IMODE(os.stat(target).st_mode)",
        "os.stat(",
        "a target that is a link is met only by a move across file systems, which replaces the link, never "
        "what it leads to, and then gives the file the source's own mode: the one taken here lasts only while "
        "the file is written",
    ),
    (
        'return os.path.abspath(text).replace("\\\\", "/"), None',
        "os.path.abspath(",
        "Windows only",
    ),
    (
        'return "file:///" + key[:2] + _quote_uri(os.fsencode(key[2:]))',
        "os.fsencode(",
        "Windows only",
    ),
]


def faults() -> list[tuple[pathlib.Path, int, str, str]]:
    """Each place a swap applies: the file, its line number, the swap."""
    found = []
    for source in sorted((WORK / "src" / "varnhold").rglob("*.py")):
        for number, line in enumerate(source.read_text().splitlines()):
            if line.strip().startswith("#"):
                continue
            for old, new in SWAPS:
                if old in line and not any(line.strip() == kept and old == swap for kept, swap, _ in EQUIVALENT):
                    found.append((source, number, old, new))
    return found


def caught(environment: dict[str, str], limit: float) -> bool:
    return first_failure(WORK, environment, timeout=limit) is not None


def main() -> int:
    stage(WORK)
    environment = {**os.environ, "PYTHONPATH": str(WORK / "src"), "VARNHOLD_ORACLE_EXAMPLES": "50"}
    limit = time_limit(clean_run(WORK, environment))
    tried = faults()
    survivors = 0
    for source, number, old, new in tried:
        text = source.read_text()
        lines = text.splitlines(keepends=True)
        lines[number] = lines[number].replace(old, new, 1)
        source.write_text("".join(lines))
        try:
            found = caught(environment, limit)
        finally:
            source.write_text(text)
        if not found:
            survivors += 1
            print(f"survived: {source.relative_to(WORK / 'src')}:{number + 1}: {old} -> {new}")
            print(f"  {lines[number].strip()}")
    print(f"{len(tried)} call faults tried, {survivors} that no test finds and EQUIVALENT does not explain")
    return 0


if __name__ == "__main__":
    sys.exit(main())
