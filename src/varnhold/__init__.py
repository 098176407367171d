"""varnhold: native path values, well-known folders and a hex pickle codec."""
