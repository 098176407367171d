"""varnhold: native path values, well-known folders and a hex pickle codec.

    from varnhold import Path, hexdump, loc
"""

from varnhold import hexdump, pc, text
from varnhold.pc._pc import loc
from varnhold.pc.Path import Path

__all__ = ["Path", "hexdump", "loc", "pc", "text"]
