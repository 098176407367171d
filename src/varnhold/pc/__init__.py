"""Paths and the program's well-known folders."""

from varnhold.pc import _pc as _pc
