#!/usr/bin/env python3
"""Runs a table of command-line cases against one quarn program.

Usage: run_cases.py PROGRAM FILE.cases [NAME-FILTER]

A .cases file is a list of cases, each opened by a line "=== name". Inside a case:
  args: WORDS            the command line after the program name (split as a POSIX shell would)
  args esc: WORDS        the same, then the escapes of "esc" read in each word (quote them: '\xB0')
  env: NAME=VALUE        an environment variable (repeatable); QUARNOPTS is unset unless given,
                         and the locale is C (LC_ALL=C) unless a case sets LC_ALL, LC_CTYPE or LANG
  setup: SHELL-COMMAND   run with sh in the case's directory before the program (repeatable)
  file PATH: [FLAGS]     a fixture file; its text is the block of lines below it
  stdin: [FLAGS]         standard input (default: empty)
  stdin: tty             standard input is a pseudo-terminal that nobody types on
  stdin from: PATH       standard input is opened from a path in the case's directory (a fixture file
                         or a directory that a setup line made)
  stdout: [FLAGS]        the exact expected standard output (absent: must be empty)
  stderr: [FLAGS]        the exact expected standard error (absent: must be empty)
  stdout contains: / stderr contains:   the block must occur in the stream (repeatable: each must)
  stdout: ignore / stderr: ignore       the stream is not checked
  status: N              the expected exit status (absent: 0)
  timeout: SECONDS       default 30
A block is the run of lines that follow, each written "| text" (or a bare "|" for an empty line).
FLAGS: "noeol" drops the block's final newline; "esc" reads \\n \\t \\r \\0 \\xNN \\\\ in it.
In expected text, {PLATFORM} is the program's platform name ("OS/2" for quarn2, "DOS" for quarndos).
The program always runs with "quarn" as its first argument word, in a fresh directory.
"""
import os
import pty
import re
import shlex
import shutil
import subprocess
import sys
import tempfile


