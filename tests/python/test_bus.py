"""python-can's interface "zoruda2" on the scripted driver: each object kind
as its message, errors as python-can's exceptions with the program's texts,
the set-up's bit timing, sending, filters, periodic sends, two buses from
two threads, and the close once both channels are shut down.

Environment (set by CTest): PYTHONPATH with the build's python/ folder,
ZORUDA2_SCRIPTED (the scripted driver library), ZORUDA2_TEST_WORK (a folder
for scripts and records)."""

import gc
import logging
import os
import re
import subprocess
import sys
import textwrap
import threading
import time
import unittest
from unittest import mock

import can
from can.exceptions import CanInitializationError, CanOperationError

import can_zoruda2  # noqa: F401  the interface is found through its entry point

SCRIPTED = os.environ["ZORUDA2_SCRIPTED"]
WORK = os.environ["ZORUDA2_TEST_WORK"]
ZORUDA2 = os.environ["ZORUDA2_BINARY"]
# A fault shows as nothing more coming for this long.
QUIET = 3.0


def frame_hex(channel, ident, data=b"", extended=False, remote=False, dlc=None,
              oid=0x19, stamp=None):
    """A frame object from the driver as the script's hex (protocol/objects.h):
    received (OID 0x19) or confirmed (0x15), stamped with OID + 2."""
    dlc = len(data) if dlc is None else dlc
    info = (0x80 if extended else 0) | (0x40 if remote else 0) | dlc
    id_bytes = (ident << 3 if extended else ident << 21).to_bytes(4, "big")
    body = bytes([channel, 0, info]) + id_bytes + bytes(data[:8]).ljust(8, b"\0")
    if stamp is None:
        return (bytes([18, 3, oid]) + body).hex()
    return (bytes([22, 3, oid + 2]) + body + stamp.to_bytes(4, "little")).hex()


def status_hex(channel, status, chip_error=0):
    return bytes([6, 3, 0x0D, channel, status, chip_error]).hex()


def general_error_hex(text):
    raw = text.encode() + b"\0"
    return (bytes([3 + len(raw), 2, 0xFF]) + raw).hex()


def counted(channel, n):
    return frame_hex(channel, 0x100 + channel, n.to_bytes(4, "little"))


def run_python(code, **env):
    """Runs code in a Python of its own (the environment's, changed by env):
    its exit status and both outputs."""
    ran = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                         text=True, env=dict(os.environ, **env), timeout=60,
                         stdin=subprocess.DEVNULL)
    return ran.returncode, ran.stdout, ran.stderr


class ScriptedBusTest(unittest.TestCase):
    """Each test writes the script the driver follows at its next load."""

    def setUp(self):
        self.buses = []
        name = self.id().rsplit(".", 1)[-1]
        self.script = os.path.join(WORK, name + ".script")
        self.record = os.path.join(WORK, name + ".record")
        os.makedirs(WORK, exist_ok=True)
        self.set_script("")

    def tearDown(self):
        for bus in self.buses:
            bus.shutdown()

    def set_script(self, text):
        with open(self.script, "w") as f:
            f.write(text)
        if os.path.exists(self.record):
            os.remove(self.record)
        os.environ["SCRIPTED_DRIVER_SCRIPT"] = self.script
        os.environ["SCRIPTED_DRIVER_RECORD"] = self.record
        os.environ["ZORUDA2_REGISTRY"] = os.path.join(WORK, "no-registry.reg")

    def written(self):
        with open(self.record) as f:
            return f.read().splitlines()

    def bus(self, channel=0, **kwargs):
        bus = can.Bus(interface="zoruda2", channel=channel, driver=SCRIPTED, **kwargs)
        self.buses.append(bus)
        return bus

    def receive(self, bus, count):
        got = []
        while len(got) < count:
            msg = bus.recv(QUIET)
            if msg is None:
                break
            got.append(msg)
        return got


