"""varnhold: native path values, well-known folders and a hex pickle codec.

from varnhold import Path, hexdump, loc
"""

from importlib.metadata import PackageNotFoundError, version

from varnhold import hexdump, pc, text  # noqa: F401  (varnhold.pc and varnhold.text stay attributes)
from varnhold.pc._pc import loc
from varnhold.pc.Path import Path

try:
    __version__ = version("varnhold")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = ["Path", "hexdump", "loc"]

del PackageNotFoundError, version
