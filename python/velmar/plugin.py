"""The plug-in's exported C functions, reached through ctypes.

This layer needs nothing but the Python standard library and the plug-in
itself, so it works with any build of the plug-in: the Linux shared library,
or the 32-bit Windows DLL from a 32-bit Windows Python (the exports use the C
calling convention, which is what :class:`ctypes.CDLL` calls).
"""

from __future__ import annotations

import ctypes
import os
import struct
import threading
from pathlib import Path
from typing import Dict, Optional, Union

from ._layout import locate_plugin
from .errors import PluginError

#: The plug-in interface version this package speaks (``GetVersion``).
SUPPORTED_INTERFACE_VERSION = 11

#: The plug-in writes no response into a buffer smaller than this.
MINIMUM_RESPONSE_BUFFER = 256

_LARGEST_BUFFER = 2**32 - 1
_INITIAL_RESPONSE_BUFFER = 64 * 1024


def grown_buffer_size(size: int, result: int) -> int:
    """The next buffer size after a call returned ``result`` for a buffer of ``size`` bytes.

    A result at or above the size means the text may have been cut (a result
    equal to the size is ambiguous: it fitted exactly, or lost its last byte),
    so the next buffer holds at least ``result + 2`` bytes, which makes the
    following answer unambiguous; it at least doubles, so growth is quick.
    """
    return min(max(result + 2, 2 * size), _LARGEST_BUFFER)


