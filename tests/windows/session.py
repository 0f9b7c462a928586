#!/usr/bin/env python3
"""Runs a console program with keys, each sent once the text awaited before
it has appeared, and checks what it printed.

  session.py [options] -- PROGRAM ARG...

  --tty                standard input is a terminal (Wine gives the program a
                       console then); otherwise a pipe
  --tty-output         standard output on that terminal too (the console's
                       output); the program's own text is then not read, so
                       its checks go by standard error
  --step KEYS TEXT     wait for TEXT (may be empty) in the output, then send
                       KEYS (Python escapes: "\\x1b[A"); repeatable
  --end KEYS           send KEYS after the steps (the end prompt's key)
  --close-after TEXT   close a piped input once TEXT has appeared
  --close-output TEXT  a step: once TEXT has appeared, stop reading the output
                       and close it, as `| head` does; later steps wait for
                       nothing
  --expect TEXT        TEXT must appear, after the previous --expect
  --contains TEXT      TEXT must appear, anywhere
  --absent TEXT        TEXT must not appear
  --errors TEXT        TEXT must appear on standard error
  --errors-absent TEXT TEXT must not appear on standard error
  --status N           the exit status must be N
  --same-as PROGRAM... the same steps through a pipe with this program (up to
                       "--") must print the same lines, time stamps, build
                       date and library suffix aside
  --record FILE TEXT   after the run FILE must hold TEXT
  --log-file FILE      the run writes FILE, a log in candump's format: LF
                       line ends, every line in the format, its times within
                       the run
  --same-log-file FILE the reference run (--same-as) writes FILE: both logs
                       must hold the same lines, time stamps aside
  --timeout S          per step (default 20)
  --fail-expected      the program's output may hold "FAIL" (a failing
                       self-test); otherwise "FAIL" is a failed check

Output is read as UTF-8 and compared with CR LF taken as LF.
"""
import codecs
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time


def unescape(text):
    """Python's escapes taken; every other character, in any script, kept."""
    return codecs.decode(text.encode("latin-1", "backslashreplace"), "unicode_escape")


def normalized(text):
    text = text.replace("\r\n", "\n")
    text = re.sub(r" Time: *[0-9]+", " Time:T", text)
    text = re.sub(r"(\+\+\+\+\+ ZoRuda2 \+\+\+\+\+) .*\n", r"\1 DATE\n", text)
    text = re.sub(r"(- DLL: \S+)\.(dll|so) ", r"\1.LIB ", text)
    text = re.sub(r"Log file: [^\n]*: ([0-9]+ lines, [0-9]+ lost)\n", r"Log file: LOG: \1\n", text)
    return text


