"""The codec's kernels against a C-library oracle (tests/native/hex_kernels_test.cpp),
natively with and without the vector paths, and for aarch64 under qemu."""

import os
import pathlib
import platform
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Wshadow", "-Werror"]
SOURCES = [str(ROOT / "tests/native/hex_kernels_test.cpp"), str(ROOT / "native/text/hex_kernels.cpp")]


def build_and_run(compiler: list[str], flags: list[str], program: pathlib.Path, runner: list[str]) -> list[str]:
    """Builds the kernel test, runs it, and answers the kernels it checked."""
    # The sanitizer run builds the test with the same instrumentation; the
    # compiler and the program, which links its own runtime, run without
    # the runtime that run preloads into the interpreter.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run([*compiler, "-std=c++17", "-O2", *WARNINGS, *flags, f"-I{ROOT / 'native/text'}", *SOURCES,
                    "-o", str(program)], check=True, env=env)
    result = subprocess.run([*runner, str(program)], capture_output=True, text=True, timeout=900, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    return [line.split()[0] for line in result.stdout.splitlines() if line.endswith(" checked")]


@pytest.mark.parametrize("defines", [[], ["-DVARNHOLD_SCALAR_ONLY"]], ids=["vector", "scalar-only"])
def test_native_kernels_match_the_oracle(tmp_path, defines):
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    extra = os.environ.get("VARNHOLD_TEST_CXXFLAGS", "").split()
    checked = build_and_run([compiler], [*defines, *extra], tmp_path / "hex_kernels_test", [])
    if defines:
        assert checked == ["scalar"]
    elif platform.machine() == "x86_64" and sys.platform.startswith("linux"):
        has_avx2 = " avx2" in pathlib.Path("/proc/cpuinfo").read_text()
        assert checked == (["scalar", "sse2", "avx2"] if has_avx2 else ["scalar", "sse2"])
    elif platform.machine() in ("aarch64", "arm64"):
        assert checked == ["scalar", "neon"]


def test_aarch64_kernels_match_the_oracle_under_qemu(tmp_path):
    compiler, qemu = shutil.which("aarch64-linux-gnu-g++"), shutil.which("qemu-aarch64")
    if compiler is None or qemu is None:
        # .ci/run installs both and says so, so there the test always runs.
        if os.environ.get("VARNHOLD_REQUIRE_TOOLS") == "1":
            pytest.fail("CI needs aarch64-linux-gnu-g++ and qemu-aarch64 (g++-aarch64-linux-gnu, qemu-user)")
        pytest.skip("needs aarch64-linux-gnu-g++ and qemu-aarch64 (Debian: g++-aarch64-linux-gnu, qemu-user)")
    # Linked statically, so qemu needs no aarch64 system libraries.
    checked = build_and_run([compiler], ["-static"], tmp_path / "hex_kernels_test", [qemu])
    assert checked == ["scalar", "neon"]
