"""A full bus through python-can's recv() loop on the interface "zoruda2":
qzsim's remote node sends as fast as a 1 Mbit/s bus carries its frames
(4 data bytes: about 11,800 a second), counted in their data; each run
receives them for SECONDS on channel 0 ("one") or on both channels with a
bus and a thread each ("both"), and counts what was lost on the way: gaps
in the node's count, and losses the interface reported. Prints each run and,
per mode, the median and worst. Figures only; nothing is asserted.

    bench_recv.py [SECONDS [RUNS [one,both]]]      (bench/python/run.sh)
"""

import logging
import os
import statistics
import sys
import threading
import time

import can

os.environ["QZSIM_TRAFFIC"] = "full,0x100,std,4"


class Counting(logging.Handler):
    """The interface's warnings about objects lost before Python got them."""

    def __init__(self):
        super().__init__()
        self.reports = 0

    def emit(self, record):
        if "lost" in record.getMessage():
            self.reports += 1


def receive(bus, seconds, result):
    frames = gaps = overflows = 0
    last = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        msg = bus.recv(1.0)
        if msg is None:
            continue
        if msg.is_error_frame:
            overflows += msg.data[1] & 0x01
            continue
        count = int.from_bytes(msg.data[:4], "little")
        if last is not None and count != last + 1:
            gaps += (count - last - 1) & 0xFFFFFFFF
        last = count
        frames += 1
    result.update(frames=frames, gaps=gaps, overflows=overflows)


def run(mode, seconds):
    channels = [0] if mode == "one" else [0, 1]
    buses = [can.Bus(interface="zoruda2", channel=ch, driver="qzsim", bitrate=1000000)
             for ch in channels]
    results = [{} for _ in buses]
    cpu0, wall0 = time.process_time(), time.monotonic()
    threads = [threading.Thread(target=receive, args=(b, seconds, r))
               for b, r in zip(buses, results)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
    for b in buses:
        b.shutdown()
    frames = sum(r["frames"] for r in results)
    lost = sum(r["gaps"] for r in results)
    overflows = sum(r["overflows"] for r in results)
    return {"rate": frames / wall / len(buses), "lost": lost, "overflows": overflows,
            "cpu": 100 * cpu / wall, "us": 1e6 * cpu / frames if frames else 0, "frames": frames}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    modes = sys.argv[3].split(",") if len(sys.argv) > 3 else ["one", "both"]
    counting = Counting()
    logging.getLogger("can.zoruda2").addHandler(counting)
    print(f"qzsim, QZSIM_TRAFFIC={os.environ['QZSIM_TRAFFIC']}, 1 Mbit/s, {seconds:g} s a run")
    for mode in modes:
        figures = []
        for i in range(runs):
            before = counting.reports
            f = run(mode, seconds)
            f["reports"] = counting.reports - before
            figures.append(f)
            print(f"{mode} run {i + 1}: {f['frames']} frames, {f['rate']:.0f} frames/s a channel, "
                  f"lost {f['lost']} (overflow reports {f['overflows']}, library loss reports "
                  f"{f['reports']}), CPU {f['cpu']:.0f} % ({f['us']:.1f} us a frame)",
                  flush=True)
        for key, label, worst in (("lost", "frames lost", max), ("rate", "frames/s a channel", min),
                                  ("us", "CPU us a frame", max)):
            values = [f[key] for f in figures]
            print(f"{mode}: {label}: median {statistics.median(values):.1f}, "
                  f"worst {worst(values):.1f} ({runs} runs)")


if __name__ == "__main__":
    main()