class Run:
    def __init__(self, argv, tty, tty_output=False):
        self.out = b""
        self.master = None
        self.output_closed = False
        self.err = tempfile.TemporaryFile()
        stdin = subprocess.PIPE
        stdout = subprocess.PIPE
        if tty or tty_output:
            self.master, slave = pty.openpty()
            stdin = slave
            if tty_output:
                stdout = slave
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=self.err)
        self.output_closed = tty_output
        if self.master is not None:
            os.close(slave)

    def close_output(self):
        self.proc.stdout.close()
        self.output_closed = True

    def errors(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def send(self, keys):
        data = keys.encode("utf-8")
        if self.master is not None:
            os.write(self.master, data)
        else:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()

    def pump(self, seconds):
        """Reads output for up to seconds; False once the output has ended."""
        fds = [] if self.output_closed else [self.proc.stdout]
        if self.master is not None:
            fds.append(self.master)
        if not fds:
            time.sleep(seconds)
            return self.proc.poll() is None
        if self.proc.stdout is None and self.proc.poll() is not None:
            return False  # the output is the terminal's: the end is the program's
        ready, _, _ = select.select(fds, [], [], seconds)
        for f in ready:
            if f is self.master:
                try:
                    os.read(self.master, 4096)  # what Wine's console writes
                except OSError:
                    pass
            else:
                data = os.read(self.proc.stdout.fileno(), 65536)
                if not data:
                    return False
                self.out += data
        return True

    def text(self):
        return normalized(self.out.decode("utf-8", "replace"))

    def wait_for(self, text, seen, timeout):
        end = time.time() + timeout
        while True:
            at = self.text().find(text, seen)
            if at >= 0:
                return at + len(text)
            if time.time() > end or not self.pump(0.05) and self.proc.poll() is not None:
                return -1

    def finish(self, timeout):
        if self.master is None:
            self.proc.stdin.close()
        end = time.time() + timeout
        while time.time() < end and self.pump(0.1):
            pass
        try:
            return self.proc.wait(max(1, end - time.time()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None


def run_steps(argv, tty, steps, end_keys, timeout, close_after=None, tty_output=False):
    run = Run(argv, tty, tty_output)
    seen = 0
    for keys, awaited in steps:
        at = run.wait_for(awaited, seen, timeout)
        if at < 0:
            return run, None, "never printed: %r" % awaited
        seen = at
        if keys is None:
            run.close_output()
        else:
            run.send(keys)
    if end_keys:
        run.send(end_keys)
    if close_after is not None:
        if run.wait_for(close_after, seen, timeout) < 0:
            return run, None, "never printed: %r" % close_after
    status = run.finish(timeout)
    return run, status, None


LOG_LINE = re.compile(rb"\(([0-9]{10}\.[0-9]{6})\) ([A-Za-z0-9_.-]{1,15}) "
                      rb"([0-9A-F]{3}|[0-9A-F]{8})#(R[0-8]?|([0-9A-F]{2}){0,8})\n")


def check_log(path, begin, end):
    """The problems of a log file written between begin and end (epoch s)."""
    if not os.path.exists(path):
        return ["no log file %s" % path]
    problems = []
    lines = open(path, "rb").read().splitlines(keepends=True)
    for line in lines:
        m = LOG_LINE.fullmatch(line)
        if not m:
            problems.append("%s: not a candump log line: %r" % (path, line))
        elif not begin - 1 <= float(m.group(1)) <= end + 1:
            problems.append("%s: time outside the run: %r" % (path, line))
    if not lines:
        problems.append("%s is empty" % path)
    return problems


def log_frames(path):
    if not os.path.exists(path):
        return []
    return [l.split(b" ", 1)[1] for l in open(path, "rb").read().splitlines()]


def main(args):
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    options, argv = args[:split], args[split + 1:]
    tty, steps, end_keys, expects, absents, status, same_as, records = (
        False, [], "", [], [], None, None, [])
    errors, errors_absent = [], []
    log_file, same_log_file = None, None
    contains = []
    close_after = None
    tty_output = False
    fail_expected = False
    timeout = 20.0
    i = 0
    while i < len(options):
        o = options[i]
        if o == "--tty":
            tty = True
        elif o == "--tty-output":
            tty_output = True
        elif o == "--step":
            steps.append((unescape(options[i + 1]), unescape(options[i + 2])))
            i += 2
        elif o == "--end":
            end_keys = unescape(options[i + 1]); i += 1
        elif o == "--close-output":
            steps.append((None, unescape(options[i + 1]))); i += 1
        elif o == "--errors":
            errors.append(unescape(options[i + 1])); i += 1
        elif o == "--errors-absent":
            errors_absent.append(unescape(options[i + 1])); i += 1
        elif o == "--fail-expected":
            fail_expected = True
        elif o == "--close-after":
            close_after = unescape(options[i + 1]); i += 1
        elif o == "--expect":
            expects.append(unescape(options[i + 1])); i += 1
        elif o == "--contains":
            contains.append(unescape(options[i + 1])); i += 1
        elif o == "--absent":
            absents.append(unescape(options[i + 1])); i += 1
        elif o == "--status":
            status = int(options[i + 1]); i += 1
        elif o == "--record":
            records.append((options[i + 1], unescape(options[i + 2]))); i += 2
        elif o == "--log-file":
            log_file = options[i + 1]; i += 1
        elif o == "--same-log-file":
            same_log_file = options[i + 1]; i += 1
        elif o == "--timeout":
            timeout = float(options[i + 1]); i += 1
        elif o == "--same-as":
            same_as = []
            i += 1
            while i < len(options) and options[i] != "--end-same-as":
                same_as.append(options[i]); i += 1
        else:
            sys.exit("unknown option " + o)
        i += 1

    for path in [p for p, _ in records] + [log_file, same_log_file]:
        if path and os.path.exists(path):
            os.remove(path)
    begin = time.time()
    run, got_status, problem = run_steps(argv, tty, steps, end_keys, timeout, close_after,
                                         tty_output)
    if log_file:
        failures_log = check_log(log_file, begin, time.time())
    output = run.text()
    sys.stdout.write(output)
    error_text = run.errors()
    if error_text:
        sys.stdout.write("--- standard error:\n" + error_text)
    failures = []
    for text in errors:
        if text not in error_text:
            failures.append("not on standard error: %r" % text)
    for text in errors_absent:
        if text in error_text:
            failures.append("on standard error, and should not be: %r" % text)
    if problem:
        failures.append(problem)
    if log_file:
        failures += failures_log
    if status is not None and got_status != status:
        failures.append("exit status %r, want %d" % (got_status, status))
    seen = 0
    for text in expects:
        at = output.find(text, seen)
        if at < 0:
            failures.append("missing, or out of order: %r" % text)
        else:
            seen = at + len(text)
    for text in contains:
        if text not in output:
            failures.append("missing: %r" % text)
    for text in absents:
        if text in output:
            failures.append("printed, and should not be: %r" % text)
    for path, text in records:
        held = open(path).read() if os.path.exists(path) else ""
        if text not in held:
            failures.append("%s does not hold %r; it holds:\n%s" % (path, text, held))
    if same_as:
        begin = time.time()
        ref, ref_status, ref_problem = run_steps(same_as, False, steps, end_keys, timeout)
        if same_log_file:
            failures += check_log(same_log_file, begin, time.time())
            if log_frames(same_log_file) != log_frames(log_file):
                failures.append("the logs differ, time stamps aside:\n%r\n%r" % (
                    log_frames(same_log_file), log_frames(log_file)))
        if ref_problem:
            failures.append("reference run: " + ref_problem)
        elif ref.text().splitlines() != output.splitlines():
            import difflib
            diff = difflib.unified_diff(ref.text().splitlines(), output.splitlines(),
                                        "reference", "this build", lineterm="")
            failures.append("output differs from the reference run:\n" + "\n".join(diff))
        elif ref_status != got_status:
            failures.append("reference exit status %r, this %r" % (ref_status, got_status))
    if "FAIL" in output and not fail_expected:
        failures.append("the program reported a failed check")
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
