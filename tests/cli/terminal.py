#!/usr/bin/env python3
"""What a terminal changes, on a pseudo-terminal.

Binary records: with standard output on the terminal, a record holding a NUL byte is replaced by
one "Binary file NAME matches" line for its file, whichever engine found it; counts, -l and the
exit status stay; into a pipe the records are written byte for byte.

The -B question: with the text on standard input, the answer is read from the terminal.

The program runs with NO_COLOR set, so that the terminal's default colours stay out of what these
cases compare (tests/cli/match_display.py tests the colours).

Usage: terminal.py PROGRAM
"""
import os
import pty
import subprocess
import sys
import tempfile

BIN = b"abc\0def\nabc line\nmore abc\n"
TEXT = b"abc\n"
GRAND = "Grand Total: %d match(es) found.\n"

# args, what the terminal shows (without the grand total), the exit status
CASES = [
    (["abc", "bin", "t"], "Binary file bin matches\nt: abc\n", 4),         # exact search
    (["-n", "abc", "bin", "t"], "Binary file bin matches\nt: 1: abc\n", 4),  # record output
    (["-1", "abd", "bin", "t"], "Binary file bin matches\nt: abc\n", 4),     # approximate
    (["a(b|x)*c", "bin", "t"], "Binary file bin matches\nt: abc\n", 4),      # regular expression
    (["-f", "pats", "bin", "t"], "Binary file bin matches\nt: abc\n", 4),    # pattern set
    (["abc;def", "bin"], "Binary file bin matches\n", 1),                    # AND terms
    (["-v", "zzz", "bin"], "Binary file bin matches\n", 3),                  # inverse
    (["line", "bin"], "abc line\n", 1),                                      # no NUL in the record
    (["-c", "abc", "bin", "t"], "bin: 3\nt: 1\n", 4),
    (["-l", "abc", "bin", "t"], "bin\nt\n", 2),
    (["-A", "abc", "-"], "Binary file (standard input) matches\n", 3),
]


def on_terminal(prog, args, cwd, stdin_path, typed=b""):
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        fd = os.open(stdin_path, os.O_RDONLY)
        os.dup2(fd, 0)
        os.execve(prog, ["quarn"] + args, dict(os.environ, NO_COLOR="1"))
    if typed:
        os.write(master, typed)
    out = b""
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        out += data
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.WEXITSTATUS(status), out.replace(b"\r\n", b"\n")


def main():
    prog = os.path.abspath(sys.argv[1])
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for name, data in (("bin", BIN), ("t", TEXT), ("pats", b"abc\n")):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        for args, shown, status in CASES:
            got_status, got = on_terminal(prog, args, work, os.path.join(work, "bin"))
            want = (shown + GRAND % status).encode()
            if (got_status, got) != (status, want):
                failed += 1
                print("FAIL terminal %r: status %d, expected %d\n  got      %r\n  expected %r"
                      % (args, got_status, status, got, want))
            # Into a pipe nothing is replaced: the records come out as they are.
            with open(os.path.join(work, "bin"), "rb") as text:
                piped = subprocess.run([prog] + args, cwd=work, stdin=text, capture_output=True)
            if piped.returncode != status or (b"Binary file" in piped.stdout) or \
                    (shown.startswith("Binary") and b"\0" not in piped.stdout):
                failed += 1
                print("FAIL pipe %r: status %d, output %r" % (args, piped.returncode, piped.stdout))
        # The -B question with the text on standard input: "y" typed on the terminal answers it.
        for typed, shown in ((b"y\n", b"abc line\n"), (b"n\n", b"")):
            with open(os.path.join(work, "words"), "wb") as f:
                f.write(b"abc line\nzzz\n")
            status, got = on_terminal(prog, ["-B", "abd"], work, os.path.join(work, "words"), typed)
            question = b"1 word matches within 1 error; search for it? (y/n)"
            if question not in got or (shown and shown not in got) or (not shown and b"abc line" in got):
                failed += 1
                print("FAIL -B answered %r on the terminal: %r" % (typed, got))
    print("terminal: %d cases, %d failed" % (len(CASES) + 2, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
