#!/usr/bin/env python3
"""What a run shows of its matches: colour, --only-matching, --json and --sort=errors.

Usage: match_display.py PROGRAM

  json        every line of --json parses with Python's json module; each match event is checked
              field by field against the plain output of the same search (-n and -b for its
              records and numbers), its submatches against the text of its record, and the
              begin/end events against the files; non-UTF-8 text comes as base64 "bytes";
  only        --only-matching of exact patterns equals grep -o (with -n, -b and file names), and
              with errors each line is a span the pattern matches;
  colour      on a pseudo-terminal the matches, and only they, are wrapped in the match colour;
              NO_COLOR, TERM=dumb and --color=never write what a pipe gets; --color=always into a
              pipe colours; QUARN_COLORS changes the colours; an approximate match shows its edits;
  sort        --sort=errors writes the records of the run by their fewest errors, then in order;
  workers     every one of these gives with workers what it gives with one.
Prints "ok NAME" or "FAIL NAME: why"; exits 1 after any failure.
"""
import base64
import json
import os
import pty
import re
import select
import subprocess
import sys
import tempfile

PROG = None
FAILED = []
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TERM": "xterm"}
ESC = re.compile(rb"\x1b\[[0-9;]*m(\x1b\[K)?")

TEXT = (b"the colour red\nno match here\ncolour and colour\na color of sorts\n"
        b"colr\ncoluor\nthe end colour")
WORDS = b"and\nred\ncolour\n"


def check(name, cond, why=""):
    print(("ok " if cond else "FAIL ") + name + ("" if cond else ": " + why))
    if not cond:
        FAILED.append(name)


def run(args, cwd, env=None, stdin=subprocess.DEVNULL):
    e = dict(ENV)
    e.update(env or {})
    p = subprocess.run(["quarn"] + args, executable=PROG, cwd=cwd, env=e, stdin=stdin, capture_output=True,
                       timeout=60)
    return p.returncode, p.stdout, p.stderr


def run_on_pty(args, cwd, env=None):
    e = dict(ENV)
    e.update(env or {})
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(PROG, ["quarn"] + args, e)
    out = b""
    while True:
        r, _, _ = select.select([fd], [], [], 30)
        if not r:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.waitpid(pid, 0)
    return out.replace(b"\r\n", b"\n")


def data_of(d):
    return d["text"].encode("utf-8") if "text" in d else base64.b64decode(d["bytes"])


def check_json(cwd):
    cases = [["colour"], ["-1", "colour"], ["col(o|ou)r"], ["-2", "col[o]ur"], ["-f", "words"], ["colour;red"],
             ["-i", "COLOUR"], ["-w", "colour"]]
    for args in cases:
        files = ["a.txt", "b.txt", "bad.txt"]
        status, out, err = run(["--json"] + args + files, cwd)
        events = []
        try:
            events = [json.loads(line) for line in out.decode("ascii").splitlines()]
        except (ValueError, UnicodeDecodeError) as e:
            check("json parses: %s" % args, False, str(e))
            continue
        _, plain, _ = run(["-V0", "-h"] + args + files, cwd)
        records = [e["data"] for e in events if e["type"] == "match"]
        texts = b"".join(data_of(r["lines"]) for r in records)
        ok = texts == plain and events and events[-1]["type"] == "summary"
        why = "records %r against %r" % (texts[:200], plain[:200])
        for r in records:
            line = data_of(r["lines"])
            for m in r["submatches"]:
                if data_of(m["match"]) != line[m["start"]:m["end"]] or not isinstance(m["errors"], int):
                    ok, why = False, "submatch %r of %r" % (m, line)
            if not r["submatches"]:
                ok, why = False, "no submatch in %r" % line
            with open(os.path.join(cwd, r["path"]["text"]), "rb") as f:
                body = f.read()
            if body[r["absolute_offset"]:r["absolute_offset"] + len(line.rstrip(b"\n"))] != line.rstrip(b"\n"):
                ok, why = False, "offset %d of %r" % (r["absolute_offset"], line)
            if r["line_number"] is not None and body.count(b"\n", 0, r["absolute_offset"]) + 1 != r["line_number"]:
                ok, why = False, "line number %r of %r" % (r["line_number"], line)
        begins = [e["data"]["path"]["text"] for e in events if e["type"] == "begin"]
        ends = [e["data"]["path"]["text"] for e in events if e["type"] == "end"]
        if begins != ends or len(begins) != len(set(r["path"]["text"] for r in records)):
            ok, why = False, "begin %r end %r" % (begins, ends)
        check("json %s" % " ".join(args), ok and status == len(records) and err == b"", why)
    _, out, _ = run(["--json", "colour", "bad.txt"], cwd)
    m = [json.loads(l) for l in out.splitlines() if b'"match"' in l]
    check("json bytes that are not UTF-8", m and "bytes" in m[0]["data"]["lines"]
          and base64.b64decode(m[0]["data"]["lines"]["bytes"]) == b"caf\xe9 colour\n", repr(out[:300]))
    status, out, err = run(["--json", "-c", "colour", "a.txt"], cwd)
    check("json refuses -c", status == 2 and b"--json cannot be used with -c" in err, repr(err))


