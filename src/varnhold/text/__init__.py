"""Text codecs; ``varnhold.text.hex`` turns picklable objects into hex text."""

from varnhold.text import hex as hex