class Messages(ScriptedBusTest):
    def test_each_object_kind_becomes_its_message(self):
        items = [
            frame_hex(0, 0x123, b"\x11\x22\x33", stamp=5000),
            frame_hex(0, 0x1ABCDEF0, bytes(range(1, 9)), extended=True),
            frame_hex(0, 0x7FF, remote=True, dlc=4),
            frame_hex(0, 0x321, b"\xab", oid=0x15),  # a confirmation
            status_hex(0, 0x40, 0xD9),
            bytes([4, 3, 0x13, 0]).hex(),  # receiver overflow
            status_hex(0, 0x80),
            general_error_hex("Rx: channel 0: gone"),
            status_hex(0, 0x00),
        ]
        self.set_script("match 04030800 answer " + " ".join(items) + "\n")
        bus = self.bus(receive_own_messages=True, receive_error_frames=True)
        states = []
        got = []
        with self.assertLogs("can.zoruda2", logging.WARNING) as logs:
            for _ in range(8):
                got.append(bus.recv(QUIET))
                states.append(bus.state)
        want = [
            # id, extended, remote, error, dlc, data, is_rx
            (0x123, False, False, False, 3, b"\x11\x22\x33", True),
            (0x1ABCDEF0, True, False, False, 8, bytes(range(1, 9)), True),
            (0x7FF, False, True, False, 4, b"", True),
            (0x321, False, False, False, 1, b"\xab", False),
            (0xAC, False, False, True, 8, bytes([0, 0x0C, 0x80, 0x19, 0, 0, 0, 0]), True),
            (0x04, False, False, True, 8, bytes([0, 0x01, 0, 0, 0, 0, 0, 0]), True),
            (0x40, False, False, True, 8, bytes(8), True),
            (0x04, False, False, True, 8, bytes([0, 0x40, 0, 0, 0, 0, 0, 0]), True),
        ]
        for msg, (ident, ext, remote, error, dlc, data, rx) in zip(got, want):
            self.assertIsNotNone(msg)
            self.assertEqual(
                (msg.arbitration_id, msg.is_extended_id, msg.is_remote_frame,
                 msg.is_error_frame, msg.dlc, bytes(msg.data), msg.is_rx, msg.channel),
                (ident, ext, remote, error, dlc, data, rx, 0))
            self.assertGreater(msg.timestamp, 1.6e9)
        self.assertEqual(len(got), len(want))
        self.assertEqual(
            states[4:],
            [can.BusState.PASSIVE, can.BusState.PASSIVE, can.BusState.ERROR,
             can.BusState.ACTIVE])
        self.assertIn("GeneralError: Rx: channel 0: gone", logs.output[0])

    def test_error_frames_only_when_asked_for_the_state_follows_anyway(self):
        self.set_script("match 04030800 answer " + " ".join([
            status_hex(0, 0x00), frame_hex(0, 0x1), status_hex(0, 0x40, 0xD9),
            bytes([4, 3, 0x13, 0]).hex(), frame_hex(0, 0x2), status_hex(0, 0x80),
            frame_hex(0, 0x3)]) + "\n")
        bus = self.bus()
        with self.assertLogs("can.zoruda2", logging.WARNING) as logs:
            got = [bus.recv(QUIET) for _ in range(3)]
        self.assertEqual([m.arbitration_id for m in got], [1, 2, 3])
        self.assertFalse(any(m.is_error_frame for m in got))
        self.assertEqual(bus.state, can.BusState.ERROR)
        self.assertIn("channel 0: the driver's receiver overflowed", logs.output[0])

    def test_confirmations_only_with_receive_own_messages(self):
        self.set_script("match 04030800 answer " + frame_hex(0, 0x1, oid=0x15) + " "
                        + frame_hex(0, 0x2) + "\n")
        bus = self.bus()
        msg = bus.recv(QUIET)
        self.assertEqual(msg.arbitration_id, 0x2)
        self.assertIsNone(bus.recv(0))
        # The driver confirms in any case (a shutdown waits for the frames
        # sent); error indication and time stamps by default.
        modes = int(self.written()[4].split()[8], 16)
        self.assertEqual(modes, 0x0D)

    def test_software_filters(self):
        self.set_script("match 04030800 answer "
                        + " ".join(frame_hex(0, i, bytes([i])) for i in range(1, 9)) + "\n")
        bus = self.bus(can_filters=[{"can_id": 0x4, "can_mask": 0x7FC, "extended": False}])
        got = [bus.recv(QUIET) for _ in range(4)]
        self.assertEqual([m.arbitration_id for m in got], [4, 5, 6, 7])


