"""python-can's own tools on the interface "zoruda2" over qzsim, with the
peer as the oracle: can.logger records what zoruda2 --log records of the same
traffic, can.player's frames reach the other channel, can.viewer shows rows.

Environment (set by CTest): PYTHONPATH with the build's python/ folder,
ZORUDA2_BINARY (the program), ZORUDA2_TEST_WORK (a folder for the files)."""

import os
import signal
import subprocess
import sys
import time
import unittest

import can

PYTHON = sys.executable
ZORUDA2 = os.environ["ZORUDA2_BINARY"]
WORK = os.environ["ZORUDA2_TEST_WORK"]
HERE = os.path.dirname(os.path.abspath(__file__))
# Waits that only a fault or a stalled machine reach.
LIMIT = 30.0

# A remote node sends 1000 frames a second (the data's first four bytes
# count them); channel 0 goes off the bus after 300 frames went over it:
# every recording of this traffic holds exactly those 300 frames.
FRAMES = 300
TRAFFIC = {"QZSIM_TRAFFIC": "1000", "QZSIM_FAULT": f"busoff,{FRAMES}"}


def env(**extra):
    e = dict(os.environ, ZORUDA2_REGISTRY=os.path.join(WORK, "no-registry.reg"))
    e.update(extra)
    return e


def frames(messages):
    """The data frames, as comparable tuples."""
    return [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data))
            for m in messages if not m.is_error_frame]


def log_frames(path):
    """The data frames of a candump log: python-can 4.1 reads most error
    frames as extended data frames, so they are told by their lines."""
    with open(path) as f:
        errors = [line.split()[2].startswith("2000") and len(line.split()[2].split("#")[0]) == 8
                  for line in f]
    messages = list(can.LogReader(path))
    assert len(messages) == len(errors)
    return frames(m for m, error in zip(messages, errors) if not error)