class _PluginInfoRecord(ctypes.Structure):
    """The record ``Info`` fills: two 32-bit integers and four pointers to the
    library's constant strings, laid out by the platform's C rules."""

    _fields_ = [
        ("versionMajor", ctypes.c_int32),
        ("versionMinor", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("pluginType", ctypes.c_char_p),
        ("protocolFormat", ctypes.c_char_p),
        ("description", ctypes.c_char_p),
    ]


_EXPORTS = {
    # name: (result type, argument types)
    "GetVersion": (ctypes.c_int32, []),
    "GetPlugin": (ctypes.c_void_p, []),
    "Info": (None, [ctypes.POINTER(_PluginInfoRecord)]),
    "CS_PluginName": (ctypes.c_char_p, []),
    "CS_ProtocolFormat": (ctypes.c_char_p, []),
    "CS_Description": (ctypes.c_char_p, []),
    "CS_VersionMjr": (ctypes.c_int32, []),
    "CS_VersionMnr": (ctypes.c_int32, []),
    "CS_GetSchema": (ctypes.c_uint32, [ctypes.c_char_p, ctypes.c_uint32]),
    "CS_Prepare": (ctypes.c_bool, [ctypes.c_char_p]),
    "CS_Process": (ctypes.c_uint32, [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]),
}


class Plugin:
    """One loaded plug-in library and its exported C functions.

    The methods mirror the exports one for one and add only the host's
    buffer rule: a response or schema that did not fit is asked for again
    in a larger buffer. :meth:`process` and :meth:`schema_text` may run on
    several threads at once (each thread keeps its own response buffer, and
    ctypes releases the GIL during every call); :meth:`prepare` must not
    overlap any other call. Loading the same file twice in one process gives
    the same library, and so the same prepared state.
    """

    def __init__(self, path: Optional[Union[str, os.PathLike]] = None,
                 initial_buffer: int = _INITIAL_RESPONSE_BUFFER) -> None:
        """Loads the plug-in at ``path`` (default: the one this package finds,
        see ``velmar._layout``) and resolves every export. ``initial_buffer``
        is the first size of each thread's response buffer (at least 256
        bytes); it grows when a response does not fit.

        Raises :class:`PluginError` when the library cannot be loaded or lacks
        an export.
        """
        self.path = Path(locate_plugin(path))
        try:
            self._library = ctypes.CDLL(str(self.path))
        except OSError as error:
            hint = ""
            if os.name == "nt" and struct.calcsize("P") != 4:
                hint = " (the Windows plug-in is a 32-bit DLL: it loads into a 32-bit Python only)"
            raise PluginError(f"cannot load the plug-in {self.path}: {error}{hint}") from error
        for name, (result_type, argument_types) in _EXPORTS.items():
            try:
                function = getattr(self._library, name)
            except AttributeError:
                raise PluginError(f"the plug-in {self.path} does not export {name}") from None
            function.restype = result_type
            function.argtypes = argument_types
        self._buffers = threading.local()
        self._initial_buffer = max(int(initial_buffer), MINIMUM_RESPONSE_BUFFER)

    def interface_version(self) -> int:
        """``GetVersion``: the plug-in interface version (11 for this package)."""
        return int(self._library.GetVersion())

    def create_processor(self) -> None:
        """``GetPlugin``: creates the plug-in's one processor object."""
        self._library.GetPlugin()

    def info(self) -> Dict[str, object]:
        """The identity the plug-in reports, from ``Info`` and the ``CS_`` identity exports."""
        record = _PluginInfoRecord()
        self._library.Info(ctypes.byref(record))

        def text(value: Optional[bytes]) -> str:
            return value.decode("utf-8", "replace") if value is not None else ""

        return {
            "interface_version": self.interface_version(),
            "name": text(record.name),
            "type": text(record.pluginType),
            "protocol_format": text(record.protocolFormat),
            "description": text(record.description),
            "version_major": int(record.versionMajor),
            "version_minor": int(record.versionMinor),
            # The same identity through the plug-in's single-value exports.
            "exports": {
                "CS_PluginName": text(self._library.CS_PluginName()),
                "CS_ProtocolFormat": text(self._library.CS_ProtocolFormat()),
                "CS_Description": text(self._library.CS_Description()),
                "CS_VersionMjr": int(self._library.CS_VersionMjr()),
                "CS_VersionMnr": int(self._library.CS_VersionMnr()),
            },
        }

    def prepare(self, data_dir: Union[str, os.PathLike]) -> bool:
        """``CS_Prepare``: the directory is passed exactly as given (it must end
        with a path separator). True when every reference file loaded and every
        method prepared. The C interface gives no reason for a failure;
        :class:`velmar.Grouper` finds one."""
        return bool(self._library.CS_Prepare(os.fsencode(data_dir)))

    def schema_text(self) -> str:
        """``CS_GetSchema``: the schema as the plug-in writes it (compact JSON)."""
        size = self._initial_buffer
        while True:
            buffer = ctypes.create_string_buffer(size)
            result = int(self._library.CS_GetSchema(buffer, size))
            if result == 0:
                raise PluginError("the plug-in returned no schema")
            if result < size:
                return ctypes.string_at(buffer, result - 1).decode("utf-8", "surrogateescape")
            if size >= _LARGEST_BUFFER:
                raise PluginError("the schema does not fit in 4 GiB")
            size = grown_buffer_size(size, result)

    def process_bytes(self, request: bytes) -> bytes:
        """``CS_Process`` on one request given as bytes; returns the response's bytes.

        The plug-in reads the request up to its first NUL byte. Raises
        :class:`PluginError` when the plug-in writes no response.
        """
        buffers = self._buffers
        buffer = getattr(buffers, "buffer", None)
        if buffer is None:
            buffer = buffers.buffer = ctypes.create_string_buffer(self._initial_buffer)
            buffers.size = self._initial_buffer
        process = self._library.CS_Process
        while True:
            size = buffers.size
            result = process(0, request, buffer, size)
            if result == 0:
                raise PluginError("the plug-in wrote no response")
            # Below the size: whole, and the count includes the terminator.
            if result < size:
                return ctypes.string_at(buffer, result - 1)
            if size >= _LARGEST_BUFFER:
                raise PluginError("a response does not fit in 4 GiB")
            size = grown_buffer_size(size, result)
            buffer = buffers.buffer = ctypes.create_string_buffer(size)
            buffers.size = size

    def process(self, request: str) -> str:
        """``CS_Process`` on one JSON request text; returns the response text."""
        response = self.process_bytes(request.encode("utf-8", "surrogateescape"))
        return response.decode("utf-8", "surrogateescape")
