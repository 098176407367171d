"""Text codecs; ``varnhold.text.hex`` turns picklable objects into hex text."""
