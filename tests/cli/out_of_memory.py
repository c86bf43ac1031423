#!/usr/bin/env python3
"""A record longer than the memory left, in every engine family, in bytes and in UTF-8 mode.

Usage: out_of_memory.py PROGRAM

The address space is limited (RLIMIT_AS) to 32 MiB, and the first input holds a record of 40 MB
between short lines; a second file follows. The first input is standard input, so that it is read,
never mapped (a pattern file's engine reads every input, so there it is a named file).
Each engine family (plain, approximate plain, shift-and, approximate bit-parallel, costs, regular
expression, pattern file, AND/OR) in the C locale and in C.UTF-8 must write what it found before
that record, then one message naming the input, search the second file as usual, and end with
status 255: the output must be that of the same command on the short lines alone, unlimited.

Then a long record in UTF-8 mode: a line of 24 MB, of ASCII and of two-byte characters, searched
by the engine families that search it where it lies in the C locale (shift-and, regular
expression) and by those that copy it (AND/OR, approximate bit-parallel), must be searched in
UTF-8 mode within twice the address space the same search needs in the C locale (found by
halving), with the output it gives unlimited.

Each case prints "ok NAME" or "FAIL NAME: why"; the exit status is 1 after any failure. Skipped
under the sanitizers (QUARN_SANITIZE=ON: they reserve more address space than the limit) or where
the limit cannot be set.
"""
import os
import resource
import subprocess
import sys
import tempfile

LIMIT = 32 << 20
RECORD = 40 << 20
MESSAGE = b": %s: not enough memory for a record of this file\n"

# Options and pattern of each engine family; @words is the pattern file.
FAMILIES = [
    ("plain", ["colour"]),
    ("plain -c", ["-c", "colour"]),
    ("approximate plain", ["-2", "colour"]),
    ("shift-and", ["-n", "colour"]),
    ("approximate bit-parallel", ["-2", "col[o]ur"]),
    ("costs", ["-I2", "-1", "col[o]ur"]),
    ("regular expression", ["col(o|ou)r"]),
    ("pattern file", ["-f", "@words"]),
    ("AND/OR", ["colour;line"]),
    ("-v", ["-v", "grey"]),
]


def main():
    prog = os.path.abspath(sys.argv[1])
    if os.environ.get("QUARN_SANITIZE", "").upper() in ("1", "ON", "TRUE", "YES"):
        print("skip: a sanitizer build reserves more address space than the limit")
        return 0
    failed = []
    with tempfile.TemporaryDirectory() as d:
        head = b"a colour line before\nno match here\n"
        tail = b"\na colour line after the long one\n"
        with open(os.path.join(d, "head.txt"), "wb") as f:
            f.write(head)
        with open(os.path.join(d, "big.txt"), "wb") as f:
            f.write(head + b"x" * RECORD + tail)
        with open(os.path.join(d, "second.txt"), "wb") as f:
            f.write("the second file: colour line\nand an é colour line\n".encode())
        with open(os.path.join(d, "words"), "wb") as f:
            f.write(b"colour\nsecond\n")

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))

        def run(args, first, limit, locale, named=False):
            # The first input by the same name in both runs: standard input, or first.txt.
            args = [os.path.join(d, a[1:]) if a.startswith("@") else a for a in args]
            if named:
                os.replace(os.path.join(d, first), os.path.join(d, "first.txt"))
            try:
                with open(os.path.join(d, "first.txt" if named else first), "rb") as f:
                    p = subprocess.run([prog, "-j1"] + args + ["first.txt" if named else "-", "second.txt"], stdin=f,
                                       cwd=d, capture_output=True, timeout=60, env={"LC_ALL": locale},
                                       preexec_fn=limited if limit else None)
            finally:
                if named:
                    os.replace(os.path.join(d, "first.txt"), os.path.join(d, first))
            return p.returncode, p.stdout, p.stderr

        probe = run(["colour"], "head.txt", True, "C")
        if probe[0] != 2 and probe[1] == b"":
            print("skip: the address space cannot be limited here")
            return 0
        for locale in ("C", "C.UTF-8"):
            for name, args in FAMILIES:
                case = "%s (%s)" % (name, locale)
                named = "-f" in args
                want = run(args, "head.txt", False, locale, named)
                status, out, err = run(args, "big.txt", True, locale, named)
                why = []
                if status != 255:
                    why.append("status %d, not 255" % status)
                if out != want[1]:
                    why.append("wrote %r, not %r" % (out[:300], want[1][:300]))
                message = MESSAGE % (b"first.txt" if named else b"(standard input)")
                if not (err.endswith(message) and err.count(b"\n") == 1):
                    why.append("said %r" % err[:300])
                print(("ok " if not why else "FAIL ") + case + ("" if not why else ": " + "; ".join(why)))
                if why:
                    failed.append(case)
        failed += long_records(prog, d)
    print("%d failed" % len(failed))
    return 1 if failed else 0


LONG_FAMILIES = [
    ("shift-and", ["-c", "-n", "phare"]),
    ("regular expression", ["-c", "ph(a|ar)e"]),
    ("AND/OR", ["-c", "phare;du"]),
    ("approximate bit-parallel", ["-c", "-2", "ph[a]re"]),
]


def long_records(prog, d):
    """The long-record cases; the names of those that failed."""
    failed = []
    lines = {"ASCII": b"the lighthouse keeper by the phare of the bay " * 520000,
             "two-byte": "l'électricité du phare où la mer s'écrase ".encode() * 520000}

    def run(args, path, locale, limit):
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit << 20, limit << 20))
        p = subprocess.run([prog] + args + [path], capture_output=True, timeout=60, env={"LC_ALL": locale},
                           stdin=subprocess.DEVNULL, preexec_fn=limited if limit else None)
        return p.returncode, p.stdout

    for kind, line in lines.items():
        path = os.path.join(d, "line.txt")
        with open(path, "wb") as f:
            f.write(line + b"\n")
        for name, args in LONG_FAMILIES:
            case = "a line of 24 MB of %s, %s" % (kind, name)
            # The least address space (MiB, to 4) in which the C locale's search succeeds.
            want_c = run(args, path, "C", 0)
            low, high = 4, 512
            while high - low > 4:
                mid = (low + high) // 2
                if run(args, path, "C", mid) == want_c:
                    high = mid
                else:
                    low = mid
            want = run(args, path, "C.UTF-8", 0)
            got = run(args, path, "C.UTF-8", 2 * high)
            ok = got == want
            print(("ok " if ok else "FAIL ") + case +
                  ("" if ok else ": not within %d MiB (the C locale's search needs %d), %r" % (2 * high, high, got)))
            if not ok:
                failed.append(case)
    return failed


if __name__ == "__main__":
    sys.exit(main())
