"""The C library (include/zoruda2.h, docs/c-api.md) through ctypes.

Every function that can fail is checked in one place, its errcheck: a
negative result raises python-can's exception with the library's reason
(zr_last_error), CanInitializationError for zr_open, CanOperationError for
the others."""

import ctypes
import os
import struct
import sys
from typing import Any, Callable, Dict, List, Optional, Tuple, Type

from can.exceptions import (
    CanError,
    CanInitializationError,
    CanInterfaceNotImplementedError,
    CanOperationError,
)

OK = 0
ERROR = -1
FIFO_FULL = -2

CHANNELS = 2

MODE_ERROR_INDICATION = 0x01
MODE_AUTO_BUS_ON = 0x02
MODE_TX_CONFIRMATION = 0x04
MODE_TIME_STAMPS = 0x08

FRAME = 1
CONFIRM = 2
STATUS = 3
OVERFLOW = 4
LOST = 5
GENERAL_ERROR = 6

EXTENDED = 0x01
REMOTE = 0x02
ERROR_FRAME = 0x04
STAMPED = 0x08

# zr_event, 32 bytes: time, id, count, kind, channel, flags, dlc, data,
# status, chip_error, two reserved bytes.
EVENT = struct.Struct("<dIIBBBB8sBB2x")
assert EVENT.size == 32

SUFFIX = ".dll" if sys.platform == "win32" else ".so"
LIBRARY_NAME = "zoruda2api.dll" if sys.platform == "win32" else "libzoruda2.so"


class FifoFull(CanOperationError):
    """zr_send: the driver's transmit FIFO stayed full (status 2)."""


class ChannelParams(ctypes.Structure):
    _fields_ = [
        ("used", ctypes.c_uint8),
        ("speed_code", ctypes.c_uint8),
        ("btr0", ctypes.c_uint8),
        ("btr1", ctypes.c_uint8),
        ("conf_reg", ctypes.c_uint8),
        ("modes", ctypes.c_uint8),
    ]


class OpenParams(ctypes.Structure):
    _fields_ = [
        ("interface", ctypes.c_char_p),
        ("library_folder", ctypes.c_char_p),
        ("board", ctypes.c_uint8),
        ("channel", ChannelParams * CHANNELS),
    ]


class Event(ctypes.Structure):
    _fields_ = [
        ("time", ctypes.c_double),
        ("id", ctypes.c_uint32),
        ("count", ctypes.c_uint32),
        ("kind", ctypes.c_uint8),
        ("channel", ctypes.c_uint8),
        ("flags", ctypes.c_uint8),
        ("dlc", ctypes.c_uint8),
        ("data", ctypes.c_uint8 * 8),
        ("status", ctypes.c_uint8),
        ("chip_error", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 2),
    ]


class Frame(ctypes.Structure):
    _fields_ = [
        ("id", ctypes.c_uint32),
        ("flags", ctypes.c_uint8),
        ("dlc", ctypes.c_uint8),
        ("data", ctypes.c_uint8 * 8),
    ]


_u8, _u32, _int = ctypes.c_uint8, ctypes.c_uint32, ctypes.c_int
_text_out = [ctypes.c_char_p, ctypes.c_size_t]
# name: (result, arguments, exception raised for a negative result or None)
_SIGNATURES: Dict[str, Tuple[Any, List[Any], Optional[Type[CanError]]]] = {
    "zr_open": (_int, [ctypes.POINTER(OpenParams)], CanInitializationError),
    "zr_release": (_int, [_u8], CanOperationError),
    "zr_close": (None, [], None),
    "zr_bus_on": (_int, [_u8], CanOperationError),
    "zr_bus_off": (_int, [_u8], CanOperationError),
    "zr_send": (_int, [_u8, ctypes.POINTER(Frame), _u32], CanOperationError),
    "zr_receive": (_int, [_u8, ctypes.c_void_p, ctypes.c_uint, _u32], CanOperationError),
    "zr_event_text": (_int, [ctypes.POINTER(Event)] + _text_out, CanOperationError),
    "zr_last_error": (ctypes.c_char_p, [], None),
    "zr_library_path": (_int, _text_out, CanOperationError),
    "zr_interface_name": (_int, _text_out, CanOperationError),
    "zr_interfaces": (_int, _text_out, CanOperationError),
    "zr_bit_timing": (
        _int,
        [_u32, ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint8)],
        CanOperationError,
    ),
    "zr_version": (ctypes.c_char_p, [], None),
}


def candidates() -> List[str]:
    """Where the library is looked for: ZORUDA2_LIBRARY when set; otherwise
    relative to this package, as an install lays it out
    (<prefix>/lib/python3/dist-packages/can_zoruda2 and
    <prefix>/lib/zoruda2/libzoruda2.so) and as the build tree and the
    Windows zip do (<folder>/python/can_zoruda2 and <folder>/libzoruda2.so
    or zoruda2api.dll)."""
    given = os.environ.get("ZORUDA2_LIBRARY")
    if given:
        return [given]
    here = os.path.dirname(os.path.abspath(__file__))
    return [
        os.path.normpath(os.path.join(here, "..", "..", "..", "zoruda2", LIBRARY_NAME)),
        os.path.normpath(os.path.join(here, "..", "..", LIBRARY_NAME)),
    ]


class Library:
    """The loaded library with its functions' signatures and checks."""

    zr_open: Callable[..., int]
    zr_release: Callable[[int], int]
    zr_close: Callable[[], None]
    zr_bus_on: Callable[[int], int]
    zr_bus_off: Callable[[int], int]
    zr_send: Callable[..., int]
    zr_receive: Callable[..., int]
    zr_event_text: Callable[..., int]
    zr_last_error: Callable[[], bytes]
    zr_library_path: Callable[..., int]
    zr_interface_name: Callable[..., int]
    zr_interfaces: Callable[..., int]
    zr_bit_timing: Callable[..., int]
    zr_version: Callable[[], bytes]

    def __init__(self) -> None:
        tried = candidates()
        found = next((path for path in tried if os.path.isfile(path)), None)
        if found is None:
            raise CanInterfaceNotImplementedError(
                f"{LIBRARY_NAME} not found (looked for {', '.join(tried)})"
            )
        try:
            lib = ctypes.CDLL(found)
        except OSError as error:
            raise CanInterfaceNotImplementedError(f"{found} cannot be loaded: {error}") from None
        self.path = found
        self.folder = os.path.dirname(found)
        for name, (result, arguments, failure) in _SIGNATURES.items():
            try:
                function = getattr(lib, name)
            except AttributeError:
                raise CanInterfaceNotImplementedError(
                    f"{found} is not ZoRuda2's C library {LIBRARY_NAME}: it has no {name}"
                ) from None
            function.restype = result
            function.argtypes = arguments
            if failure is not None:
                function.errcheck = self._check(failure)
            setattr(self, name, function)

    def _check(self, failure: Type[CanError]) -> Callable[..., int]:
        def check(result: int, function: Any, arguments: Any) -> int:
            if result >= 0:
                return result
            if result == FIFO_FULL:
                raise FifoFull(self.last_error())
            raise failure(self.last_error())

        return check

    def last_error(self) -> str:
        """Why the last failed call of this thread failed."""
        return self.zr_last_error().decode("utf-8", "replace")

    def text(self, function: Callable[..., int], *args: Any, size: int = 1100) -> str:
        """A text that a zr_*(..., out, size) function copies out."""
        out = ctypes.create_string_buffer(size)
        function(*args, out, len(out))
        return out.value.decode("utf-8", "replace")


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded at the first call."""
    global _library
    if _library is None:
        _library = Library()
    return _library
