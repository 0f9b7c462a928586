"""python-can's bus over a driver library, through libzoruda2 (docs/python-can.md)."""

import atexit
import collections
import ctypes
import logging
import re
import time

import can
from can import BusABC, BusState, Message
from can.exceptions import CanInitializationError, CanOperationError

from . import _library as zr
from .timing import bitrate_from_btr, btr_from_bitrate

LOG = logging.getLogger("can.zoruda2")

# Events taken from the library per call: Python gets whole batches.
BATCH = 256
# A wait without a limit still returns to Python this often, so that
# KeyboardInterrupt and a shutdown from another thread are seen.
WAIT_SLICE_MS = 200

# The error frame that stands for objects the library lost: the receiver
# overflow's (controller class, RX overflow).
LOST_CLASSES = 0x04
LOST_DATA = bytes([0, 0x01, 0, 0, 0, 0, 0, 0])

_close_registered = False


def _close_at_exit():
    # The interface is closed (close request, library released) before the
    # interpreter goes, as the program does at its end, also for buses that
    # were never shut down.
    zr.library().zr_close()


def _bit_timing(bitrate, btr0, btr1, timing):
    """BTR0/BTR1 from what the caller gave: a bit rate, the registers, or
    python-can's BitTiming (what can.Bus makes of btr0= and btr1=)."""
    if timing is not None:
        try:
            btr = timing.btr0, timing.btr1
        except ValueError:
            raise CanInitializationError(
                f"no BTR0/BTR1 in {timing} (btr0= and btr1= go together)"
            ) from None
        bitrate = getattr(timing, "_bitrate", None) or bitrate
    elif (btr0 is None) != (btr1 is None):
        raise CanInitializationError("btr0= and btr1= go together")
    elif btr0 is not None:
        btr = _int(btr0, "btr0", 16), _int(btr1, "btr1", 16)
    else:
        btr = None
    if btr is not None:
        rate = bitrate_from_btr(*btr)
        if bitrate and abs(_int(bitrate, "bitrate") - rate) > rate // 200:
            raise CanInitializationError(
                f"BTR0/BTR1 {btr[0]:02x} {btr[1]:02x} give {rate} bit/s, not {bitrate}"
            )
        return btr
    try:
        return btr_from_bitrate(_int(bitrate, "bitrate") if bitrate else 500_000)
    except ValueError as error:
        raise CanInitializationError(str(error)) from None


def _modes(value):
    """The special modes: the program's four characters (``"1001"``, 0 off,
    anything else on: error indication, auto bus-on, transmit confirmation,
    time stamps), or their bits as a number (9, ``"0x09"``)."""
    if value is None:
        return zr.MODE_ERROR_INDICATION | zr.MODE_TIME_STAMPS
    text = str(value)
    if len(text) == 4 and not text.lower().startswith("0x"):
        return sum(1 << i for i, c in enumerate(text) if c != "0")
    modes = _int(value, "modes", 16)
    if not 0 <= modes <= 0x0F:
        raise CanInitializationError(f"modes={value!r}: four characters such as 1001, or bits 0-15")
    return modes


def _int(value, name, base=10):
    if isinstance(value, str):
        try:
            return int(value, 0 if base == 10 else base)
        except ValueError:
            raise CanInitializationError(f"{name}={value!r} is not a number") from None
    return int(value)