class Errors(ScriptedBusTest):
    def test_open_failures_are_initialization_errors_with_the_programs_text(self):
        cases = [
            # name, script, driver, what the message holds
            ("library missing", "", "/nonexistent/driver.so",
             "LoadLibrary 126: /nonexistent/driver.so: cannot open shared object file"),
            ("library missing by name", "", "no_such_driver",
             "LoadLibrary 126: no_such_driver.so: cannot open shared object file: No such file "
             "or directory (looked for no_such_driver.so in "),
            ("open refused", 'match 1b0002 answer LL0003"board is busy"00\n', SCRIPTED,
             "board is busy"),
            ("channel missing",
             'match 0c0304 answer LL02ff"CanL2Setup: channel 0: no interface can0"00\n',
             SCRIPTED, "CanL2Setup: channel 0: no interface can0"),
        ]
        for name, script, driver, text in cases:
            with self.subTest(name):
                self.set_script(script)
                with self.assertRaises(CanInitializationError) as raised:
                    can.Bus(interface="zoruda2", channel=0, driver=driver)
                self.assertIn(text, str(raised.exception))

    def test_library_missing_carries_its_code(self):
        with self.assertRaises(CanInitializationError) as raised:
            can.Bus(interface="zoruda2", channel=0, driver="/nonexistent/driver.so")
        self.assertEqual(raised.exception.error_code, 126)

    def test_arguments_refused_before_anything_opens(self):
        cases = [
            (dict(channel=2, driver=SCRIPTED), "channel 2 does not exist"),
            (dict(channel=0), "driver= names the interface"),
            (dict(channel=0, driver=SCRIPTED, bitrate=83333), "cannot run at exactly 83333"),
            (dict(channel=0, driver=SCRIPTED, btr0=0, bitrate=500000),
             "btr0= and btr1= go together"),
            (dict(channel=0, driver=SCRIPTED, btr0=0xC3, btr1=0x49, bitrate=500000),
             "BTR0/BTR1 c3 49 give 125000 bit/s, not 500000"),
            (dict(channel=0, driver=SCRIPTED, modes=16), "modes=16: four characters"),
            (dict(channel=0, driver=SCRIPTED, board=256), "board=256 is out of range (0 to 255)"),
            (dict(channel=0, driver=SCRIPTED, board=-1), "board=-1 is out of range"),
            (dict(channel=0, driver=SCRIPTED, speed_code=300), "speed_code=300 is out of range"),
            (dict(channel=0, driver=SCRIPTED, conf_reg="1fa"), "conf_reg='1fa' is out of range"),
            (dict(channel=0, driver=SCRIPTED, btr0=0x100, btr1=0x1C, bitrate=250000),
             "sjw must be 1 - 4"),  # python-can reads the registers first
            (dict(channel=0, driver=SCRIPTED, board="x"), "board='x' is not a number"),
            (dict(channel=0, driver=SCRIPTED, receive_error_frames="maybe"),
             "receive_error_frames='maybe' is neither true nor false"),
            (dict(channel=0, driver=SCRIPTED, bitrate=2**32 + 500000),
             "cannot run at exactly 4295467296 bit/s"),
        ]
        for kwargs, text in cases:
            with self.subTest(text):
                with self.assertRaises(CanInitializationError) as raised:
                    can.Bus(interface="zoruda2", **kwargs)
                self.assertIn(text, str(raised.exception))
        self.assertFalse(os.path.exists(self.record))

    def test_the_c_library_missing_or_not_ours(self):
        code = """
            import can
            try:
                can.Bus(interface="zoruda2", channel=0, driver="qzsim")
            except can.CanInterfaceNotImplementedError as error:
                print("refused:", error)
        """
        cases = [
            ("/nonexistent/libzoruda2.so",
             "refused: libzoruda2.so not found (looked for /nonexistent/libzoruda2.so)"),
            (SCRIPTED, f"refused: {SCRIPTED} is not ZoRuda2's C library libzoruda2.so: "
                       "it has no zr_open"),
            (__file__, f"refused: {__file__} cannot be loaded: "),
        ]
        for library, text in cases:
            with self.subTest(library):
                status, out, err = run_python(code, ZORUDA2_LIBRARY=library)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith(text), out)

    def test_a_full_fifo_waits_for_the_timeout_then_fails(self):
        self.set_script("match 120314 status 2\n")
        bus = self.bus()
        with self.assertRaises(CanOperationError) as raised:
            bus.send(can.Message(arbitration_id=1, is_extended_id=False), timeout=0.02)
        self.assertIn("QZERR_WR_BUFFER_FULL", str(raised.exception))
        self.assertGreaterEqual(sum("12 03 14 00" in line for line in self.written()), 2)

    def test_frames_out_of_range_are_refused_as_send_refuses_them(self):
        cases = [
            # message, reason, the same frame for the program's --send
            (dict(arbitration_id=0x800, is_extended_id=False, data=b"\x01"),
             "a standard identifier (3 digits) is at most 7FF", "0:800#01"),
            (dict(arbitration_id=0x1_0000_0123, is_extended_id=False),
             "a standard identifier (3 digits) is at most 7FF", None),
            (dict(arbitration_id=0x4ABCDEF0, data=b"\x01"),
             "an extended identifier (8 digits) is at most 1FFFFFFF", "0:4ABCDEF0#01"),
            (dict(arbitration_id=0x2ABCDEF0, data=b"\x01"),
             "an extended identifier (8 digits) is at most 1FFFFFFF", None),
            (dict(arbitration_id=0x123, is_extended_id=False, data=bytes(9), check=False),
             "more than 8 data bytes", "0:123#000000000000000000"),
            (dict(arbitration_id=0x123, is_extended_id=False, dlc=264, check=False),
             "more than 8 data bytes", None),
            (dict(arbitration_id=0x123, is_extended_id=False, is_remote_frame=True, dlc=9,
                  check=False),
             "a remote frame's length is one digit, 0 to 8", "0:123#R9"),
            (dict(arbitration_id=0x4, is_error_frame=True, data=bytes(8)),
             "an error frame cannot be sent", "0:20000004#0004000000000000"),
            (dict(arbitration_id=0x123, is_fd=True, data=b"\x01"),
             "CAN FD frames cannot be sent through this interface", None),
        ]
        bus = self.bus()
        for kwargs, reason, send in cases:
            with self.subTest(reason, **{k: str(v) for k, v in kwargs.items()}):
                with self.assertRaises(CanOperationError) as raised:
                    bus.send(can.Message(**kwargs))
                self.assertEqual(str(raised.exception), reason)
                if send is not None:
                    ran = subprocess.run(
                        [ZORUDA2, "--batch", "--send", send, "qzsim", "0", "1", "255", "00", "14",
                         "fa", "1111"], capture_output=True, text=True, timeout=60,
                        stdin=subprocess.DEVNULL)
                    self.assertEqual((ran.returncode, ran.stderr),
                                     (2, f"zoruda2: option --send: '{send}': {reason}\n"))
        self.assertFalse([line for line in self.written() if line.startswith("12 03 14")])
        bus.send(can.Message(arbitration_id=0x1FFFFFFF, data=b"\x01"))
        self.assertEqual(sum(line.startswith("12 03 14") for line in self.written()), 1)

    def test_refused_sends_and_a_shut_down_bus(self):
        bus = self.bus()
        bus.shutdown()
        with self.assertRaises(CanOperationError) as raised:
            bus.recv(0)
        self.assertIn("channel 0 is not in use", str(raised.exception))
        with self.assertRaises(CanOperationError):
            bus.send(can.Message(arbitration_id=1))


