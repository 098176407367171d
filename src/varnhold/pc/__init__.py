"""Paths and the program's well-known folders."""
