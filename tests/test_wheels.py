"""scripts/check-wheels fails a wheel whose module its platform's loader
cannot map: here a musl module that needs a symbol nothing defines, which
musl's loader reports only on its standard error and in its exit status."""

import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

from helpers import require_tools

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULES = {
    "varnhold/pc/_pc.cpython-312-x86_64-linux-musl.so": "extern int missing_symbol(void);\n"
    "int PyInit__pc(void) { return missing_symbol(); }\n",
    "varnhold/text/hex.cpython-312-x86_64-linux-musl.so": "int PyInit_hex(void) { return 0; }\n",
    "varnhold/pc/_root.cpython-312-x86_64-linux-musl.so": "int PyInit__root(void) { return 0; }\n",
}
LICENCES = ["LICENSE", "LICENSES.md", *(path.name for path in ROOT.glob("LICENSE-*.txt"))]


@pytest.mark.platforms
def test_check_wheels_fails_a_module_its_loader_cannot_map(tmp_path):
    zig = os.environ.get("ZIG")
    tools = pathlib.Path(zig).parent if zig else None
    require_tools(
        [
            name
            for name, found in (
                ("$ZIG, the pinned tools' zig", zig),
                ("musl", shutil.which("ld-musl-x86_64.so.1") or os.path.exists("/lib/ld-musl-x86_64.so.1") or None),
            )
            if not found
        ],
        "make test-platforms passes the tools; Debian: musl",
    )
    if not sys.platform.startswith("linux") or os.uname().machine != "x86_64":
        pytest.skip("builds an x86_64 musl module")
    wheel = tmp_path / "varnhold-0.1.0-cp312-cp312-musllinux_1_2_x86_64.whl"
    with zipfile.ZipFile(wheel, "w") as archive:
        for name, source in MODULES.items():
            (tmp_path / "module.c").write_text(source)
            built = tmp_path / "module.so"
            subprocess.run(
                [
                    zig,
                    "cc",
                    "-target",
                    "x86_64-linux-musl",
                    "-shared",
                    "-fPIC",
                    "-Wl,--build-id=sha1",
                    "-g0",  # no debug information, which would name the folder it was built in
                    str(tmp_path / "module.c"),
                    "-o",
                    str(built),
                ],
                check=True,
            )
            subprocess.run(
                [tools / "patchelf", "--replace-needed", "libc.so", "libc.musl-x86_64.so.1", built], check=True
            )
            archive.write(built, name)
        for licence in LICENCES:
            archive.write(ROOT / licence, f"varnhold-0.1.0.dist-info/licenses/{licence}")
    result = subprocess.run([tools / "python", ROOT / "scripts/check-wheels", tmp_path], capture_output=True, text=True)
    assert result.returncode == 1, result.stdout + result.stderr
    said = result.stdout
    broken, fine = said.index("varnhold/pc/_pc."), said.index("varnhold/text/hex.")
    assert "PROBLEM: the x86_64 musl loader cannot map it (exit 127)" in said[broken:fine]
    assert "missing_symbol: symbol not found" in said[broken:fine]
    assert "mapped by the x86_64 musl loader" in said[fine:] and "PROBLEM" not in said[fine:]
