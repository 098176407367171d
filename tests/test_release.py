"""What a release is made of: the environment in which cibuildwheel tests
the macOS and Windows wheels, and the PyPI page of the wheel users get."""

import ast
import base64
import hashlib
import importlib.metadata
import json
import os
import pathlib
import platform
import re
import shlex
import subprocess
import sys
import tomllib
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())
README = (ROOT / "README.md").read_text()
CONTRIBUTING = (ROOT / "CONTRIBUTING.md").read_text()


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
    # Commands of a clone belong to the developers' part.
    assert not re.search(r"`make [a-z]|\.ci/run|scripts/", description), re.search(
        r".*(`make [a-z]|\.ci/run|scripts/).*", description
    )[0]
    # The users' part as the README has it: what the page shows, whole.
    start = README.index("<!-- PyPI's description starts here. -->\n") + len(
        "<!-- PyPI's description starts here. -->\n"
    )
    assert description.strip() == README[start : README.index("<!-- PyPI's description ends here. -->")].strip()


def test_the_readme_names_wheels_as_the_build_names_them():
    version = importlib.metadata.version("varnhold")
    named = re.findall(r"\bvarnhold-[^\s`]+\.whl\b", README + CONTRIBUTING)
    assert named, "neither the README nor CONTRIBUTING names a wheel"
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


def pinned(lock: str, name: str) -> str:
    found = re.search(rf"^{name}==([^ ;\\]+)", (ROOT / "tools" / lock).read_text(), re.MULTILINE)
    assert found, f"tools/{lock} pins no {name}"
    return found[1]


def installed_bom() -> dict | None:
    text = importlib.metadata.distribution("varnhold").read_text("sboms/varnhold.cdx.json")
    return None if text is None else json.loads(text)


def carried_dlls() -> list[str]:
    """The DLLs a Windows wheel carries in varnhold.libs."""
    files = [str(file).replace("\\", "/") for file in importlib.metadata.distribution("varnhold").files or ()]
    return [file for file in files if file.startswith("varnhold.libs/") and file.lower().endswith(".dll")]


def test_the_wheel_lists_what_its_modules_hold_at_the_versions_built_with():
    """The SBOM of a Linux wheel (zig's libc++ and compiler-rt, pybind11) or
    a Windows one (MSVC's DLLs, pybind11), each component at the version
    that the pinned tools hold."""
    distribution = importlib.metadata.distribution("varnhold")
    bom = installed_bom()
    if bom is None:
        # The release wheels: auditwheel's manylinux or musllinux tag, or the
        # DLLs that delvewheel copies in; a build from source has no SBOM.
        tags = distribution.read_text("WHEEL") or ""
        if re.search(r"^Tag: .*-(manylinux|musllinux)_", tags, re.MULTILINE) or carried_dlls():
            raise AssertionError("a release wheel carries no SBOM")
        pytest.skip("only the Linux and Windows release wheels carry an SBOM (a build from source has none)")
    assert bom["bomFormat"] == "CycloneDX" and bom["metadata"]["component"]["version"] == distribution.version
    versions = {item["name"]: item["version"] for item in bom["components"]}
    assert versions["pybind11"] == pinned("build.txt" if carried_dlls() else "requirements.txt", "pybind11")
    assert all(item["licenses"][0]["expression"] for item in bom["components"])
    if carried_dlls():
        names = {
            re.sub(r"-[0-9a-f]{32}(\.dll)$", r"\1", dll.rpartition("/")[2], flags=re.IGNORECASE)
            for dll in carried_dlls()
        }
        assert set(versions) == names | {"pybind11"}
        return
    assert versions["compiler_rt"] == pinned("zig.txt", "ziglang")
    assert versions["libc++"] == versions["libc++abi"] == versions["libunwind"]
    tools = subprocess.run([ROOT / "scripts" / "tools-venv", "--path"], capture_output=True, text=True).stdout.strip()
    shown = subprocess.run([os.path.join(tools, "bin", "zig"), "env"], capture_output=True, text=True).stdout
    found = re.search(r'\.lib_dir = "(.*)",', shown)
    if found:
        config = pathlib.Path(found[1], "libcxx", "include", "__config").read_text()
        number = int(re.search(r"#\s*define _LIBCPP_VERSION (\d+)", config)[1])
        assert versions["libc++"] == f"{number // 10000}.{number // 100 % 100}.{number % 100}"


def test_the_licence_expression_names_what_the_artefact_holds():
    """Ours and pybind11's everywhere; LLVM's runtime where a Linux wheel
    links it in; MSVC's where a Windows wheel carries its DLLs."""
    bom = installed_bom()
    names = {item["name"] for item in bom["components"]} if bom else set()
    expected = "MIT AND BSD-3-Clause"
    if "libc++" in names:
        expected += " AND Apache-2.0 WITH LLVM-exception"
    if carried_dlls():
        expected += " AND LicenseRef-MSVC-Runtime"
    assert importlib.metadata.metadata("varnhold")["License-Expression"] == expected
    assert PYPROJECT["project"]["license"] == "MIT AND BSD-3-Clause"


WINE_DLLS = pathlib.Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")


def test_a_windows_wheel_lists_the_runtime_it_carries(tmp_path):
    """What the repair step of a Windows wheel adds, on a wheel laid out as
    delvewheel leaves it (wine's advapi32.dll stands for MSVC's runtime)."""
    dll = WINE_DLLS / "advapi32.dll"
    if not dll.exists():
        pytest.skip("needs a Windows DLL with a version resource (Debian: wine64)")
    wheel = tmp_path / "varnhold-1.2.3-cp312-cp312-win_amd64.whl"
    files = {
        "varnhold/__init__.py": b"",
        f"varnhold.libs/msvcp140-{'0' * 32}.dll": dll.read_bytes(),
        "varnhold-1.2.3.dist-info/METADATA": b"Metadata-Version: 2.4\nName: varnhold\nVersion: 1.2.3\n"
        b"License-Expression: MIT AND BSD-3-Clause\n",
    }
    with zipfile.ZipFile(wheel, "w") as archive:
        for name, data in files.items():
            archive.writestr(name, data)
        record = "".join(f"{name},,\n" for name in files) + "varnhold-1.2.3.dist-info/RECORD,,\n"
        archive.writestr("varnhold-1.2.3.dist-info/RECORD", record)
    done = subprocess.run(
        [sys.executable, ROOT / "scripts" / "finish-windows-wheel", tmp_path], capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr
    with zipfile.ZipFile(wheel) as archive:
        bom = json.loads(archive.read("varnhold-1.2.3.dist-info/sboms/varnhold.cdx.json"))
        metadata = archive.read("varnhold-1.2.3.dist-info/METADATA").decode()
        record = archive.read("varnhold-1.2.3.dist-info/RECORD").decode()
        assert archive.read("varnhold/__init__.py") == b""
    assert {item["name"]: item["version"] for item in bom["components"]} == {
        "msvcp140.dll": "10.0.10240.16384",
        "pybind11": importlib.metadata.version("pybind11"),
    }
    assert "License-Expression: MIT AND BSD-3-Clause AND LicenseRef-MSVC-Runtime" in metadata
    digest = base64.urlsafe_b64encode(hashlib.sha256(metadata.encode()).digest()).rstrip(b"=").decode()
    assert f"varnhold-1.2.3.dist-info/METADATA,sha256={digest}," in record
    assert "varnhold-1.2.3.dist-info/sboms/varnhold.cdx.json,sha256=" in record
