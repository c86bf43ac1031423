#!/usr/bin/env python3
"""Kills search workers at random moments: the run must end, every other file complete and in order.

Usage: parallel_kills.py PROGRAM [SEED] [KILLS]   (ctest runs it with a fixed seed)

A small tree (mostly tiny files, a few of a megabyte whose output spans many frames) is searched
again and again, by a walk (-r) or as a list of names, with a few workers and random options
(-n, -c, -l); each run gets SIGKILL sent to one of its workers after a random delay, so the kill
lands anywhere: before the workers start, between the wake of a worker and its taking a job,
between its taking a job and saying so, in the middle of a file's output, after it, or after the
run (sometimes all workers at once, sometimes by SIGTERM). Each run must end within its timeout,
and its output must be that of -j1 except for the files whose worker died after part of their
output was written: each is named on standard error ("the search of NAME ended by signal 9"), its
output stops short (ended with a newline where it stopped inside a line), every other file's
output is whole and in its place, and the run ends with status 255. A file of which nothing was
written when its worker died is searched again and is whole like the others. The seed is
printed, and the first runs that fail are shown with their command line and the moment of the
kill.
"""
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

# Under the sanitizers the leak check at exit runs in a child process of its own, which a kill
# meant for a worker could hit (and the check would then wait for it for ever): it stays off here.
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "ASAN_OPTIONS": "detect_leaks=0"}
TIMEOUT = 20


def make_tree(root, rng):
    names = []
    for d in range(30):
        for k in range(rng.randint(4, 20)):
            rel = "t/d%d/f%02d.txt" % (d, k)
            size = rng.choice([1, 2, 5, 10, 30] * 20 + [3000, 30000])
            lines = b"".join(b"%s line %d of %s\n" % (rng.choice([b"mutex", b"other"]), n, rel.encode())
                             for n in range(size))
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(lines)
            names.append(rel)
    return sorted(names)


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def blocks_of(out, names):
    """The -j1 output cut into the part of each file, in order (every line starts "NAME: ")."""
    parts = {n: [] for n in names}
    order = []
    for line in out.splitlines(keepends=True):
        name = line.split(b": ", 1)[0].decode() if b": " in line else line.rstrip(b"\n").decode()
        if name not in parts:
            return None
        if not order or order[-1] != name:
            order.append(name)
        parts[name].append(line)
    return [(n, b"".join(parts[n])) for n in order]


def judge(prog, want, got, blocks):
    """None when `got` is a right outcome of a run whose workers were killed, else why not."""
    (want_rc, want_out, _), (rc, out, err) = want, got
    if err == b"":
        if (rc, out) == (want_rc, want_out):
            return None
        return "no message, but the output or status differs from -j1"
    named = []
    for line in err.splitlines():
        m = re.fullmatch(re.escape(prog.encode()) + rb": the search of (.+) ended by signal (9|15)", line)
        if m is None:
            return "unexpected messages"
        named.append(m.group(1).decode())
    if rc != 255:
        return "status %d after a file was cut short" % rc
    at = 0
    for name, whole in blocks:
        if name not in named:
            if not out.startswith(whole, at):
                return "%s is not whole and in its place" % name
            at += len(whole)
            continue
        # Its output as far as it was written (all of it, when the worker died right before the
        # file's end): whole lines, and maybe the start of one more, ended by a newline.
        common = 0
        while common < len(whole) and at + common < len(out) and out[at + common] == whole[common]:
            common += 1
        if common == len(whole):
            cut = common
        else:
            lines_end = out.rfind(b"\n", at, at + common) + 1 - at if b"\n" in out[at:at + common] else 0
            line_end = out.find(b"\n", at + lines_end)
            piece = out[at + lines_end:line_end] if line_end >= 0 else b""
            rest = whole[lines_end:whole.find(b"\n", lines_end)]
            cut = line_end + 1 - at if piece and rest.startswith(piece) and piece != rest else lines_end
        if cut == 0:
            return "%s is named, but nothing of it was written: it must be searched again" % name
        at += cut
        named.remove(name)
    if named:
        return "%s named, but it has no output in -j1" % named[0]
    if at != len(out):
        return "more output than -j1"
    return None


def main():
    prog = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    kills = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    rng = random.Random(seed)
    print("seed %d, %d runs" % (seed, kills))
    bad = hit = cut_short = 0
    with tempfile.TemporaryDirectory() as root:
        names = make_tree(root, rng)
        listed = [n for n in names if rng.random() < 0.5]
        wants = {}
        for _ in range(kills):
            opts = rng.choice([[], [], ["-n"], ["-c"], ["-l"]])
            walk, target = rng.choice([(["-r"], ["t"]), (["-r"], ["t/d1", "t/d15", "t/d3"]), ([], listed)])
            args = ["-V0"] + opts + walk + ["mutex"] + target
            key = tuple(args)
            if key not in wants:
                want = subprocess.run([prog, "-j1"] + args, cwd=root, env=ENV, capture_output=True)
                blocks = blocks_of(want.stdout, names)
                if want.stderr or blocks is None:
                    print("the -j1 run of %s is not as this test expects" % " ".join(args))
                    sys.exit(1)
                started = time.monotonic()
                subprocess.run([prog, "-j4"] + args, cwd=root, env=ENV, capture_output=True)
                wants[key] = ((want.returncode, want.stdout, want.stderr), blocks, time.monotonic() - started)
            want, blocks, span = wants[key]
            jobs = rng.choice(["-j2", "-j3", "-j4", "-j8"])
            delay = rng.uniform(0, span * 1.2)
            p = subprocess.Popen([prog, jobs] + args, cwd=root, env=ENV, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            # The walker is the first child of a walk; workers come after it.
            first = None
            time.sleep(delay)
            kids = children(p.pid)
            if "-r" in args and kids:
                first = kids[0]
                kids = kids[1:]
            # Mostly one worker, sometimes all of those there are; mostly by SIGKILL.
            for victim in kids if rng.random() < 0.15 else rng.sample(kids, min(1, len(kids))):
                try:
                    os.kill(victim, signal.SIGKILL if rng.random() < 0.8 else signal.SIGTERM)
                    hit += 1
                except ProcessLookupError:
                    pass
            try:
                out, err = p.communicate(timeout=TIMEOUT)
                why = judge(prog, want, (p.returncode, out, err), blocks)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                why = "no end after %d s" % TIMEOUT
            if err:
                cut_short += 1
            if why:
                bad += 1
                if bad <= 5:
                    shown = args if len(args) < 12 else args[:10] + ["... (%d names)" % (len(args) - 10)]
                    print("FAIL quarn %s %s (kill after %.4f s, walker %s): %s" %
                          (jobs, " ".join(shlex.quote(a) for a in shown), delay, first, why))
                    print("  status %r, stderr %r" % (p.returncode, err[-300:]))
                else:
                    break
    print("%d runs, %d workers killed, %d runs with files cut short and named, %d wrong" % (kills, hit, cut_short, bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
