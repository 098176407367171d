import os
import pathlib
import platform
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.mark.parametrize("defines", [[], ["-DVARNHOLD_SCALAR_ONLY"]], ids=["vector", "scalar-only"])
def test_vector_kernels_match_the_scalar_reference(tmp_path, defines):
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    program = tmp_path / "hex_kernels_test"
    # The sanitizer run builds the kernels' test with the same instrumentation;
    # the compiler and the program, which links its own runtime, run without
    # the runtime that run preloads into the interpreter.
    extra = os.environ.get("VARNHOLD_TEST_CXXFLAGS", "").split()
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run([compiler, "-std=c++17", "-O2", "-Wall", "-Wextra", "-Werror", *defines, *extra,
                    f"-I{ROOT / 'native/text'}", str(ROOT / "tests/native/hex_kernels_test.cpp"),
                    str(ROOT / "native/text/hex_kernels.cpp"), "-o", str(program)], check=True, env=env)
    result = subprocess.run([str(program)], capture_output=True, text=True, timeout=300, env=env)
    assert result.returncode == 0, result.stdout
    checked = [line.split()[0] for line in result.stdout.splitlines() if line.endswith(" checked")]
    if defines:
        assert checked == ["scalar"]
    elif platform.machine() == "x86_64":
        has_avx2 = " avx2" in pathlib.Path("/proc/cpuinfo").read_text()
        assert checked == ["scalar", "sse2", "avx2"] if has_avx2 else ["scalar", "sse2"]
