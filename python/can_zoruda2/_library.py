"""The C library (include/zoruda2.h, docs/c-api.md) through ctypes."""

import ctypes
import os
import struct
import sys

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

LIBRARY_NAME = "zoruda2api.dll" if sys.platform == "win32" else "libzoruda2.so"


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


def candidates():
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
    """The loaded library with its functions' signatures."""

    def __init__(self):
        tried = candidates()
        found = next((path for path in tried if os.path.isfile(path)), None)
        if found is None:
            raise OSError(f"{LIBRARY_NAME} not found (looked for {', '.join(tried)})")
        self.path = found
        self.folder = os.path.dirname(found)
        lib = ctypes.CDLL(found)
        u8, u32, c_int = ctypes.c_uint8, ctypes.c_uint32, ctypes.c_int
        signatures = {
            "zr_open": (c_int, [ctypes.POINTER(OpenParams)]),
            "zr_release": (c_int, [u8]),
            "zr_close": (None, []),
            "zr_bus_on": (c_int, [u8]),
            "zr_bus_off": (c_int, [u8]),
            "zr_send": (c_int, [u8, ctypes.POINTER(Frame), u32]),
            "zr_receive": (c_int, [u8, ctypes.c_void_p, ctypes.c_uint, u32]),
            "zr_event_text": (None, [ctypes.POINTER(Event), ctypes.c_char_p, ctypes.c_size_t]),
            "zr_last_error": (ctypes.c_char_p, []),
            "zr_library_path": (None, [ctypes.c_char_p, ctypes.c_size_t]),
            "zr_interface_name": (None, [ctypes.c_char_p, ctypes.c_size_t]),
            "zr_version": (ctypes.c_char_p, []),
        }
        for name, (restype, argtypes) in signatures.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)

    def last_error(self):
        """Why the last failed call of this thread failed."""
        return self.zr_last_error().decode("utf-8", "replace")

    def text(self, function, *args):
        """A text that a zr_*(..., out, size) function copies out."""
        out = ctypes.create_string_buffer(1100)
        function(*args, out, len(out))
        return out.value.decode("utf-8", "replace")


_library = None


def library():
    """The library, loaded at the first call."""
    global _library
    if _library is None:
        _library = Library()
    return _library
