#!/usr/bin/env python3
"""Runs a batch run with one periodic --send and checks the period it kept.

  period.py PERIOD_MS COUNT -- PROGRAM ARG...

The program's "Send ...: N sent, 0 refused; period min A ms, mean B ms, max
C ms" line must say COUNT sent, and the mean of both that line and the
channel-0 confirmations' time stamps (qzsim's bus clock, 100 us) must lie
within 1% of PERIOD_MS. Prints the figures.
"""
import re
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
    line = re.search(r"^Send .*: (\d+) sent, (\d+) refused; period min ([\d.]+) ms, "
                     r"mean ([\d.]+) ms, max ([\d.]+) ms$", out, re.M)
    stamps = [int(m) for m in re.findall(r"^TX0 .* Time: *(\d+)$", out, re.M)]
    if not line or len(stamps) < 2:
        print("FAIL: no Send line or no confirmations\n" + out[-2000:])
        return 1
    sent, refused = int(line.group(1)), int(line.group(2))
    mean = float(line.group(4))
    bus_mean = (stamps[-1] - stamps[0]) / 10.0 / (len(stamps) - 1)
    print("program: %s" % line.group(0))
    print("qzsim's time stamps: %d confirmations, mean period %.3f ms" % (len(stamps), bus_mean))
    if sent != count or refused != 0 or len(stamps) != count:
        print("FAIL: %d sent, %d refused, %d confirmed; want %d" % (sent, refused, len(stamps), count))
        ok = False
    for name, value in (("program", mean), ("bus", bus_mean)):
        if abs(value - period) > period * 0.01:
            print("FAIL: %s mean %.3f ms is not within 1%% of %.3f ms" % (name, value, period))
            ok = False
    if run.returncode != 0:
        print("FAIL: exit status %d" % run.returncode)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
