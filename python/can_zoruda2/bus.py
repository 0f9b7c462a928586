"""python-can's bus over a driver library, through libzoruda2 (docs/python-can.md)."""

import atexit
import collections
import ctypes
import logging
import os
import re
import threading
import time
import weakref
from typing import Any, Deque, Dict, List, Optional, Tuple, Union, cast

from can.bit_timing import BitTiming
from can.bus import BusABC, BusState
from can.exceptions import (
    CanInitializationError,
    CanInterfaceNotImplementedError,
    CanOperationError,
)
from can.message import Message
from can.typechecking import AutoDetectedConfig, CanFilters

from . import _library as zr
from .timing import bitrate_from_btr, btr_from_bitrate

LOG = logging.getLogger("can.zoruda2")

# Events taken from the library per call: Python gets whole batches.
BATCH = 256
# A wait without a limit still returns to Python this often, so that
# KeyboardInterrupt and a shutdown from another thread are seen.
WAIT_SLICE_MS = 200

# How long a shutdown waits for a periodic send's thread to end.
PERIODIC_STOP_S = 2.0

# The error frame that stands for objects the library lost: the receiver
# overflow's (controller class, RX overflow).
LOST_CLASSES = 0x04
LOST_DATA = bytes([0, 0x01, 0, 0, 0, 0, 0, 0])

# The buses not shut down yet, for the end of the interpreter.
_open_buses: "weakref.WeakSet[ZoRuda2Bus]" = weakref.WeakSet()
_close_registered = False
# Set once the interface was closed at the interpreter's end.
_closed_at_exit = threading.Event()


def _close_at_exit() -> None:
    # The interface is closed (close request, library released) before the
    # interpreter goes, as the program does at its end, also for buses that
    # were never shut down. Their periodic sends stop first; a thread of
    # theirs still running (a Notifier's, say) then waits for the end.
    for bus in list(_open_buses):
        try:
            bus.stop_all_periodic_tasks()
        except Exception:  # pylint: disable=broad-except
            pass
    _closed_at_exit.set()
    zr.library().zr_close()


def _after_close_at_exit() -> None:
    """A call that failed since the interface was closed at the interpreter's
    end: a daemon thread (a Notifier's, a periodic send's) waits there for the
    end instead of dying with a traceback; anyone else gets the error."""
    if _closed_at_exit.is_set() and threading.current_thread().daemon:
        threading.Event().wait()


def _number(value: Any, name: str, base: int = 10) -> int:
    if isinstance(value, str):
        try:
            return int(value, 0 if base == 10 else base)
        except ValueError:
            raise CanInitializationError(f"{name}={value!r} is not a number") from None
    try:
        return int(value)
    except (TypeError, ValueError):
        raise CanInitializationError(f"{name}={value!r} is not a number") from None


def _flag(value: Any, name: str) -> bool:
    """A yes or no, also as a configuration file or a tool's command line
    writes it (True, false, 1, 0, yes, no, on, off)."""
    if isinstance(value, str):
        word = value.strip().lower()
        if word in ("true", "1", "yes", "on"):
            return True
        if word in ("false", "0", "no", "off", ""):
            return False
        raise CanInitializationError(f"{name}={value!r} is neither true nor false")
    return bool(value)


def _byte(value: Any, name: str, base: int = 10) -> int:
    """A set-up value that goes into one byte, refused outside 0-255."""
    number = _number(value, name, base)
    if not 0 <= number <= 0xFF:
        raise CanInitializationError(f"{name}={value!r} is out of range (0 to 255)")
    return number