class SetUpAndSend(ScriptedBusTest):
    def test_bit_timing_of_the_set_up(self):
        cases = [
            (dict(), "00 1c"),
            (dict(bitrate=1000000), "00 14"),
            (dict(bitrate=800000), "00 16"),
            (dict(bitrate=250000), "01 1c"),
            (dict(bitrate=125000), "03 1c"),
            (dict(bitrate=10000), "31 1c"),
            # not in the table: 20 quanta sampled at 85 %, nearest 87.5 %
            (dict(bitrate=40000), "09 2f"),
            # python-can 4.1 wants the bit rate beside the registers
            (dict(btr0=0xC3, btr1=0x49, bitrate=125000), "c3 49"),
            (dict(btr0="0x31", btr1="0x1c", bitrate=10000), "31 1c"),
            (dict(timing=can.BitTiming(f_clock=8000000, bitrate=250000, tseg1=13, tseg2=2,
                                       sjw=1)), "01 1c"),
        ]
        for kwargs, btr in cases:
            with self.subTest(str(kwargs)):
                self.set_script("")
                bus = can.Bus(interface="zoruda2", channel=1, driver=SCRIPTED, **kwargs)
                bus.shutdown()
                setup = next(line for line in self.written() if line.startswith("0c 03 04"))
                self.assertEqual(setup, f"0c 03 04 01 ff {btr} fa 0d 00 64 00")

    def test_special_modes_as_the_program_writes_them_or_as_bits(self):
        cases = [
            # modes, receive_own_messages, the set-up's modes byte
            ("1001", False, "0d"), (1100, False, "07"), ("0000", False, "04"),
            ("1x11", False, "0f"), (8, False, "0c"), ("0x01", True, "05"),
        ]
        for modes, own, byte in cases:
            with self.subTest(modes):
                self.set_script("")
                can.Bus(interface="zoruda2", channel=0, driver=SCRIPTED, modes=modes,
                        receive_own_messages=own).shutdown()
                setup = next(line for line in self.written() if line.startswith("0c 03 04"))
                self.assertEqual(setup.split()[8], byte)

    def test_messages_go_as_transmit_requests(self):
        bus = self.bus()
        bus.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\xde\xad"))
        bus.send(can.Message(arbitration_id=0x1ABCDEF0, is_extended_id=True, data=b"\x01"))
        bus.send(can.Message(arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True,
                             dlc=3))
        sent = [line for line in self.written() if line.startswith("12 03 14")]
        self.assertEqual(sent, [
            "12 03 14 00 00 02 24 60 00 00 de ad 00 00 00 00 00 00",
            "12 03 14 00 00 81 d5 e6 f7 80 01 00 00 00 00 00 00 00",
            "12 03 14 00 00 43 ff e0 00 00 00 00 00 00 00 00 00 00",
        ])

    def test_send_periodic_through_python_cans_default(self):
        bus = self.bus()
        task = bus.send_periodic(can.Message(arbitration_id=0x55, is_extended_id=False), 0.005)
        end = time.monotonic() + QUIET
        while time.monotonic() < end:
            if sum(line.startswith("12 03 14 00 00 00 0a a0") for line in self.written()) >= 3:
                break
            time.sleep(0.01)
        task.stop()
        self.assertGreaterEqual(
            sum(line.startswith("12 03 14 00 00 00 0a a0") for line in self.written()), 3)


