#!/usr/bin/env python3
"""Runs a console program in tmux, a terminal emulator on a pseudo-terminal
(Wine gives the program a console there and draws it on the terminal), and
checks what the screen shows.

  screen.py [options] -- PROGRAM ARG...

  --step TEXT KEYS   wait until the screen shows TEXT, then send KEYS (tmux
                     key names, one per character: "x", "Escape"); repeatable
  --shows TEXT       at the end the screen shows TEXT
  --hides TEXT       at the end the screen does not show TEXT
  --status N         the program's exit status must be N
  --timeout S        per step (default 20)

The program runs in a window of 100 x 30. Exit status 77 when tmux is
missing (the test is skipped).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Tmux:
    def __init__(self):
        self.name = "zoruda2-screen-%d" % os.getpid()

    def run(self, *args):
        return subprocess.run(["tmux", "-f", "/dev/null", "-L", self.name] + list(args),
                              capture_output=True, text=True, errors="replace")

    def screen(self):
        return self.run("capture-pane", "-p", "-t", "screen").stdout

    def wait_for(self, text, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.screen():
                return True
            time.sleep(0.1)
        return False


def main(args):
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    options, argv = args[:split], args[split + 1:]
    steps, shows, hides, status, timeout = [], [], [], None, 20.0
    i = 0
    while i < len(options):
        o = options[i]
        if o == "--step":
            steps.append((options[i + 1], options[i + 2])); i += 2
        elif o == "--shows":
            shows.append(options[i + 1]); i += 1
        elif o == "--hides":
            hides.append(options[i + 1]); i += 1
        elif o == "--status":
            status = int(options[i + 1]); i += 1
        elif o == "--timeout":
            timeout = float(options[i + 1]); i += 1
        else:
            sys.exit("unknown option " + o)
        i += 1
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed")
        return 77
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "run.sh")
        with open(script, "w") as f:
            f.write('"$@"\necho "EXIT=$?"\nsleep 600\n')
        tmux = Tmux()
        tmux.run("new-session", "-d", "-s", "screen", "-x", "100", "-y", "30",
                 "sh", script, *argv)
        failures = []
        try:
            for text, keys in steps:
                if not tmux.wait_for(text, timeout):
                    failures.append("never on the screen: %r" % text)
                    break
                for key in keys.split(" "):
                    tmux.run("send-keys", "-t", "screen", key)
            if not failures and status is not None:
                if not tmux.wait_for("EXIT=", timeout):
                    failures.append("the program did not end")
                elif "EXIT=%d\n" % status not in tmux.screen():
                    failures.append("exit status other than %d" % status)
            screen = tmux.screen()
            for text in shows:
                if text not in screen:
                    failures.append("not on the screen at the end: %r" % text)
            for text in hides:
                if text in screen:
                    failures.append("on the screen at the end: %r" % text)
        finally:
            screen = tmux.screen()
            socket = tmux.run("display-message", "-p", "#{socket_path}").stdout.strip()
            tmux.run("kill-server")
            if socket:
                try:
                    os.remove(socket)
                except OSError:
                    pass
    sys.stdout.write(screen)
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
