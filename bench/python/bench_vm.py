"""Inside the test VM (bench/python/run_vm.sh): CPU per received frame of a
python-can recv() loop on the interface "zoruda2" over socketcan.so against
the same loop on python-can's own socketcan interface, one at a time, on the
same cangen traffic (FRAMES frames of 8 bytes as fast as cangen sends them,
queued in the socket buffers while Python catches up). The CPU is the whole
receiving process's, all its threads, from before the traffic to the last
frame. Prints each run and the ratio's median and worst.

    bench_vm.py [RUNS [FRAMES]]
"""

import statistics
import subprocess
import sys
import time

import can

QUIET = 5.0


def measure(interface, frames):
    if interface == "zoruda2":
        bus = can.Bus(interface="zoruda2", channel=0, driver="socketcan", bitrate=500000,
                      modes=0x08)
    else:
        bus = can.Bus(interface="socketcan", channel="vcan0")
    time.sleep(0.5)
    cpu0 = time.process_time()
    cangen = subprocess.Popen(["cangen", "vcan0", "-g", "0", "-n", str(frames), "-I", "123",
                               "-L", "8", "-D", "i"])
    received = 0
    while received < frames:
        msg = bus.recv(QUIET)
        if msg is None:
            break
        received += 1
    cpu = time.process_time() - cpu0
    cangen.wait()
    bus.shutdown()
    return cpu, received


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    print(f"run  socketcan_us_per_frame  zoruda2_us_per_frame  ratio  received (socketcan, zoruda2)"
          f" of {frames}")
    ratios = []
    for run in range(1, runs + 1):
        # The two take turns as first, so that neither always meets a fresher VM.
        order = ["socketcan", "zoruda2"] if run % 2 else ["zoruda2", "socketcan"]
        got = {name: measure(name, frames) for name in order}
        native = got["socketcan"][0] / got["socketcan"][1] * 1e6
        ours = got["zoruda2"][0] / got["zoruda2"][1] * 1e6
        ratios.append(ours / native)
        print(f"{run} {native:.2f} {ours:.2f} {ours / native:.3f} "
              f"({got['socketcan'][1]}, {got['zoruda2'][1]})", flush=True)
    print(f"CPU per frame, zoruda2 on socketcan.so / python-can socketcan: "
          f"median {statistics.median(ratios):.3f}, worst {max(ratios):.3f} ({runs} runs)")


if __name__ == "__main__":
    main()