def check_json_line_numbers(cwd):
    # Many records, few of them matching: the engines pass over the records without a piece of
    # the pattern, and must still count them for the line numbers, in bytes and in UTF-8 codes.
    import random
    rng = random.Random(5)
    words = "deployment department the quick brown fox apple banana deploy caf\u00e9".split()
    text = "\n".join(" ".join(rng.choice(words) for _ in range(rng.randint(1, 9))) if rng.random() < 0.3
                     else "nothing here at all" for _ in range(20000)) + "\n"
    with open(os.path.join(cwd, "many.txt"), "wb") as f:
        f.write(text.encode("utf-8"))
    lines = text.encode("utf-8").split(b"\n")
    for locale in ("C", "C.UTF-8"):
        for args in (["-2", "deployment"], ["depl[o]yment"], ["-1", "(depl|dept)oyment"]):
            _, out, _ = run(["--json"] + args + ["many.txt"], cwd, {"LC_ALL": locale})
            bad = [e for e in (json.loads(l) for l in out.splitlines()) if e["type"] == "match" and
                   lines[e["data"]["line_number"] - 1] != data_of(e["data"]["lines"]).rstrip(b"\n")]
            check("json line numbers %s %s" % (locale, " ".join(args)), not bad, repr(bad[:1]))


def check_only_matching(cwd):
    for args, grep_args in [(["colour"], ["colour"]), (["-n", "colour"], ["-n", "colour"]),
                            (["-b", "col[o]ur"], ["-b", "colour"]), (["-i", "the"], ["-i", "the"])]:
        _, out, _ = run(["-V0", "--only-matching"] + args + ["a.txt", "b.txt"], cwd)
        g = subprocess.run(["grep", "-o"] + grep_args + ["a.txt", "b.txt"], cwd=cwd, capture_output=True,
                           env={"LC_ALL": "C"}).stdout
        # quarn's prefixes carry a blank after their separator.
        g = re.sub(rb"^((?:[ab]\.txt:)?)((?:\d+:)?)((?:\d+:)?)", lambda m: (
            (m.group(1) + b" " if m.group(1) else b"") + (m.group(2)[:-1] + (b": " if "-n" in args else b"= ")
                                                           if m.group(2) else b"") +
            (m.group(3)[:-1] + b"= " if m.group(3) else b"")), g, flags=re.M)
        check("only matching %s" % " ".join(args), out == g, "%r against %r" % (out[:300], g[:300]))
    _, out, _ = run(["-V0", "-h", "--only-matching", "-2", "colour", "a.txt"], cwd)
    spans = out.splitlines()
    check("only matching with errors", spans and all(len(s) >= 4 for s in spans) and b"colr" in spans,
          repr(out))