def _bit_timing(
    bitrate: Any, btr0: Any, btr1: Any, timing: Optional[BitTiming]
) -> Tuple[int, int]:
    """BTR0/BTR1 from what the caller gave: a bit rate, the registers, or
    python-can's BitTiming (what can.Bus makes of btr0= and btr1=)."""
    btr: Optional[Tuple[int, int]]
    if timing is not None:
        try:
            btr = _byte(timing.btr0, "btr0"), _byte(timing.btr1, "btr1")
        except ValueError as error:
            raise CanInitializationError(
                f"no BTR0/BTR1 in {timing}: {error} (btr0= and btr1= go together, "
                "each 0 to 255)"
            ) from None
        bitrate = getattr(timing, "_bitrate", None) or bitrate
    elif (btr0 is None) != (btr1 is None):
        raise CanInitializationError("btr0= and btr1= go together")
    elif btr0 is not None:
        btr = _byte(btr0, "btr0", 16), _byte(btr1, "btr1", 16)
    else:
        btr = None
    if btr is not None:
        rate = bitrate_from_btr(*btr)
        if bitrate and abs(_number(bitrate, "bitrate") - rate) > rate // 200:
            raise CanInitializationError(
                f"BTR0/BTR1 {btr[0]:02x} {btr[1]:02x} give {rate} bit/s, not {bitrate}"
            )
        return btr
    try:
        return btr_from_bitrate(_number(bitrate, "bitrate") if bitrate else 500_000)
    except ValueError as error:
        raise CanInitializationError(f"{error}: give btr0= and btr1=") from None


def _modes(value: Any) -> int:
    """The special modes: the program's four characters (``"1001"``, 0 off,
    anything else on: error indication, auto bus-on, transmit confirmation,
    time stamps), or their bits as a number (9, ``"0x09"``)."""
    if value is None:
        return zr.MODE_ERROR_INDICATION | zr.MODE_TIME_STAMPS
    text = str(value)
    if len(text) == 4 and not text.lower().startswith("0x"):
        return sum(1 << i for i, c in enumerate(text) if c != "0")
    modes = _number(value, "modes", 16)
    if not 0 <= modes <= 0x0F:
        raise CanInitializationError(f"modes={value!r}: four characters such as 1001, or bits 0-15")
    return modes


def _state_of(status: int) -> BusState:
    if status & 0x80:
        return BusState.ERROR
    if status & 0x40:
        return BusState.PASSIVE
    return BusState.ACTIVE


