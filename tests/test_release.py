"""What a release is made of: the environment in which cibuildwheel tests
the macOS and Windows wheels, and the PyPI page of the wheel users get."""

import ast
import importlib.metadata
import pathlib
import platform
import re
import shlex
import sys
import tomllib

ROOT = pathlib.Path(__file__).resolve().parent.parent
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())
README = (ROOT / "README.md").read_text()


def normalised(name: str) -> str:
    return re.sub(r"[-_.]+", "-", name).lower()


def requirement_name(requirement: str) -> str:
    return normalised(re.split(r"[\s\[<>=!~;@]", requirement.strip(), maxsplit=1)[0])


def locked(path: pathlib.Path) -> set[str]:
    """The names a hashed lock pins."""
    return {requirement_name(line) for line in path.read_text().splitlines() if re.match(r"^[A-Za-z0-9]", line)}


def installed_by_cibuildwheel() -> set[str]:
    """What cibuildwheel's test stage installs beside the wheel: the files
    before-test installs, test-requires, test-extras, test-groups, and the
    wheel's own dependencies."""
    settings = PYPROJECT["tool"]["cibuildwheel"]
    project = PYPROJECT["project"]
    names = {requirement_name(item) for item in project["dependencies"]}
    words = shlex.split(settings.get("before-test", ""))
    for index, word in enumerate(words):
        if word == "-r":
            names |= locked(ROOT / words[index + 1].replace("{project}/", ""))
    names |= {requirement_name(item) for item in settings.get("test-requires", [])}
    for extra in settings.get("test-extras", []):
        names |= {requirement_name(item) for item in project.get("optional-dependencies", {}).get(extra, [])}
    for group in settings.get("test-groups", []):
        names |= {requirement_name(item) for item in PYPROJECT.get("dependency-groups", {}).get(group, [])}
    return names


def imported_by_the_suite() -> set[str]:
    """The top-level modules that the suite's files import, but its own
    files and the standard library's; an import inside a try that catches
    ImportError, or one that a test only tries (importorskip), is of a
    module the suite does without."""
    own = {path.stem for path in (ROOT / "tests").glob("*.py")} | {"varnhold"}
    found = set()
    for path in (ROOT / "tests").glob("*.py"):
        tree = ast.parse(path.read_text())
        optional = {
            id(inner)
            for node in ast.walk(tree)
            if isinstance(node, ast.Try)
            and any(
                getattr(handler.type, "id", None) in ("ImportError", "ModuleNotFoundError") for handler in node.handlers
            )
            for statement in node.body
            for inner in ast.walk(statement)
        }
        for node in ast.walk(tree):
            if id(node) in optional:
                continue
            if isinstance(node, ast.Import):
                found |= {alias.name.split(".")[0] for alias in node.names}
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                found.add(node.module.split(".")[0])
    return found - own - set(sys.stdlib_module_names)


def test_cibuildwheel_installs_every_module_the_suite_imports():
    settings = PYPROJECT["tool"]["cibuildwheel"]
    # The whole suite, from outside the checkout, against the wheel.
    assert settings["test-command"].startswith("pytest ") and settings["test-command"].endswith(" {project}/tests")
    assert "--require-hashes" in settings["before-test"]
    distributions = importlib.metadata.packages_distributions()
    installed = installed_by_cibuildwheel()
    missing = {
        module: distributions.get(module)
        for module in imported_by_the_suite()
        if not {normalised(name) for name in distributions.get(module, [module])} & installed
    }
    assert missing == {}, f"the suite imports these, which cibuildwheel's test stage does not install: {missing}"


def test_the_pypi_page_is_the_users_part_of_the_readme():
    description = importlib.metadata.metadata("varnhold").get_payload()
    assert description.startswith("## What it is, and why") and "\n## Speed\n" in description
    assert "pip install varnhold " in description
    for maintainers in ("## Development", "### Releasing", "### What is checked", "not on PyPI"):
        assert maintainers not in description, maintainers
    # The users' part as the README has it: what the page shows, whole.
    start = README.index("<!-- PyPI's description starts here. -->\n") + len(
        "<!-- PyPI's description starts here. -->\n"
    )
    assert description.strip() == README[start : README.index("<!-- PyPI's description ends here. -->")].strip()


def test_the_readme_names_wheels_as_the_build_names_them():
    version = importlib.metadata.version("varnhold")
    named = re.findall(r"\bvarnhold-[^\s`]+\.whl\b", README)
    assert named, "the README names no wheel"
    for wheel in named:
        match = re.fullmatch(
            r"varnhold-(?P<version>[^-]+)-cp312-cp312-manylinux2014_(?P<arch>x86_64|aarch64)"
            r"\.manylinux_2_17_(?P=arch)\.whl",
            wheel,
        )
        assert match and match["version"] == version, wheel
    # make wheel, on this machine, wrote exactly that name.
    built = sorted((ROOT / "dist").glob(f"varnhold-{version}-cp312-cp312-manylinux2014_{platform.machine()}.*.whl"))
    if built:
        assert built[-1].name in named or platform.machine() != "x86_64"