def check_colour(cwd):
    plain_pipe = run(["-V0", "colour", "a.txt", "b.txt"], cwd)[1]
    on_tty = run_on_pty(["-V0", "colour", "a.txt", "b.txt"], cwd)
    check("colour on a terminal", b"\x1b[01;31m\x1b[Kcolour\x1b[m\x1b[K" in on_tty and
          ESC.sub(b"", on_tty) == plain_pipe and b"\x1b[35m\x1b[Ka.txt\x1b[m\x1b[K\x1b[36m\x1b[K:" in on_tty,
          repr(on_tty[:300]))
    # Exactly the spans: each coloured piece is one match.
    pieces = re.findall(rb"\x1b\[01;31m\x1b\[K(.*?)\x1b\[m\x1b\[K", on_tty)
    check("colour around exactly the matches", pieces and all(p == b"colour" for p in pieces), repr(pieces))
    for name, env, args in [("NO_COLOR", {"NO_COLOR": "1"}, []), ("TERM=dumb", {"TERM": "dumb"}, []),
                            ("--color=never", {}, ["--color=never"])]:
        out = run_on_pty(args + ["-V0", "colour", "a.txt", "b.txt"], cwd, env)
        check("no colour with %s" % name, out == plain_pipe, repr(out[:200]))
    out = run(["--color=always", "-V0", "-n", "colour", "a.txt"], cwd)[1]
    check("--color=always into a pipe", b"\x1b[32m\x1b[K1\x1b[m\x1b[K\x1b[36m\x1b[K:\x1b[m\x1b[K " in out, repr(out[:200]))
    out = run(["--color=always", "-V0", "colour", "a.txt"], cwd, {"QUARN_COLORS": "ms=04;32"})[1]
    check("QUARN_COLORS", b"\x1b[04;32m\x1b[Kcolour" in out, repr(out[:200]))
    out = run(["--color=always", "-V0", "-2", "colour", "a.txt"], cwd)[1]
    # "coluor": a substitution pair, "colr": a deletion marked on the byte after it.
    check("colour shows the edits", b"\x1b[01;33m" in out and b";4m" in out, repr(out[:400]))
    out = run(["--color=never", "-V0", "colour", "a.txt", "b.txt"], cwd)[1]
    check("--color=never is the plain output", out == plain_pipe)


def check_sort(cwd):
    _, out, _ = run(["-V0", "-h", "-n", "--sort=errors", "-2", "colour", "a.txt", "b.txt"], cwd)
    lines = out.splitlines()
    _, unsorted, _ = run(["-V0", "-h", "-n", "-2", "colour", "a.txt", "b.txt"], cwd)
    exact = [l for l in lines if b"colour" in l]
    check("sort by errors", sorted(lines) == sorted(unsorted.splitlines()) and lines[:len(exact)] == exact,
          repr(lines))


def check_workers(cwd):
    for args in (["--json", "colour"], ["--color=always", "-n", "colour"], ["--only-matching", "-1", "colour"],
                 ["--sort=errors", "-2", "colour"]):
        one = run(["-j1"] + args + ["a.txt", "b.txt", "c.txt", "bad.txt"], cwd)
        many = run(["-j4"] + args + ["a.txt", "b.txt", "c.txt", "bad.txt"], cwd)
        check("workers %s" % " ".join(args), one == many, "%r against %r" % (one[1][:200], many[1][:200]))


def main():
    global PROG
    PROG = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as d:
        for name, body in [("a.txt", TEXT), ("b.txt", TEXT.replace(b"red", b"blue") + b"\n"),
                           ("c.txt", b"nothing\n" * 50 + b"colour\n"), ("bad.txt", b"caf\xe9 colour\n"),
                           ("words", WORDS)]:
            with open(os.path.join(d, name), "wb") as f:
                f.write(body)
        check_json(d)
        check_json_line_numbers(d)
        check_only_matching(d)
        check_colour(d)
        check_sort(d)
        check_workers(d)
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()