class TwoChannels(ScriptedBusTest):
    COUNT = 3000

    def test_two_buses_received_by_notifier_threads(self):
        # Channel 0's first frame on its bus on; the rest of both channels'
        # frames alternating once channel 1 is on the bus.
        rest = " ".join(counted(1, i) + " " + counted(0, i + 1) for i in range(self.COUNT - 1))
        self.set_script(f"match 04030800 answer {counted(0, 0)}\n"
                        f"match 04030801 answer {rest} {counted(1, self.COUNT - 1)}\n")
        buses = [self.bus(0), self.bus(1)]
        readers = [can.BufferedReader() for _ in buses]
        notifiers = [can.Notifier(b, [r], timeout=0.05) for b, r in zip(buses, readers)]
        got = [[], []]
        quiet_since = time.monotonic()
        while len(got[0]) + len(got[1]) < 2 * self.COUNT and time.monotonic() - quiet_since < QUIET:
            for ch in (0, 1):
                msg = readers[ch].get_message(0.01)
                if msg is not None:
                    got[ch].append(msg)
                    quiet_since = time.monotonic()
        for n in notifiers:
            n.stop()
        for ch in (0, 1):
            self.assertEqual({m.channel for m in got[ch]}, {ch})
            self.assertEqual({m.arbitration_id for m in got[ch]}, {0x100 + ch})
            self.assertEqual([int.from_bytes(m.data[:4], "little") for m in got[ch]],
                             list(range(self.COUNT)))

    def test_the_interface_closes_once_both_channels_are_shut_down(self):
        zero, one = self.bus(0), self.bus(1)
        zero.shutdown()
        self.assertNotIn("03 00 04", self.written())
        one.shutdown()
        one.shutdown()  # a second shutdown does nothing
        lines = self.written()
        self.assertEqual(lines.count("03 00 04"), 1)
        self.assertLess(lines.index("04 03 0a 01"), lines.index("03 00 04"))

    def test_one_interface_per_process(self):
        self.bus(0)
        with self.assertRaises(CanInitializationError) as raised:
            can.Bus(interface="zoruda2", channel=1, driver="qzsim")
        self.assertIn("is open already (one interface per process)", str(raised.exception))
        with self.assertRaises(CanInitializationError) as raised:
            can.Bus(interface="zoruda2", channel=0, driver=SCRIPTED)
        self.assertIn("channel 0 is in use already", str(raised.exception))