class ZoRuda2Bus(BusABC):
    """A channel of an interface that a driver library drives.

    :param channel: 0 or 1.
    :param driver: the registered interface name (``qzsim``, ``socketcan``)
        or a driver library's path.
    :param board: the board number (default 0).
    :param bitrate: bit/s, turned into BTR0/BTR1 for an SJA1000 at 16 MHz
        (default 500000); or ``btr0`` and ``btr1`` given directly (python-can
        hands them over as ``timing``, a :class:`can.BitTiming`).
    :param receive_own_messages: frames this bus sends come back as messages
        with ``is_rx`` False (the channel's transmit confirmations).
    :param speed_code: the set-up's SpeedCode (default 255).
    :param conf_reg: the set-up's ConfReg (default 0xFA).
    :param modes: the set-up's special modes, as the program's four
        characters (``"1001"``) or their bits (default: error indication and
        time stamps; transmit confirmation with receive_own_messages).
    """

    def __init__(
        self,
        channel=0,
        can_filters=None,
        driver=None,
        board=0,
        bitrate=None,
        btr0=None,
        btr1=None,
        receive_own_messages=False,
        timing=None,
        speed_code=255,
        conf_reg=0xFA,
        modes=None,
        **kwargs,
    ):
        ch = _int(channel, "channel")
        if ch not in range(zr.CHANNELS):
            raise CanInitializationError(
                f"channel {channel} does not exist (a board has channels 0 and 1)"
            )
        if not driver:
            raise CanInitializationError(
                "driver= names the interface: qzsim, socketcan, another registered name "
                "or a driver library's path"
            )
        btr = _bit_timing(bitrate, btr0, btr1, timing)
        self._own = bool(receive_own_messages)
        modes = _modes(modes)
        if self._own:
            modes |= zr.MODE_TX_CONFIRMATION
        try:
            self._lib = zr.library()
        except OSError as error:
            raise CanInterfaceNotImplemented(str(error)) from None
        params = zr.OpenParams()
        params.interface = str(driver).encode()
        params.library_folder = self._lib.folder.encode()
        params.board = _int(board, "board")
        params.channel[ch] = zr.ChannelParams(
            1, _int(speed_code, "speed_code"), btr[0], btr[1], _int(conf_reg, "conf_reg", 16), modes
        )
        if self._lib.zr_open(ctypes.byref(params)) != zr.OK:
            raise _open_error(self._lib, driver, board)
        global _close_registered
        if not _close_registered:
            atexit.register(_close_at_exit)
            _close_registered = True
        self.channel_number = ch
        self._driver = str(driver)
        self._state = BusState.ACTIVE
        self._pending = collections.deque()
        self._states = {}  # a status event's message: the state it brings
        self._buffer = ctypes.create_string_buffer(zr.EVENT.size * BATCH)
        self._is_shutdown = False
        name = self._lib.text(self._lib.zr_interface_name) or self._driver
        self.channel_info = f"{name}: {self._driver} board {params.board} channel {ch}"
        super().__init__(channel=ch, can_filters=can_filters, **kwargs)

    # ---- receiving

    def _recv_internal(self, timeout):
        if self._pending:
            return self._next(), False
        end = None if timeout is None else time.monotonic() + max(0.0, timeout)
        while True:
            if end is None:
                wait_ms = WAIT_SLICE_MS
            else:
                wait_ms = min(WAIT_SLICE_MS, max(0, int((end - time.monotonic()) * 1000 + 0.5)))
            n = self._lib.zr_receive(self.channel_number, self._buffer, BATCH, wait_ms)
            if n < 0:
                raise CanOperationError(self._lib.last_error())
            if n > 0:
                self._take(n)
                if self._pending:
                    return self._next(), False
            if end is not None and time.monotonic() >= end:
                return None, False

    def _next(self):
        msg = self._pending.popleft()
        if msg.is_error_frame:
            # The state changes as the status event is handed over.
            state = self._states.pop(id(msg), None)
            if state is not None:
                self._state = state
        return msg

    def _take(self, n):
        pending = self._pending
        view = memoryview(self._buffer)[: n * zr.EVENT.size]
        for t, ident, count, kind, ch, flags, dlc, data, status, _ in zr.EVENT.iter_unpack(view):
            if kind == zr.FRAME or (kind == zr.CONFIRM and self._own):
                remote = bool(flags & zr.REMOTE)
                pending.append(
                    Message(
                        timestamp=t,
                        arbitration_id=ident,
                        is_extended_id=bool(flags & zr.EXTENDED),
                        is_remote_frame=remote,
                        dlc=dlc,
                        data=None if remote else data[:dlc],
                        channel=ch,
                        is_rx=kind == zr.FRAME,
                    )
                )
            elif kind == zr.STATUS or kind == zr.OVERFLOW:
                msg = _error_frame(t, ident, data, ch)
                if kind == zr.STATUS:
                    self._states[id(msg)] = (
                        BusState.ERROR
                        if status & 0x80
                        else BusState.PASSIVE
                        if status & 0x40
                        else BusState.ACTIVE
                    )
                pending.append(msg)
            elif kind == zr.LOST:
                LOG.warning("channel %d: %d objects lost before they were received", ch, count)
                pending.append(_error_frame(t, LOST_CLASSES, LOST_DATA, ch))
            elif kind == zr.GENERAL_ERROR:
                LOG.warning("GeneralError: %s", self._general_text(count))

    def _general_text(self, number):
        event = zr.Event()
        event.kind = zr.GENERAL_ERROR
        event.count = number
        return self._lib.text(self._lib.zr_event_text, ctypes.byref(event))

    @property
    def state(self):
        """ACTIVE, PASSIVE (the controller's warning or error-passive level)
        or ERROR (bus off), from the channel's controller status events."""
        return self._state

    @state.setter
    def state(self, new_state):
        raise NotImplementedError("the state follows the controller's status events")

    # ---- sending

    def send(self, msg, timeout=None):
        if msg.is_error_frame:
            raise CanOperationError("an error frame cannot be sent")
        if msg.is_fd:
            raise CanOperationError("a CAN FD frame cannot be sent")
        frame = zr.Frame()
        frame.id = msg.arbitration_id
        frame.flags = (zr.EXTENDED if msg.is_extended_id else 0) | (
            zr.REMOTE if msg.is_remote_frame else 0
        )
        frame.dlc = min(msg.dlc, 15)
        data = bytes(msg.data[:8])
        ctypes.memmove(frame.data, data, len(data))
        end = None if timeout is None else time.monotonic() + max(0.0, timeout)
        while True:
            if end is None:
                wait_ms = WAIT_SLICE_MS
            else:
                wait_ms = max(0, int((end - time.monotonic()) * 1000 + 0.5))
            rc = self._lib.zr_send(self.channel_number, ctypes.byref(frame), wait_ms)
            if rc == zr.OK:
                return
            if rc != zr.FIFO_FULL:
                raise CanOperationError(self._lib.last_error())
            if end is not None:
                raise CanOperationError(
                    f"{self._lib.last_error()}: the transmit FIFO stayed full for {timeout} s"
                )

    # ---- the end

    def shutdown(self):
        """Takes the channel off the bus; the last channel of the interface
        closes it."""
        super().shutdown()
        if self._is_shutdown:
            return
        self._is_shutdown = True
        self._lib.zr_release(self.channel_number)

    @staticmethod
    def _detect_available_configs():
        return []


class CanInterfaceNotImplemented(can.exceptions.CanInterfaceNotImplementedError):
    """libzoruda2 itself is not there."""


def _error_frame(t, classes, data, ch):
    return Message(
        timestamp=t,
        arbitration_id=classes,
        is_extended_id=False,
        is_error_frame=True,
        dlc=8,
        data=data,
        channel=ch,
    )


def _open_error(lib, driver, board):
    text = lib.last_error()
    code = None
    match = re.match(r"(LoadLibrary|GetProcAddress \S+) (\d+)$", text)
    if match:
        code = int(match.group(2))
        text = f"{text}: {lib.text(lib.zr_library_path)}"
    return CanInitializationError(f"zoruda2: {driver} board {board}: {text}", code)
