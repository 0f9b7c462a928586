#!/usr/bin/env python3
"""Runs a console program in tmux, a terminal emulator on a pseudo-terminal
(Wine gives the program a console there and draws it on the terminal), and
checks what the screen shows, line by line where it matters.

  screen.py [options] -- PROGRAM ARG...

Actions, done in the order given:
  --wait TEXT        wait until the screen shows TEXT
  --keys KEYS        send KEYS (tmux key names, blank-separated: "x",
                     "Enter", "C-c")
  --type TEXT        type TEXT as it is
  --step TEXT KEYS   --wait TEXT, then --keys KEYS
  --line N REGEX     wait until line N of the screen (from 0, its trailing
                     blanks cut) matches REGEX as a whole
  --styled N         line N is drawn with attributes (reverse video, bold)
  --plain N          line N is drawn without any
Checks at the end:
  --shows TEXT       the screen shows TEXT
  --hides TEXT       the screen does not show TEXT
  --status N         the program's exit status must be N
  --timeout S        per action (default 20)
  --size CxL         the window's size (default 100x30)

Exit status 77 when tmux is missing (the test is skipped).
"""
import os
import re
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

    def screen(self, attributes=False):
        return self.run("capture-pane", "-p", "-t", "screen", *(["-e"] if attributes else [])).stdout

    def line(self, n, attributes=False):
        lines = self.screen(attributes).split("\n")
        return lines[n].rstrip() if n < len(lines) else ""

    def wait_until(self, holds, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if holds():
                return True
            time.sleep(0.1)
        return False


def parse(options):
    actions, shows, hides, status, timeout, size = [], [], [], None, 20.0, "100x30"
    takes = {"--wait": 1, "--keys": 1, "--type": 1, "--step": 2, "--line": 2, "--styled": 1,
             "--plain": 1}
    i = 0
    while i < len(options):
        o = options[i]
        if o in takes:
            actions.append((o, options[i + 1:i + 1 + takes[o]]))
            i += takes[o]
        elif o == "--shows":
            shows.append(options[i + 1]); i += 1
        elif o == "--hides":
            hides.append(options[i + 1]); i += 1
        elif o == "--status":
            status = int(options[i + 1]); i += 1
        elif o == "--timeout":
            timeout = float(options[i + 1]); i += 1
        elif o == "--size":
            size = options[i + 1]; i += 1
        else:
            sys.exit("unknown option " + o)
        i += 1
    return actions, shows, hides, status, timeout, size


def act(tmux, action, args, timeout):
    """The failure of one action, or None."""
    if action == "--step":
        return act(tmux, "--wait", args[:1], timeout) or act(tmux, "--keys", args[1:], timeout)
    if action == "--wait":
        if not tmux.wait_until(lambda: args[0] in tmux.screen(), timeout):
            return "never on the screen: %r" % args[0]
    elif action == "--keys":
        for key in args[0].split(" "):
            tmux.run("send-keys", "-t", "screen", key)
    elif action == "--type":
        tmux.run("send-keys", "-t", "screen", "-l", args[0])
    elif action == "--line":
        n, pattern = int(args[0]), re.compile(args[1])
        if not tmux.wait_until(lambda: pattern.fullmatch(tmux.line(n)), timeout):
            return "line %d is %r, not %r" % (n, tmux.line(n), args[1])
    elif action in ("--styled", "--plain"):
        n = int(args[0])
        # capture-pane -e writes an SGR sequence where the attributes change;
        # a line in the terminal's own colours has none but resets to them.
        styled = "\x1b[" in re.sub(r"\x1b\[(0|39|49|39;49)?m", "", tmux.line(n, True))
        if styled != (action == "--styled"):
            return "line %d is %sstyled: %r" % (n, "" if styled else "not ", tmux.line(n, True))
    return None


def main(args):
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    options, argv = args[:split], args[split + 1:]
    actions, shows, hides, status, timeout, size = parse(options)
    columns, lines = size.split("x")
    if shutil.which("tmux") is None:
        print("SKIP: tmux is not installed")
        return 77
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "run.sh")
        with open(script, "w") as f:
            # Ctrl+C goes to the program, not to this shell, once the
            # program has ended.
            f.write('trap : INT\n"$@"\necho "EXIT=$?"\nsleep 600\n')
        tmux = Tmux()
        tmux.run("new-session", "-d", "-s", "screen", "-x", columns, "-y", lines,
                 "sh", script, *argv)
        failures = []
        try:
            for action, action_args in actions:
                failure = act(tmux, action, action_args, timeout)
                if failure:
                    failures.append(failure)
                    break
            if not failures and status is not None:
                if not tmux.wait_until(lambda: "EXIT=" in tmux.screen(), timeout):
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
