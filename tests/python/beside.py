"""Runs one of python-can's tools (a module run as python3 -m would run it)
with channel 1 of the same interface open beside it, in the same process:
qzsim's two channels share one simulated bus only within a process.

    beside.py OUT DRIVER -- MODULE ARGS...

Everything channel 1 receives while the tool runs, and until nothing more
comes for a second after it ended, goes to OUT, one message a line:
"<id hex> <x|s> <r|d> <dlc> <data hex>"."""

import runpy
import sys
import threading

import can

QUIET = 1.0


def main():
    out, driver = sys.argv[1], sys.argv[2]
    split = sys.argv.index("--")
    module, args = sys.argv[split + 1], sys.argv[split + 2:]
    bus = can.Bus(interface="zoruda2", channel=1, driver=driver)
    got = []
    tool_done = threading.Event()

    def receive():
        while True:
            msg = bus.recv(QUIET)
            if msg is not None:
                got.append(msg)
            elif tool_done.is_set():
                break

    thread = threading.Thread(target=receive)
    thread.start()
    sys.argv = [module] + args
    try:
        runpy.run_module(module, run_name="__main__", alter_sys=True)
    except SystemExit as end:
        if end.code not in (None, 0):
            raise
    finally:
        tool_done.set()
        thread.join()
        bus.shutdown()
    with open(out, "w") as f:
        for m in got:
            if not m.is_error_frame:
                f.write(f"{m.arbitration_id:x} {'x' if m.is_extended_id else 's'} "
                        f"{'r' if m.is_remote_frame else 'd'} {m.dlc} {bytes(m.data).hex()}\n")


if __name__ == "__main__":
    main()
