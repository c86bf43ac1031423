#!/usr/bin/env python3
"""A search whose output cannot be written fails: one message naming the cause, status 255, at once.

Usage: output_faults.py PROGRAM

For each engine family (plain, approximate plain, coded, approximate coded, regular expression,
pattern set) and the count lines, -G copies and -l names, the output goes to /dev/full: the run
must write "quarn: write error: No space left on device" once on standard error and exit with
255, with one worker and with several. Then with SIGPIPE ignored the reader of a large output
goes away (`| head -1`): the run must end with "write error: Broken pipe" and 255 instead
of searching on. Prints "ok NAME" or "FAIL NAME: why"; exits 1 after any failure.
"""
import os
import signal
import subprocess
import sys
import tempfile

PROG = None
FAILED = []
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
FULL_MESSAGE = b"quarn: write error: No space left on device\n"


def check(name, cond, why=""):
    print(("ok " if cond else "FAIL ") + name + ("" if cond else ": " + why))
    if not cond:
        FAILED.append(name)


def run_into(args, cwd, stdout):
    p = subprocess.run(["quarn"] + args, executable=PROG, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL,
                       stdout=stdout, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stderr


def full_device(cwd):
    # Small outputs stay in the stream's buffer until the end: the last flush must be checked
    # as well as the writes of a large output.
    cases = [
        ("plain", ["colour", "small.txt"]),
        ("plain large", ["colour", "large.txt"]),
        ("approximate plain", ["-1", "colour", "large.txt"]),
        ("coded", ["-n", "colour", "large.txt"]),
        ("approximate coded", ["-1", "col[o]ur", "large.txt"]),
        ("regular expression", ["col(o|ou)r", "large.txt"]),
        ("pattern set", ["colour;red", "large.txt"]),
        ("count lines", ["-c", "colour", "small.txt", "large.txt"]),
        ("file copy", ["-G", "colour", "small.txt"]),
        ("file names", ["-l", "colour", "small.txt", "large.txt"]),
        ("quiet totals", ["-V0", "colour", "small.txt"]),
    ]
    for name, args in cases:
        for workers in (["-j1"], []):
            with open("/dev/full", "wb") as full:
                status, err = run_into(workers + args, cwd, full)
            label = "full device, %s%s" % (name, " -j1" if workers else "")
            check(label, status == 255 and err == FULL_MESSAGE,
                  "status %d, stderr %r" % (status, err[:200]))


def closed_pipe(cwd):
    # SIGPIPE ignored, as a shell script or a service may start us: the write fails with EPIPE.
    for workers in (["-j1"], []):
        p = subprocess.Popen(["quarn"] + workers + ["colour", "huge.txt"], executable=PROG, cwd=cwd,
                             env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        p.stdout.readline()
        p.stdout.close()
        err = p.stderr.read()
        status = p.wait(timeout=60)
        label = "closed pipe, SIGPIPE ignored%s" % (" -j1" if workers else "")
        check(label, status == 255 and err == b"quarn: write error: Broken pipe\n",
              "status %d, stderr %r" % (status, err[:200]))


def main():
    global PROG
    PROG = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "small.txt"), "wb") as f:
            f.write(b"a colour\nno match\n")
        with open(os.path.join(d, "large.txt"), "wb") as f:
            f.write(b"the colour red\nnothing here\n" * 20000)
        with open(os.path.join(d, "huge.txt"), "wb") as f:
            f.write(b"the colour red of the morning sky\n" * 600000)
        full_device(d)
        closed_pipe(d)
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()
