#!/usr/bin/env python3
"""Runs a batch run with one periodic --send and checks the period it kept.

  period.py PERIOD_MS COUNT -- PROGRAM ARG...

The program's "Send ...: N queued, N on the bus, 0 refused; period min A ms,
mean B ms, max C ms" line must say COUNT on the bus, and so must the channel-0
confirmations.
Their time stamps (qzsim's bus clock, 100 us) give each frame's distance from
the grid of whole periods from the first frame: the median distance of the
last tenth of the frames less that of the first tenth is the drift, which
must stay under 5 ms, and over the frames between gives the mean period,
which must lie within 1% of PERIOD_MS. Medians, so that a frame the machine
held up does not count as drift. Prints the figures.
"""
import re
import statistics
import subprocess
import sys


def main(args):
    if len(args) < 4 or args[2] != "--":
        print(__doc__)
        return 2
    period, count = float(args[0]), int(args[1])
    run = subprocess.run(args[3:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         timeout=120)
    out = run.stdout.decode("latin-1").replace("\r\n", "\n")
    ok = run.returncode == 0
    if not ok:
        print("FAIL: exit status %d" % run.returncode)
    line = re.search(r"^Send .*: (\d+) queued, (\d+) on the bus, (\d+) refused; period min "
                     r"([\d.]+) ms, mean ([\d.]+) ms, max ([\d.]+) ms$", out, re.M)
    stamps = [int(m) / 10.0 for m in re.findall(r"^TX0 .* Time: *(\d+)$", out, re.M)]
    if not line or len(stamps) < 10:
        print("FAIL: no Send line or too few confirmations\n" + out[-2000:])
        return 1
    print("program: %s" % line.group(0))
    queued, on_bus, refused = int(line.group(1)), int(line.group(2)), int(line.group(3))
    if queued != count or on_bus != count or refused != 0 or len(stamps) != count:
        print("FAIL: %d queued, %d on the bus, %d refused, %d confirmed; want %d"
              % (queued, on_bus, refused, len(stamps), count))
        ok = False
    grid = [t - stamps[0] - i * period for i, t in enumerate(stamps)]
    k = max(5, len(stamps) // 10)
    drift = statistics.median(grid[-k:]) - statistics.median(grid[:k])
    mean = period + drift / (len(stamps) - k)
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    print("qzsim's time stamps: %d frames, gaps min %.1f median %.1f max %.1f ms; drift %.1f ms, "
          "so a mean period of %.3f ms" % (len(stamps), min(gaps), statistics.median(gaps),
                                           max(gaps), drift, mean))
    if abs(mean - period) > period * 0.01 or abs(drift) >= 5:
        print("FAIL: mean period %.3f ms, drift %.1f ms" % (mean, drift))
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