def unescape(text):
    out = bytearray()
    i = 0
    b = text.encode("latin-1")
    while i < len(b):
        c = b[i]
        if c == 0x5C and i + 1 < len(b):
            n = chr(b[i + 1])
            if n == "x" and i + 3 < len(b) + 1:
                out.append(int(b[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\"}.get(n, bytes([b[i + 1]]))
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


class Case:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.args, self.env, self.setup, self.files = [], {}, [], []
        self.stdin = b""
        self.stdin_tty = False
        self.stdin_from = None
        self.expect = {"stdout": ("exact", b""), "stderr": ("exact", b"")}
        self.status, self.timeout = 0, 30


def parse(path):
    cases = []
    lines = open(path, encoding="latin-1").read().split("\n")
    i = 0
    cur = None

    def block(start, flags):
        j = start
        parts = []
        while j < len(lines) and (lines[j].startswith("| ") or lines[j] == "|"):
            parts.append(lines[j][2:])
            j += 1
        text = "".join(p + "\n" for p in parts)
        if "noeol" in flags and text.endswith("\n"):
            text = text[:-1]
        data = unescape(text) if "esc" in flags else text.encode("latin-1")
        return data, j

    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("=== "):
            cur = Case(line[4:].strip(), i)
            cases.append(cur)
            continue
        if not line.strip() or line.startswith("#"):
            continue
        if cur is None:
            raise SystemExit(f"{path}:{i}: text before the first case")
        key, _, rest = line.partition(":")
        rest = rest.strip()
        flags = rest.split()
        if key == "args":
            cur.args = shlex.split(rest)
        elif key == "args esc":
            cur.args = [unescape(w).decode("latin-1") for w in shlex.split(rest)]
        elif key == "env":
            k, _, v = rest.partition("=")
            cur.env[k] = v
        elif key == "setup":
            cur.setup.append(rest)
        elif key.startswith("file "):
            data, i = block(i, flags)
            cur.files.append((key[5:].strip(), data))
        elif key == "stdin from":
            cur.stdin_from = rest
        elif key == "stdin" and rest == "tty":
            cur.stdin_tty = True
        elif key == "stdin":
            cur.stdin, i = block(i, flags)
        elif key in ("stdout", "stderr"):
            if rest == "ignore":
                cur.expect[key] = ("ignore", b"")
            else:
                data, i = block(i, flags)
                cur.expect[key] = ("exact", data)
        elif key in ("stdout contains", "stderr contains"):
            data, i = block(i, flags)
            stream = key.split()[0]
            how, have = cur.expect[stream]
            cur.expect[stream] = ("contains", (have if how == "contains" else []) + [data])
        elif key == "status":
            cur.status = int(rest)
        elif key == "timeout":
            cur.timeout = float(rest)
        else:
            raise SystemExit(f"{path}:{i}: unknown line: {line}")
    return cases


def main():
    prog, path = os.path.abspath(sys.argv[1]), sys.argv[2]
    only = sys.argv[3] if len(sys.argv) > 3 else None
    platform = "DOS" if os.path.basename(prog).startswith("quarndos") else "OS/2"
    failed = passed = 0
    for case in parse(path):
        if only and only not in case.name:
            continue
        work = tempfile.mkdtemp(prefix="quarn-case-")
        try:
            for name, data in case.files:
                full = os.path.join(work, name)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "wb") as f:
                    f.write(data)
            env = {k: v for k, v in os.environ.items()
                   if k not in ("QUARNOPTS", "LC_ALL", "LC_CTYPE", "LANG")}
            if not any(k in case.env for k in ("LC_ALL", "LC_CTYPE", "LANG")):
                env["LC_ALL"] = "C"
            env.update(case.env)
            for cmd in case.setup:
                subprocess.run(["sh", "-c", cmd], cwd=work, env=env, check=True)
            problems = []
            try:
                # One character of the file is one byte of the argument.
                argv = ["quarn"] + [a.encode("latin-1") for a in case.args]
                if case.stdin_from is not None:
                    # os.open: a directory can stand there too
                    text = os.open(os.path.join(work, case.stdin_from), os.O_RDONLY)
                    try:
                        r = subprocess.run(argv, executable=prog, cwd=work, env=env, stdin=text,
                                           capture_output=True, timeout=case.timeout)
                    finally:
                        os.close(text)
                elif case.stdin_tty:
                    master, slave = pty.openpty()
                    try:
                        r = subprocess.run(argv, executable=prog, cwd=work, env=env, stdin=slave,
                                           capture_output=True, timeout=case.timeout)
                    finally:
                        os.close(slave)
                        os.close(master)
                else:
                    r = subprocess.run(argv, executable=prog, cwd=work, env=env,
                                       input=case.stdin, capture_output=True, timeout=case.timeout)
                got = {"stdout": r.stdout, "stderr": r.stderr}
                if r.returncode != case.status:
                    problems.append(f"status {r.returncode}, expected {case.status}")
                for stream in ("stdout", "stderr"):
                    how, want = case.expect[stream]
                    if how == "exact":
                        want = want.replace(b"{PLATFORM}", platform.encode())
                        if got[stream] != want:
                            problems.append(f"{stream}:\n  got      {got[stream]!r}\n  expected {want!r}")
                    if how == "contains":
                        for piece in want:
                            piece = piece.replace(b"{PLATFORM}", platform.encode())
                            if piece not in got[stream]:
                                problems.append(f"{stream} lacks {piece!r}:\n  got {got[stream]!r}")
            except subprocess.TimeoutExpired:
                problems.append(f"timed out after {case.timeout}s")
            if problems:
                failed += 1
                print(f"FAIL {case.name} ({path}:{case.line}) args={case.args!r}")
                for p in problems:
                    print("  " + p)
            else:
                passed += 1
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{os.path.basename(path)}: {passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
