"""Inside the test VM (tests/python/vm_python.sh): the same cangen traffic on
vcan0 received by the interface "zoruda2" on socketcan.so and by python-can's
own socketcan interface at once: the same frames, in order. Exit status 0
when they match."""

import subprocess
import sys
import threading
import time

import can

# Each cangen run: its options. Random identifiers, lengths and data;
# standard, extended and remote frames, 1 ms apart.
RUNS = [[], ["-e"], ["-R"], ["-e", "-R"]]
COUNT = 300
QUIET = 5.0


def collect(bus, into, total):
    last = time.monotonic()
    while len(into) < total and time.monotonic() - last < QUIET:
        msg = bus.recv(0.5)
        if msg is not None and not msg.is_error_frame:
            into.append(msg)
            last = time.monotonic()


def main():
    ours = can.Bus(interface="zoruda2", channel=0, driver="socketcan", bitrate=500000)
    theirs = can.Bus(interface="socketcan", channel="vcan0")
    total = COUNT * len(RUNS)
    got = {"zoruda2": [], "socketcan": []}
    threads = [threading.Thread(target=collect, args=(bus, got[name], total))
               for name, bus in (("zoruda2", ours), ("socketcan", theirs))]
    for t in threads:
        t.start()
    for options in RUNS:
        subprocess.run(["cangen", "vcan0", "-n", str(COUNT), "-g", "1", "-I", "r", "-L", "r",
                        "-D", "r"] + options, check=True)
    for t in threads:
        t.join()
    ours.shutdown()
    theirs.shutdown()

    def key(m):
        return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.dlc, bytes(m.data))

    a = [key(m) for m in got["zoruda2"]]
    b = [key(m) for m in got["socketcan"]]
    kinds = {(k[1], k[2]) for k in b}
    print(f"zoruda2: {len(a)} frames, python-can socketcan: {len(b)} frames of {total}; "
          f"kinds (extended, remote): {sorted(kinds)}")
    failed = False
    if len(b) != total:
        print(f"FAIL - python-can's socketcan received {len(b)} of {total}")
        failed = True
    if a != b:
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        print(f"FAIL - the frames differ from frame {first}: "
              f"{a[first:first + 1]} against {b[first:first + 1]}")
        failed = True
    # The receive times: each clock's spacing of the frames agrees.
    ta = [m.timestamp for m in got["zoruda2"]]
    tb = [m.timestamp for m in got["socketcan"]]
    if not failed and abs((ta[-1] - ta[0]) - (tb[-1] - tb[0])) > 0.05:
        print(f"FAIL - the time stamps span {ta[-1] - ta[0]:.3f} s against {tb[-1] - tb[0]:.3f} s")
        failed = True
    print("FAIL" if failed else "ok - the same frames, in order")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
