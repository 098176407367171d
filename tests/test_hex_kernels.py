"""The codec's kernels against a C-library oracle (tests/native/hex_kernels_test.cpp),
natively with and without the vector paths, and for aarch64 under qemu."""

import os
import pathlib
import platform
import shutil
import subprocess
import sys

import pytest

from helpers import require_compiler, require_tools

ROOT = pathlib.Path(__file__).resolve().parent.parent
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Wshadow", "-Werror"]
SOURCES = [str(ROOT / "tests/native/hex_kernels_test.cpp"), str(ROOT / "native/text/hex_kernels.cpp")]


def build_and_run(
    compiler: list[str],
    flags: list[str],
    program: pathlib.Path,
    runner: list[str],
    run_env: dict[str, str] | None = None,
) -> list[str]:
    """Builds the kernel test, runs it, and answers the kernels it checked."""
    # The sanitizer run builds the test with the same instrumentation; the
    # compiler and the program, which links its own runtime, run without
    # the runtime that run preloads into the interpreter.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run(
        [*compiler, "-std=c++17", "-O2", *WARNINGS, *flags, f"-I{ROOT / 'native/text'}", *SOURCES, "-o", str(program)],
        check=True,
        env=env,
    )
    result = subprocess.run(
        [*runner, str(program)], capture_output=True, text=True, timeout=900, env={**env, **(run_env or {})}
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return [line.split()[0] for line in result.stdout.splitlines() if line.endswith(" checked")]


@pytest.mark.parametrize("defines", [[], ["-DVARNHOLD_SCALAR_ONLY"]], ids=["vector", "scalar-only"])
def test_native_kernels_match_the_oracle(tmp_path, defines):
    compiler = shutil.which("c++") or shutil.which("g++") or "c++"
    extra = os.environ.get("VARNHOLD_TEST_CXXFLAGS", "").split()
    require_compiler([compiler], ["-std=c++17", "-O2", *defines, *extra, "-c"], "a C++17 compiler")
    checked = build_and_run([compiler], [*defines, *extra], tmp_path / "hex_kernels_test", [])
    if defines:
        assert checked == ["scalar"]
    elif platform.machine() == "x86_64" and sys.platform.startswith("linux"):
        has_avx2 = " avx2" in pathlib.Path("/proc/cpuinfo").read_text()
        assert checked == (["scalar", "sse2", "avx2"] if has_avx2 else ["scalar", "sse2"])
    elif platform.machine() in ("aarch64", "arm64"):
        assert checked == ["scalar", "neon"]


def test_a_compiler_that_cannot_find_its_headers_skips_with_the_reason(monkeypatch):
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    # As a runner with clang but no libc++ headers: -nostdinc++ hides them.
    monkeypatch.delenv("VARNHOLD_REQUIRE_TOOLS", raising=False)
    with pytest.raises(pytest.skip.Exception, match=r"cannot compile with -nostdinc\+\+ -c: .*cstddef.* \(the why\)"):
        require_compiler([compiler], ["-nostdinc++", "-c"], "the why")
    monkeypatch.setenv("VARNHOLD_REQUIRE_TOOLS", "1")
    with pytest.raises(pytest.fail.Exception, match="cstddef"):
        require_compiler([compiler], ["-nostdinc++", "-c"], "the why")
    require_compiler([compiler], ["-std=c++17", "-c"], "the why")  # a compiler that works goes on


@pytest.mark.platforms
def test_aarch64_kernels_match_the_oracle_under_qemu(tmp_path):
    compiler, qemu = shutil.which("aarch64-linux-gnu-g++"), shutil.which("qemu-aarch64")
    require({"aarch64-linux-gnu-g++": compiler, "qemu-aarch64": qemu}, "Debian: g++-aarch64-linux-gnu, qemu-user")
    require_compiler(
        [compiler or "aarch64-linux-gnu-g++"], ["-std=c++17", "-static", "-c"], "Debian: g++-aarch64-linux-gnu"
    )
    # Linked statically, so qemu needs no aarch64 system libraries.
    checked = build_and_run([compiler], ["-static"], tmp_path / "hex_kernels_test", [qemu])
    assert checked == ["scalar", "neon"]


def require(tools: dict[str, str | None], why: str) -> None:
    """Skips (or, where .ci/run has installed the tools, fails) when any is missing."""
    require_tools([name for name, found in tools.items() if found is None], why)


def zig() -> str | None:
    """The zig that $ZIG names (make passes the pinned tools' own), or the ziglang package's."""
    if os.environ.get("ZIG"):
        return os.environ["ZIG"]
    try:
        import ziglang
    except ImportError:
        return None
    return os.path.join(os.path.dirname(ziglang.__file__), "zig")


# The release compiler for the other platforms' wheels, each run where this
# machine can run it: musl natively, aarch64 under qemu (with the glibc of
# Debian's cross toolchain), Windows under wine. The x86 ones must find the
# vector kernels as the native run does.
ZIG_TARGETS = {
    "x86_64-linux-musl": ["-static"],
    "aarch64-linux-musl": ["-static"],
    "aarch64-linux-gnu.2.17": [],
    "x86_64-windows-gnu": [],
}


@pytest.mark.platforms
@pytest.mark.parametrize("target", ZIG_TARGETS)
def test_release_compiler_kernels_match_the_oracle(tmp_path, target):
    tools: dict[str, str | None] = {"zig ($ZIG, or ziglang from PyPI)": zig()}
    if target.startswith("aarch64"):
        tools["qemu-aarch64 (Debian: qemu-user)"] = shutil.which("qemu-aarch64")
        runner = [shutil.which("qemu-aarch64") or "", "-L", "/usr/aarch64-linux-gnu"]
        if target.endswith("gnu.2.17"):
            tools["the aarch64 glibc (Debian: g++-aarch64-linux-gnu)"] = (
                "/usr/aarch64-linux-gnu" if os.path.isdir("/usr/aarch64-linux-gnu/lib") else None
            )
    elif target.endswith("windows-gnu"):
        tools["wine64 (Debian: wine64)"] = shutil.which("wine64") or shutil.which("wine")
        runner = [shutil.which("wine64") or shutil.which("wine") or ""]
    else:
        runner = []
    require(tools, "the release compiler and a way to run its target")
    if not sys.platform.startswith("linux") or platform.machine() != "x86_64":
        pytest.skip("cross-checks run from an x86_64 Linux machine")
    program = tmp_path / ("hex_kernels_test.exe" if "windows" in target else "hex_kernels_test")
    wine = {"WINEDEBUG": "-all", "WINEPREFIX": str(tmp_path / "wine")}
    checked = build_and_run(
        [zig() or "", "c++", "-target", target],
        ZIG_TARGETS[target],
        program,
        runner,
        wine if "windows" in target else None,
    )
    if target.startswith("aarch64"):
        assert checked == ["scalar", "neon"]
    else:
        has_avx2 = " avx2" in pathlib.Path("/proc/cpuinfo").read_text()
        assert checked == (["scalar", "sse2", "avx2"] if has_avx2 else ["scalar", "sse2"])


@pytest.mark.platforms
@pytest.mark.parametrize("target", ["x86_64-pc-windows-msvc", "aarch64-pc-windows-msvc"])
def test_kernels_compile_as_msvc_sees_them(target):
    # clang in MSVC mode defines _MSC_VER and takes the intrinsics paths that
    # MSVC builds take. No MSVC headers exist here, so the standard library
    # comes from a shim that has just what the kernels use; only the syntax
    # and types are checked, not the code a real MSVC makes.
    require({"clang++ (Debian: clang)": shutil.which("clang++")}, "a compiler with an MSVC mode")
    shim = ROOT / "tests/native/msvc-shim"
    flags = [
        f"--target={target}",
        "-fms-extensions",
        "-fms-compatibility",
        "-fms-compatibility-version=19.40",
        "-std=c++17",
        "-ffreestanding",
        "-nostdinc++",
        "-isystem",
        str(shim),
        f"-I{ROOT / 'native/text'}",
    ]
    result = subprocess.run(["clang++", *flags, "-fsyntax-only", *WARNINGS, SOURCES[1]], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    defined = subprocess.run(
        ["clang++", *flags, "-E", "-dM", SOURCES[1]], capture_output=True, text=True, check=True
    ).stdout
    assert ("VARNHOLD_X86_VECTORS" in defined) == target.startswith("x86_64")
    assert ("VARNHOLD_NEON" in defined) == target.startswith("aarch64")
