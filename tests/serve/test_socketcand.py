"""python-can 4.1's own socketcand client (Debian's python3-can) against the
server core, run by serve_peer (SERVE_PEER, also under Wine): a counter stream on can0 comes
in whole and in order, frames the client sends arrive as commands, and
python-can's logger records the stream. What that client shows of the
protocol (every identifier marked extended, one read per handshake answer)
is checked as it is."""

import gc
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

import can

# The program, or a command with it (wine serve_peer.exe).
PEER = shlex.split(os.environ["SERVE_PEER"])


class Peer:
    """serve_peer feeding `rate` frames a second for `seconds`."""

    def __init__(self, rate, seconds):
        self.process = subprocess.Popen(
            [*PEER, str(rate), str(seconds)], stdout=subprocess.PIPE, text=True
        )
        first = self.process.stdout.readline()
        assert first.startswith("port "), first
        self.port = int(first.split()[1])
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def wait_for_lines(self, count, timeout=10):
        end = time.monotonic() + timeout
        while len(self.lines) < count and time.monotonic() < end:
            time.sleep(0.01)
        return self.lines

    def close(self):
        self.process.kill()
        self.process.wait()
        self.reader.join()
        self.process.stdout.close()


def counter(msg):
    return int.from_bytes(msg.data, "little")


class SocketcandClient(unittest.TestCase):
    def setUp(self):
        self.peer = Peer(rate=1000, seconds=60)

    def tearDown(self):
        self.peer.close()

    def bus(self):
        return can.Bus(interface="socketcand", host="127.0.0.1", port=self.peer.port,
                       channel="can0")

    def test_receives_every_frame_in_order(self):
        with self.bus() as bus:
            messages = []
            end = time.monotonic() + 20
            while len(messages) < 3000 and time.monotonic() < end:
                msg = bus.recv(1)
                if msg is not None:
                    messages.append(msg)
        self.assertEqual(len(messages), 3000)
        first = counter(messages[0])
        self.assertEqual([counter(m) for m in messages], list(range(first, first + 3000)))
        for m in messages:
            # Even counters on 100, odd ones on the extended 1ABCDEF0; the
            # client marks every identifier extended (it never sets
            # is_extended_id, whose default is True).
            self.assertEqual(m.arbitration_id, 0x100 if counter(m) % 2 == 0 else 0x1ABCDEF0)
            self.assertTrue(m.is_extended_id)
            self.assertEqual(m.dlc, 4)
        # Wall-clock time stamps.
        self.assertLess(abs(messages[-1].timestamp - time.time()), 10)

    def test_frames_it_sends_arrive_as_commands(self):
        with self.bus() as bus:
            bus.send(can.Message(arbitration_id=0x123, data=[1, 0x0B, 0xFF], is_extended_id=False))
            bus.send(can.Message(arbitration_id=0x1ABCDEF0, data=[], is_extended_id=True))
            bus.send(can.Message(arbitration_id=0x7FF, data=range(8), is_extended_id=False))
            # It writes the identifier unpadded: an extended one below 800
            # looks standard on the wire.
            bus.send(can.Message(arbitration_id=0x12, data=[0], is_extended_id=True))
            lines = self.peer.wait_for_lines(4)
        self.assertEqual(lines[:4], ["send 0 123#010BFF", "send 0 1ABCDEF0#",
                                     "send 0 7FF#0001020304050607", "send 0 012#00"])

    def test_an_unknown_bus_fails_the_open(self):
        # The client leaves its socket open when the open fails.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ResourceWarning)
            with self.assertRaises(can.CanError):
                can.Bus(interface="socketcand", host="127.0.0.1", port=self.peer.port,
                        channel="vcan9")
            gc.collect()


class SocketcandLogger(unittest.TestCase):
    def test_logger_records_a_blf(self):
        peer = Peer(rate=500, seconds=60)
        try:
            with tempfile.TemporaryDirectory() as work:
                blf = os.path.join(work, "socketcand.blf")
                logger = subprocess.Popen(
                    [sys.executable, "-m", "can.logger", "-i", "socketcand", "-c", "can0",
                     "--host=127.0.0.1", f"--port={peer.port}", "-f", blf],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                time.sleep(3)
                logger.send_signal(signal.SIGINT)
                _, errors = logger.communicate(timeout=30)
                messages = list(can.BLFReader(blf))
        finally:
            peer.close()
        self.assertGreater(len(messages), 200, errors)
        counters = [counter(m) for m in messages]
        self.assertEqual(counters, list(range(counters[0], counters[0] + len(counters))))


if __name__ == "__main__":
    unittest.main()