def python_can_42_shutdown(self):
    """BusABC.shutdown as python-can has it from 4.2 on: it marks the bus shut
    down itself, and does nothing the second time."""
    if self._is_shutdown:
        return
    self._is_shutdown = True
    self.stop_all_periodic_tasks()


class Lifecycle(ScriptedBusTest):
    def released(self):
        """The channel went off the bus and the interface was closed."""
        lines = self.written()
        return "04 03 0a 00" in lines and lines.count("03 00 04") == 1

    def test_the_channel_is_given_back(self):
        def shut_down(bus):
            bus.shutdown()

        def dropped(bus):
            self.buses.remove(bus)
            del bus
            gc.collect()

        def shut_down_on_python_can_42(bus):
            with mock.patch.object(can.BusABC, "_is_shutdown", False, create=True), \
                    mock.patch.object(can.BusABC, "shutdown", python_can_42_shutdown):
                bus.shutdown()
                bus.shutdown()

        def left_in_a_with_block(bus):
            with bus:
                pass

        for end in (shut_down, dropped, shut_down_on_python_can_42, left_in_a_with_block):
            with self.subTest(end.__name__):
                self.set_script("")
                bus = self.bus()
                # A periodic send keeps its bus alive, as python-can's own do.
                if end is not dropped:
                    bus.send_periodic(can.Message(arbitration_id=0x55, is_extended_id=False),
                                      0.001)
                    time.sleep(0.01)
                with self.assertNoLogs("can"):
                    end(bus)
                del bus
                self.assertTrue(self.released(), self.written())
                # The periodic send stopped with it: nothing is written any more.
                written = len(self.written())
                time.sleep(0.05)
                self.assertEqual(len(self.written()), written)
                self.buses.clear()
                # The channel is free again.
                self.set_script("")
                self.bus().shutdown()

    def test_a_script_ending_with_a_notifier_and_a_periodic_send_running(self):
        # Both are threads of python-can's that go on calling recv and send
        # while the interpreter ends: no traceback, status 0.
        code = """
            import can, time
            sender = can.Bus(interface="zoruda2", channel=0, driver="qzsim")
            receiver = can.Bus(interface="zoruda2", channel=1, driver="qzsim")
            reader = can.BufferedReader()
            notifier = can.Notifier(receiver, [reader], timeout=0.01)
            task = sender.send_periodic(can.Message(arbitration_id=0x55, is_extended_id=False),
                                        0.001)
            time.sleep(0.3)
            print("received", reader.get_message(1) is not None)
        """
        for run in range(3):
            with self.subTest(run=run):
                status, out, err = run_python(code)
                self.assertEqual((status, out, err), (0, "received True\n", ""))