class ZoRuda2Bus(BusABC):
    """A channel of an interface that a driver library drives.

    :param channel: 0 or 1.
    :param driver: the registered interface name (``qzsim``, ``socketcan``)
        or a driver library's path.
    :param board: the board number (default 0).
    :param bitrate: bit/s, turned into BTR0/BTR1 for an SJA1000 at 16 MHz
        (default 500000); or ``btr0`` and ``btr1`` given directly (python-can
        hands them over as ``timing``, a :class:`BitTiming`).
    :param receive_own_messages: frames this bus sends come back as messages
        with ``is_rx`` False (the channel's transmit confirmations).
    :param receive_error_frames: the controller's status events and the
        driver's receiver overflows come as error frames (default: not; the
        bus's ``state`` follows them anyway).
    :param speed_code: the set-up's SpeedCode (default 255).
    :param conf_reg: the set-up's ConfReg (default 0xFA).
    :param modes: the set-up's special modes, as the program's four
        characters (``"1001"``) or their bits (default: error indication and
        time stamps; transmit confirmation with receive_own_messages).
    """

    def __init__(
        self,
        channel: Any = 0,
        can_filters: Optional[CanFilters] = None,
        driver: Optional[str] = None,
        board: Union[int, str] = 0,
        bitrate: Optional[Union[int, str]] = None,
        btr0: Optional[Union[int, str]] = None,
        btr1: Optional[Union[int, str]] = None,
        receive_own_messages: Union[bool, str] = False,
        receive_error_frames: Union[bool, str] = False,
        timing: Optional[BitTiming] = None,
        speed_code: Union[int, str] = 255,
        conf_reg: Union[int, str] = 0xFA,
        modes: Optional[Union[int, str]] = None,
        **kwargs: Any,
    ) -> None:
        self._released = True  # nothing to give back until the open worked
        ch = _number(channel, "channel")
        if ch not in range(zr.CHANNELS):
            raise CanInitializationError(
                f"channel {channel} does not exist (a board has channels 0 and 1)"
            )
        if not driver:
            raise CanInitializationError(
                "driver= names the interface: qzsim, socketcan, another registered name "
                "or a driver library's path"
            )
        board_number = _byte(board, "board")
        speed = _byte(speed_code, "speed_code")
        conf = _byte(conf_reg, "conf_reg", 16)
        mode_bits = _modes(modes)
        self._own = _flag(receive_own_messages, "receive_own_messages")
        self._error_frames = _flag(receive_error_frames, "receive_error_frames")
        if self._own:
            mode_bits |= zr.MODE_TX_CONFIRMATION
        self._lib = zr.library()
        btr = _bit_timing(bitrate, btr0, btr1, timing)
        params = zr.OpenParams()
        params.interface = str(driver).encode()
        params.library_folder = self._lib.folder.encode()
        params.board = board_number
        params.channel[ch] = zr.ChannelParams(1, speed, btr[0], btr[1], conf, mode_bits)
        try:
            self._lib.zr_open(ctypes.byref(params))
        except CanInitializationError as error:
            raise _open_error(str(error), driver, board_number) from None
        global _close_registered
        if not _close_registered:
            atexit.register(_close_at_exit)
            _close_registered = True
        self._released = False
        _open_buses.add(self)
        self.channel_number = ch
        self._driver = str(driver)
        self._state = BusState.ACTIVE
        # One receiving thread at a time takes the channel's events (the C
        # library's rule), and each message goes to exactly one caller.
        self._recv_lock = threading.Lock()
        self._pending: Deque[Message] = collections.deque()
        self._states: Dict[int, BusState] = {}  # a status event's message: the state it brings
        self._buffer = ctypes.create_string_buffer(zr.EVENT.size * BATCH)
        name = self._lib.text(self._lib.zr_interface_name) or self._driver
        self.channel_info = f"{name}: {self._driver} board {board_number} channel {ch}"
        super().__init__(channel=ch, can_filters=can_filters, **kwargs)

    # ---- receiving

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[Message], bool]:
        lock = self._recv_lock
        if not lock.acquire(False):  # another caller is in: wait for a turn
            if not lock.acquire(timeout=-1 if timeout is None else max(0.0, timeout)):
                return None, False
        try:
            if self._pending:
                return self._next(), False
            end = None if timeout is None else time.monotonic() + max(0.0, timeout)
            while True:
                if self._pending:
                    return self._next(), False
                if end is None:
                    wait_ms = WAIT_SLICE_MS
                else:
                    left = int((end - time.monotonic()) * 1000 + 0.5)
                    wait_ms = min(WAIT_SLICE_MS, max(0, left))
                try:
                    n = self._lib.zr_receive(self.channel_number, self._buffer, BATCH, wait_ms)
                except CanOperationError:
                    _after_close_at_exit()
                    raise
                if n > 0:
                    self._take(n)
                elif end is not None and time.monotonic() >= end:
                    return None, False
        finally:
            lock.release()

    def _next(self) -> Message:
        msg = self._pending.popleft()
        if msg.is_error_frame:
            # The state changes as the status event is handed over.
            state = self._states.pop(id(msg), None)
            if state is not None:
                self._state = state
        return msg

    def _take(self, n: int) -> None:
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
                if not self._error_frames:
                    if kind == zr.STATUS:
                        self._state = _state_of(status)
                    else:
                        LOG.warning("channel %d: the driver's receiver overflowed", ch)
                    continue
                msg = _error_frame(t, ident, data, ch)
                if kind == zr.STATUS:
                    self._states[id(msg)] = _state_of(status)
                pending.append(msg)
            elif kind == zr.LOST:
                LOG.warning("channel %d: %d objects lost before they were received", ch, count)
                if self._error_frames:
                    pending.append(_error_frame(t, LOST_CLASSES, LOST_DATA, ch))
            elif kind == zr.GENERAL_ERROR:
                LOG.warning("GeneralError: %s", self._general_text(count))

    def _general_text(self, number: int) -> str:
        event = zr.Event()
        event.kind = zr.GENERAL_ERROR
        event.count = number
        return self._lib.text(self._lib.zr_event_text, ctypes.byref(event))

    @property
    def state(self) -> BusState:
        """ACTIVE, PASSIVE (the controller's warning or error-passive level)
        or ERROR (bus off), from the channel's controller status events."""
        return self._state

    @state.setter
    def state(self, new_state: BusState) -> None:
        raise NotImplementedError("the state follows the controller's status events")

    # ---- sending

    def send(self, msg: Message, timeout: Optional[float] = None) -> None:
        """Sends the frame as it is, or refuses it with the reason the
        program's --send gives (CanOperationError): nothing is cut to fit."""
        if msg.is_fd:
            raise CanOperationError("CAN FD frames cannot be sent through this interface")
        frame = zr.Frame()
        ident = msg.arbitration_id
        # Out of the C type's range is out of any identifier's: refused there.
        frame.id = ident if 0 <= ident <= 0xFFFFFFFF else 0xFFFFFFFF
        frame.flags = (
            (zr.EXTENDED if msg.is_extended_id else 0)
            | (zr.REMOTE if msg.is_remote_frame else 0)
            | (zr.ERROR_FRAME if msg.is_error_frame else 0)
        )
        data = b"" if msg.is_remote_frame else bytes(msg.data or b"")
        length = max(msg.dlc, len(data))
        frame.dlc = length if 0 <= length <= 0xFF else 0xFF
        if len(data) <= 8:
            ctypes.memmove(frame.data, data, len(data))
        end = None if timeout is None else time.monotonic() + max(0.0, timeout)
        while True:
            if end is None:
                wait_ms = WAIT_SLICE_MS
            else:
                wait_ms = max(0, int((end - time.monotonic()) * 1000 + 0.5))
            try:
                self._lib.zr_send(self.channel_number, ctypes.byref(frame), wait_ms)
                return
            except zr.FifoFull:
                if end is not None:
                    raise CanOperationError(
                        f"{self._lib.last_error()}: the transmit FIFO stayed full for {timeout} s"
                    ) from None
            except CanOperationError:
                _after_close_at_exit()
                raise

    # ---- the end

    def shutdown(self) -> None:
        """Stops the periodic sends and takes the channel off the bus; the
        last channel of the interface closes it."""
        # python-can stops its periodic sends' threads without waiting for
        # them; a frame of theirs after the release would fail.
        threads = [getattr(task, "thread", None) for task in self._periodic_tasks]
        try:
            super().shutdown()
            for thread in threads:
                if isinstance(thread, threading.Thread) and thread is not threading.current_thread():
                    thread.join(PERIODIC_STOP_S)
        finally:
            self._release()

    def _release(self) -> None:
        if self._released:
            return
        self._released = True
        _open_buses.discard(self)
        if _closed_at_exit.is_set():
            return
        try:
            self._lib.zr_release(self.channel_number)
        except CanOperationError as error:
            LOG.warning("channel %d: %s", self.channel_number, error)

    def __del__(self) -> None:
        # A bus dropped without shutdown() still gives its channel back.
        if not getattr(self, "_released", True):
            try:
                self.shutdown()
            except Exception:  # pylint: disable=broad-except
                pass

    @staticmethod
    def _detect_available_configs() -> List[AutoDetectedConfig]:
        """Channels 0 and 1 of qzsim (when its library is beside libzoruda2)
        and of each interface the registry names."""
        try:
            lib = zr.library()
        except CanInterfaceNotImplementedError:
            return []
        names = []
        if os.path.isfile(os.path.join(lib.folder, "qzsim" + zr.SUFFIX)):
            names.append("qzsim")
        try:
            registered = lib.text(lib.zr_interfaces, size=64 * 256).splitlines()
        except CanOperationError as error:
            LOG.warning("the registered interfaces: %s", error)
            registered = []
        names += [name for name in registered if name not in names]
        # A configuration holds what the bus takes: the driver too.
        return [
            cast(AutoDetectedConfig, {"interface": "zoruda2", "channel": ch, "driver": name})
            for name in names
            for ch in range(zr.CHANNELS)
        ]


def _error_frame(t: float, classes: int, data: bytes, ch: int) -> Message:
    return Message(
        timestamp=t,
        arbitration_id=classes,
        is_extended_id=False,
        is_error_frame=True,
        dlc=8,
        data=data,
        channel=ch,
    )


def _open_error(text: str, driver: Any, board: int) -> CanInitializationError:
    match = re.match(r"(LoadLibrary|GetProcAddress \S+) (\d+)\b", text)
    code = int(match.group(2)) if match else None
    return CanInitializationError(f"zoruda2: {driver} board {board}: {text}", code)