class Logger(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        # The program's own log of the same traffic.
        cls.reference = os.path.join(WORK, "reference.log")
        ran = subprocess.run(
            [ZORUDA2, "--batch=2", f"--log={cls.reference}", "qzsim", "0", "1", "255", "00",
             "1c", "fa", "1001"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env(**TRAFFIC),
            timeout=LIMIT)
        assert ran.returncode == 0, ran.stdout + ran.stderr
        cls.want = log_frames(cls.reference)

    def record(self, name):
        """can.logger -f name on channel 0 of qzsim, ended by SIGINT once the
        traffic is over."""
        path = os.path.join(WORK, name)
        if os.path.exists(path):
            os.remove(path)
        logger = subprocess.Popen(
            [PYTHON, "-m", "can.logger", "-i", "zoruda2", "-c", "0", "--driver=qzsim",
             "--receive-error-frames=True", "-f", path], stdout=subprocess.PIPE, text=True,
            env=env(**TRAFFIC))
        first = logger.stdout.readline()
        self.assertIn("Connected to ZoRuda2Bus: qzsim simulated 2-channel CAN interface", first)
        # The 300 frames take 0.3 s from the bus on, which comes before that line.
        time.sleep(2)
        logger.send_signal(signal.SIGINT)
        self.assertEqual(logger.wait(LIMIT), 0)
        logger.stdout.close()
        return list(can.LogReader(path))

    def test_the_reference_holds_the_fixed_count(self):
        self.assertEqual(len(self.want), FRAMES)
        self.assertEqual([int.from_bytes(f[4][:4], "little") for f in self.want],
                         list(range(FRAMES)))

    def test_blf(self):
        got = self.record("logger.blf")
        self.assertEqual(frames(got), self.want)
        # The status events as the error frames the program logs: bus on
        # (error active) first, bus off last.
        errors = [(m.arbitration_id, bytes(m.data)) for m in got if m.is_error_frame]
        self.assertEqual(errors, [(0x04, bytes([0, 0x40, 0, 0, 0, 0, 0, 0])), (0x40, bytes(8))])
        self.assertTrue(got[0].is_error_frame and got[-1].is_error_frame)
        # Times on the program's clock: seconds since 1970, 1 ms apart.
        span = got[-2].timestamp - got[1].timestamp
        self.assertAlmostEqual(span, (FRAMES - 1) / 1000, delta=0.005)
        self.assertLess(abs(got[1].timestamp - time.time()), 60)

    def test_asc(self):
        got = self.record("logger.asc")
        self.assertEqual(frames(got), self.want)
        self.assertEqual([m.is_error_frame for m in got],
                         [True] + [False] * FRAMES + [True])
        span = got[-2].timestamp - got[1].timestamp
        self.assertAlmostEqual(span, (FRAMES - 1) / 1000, delta=0.005)


class Player(unittest.TestCase):
    def test_a_played_log_reaches_the_other_channel_every_frame_in_order(self):
        os.makedirs(WORK, exist_ok=True)
        path = os.path.join(WORK, "play.asc")
        played = []
        for i in range(200):
            kind = i % 4
            played.append(can.Message(
                timestamp=1734000000 + i * 0.002,
                arbitration_id=(0x1ABCDE00 + i) if kind == 1 else (i * 7) & 0x7FF,
                is_extended_id=kind == 1,
                is_remote_frame=kind == 2,
                dlc=i % 9,
                data=None if kind == 2 else bytes((i + j) & 0xFF for j in range(i % 9))))
        with can.Logger(path) as writer:
            for m in played:
                writer.on_message_received(m)
        out = os.path.join(WORK, "played.txt")
        subprocess.run(
            [PYTHON, os.path.join(HERE, "beside.py"), out, "qzsim", "--", "can.player",
             "-i", "zoruda2", "-c", "0", "--driver=qzsim", path],
            check=True, env=env(), timeout=LIMIT, stdin=subprocess.DEVNULL)
        want = [f"{m.arbitration_id:x} {'x' if m.is_extended_id else 's'} "
                f"{'r' if m.is_remote_frame else 'd'} {m.dlc} {bytes(m.data).hex()}"
                for m in played]
        with open(out) as f:
            self.assertEqual(f.read().splitlines(), want)


class Viewer(unittest.TestCase):
    def test_the_viewer_shows_rows(self):
        socket = f"zoruda2-viewer-{os.getpid()}"
        tmux = ["tmux", "-L", socket]
        command = " ".join([
            "env", f"PYTHONPATH={os.environ['PYTHONPATH']}", "QZSIM_TRAFFIC=100",
            f"ZORUDA2_REGISTRY={os.path.join(WORK, 'no-registry.reg')}",
            PYTHON, "-m", "can.viewer", "-i", "zoruda2", "-c", "0", "--driver=qzsim"])
        subprocess.run(tmux + ["new-session", "-d", "-s", "v", "-x", "120", "-y", "30", command],
                       check=True)
        try:
            screen = ""
            end = time.monotonic() + LIMIT
            while time.monotonic() < end:
                screen = subprocess.run(tmux + ["capture-pane", "-p", "-t", "v"],
                                        capture_output=True, text=True).stdout
                rows = [line.split() for line in screen.splitlines()]
                counts = [int(r[0]) for r in rows if len(r) > 4 and r[3] == "0x100"]
                if counts and counts[0] >= 20:
                    break
                time.sleep(0.1)
            self.assertIn("Count   Time           dt          ID          DLC  Data", screen)
            self.assertTrue(counts and counts[0] >= 20, screen)
            # The row of the remote node's frames: 8 bytes, a counter.
            row = next(line for line in screen.splitlines() if " 0x100 " in line)
            self.assertRegex(row, r"0x100\s+8\s+[0-9A-F]{2} [0-9A-F]{2} 00 00 00 00 00 00")
            # No row of the bus on's status event: error frames come only when asked for.
            self.assertNotIn(" 0x004 ", screen)
            subprocess.run(tmux + ["send-keys", "-t", "v", "q"], check=True)
            end = time.monotonic() + LIMIT
            while time.monotonic() < end and subprocess.run(
                    tmux + ["has-session", "-t", "v"], capture_output=True).returncode == 0:
                time.sleep(0.1)
            self.assertNotEqual(
                subprocess.run(tmux + ["has-session", "-t", "v"],
                               capture_output=True).returncode, 0, "the viewer did not end at q")
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True)


if __name__ == "__main__":
    unittest.main()
