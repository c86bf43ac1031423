#!/usr/bin/env python3
"""qgrep's own behaviour, where there is no grep to compare with or the comparison needs a set-up.

Usage: qgrep_cases.py QGREP

A table of cases (arguments, files, standard input, expected standard output, standard error and
exit status), each run in a fresh folder in the C.UTF-8 locale, and a few checks that need more
than a table: a failed write, standard input left after the last selected line, records longer
than a block, and which lines of a file with a NUL byte after its first block are printed.
"""

import os
import subprocess
import sys
import tempfile

QGREP = None

USAGE = b"Usage: qgrep [OPTION]... PATTERNS [FILE]...\nTry 'qgrep --help' for more information.\n"

# (name, arguments, files, standard input, stdout, stderr, status)
CASES = [
    # The stand-in refuses what it cannot search, with one line and status 2.
    ("regular expression refused", ["a.b", "f"], {"f": b"a.b\n"}, b"", b"",
     b"qgrep: regular expressions are not supported yet: 'a.b' (use -F to search for it as a fixed string)\n", 2),
    ("extended syntax refused", ["-E", "a|b", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: regular expressions are not supported yet: 'a|b' (use -F to search for it as a fixed string)\n", 2),
    ("plain -G pattern searched", ["a+b", "f"], {"f": b"a+b\nab\n"}, b"", b"a+b\n", b"", 0),
    ("-F takes what -G refuses", ["-F", "a.b", "f"], {"f": b"a.b\naxb\n"}, b"", b"a.b\n", b"", 0),
    ("-P refused", ["-P", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: Perl-compatible regular expressions (-P) are not supported\n", 2),
    ("errors refused", ["--errors=2", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --errors is not supported yet by this qgrep's matcher\n", 2),
    ("no errors is exact search", ["--errors=0", "a", "f"], {"f": b"a\nb\n"}, b"", b"a\n", b"", 0),
    ("errors out of range", ["--errors=9", "a"], {}, b"", b"",
     "qgrep: invalid argument \u2018" "9\u2019 for \u2018--errors\u2019 (a number from 0 to 8)\n".encode(), 2),
    ("costs refused", ["--insert-cost=2", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --insert-cost is not supported yet by this qgrep's matcher\n", 2),
    ("and refused", ["--and", "b", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --and is not supported yet by this qgrep's matcher\n", 2),
    ("include refused", ["--include=*.c", "a", "f"], {"f": b"a\n"}, b"", b"",
     b"qgrep: --include, --exclude, --exclude-dir and --exclude-from are not supported yet\n", 2),
    ("json refused", ["--json", "a", "f"], {"f": b"a\n"}, b"", b"", b"qgrep: --json is not supported yet\n", 2),
    ("sort key checked", ["--sort=size", "a"], {}, b"", b"",
     "qgrep: invalid argument \u2018size\u2019 for \u2018--sort\u2019\nValid arguments are:\n  - \u2018errors\u2019\n".encode()
     + USAGE, 1),
    ("jobs accepted", ["-j", "4", "a", "f"], {"f": b"a\n"}, b"", b"a\n", b"", 0),
    ("jobs checked", ["-j", "0", "a"], {}, b"", b"", "qgrep: invalid number of jobs: \u2018" "0\u2019\n".encode(), 2),
    # grep's abbreviations keep their meaning beside qgrep's own long options.
    ("grep's prefix wins", ["--be", "1", "b", "f"], {"f": b"a\nb\n"}, b"", b"a\nb\n", b"", 0),
    ("qgrep's own prefix", ["--er=0", "a", "f"], {"f": b"a\n"}, b"", b"a\n", b"", 0),
    ("qgrep's ambiguous prefix", ["--j", "1", "a"], {}, b"", b"",
     b"qgrep: option '--j' is ambiguous; possibilities: '--jobs' '--json'\n" + USAGE, 2),
    ("-Z is grep's --null", ["-lZ", "a", "f", "g"], {"f": b"a\n", "g": b"a\n"}, b"", b"f\0g\0", b"", 0),
    # grep's messages with qgrep's name.
    ("unknown option", ["--frobnicate"], {}, b"", b"", b"qgrep: unrecognized option '--frobnicate'\n" + USAGE, 2),
    ("no pattern", [], {}, b"", b"", USAGE, 2),
    ("missing file", ["a", "nothing"], {}, b"", b"", b"qgrep: nothing: No such file or directory\n", 2),
    ("a directory", ["a", "d"], {"d/f": b"a\n"}, b"", b"", b"qgrep: d: Is a directory\n", 2),
    ("version", ["--version"], {}, b"", None, b"", 0),
    ("help", ["--help"], {}, b"", None, b"", 0),
    ("help for a bad colour", ["--color=sometimes", "a"], {}, b"", None, b"", 0),
]


def run(args, files, stdin, env_extra=None, stdin_file=None):
    with tempfile.TemporaryDirectory() as folder:
        for name, data in files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
        env.update(env_extra or {})
        result = subprocess.run([QGREP] + args, cwd=folder, env=env, input=stdin, capture_output=True, timeout=60)
        return result.stdout, result.stderr, result.returncode


def check(name, got, want, failures, labels=("stdout", "stderr", "status")):
    for label, g, w in zip(labels, got, want):
        if w is not None and g != w:
            failures.append("%s: %s is %r, expected %r" % (name, label, g[:300] if isinstance(g, bytes) else g,
                                                             w[:300] if isinstance(w, bytes) else w))


def table_cases(failures):
    for name, args, files, stdin, out, err, status in CASES:
        got = run(args, files, stdin)
        check(name, got, (out, err, status), failures)
        if name == "version" and not got[0].startswith(b"qgrep (quarn) "):
            failures.append("version: %r" % got[0])
        if name.startswith("help") and not got[0].startswith(b"Usage: qgrep [OPTION]... PATTERNS [FILE]...\n"):
            failures.append("%s: %r" % (name, got[0][:100]))


def write_error(failures):
    # A full device: the first failed write ends the run with grep's message and status 2.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "f")
        with open(path, "wb") as f:
            f.write(b"a line\n" * 100000)
        with open("/dev/full", "wb") as full:
            result = subprocess.run([QGREP, "line", path], stdout=full, stderr=subprocess.PIPE, timeout=60,
                                    env={"LC_ALL": "C.UTF-8"})
        check("write error", (result.stderr, result.returncode),
              (b"qgrep: write error: No space left on device\n", 2), failures, ("stderr", "status"))


def standard_input_after_max_count(failures):
    # With -m, a seekable standard input is left right after the last selected line, so that the
    # next reader of it goes on from there.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "f")
        with open(path, "wb") as f:
            f.write(b"one\ntwo a\nthree\nfour a\nfive\n")
        with open(path, "rb") as f:
            result = subprocess.run(["sh", "-c", '"$0" -m1 a; cat', QGREP], stdin=f, capture_output=True, timeout=60)
        check("-m leaves standard input", (result.stdout,), (b"two a\nthree\nfour a\nfive\n",), failures)


def long_records(failures):
    # Records far longer than a block, the match at either end, among short ones, no final
    # newline: counts, offsets and line numbers as a line-by-line count gives them.
    long_line = b"x" * 300000
    text = b"a\n" + long_line + b"end\n" + b"start" + long_line + b"\nb\n" + long_line + b"tail"
    got = run(["-n", "-b", "-o", "-e", "end", "-e", "start", "-e", "tail", "f"], {"f": text}, b"")
    offsets = [text.index(b"end"), text.index(b"start"), text.index(b"tail")]
    want = b"2:%d:end\n3:%d:start\n5:%d:tail\n" % tuple(offsets)
    check("long records", got, (want, b"", 0), failures)
    got = run(["-c", "-v", "zz", "-"], {}, text)
    check("long records counted", got, (b"5\n", b"", 0), failures)


def late_nul(failures):
    # A NUL byte after the first block: the lines of the blocks before it are printed, then the
    # search stops at the next match with the binary message. Blocks are 98304 bytes, and the
    # binary part starts with the line that holds the start of the NUL's block.
    block = 98304
    lines = [b"line %06d" % i for i in range(40000)]
    text = b"\n".join(lines) + b"\n"
    at = 2 * block + 5000
    text = text[:at] + b"\0" + text[at:]
    boundary = text.rfind(b"\n", 0, 2 * block) + 1
    want = b"".join(line + b"\n" for line in text[:boundary].split(b"\n")[:-1])
    got = run(["line", "f"], {"f": text}, b"")
    check("late NUL", got, (want, b"qgrep: f: binary file matches\n", 0), failures)


def main():
    global QGREP
    QGREP = os.path.abspath(sys.argv[1])
    failures = []
    checks = [table_cases, write_error, standard_input_after_max_count, long_records, late_nul]
    for step in checks:
        step(failures)
    for failure in failures:
        print(failure)
    total = len(CASES) + len(checks) - 1
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
