"""varnhold: native path values, well-known folders and a hex pickle codec.

from varnhold import Path, Root, UnsupportedOperation, hexdump, loc
"""

from varnhold.pc._pc import loc
from varnhold.pc.Path import Path, UnsupportedOperation

TYPE_CHECKING = False
if TYPE_CHECKING:
    from varnhold import hexdump as hexdump
    from varnhold import pc as pc
    from varnhold import text as text
    from varnhold.pc.Root import Root as Root

    __version__: str

__all__ = ["Path", "Root", "UnsupportedOperation", "hexdump", "loc"]

# The codec (with the pickle module that it loads), Root, the sub-packages
# and the version are found at their first use, so that importing the
# package costs no more than it needs for Path and loc.
_LATER = {"hexdump", "pc", "text"}


def __getattr__(name: str) -> object:
    if name == "Root":
        from varnhold.pc.Root import Root

        globals()["Root"] = Root
        return Root
    if name in _LATER:
        import importlib

        return importlib.import_module(f"{__name__}.{name}")
    if name == "__version__":
        from importlib.metadata import PackageNotFoundError, version

        try:
            found = version("varnhold")
        except PackageNotFoundError:  # imported from a source tree that was never installed
            found = "0+unknown"
        globals()["__version__"] = found
        return found
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted({*globals(), *_LATER, "Root", "__version__"})
