"""Native path values and the program's well-known folders."""

import pathlib

from varnhold.pc.Path import Path as _PackagePath

class Path:
    """The name of what loc's properties answer; it cannot be instantiated.

    The objects themselves are varnhold.pc.Path.Path.
    """

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError: the class has no constructor."""

class _Path:
    """Any path-like object as one canonical path text.

    The text is absolute, '/' is its only separator, and it ends in '/'
    when it named an existing directory when the value was built.
    """

    def __init__(self, arg0: object, /) -> None: ...
    @staticmethod
    def _parse(arg0: object, /) -> str: ...
    @property
    def path(self) -> str: ...
    @property
    def wpath(self) -> str: ...
    @property
    def _pure(self) -> pathlib.Path: ...
    @property
    def ext(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def exists(self) -> bool: ...
    @property
    def is_file(self) -> bool: ...
    @property
    def is_dir(self) -> bool: ...

class _loc:
    """The program's well-known folders, asked anew at every read."""

    def __init__(self) -> None: ...
    @property
    def temp(self) -> _PackagePath:
        """The temporary folder (tempfile.gettempdir())."""
    @property
    def script(self) -> _PackagePath:
        """The running script's folder, or the working directory where there is no script file."""
    @property
    def cache(self) -> _PackagePath:
        """The script folder's __pycache__/, created on every read."""

loc: _loc
