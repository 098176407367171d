"""Every Python example of the README runs as printed and passes ruff."""

import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from helpers import run_python

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
EXAMPLES = list(re.findall(r"^( *)```python\n(.*?)^\1```", README.read_text(), re.S | re.M))
# ruff's default rules, plus shadowed built-ins and imports of private names.
RUFF = ["check", "--no-cache", "--isolated", "--preview", "--select", "E4,E7,E9,F,A,PLC2701"]


def dedented(example: tuple[str, str]) -> str:
    indent, code = example
    return "".join(line[len(indent) :] for line in code.splitlines(keepends=True))


@pytest.mark.parametrize("example", EXAMPLES, ids=[f"example-{n}" for n in range(len(EXAMPLES))])
def test_example_runs_as_printed(tmp_path, example):
    result = run_python(dedented(example), cwd=str(tmp_path))
    assert result.returncode == 0, result.stderr


def test_examples_pass_ruff(tmp_path):
    ruff = shutil.which("ruff") or str(pathlib.Path(sys.executable).parent / "ruff")
    if not pathlib.Path(ruff).exists():
        pytest.skip("ruff is not installed")
    for number, example in enumerate(EXAMPLES):
        (tmp_path / f"example_{number}.py").write_text(dedented(example))
    result = subprocess.run([ruff, *RUFF, str(tmp_path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert len(EXAMPLES) >= 5