class Detection(ScriptedBusTest):
    def test_detect_available_configs_lists_qzsim_and_the_registered_interfaces(self):
        key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\"
        registry = os.path.join(WORK, "detect.reg")
        with open(registry, "w") as f:
            f.write("Windows Registry Editor Version 5.00\n\n"
                    f"{key}vendor3]\n\"Dll\"=\"/opt/vendor3/v.so\"\n{key}qzsim]\n")
        os.environ["ZORUDA2_REGISTRY"] = registry
        configs = can.detect_available_configs(interfaces=["zoruda2"])
        self.assertEqual(configs, [
            {"interface": "zoruda2", "channel": 0, "driver": "qzsim"},
            {"interface": "zoruda2", "channel": 1, "driver": "qzsim"},
            {"interface": "zoruda2", "channel": 0, "driver": "vendor3"},
            {"interface": "zoruda2", "channel": 1, "driver": "vendor3"},
        ])


class ThreadedReceive(unittest.TestCase):
    """Two callers of one bus on qzsim's full bus, its remote node counting its
    frames: each frame goes to exactly one of them, none is lost unnoticed."""

    def setUp(self):
        os.environ["ZORUDA2_REGISTRY"] = os.path.join(WORK, "no-registry.reg")
        os.environ["QZSIM_TRAFFIC"] = "full,0x100,std,8"

    def tearDown(self):
        del os.environ["QZSIM_TRAFFIC"]

    def test_each_frame_goes_to_one_caller(self):
        def two_receivers(bus, take):
            threads = [threading.Thread(target=take) for _ in range(2)]
            for t in threads:
                t.start()
            return threads, lambda: None

        def receiver_beside_notifier(bus, take):
            notifier = can.Notifier(bus, [lambda m: take.got.append(m)], timeout=0.05)
            thread = threading.Thread(target=take)
            thread.start()
            return [thread], notifier.stop

        for setup in (two_receivers, receiver_beside_notifier):
            with self.subTest(setup.__name__):
                bus = can.Bus(interface="zoruda2", channel=0, driver="qzsim", bitrate=1000000)
                stop = time.monotonic() + 2

                def take():
                    while time.monotonic() < stop:
                        msg = bus.recv(0.05)
                        if msg is not None:
                            take.got.append(msg)

                take.got = []
                with self.assertLogs("can.zoruda2", logging.WARNING) as logs:
                    logging.getLogger("can.zoruda2").warning("(the losses, if any)")
                    threads, stop_notifier = setup(bus, take)
                    for t in threads:
                        t.join()
                    stop_notifier()
                bus.shutdown()
                counters = [int.from_bytes(m.data[:4], "little") for m in take.got]
                lost = sum(int(n) for n in re.findall(r"(\d+) objects lost", str(logs.output)))
                self.assertGreater(len(counters), 1000)
                self.assertEqual(len(set(counters)), len(counters), "a frame came twice")
                self.assertEqual(max(counters) + 1 - len(counters), lost, "frames went missing")


class EntryPoint(unittest.TestCase):
    def test_python_can_knows_the_interface_by_its_entry_point(self):
        self.assertEqual(can.interfaces.BACKENDS["zoruda2"], ("can_zoruda2", "ZoRuda2Bus"))


if __name__ == "__main__":
    unittest.main()
