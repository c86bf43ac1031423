#!/usr/bin/env python3
"""The faults of a search on several workers, each against the search of one file after the other.

Usage: parallel_faults.py PROGRAM

Cases (each prints "ok NAME" or "FAIL NAME: why"; the exit status is 1 after any failure):
  inputs        a list and a -r tree with a directory named without -r, a missing name, a link
                loop, a dangling link, a socket, a FIFO nobody writes to, a path too long for the
                walk, empty files: -j1 and -j4 write the same bytes and exit the same way;
  vanished      a file listed by the walk but removed before it is searched (two FIFOs hold both
                workers until it is gone): the same message in the same place as with -j1;
  grown         a file that grows while it is read: every line written whole, in order;
  no memory     a record too long for the memory left (a limit on the address space): the message
                names the file and the other files are searched, as with -j1 (skipped when the
                limit cannot be set, as under the sanitizers);
  fatal         a search that fails with a fatal error in a worker: the message and status of -j1;
  killed        the worker that holds a file is killed: the parent names the file, searches the
                rest itself and ends with status 255 instead of hanging;
  walker killed the process that walks the tree is killed while it waits for the parent (a FIFO
                holds the first worker, the walk fills its pipe): what it found is written, in
                order, then "the walk ended by signal 9", status 255, no hang;
  closed pipe   the reader of the output goes away (`| head -1`): the run ends by SIGPIPE, and with
                SIGPIPE ignored it ends as well; no worker is left behind;
  memory        a 46 MB matching file behind a FIFO that holds the first worker: the parent and its
                workers stay within a few MiB (the output waits in the worker's pipe), and the
                output equals that of -j1.
"""
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROG = None
FAILED = []
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}


def check(name, cond, why=""):
    print(("ok " if cond else "FAIL ") + name + ("" if cond else ": " + why))
    if not cond:
        FAILED.append(name)


def run(args, cwd, **kw):
    p = subprocess.run([PROG] + args, cwd=cwd, env=ENV, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60, **kw)
    return p.returncode, p.stdout, p.stderr


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(text)


def same_as_serial(name, args, cwd, jobs="-j4", **kw):
    want = run(["-j1"] + args, cwd, **kw)
    got = run([jobs] + args, cwd, **kw)
    check(name, want == got, "-j1 %r\n     %s %r" % (want, jobs, got))
    return want


class HeldFifo:
    """A FIFO kept open for writing, so that a reader blocks until release()."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDWR)

    def release(self, text=b""):
        if self.fd is not None:
            os.write(self.fd, text)
            os.close(self.fd)
            self.fd = None


def case_inputs(root):
    d = os.path.join(root, "inputs")
    for k in range(12):
        write(os.path.join(d, "t", "f%02d.txt" % k), b"a mutex %d\nno\n" % k if k % 3 else b"")
    os.symlink("nowhere", os.path.join(d, "t", "dangling"))
    os.symlink("loop", os.path.join(d, "t", "loop"))
    os.mkfifo(os.path.join(d, "t", "fifo"))
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(os.path.join(d, "t", "sock"))
    deep = os.path.join(d, "t", "x" * 100, "y" * 100)
    write(os.path.join(deep, "z" * 60 + ".txt"), b"mutex deep\n")
    os.symlink(os.path.join(d, "t"), os.path.join(d, "t", "up"))
    listed = ["t/f01.txt", "t", "missing.txt", "t/loop", "t/sock", "t/fifo", "t/f00.txt", "t/f02.txt",
              "t/f04.txt"]
    same_as_serial("inputs: a named list", ["mutex"] + listed, d)
    same_as_serial("inputs: -c over a named list", ["-c", "mutex"] + listed, d)
    same_as_serial("inputs: -r", ["-r", "mutex", "t", "missing"], d)
    same_as_serial("inputs: -r -l -L0:2", ["-r", "-l", "-L0:2", "mutex", "t"], d)
    sock.close()


def case_vanished(root):
    d = os.path.join(root, "vanished")
    outs = []
    for jobs in ("-j1", "-j2"):
        os.makedirs(d, exist_ok=True)
        write(os.path.join(d, "c.txt"), b"mutex c\n")
        write(os.path.join(d, "d.txt"), b"mutex d\n")
        fifos = [HeldFifo(os.path.join(d, n)) for n in ("a", "b")]
        p = subprocess.Popen([PROG, jobs, "-r", "mutex", "."], cwd=d, env=ENV, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        time.sleep(0.5)  # the walk has listed every file; the workers wait on the FIFOs
        os.unlink(os.path.join(d, "c.txt"))
        for f in fifos:
            f.release()
        out, err = p.communicate(timeout=60)
        outs.append((p.returncode, out, err))
        for n in ("a", "b", "d.txt"):
            os.unlink(os.path.join(d, n))
    check("vanished: the same as -j1", outs[0] == outs[1], "%r\n     %r" % tuple(outs))
    check("vanished: reported", b"can't open file for reading: ./c.txt" in outs[1][2], repr(outs[1]))


def case_grown(root):
    d = os.path.join(root, "grown")
    path = os.path.join(d, "grow.txt")
    write(path, b"")
    others = []
    for k in range(6):
        write(os.path.join(d, "o%d.txt" % k), b"mutex other %d\n" % k)
        others.append("o%d.txt" % k)
    stop = threading.Event()

    def grow():
        n = 0
        with open(path, "ab", buffering=0) as f:
            while not stop.is_set() and n < 200000:
                f.write(b"".join(b"mutex %d\n" % (n + k) for k in range(500)))
                n += 500

    t = threading.Thread(target=grow)
    t.start()
    time.sleep(0.05)
    rc, out, err = run(["-j4", "-h", "mutex", "o0.txt", "grow.txt"] + others[1:], d)
    stop.set()
    t.join()
    lines = out.split(b"\n")
    nums = [int(l.split()[1]) for l in lines if l.startswith(b"mutex ") and not l.startswith(b"mutex other")]
    whole = all(l.startswith(b"mutex ") or l.startswith(b"Grand Total") or l == b"" for l in lines)
    check("grown: whole lines in order", whole and nums == list(range(len(nums))) and err == b"",
          "%r ... %r" % (out[:200], err))
    check("grown: the other files", all((b"mutex other %d" % k) in out for k in range(6)), repr(out[-300:]))


def case_no_memory(root):
    d = os.path.join(root, "nomem")
    write(os.path.join(d, "a.txt"), b"abc\n")
    write(os.path.join(d, "long.txt"), b"abc " + b"x" * (120 << 20))
    write(os.path.join(d, "b.txt"), b"def\n")

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (60 << 20, 60 << 20))

    args = ["-v", "zzz", "a.txt", "long.txt", "b.txt"]
    want = run(["-j1"] + args, d, preexec_fn=limit)
    if b"long.txt: not enough memory for a record of this file" not in want[2]:
        print("skip no memory: the address space cannot be limited here")
        return
    got = run(["-j2"] + args, d, preexec_fn=limit)
    check("no memory: the message names the file, the rest is searched", want == got,
          "%r\n     %r" % (want[2], got[2]))


def case_fatal(root):
    d = os.path.join(root, "fatal")
    for n in "abc":
        write(os.path.join(d, n + ".txt"), b"abcde\n")
    same_as_serial("fatal: an error of the search in a worker", ["-5", "(ab|cd)e", "a.txt", "b.txt", "c.txt"], d)


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def fifo_holder(pid):
    for _ in range(200):
        time.sleep(0.05)
        for c in children(pid):
            try:
                fds = [os.readlink("/proc/%d/fd/%s" % (c, fd)) for fd in os.listdir("/proc/%d/fd" % c)]
            except OSError:
                continue
            if any(f.endswith("/fifo") for f in fds):
                return c
    return None


def case_killed(root):
    d = os.path.join(root, "killed")
    os.makedirs(d)
    write(os.path.join(d, "a.txt"), b"mutex a\n")
    write(os.path.join(d, "b.txt"), b"mutex b\n")
    lines = b"".join(b"mutex %d in the fifo\n" % k for k in range(10000))
    # Killed before it wrote anything of its file: the parent searches the file itself, and the
    # output is complete. Killed after part of it went out: the file is named, the rest searched.
    for written, name in ((b"", "before any output"), (lines, "after some output")):
        fifo = HeldFifo(os.path.join(d, "fifo"))
        p = subprocess.Popen([PROG, "-j2", "mutex", "fifo", "a.txt", "b.txt"], cwd=d, env=ENV,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        holder = fifo_holder(p.pid)
        if written:
            os.write(fifo.fd, written)  # more than the worker's frame: its output goes out
            time.sleep(0.3)
        if holder:
            os.kill(holder, signal.SIGKILL)
        time.sleep(0.2)
        fifo.release()
        try:
            out, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            check("killed %s: the parent ends" % name, False, "it hangs")
            os.unlink(fifo.path)
            continue
        tail = b"a.txt: mutex a\nb.txt: mutex b\n"
        if written:
            ok = (p.returncode == 255 and out.startswith(b"fifo: mutex 0 in the fifo\n") and tail in out
                  and err.endswith(b": the search of fifo ended by signal 9\n"))
        else:
            ok = p.returncode == 2 and out == tail + b"Grand Total: 2 match(es) found.\n" and err == b""
        check("killed %s" % name, holder is not None and ok, "%r %r %r" % (p.returncode, out[-200:], err))
        os.unlink(fifo.path)


def walker_of(pid):
    """The walker: the child with threads of its own (it reads directories ahead on them)."""
    for _ in range(200):
        time.sleep(0.05)
        for c in children(pid):
            try:
                if len(os.listdir("/proc/%d/task" % c)) > 1:
                    return c
            except OSError:
                continue
    return None


def case_walker_killed(root):
    d = os.path.join(root, "walker")
    # Long names: the walk's pipe and what the parent takes in ahead fill after a few thousand.
    for k in range(8000):
        write(os.path.join(d, "t", "d%02d" % (k // 200), "f" * 180 + "%04d.txt" % k), b"mutex %d\n" % k)
    want = run(["-j1", "-V0", "-r", "mutex", "t"], d)
    fifo = HeldFifo(os.path.join(d, "t", "a"))
    p = subprocess.Popen([PROG, "-j2", "-V0", "-r", "mutex", "t"], cwd=d, env=ENV, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    walker = walker_of(p.pid)
    if walker:
        time.sleep(0.3)  # the walk has filled its pipe and waits
        os.kill(walker, signal.SIGKILL)
    fifo.release()
    try:
        out, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        check("walker killed: the run ends", False, "it hangs")
        return
    ok = (walker is not None and p.returncode == 255 and want[1].startswith(out) and out.endswith(b"\n")
          and len(out) < len(want[1]) and err.endswith(b": the walk ended by signal 9\n"))
    check("walker killed: what it found, then the message", ok,
          "%r %d of %d bytes %r" % (p.returncode, len(out), len(want[1]), err[-200:]))


def leftover_workers(tag):
    left = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if tag.encode() in f.read():
                    left.append(int(pid))
        except OSError:
            pass
    return left


def case_closed_pipe(root):
    d = os.path.join(root, "closed")
    text = b"".join(b"mutex line %d of a long file\n" % k for k in range(20000))
    for k in range(60):
        write(os.path.join(d, "t", "f%02d.txt" % k), text)
    for ignore in (False, True):
        name = "closed pipe" + (" with SIGPIPE ignored" if ignore else "")

        def pre():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore else signal.SIG_DFL)

        p = subprocess.Popen([PROG, "-j4", "-r", "mutex", "t"], cwd=d, env=ENV, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, preexec_fn=pre)
        first = p.stdout.readline()
        p.stdout.close()
        try:
            p.wait(timeout=30)
            ended = True
        except subprocess.TimeoutExpired:
            p.kill()
            ended = False
        check(name + ": the run ends", ended and first.startswith(b"t/f00.txt: mutex line 0")
              and (ignore or p.returncode == -signal.SIGPIPE), "%r %r" % (first, p.returncode))
        time.sleep(0.2)
        left = [pid for pid in leftover_workers(os.path.join(d, "t")) if pid != os.getpid()]
        left = [pid for pid in left if os.path.exists("/proc/%d" % pid) and
                open("/proc/%d/stat" % pid).read().split()[2] != "Z"]
        check(name + ": no worker left", not left, repr(left))


def tree_peak_kib(pid, stop):
    """The largest VmHWM seen in the process and its children until stop is set."""
    peak = 0
    while not stop.is_set():
        for q in [pid] + children(pid):
            try:
                with open("/proc/%d/status" % q) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
        time.sleep(0.01)
    return peak


def case_memory(root):
    d = os.path.join(root, "memory")
    write(os.path.join(d, "big.txt"), b"a mutex line of the big file\n" * 1600000)
    outs = []
    for jobs in ("-j1", "-j2"):
        fifo = HeldFifo(os.path.join(d, "slow"))
        out_path = os.path.join(d, "out%s" % jobs)
        with open(out_path, "wb") as out:
            p = subprocess.Popen([PROG, jobs, "mutex", "slow", "big.txt"], cwd=d, env=ENV, stdout=out,
                                 stderr=subprocess.PIPE)
            stop = threading.Event()
            peak = []
            t = threading.Thread(target=lambda: peak.append(tree_peak_kib(p.pid, stop)))
            t.start()
            time.sleep(0.5)
            fifo.release(b"mutex slow\n")
            err = p.stderr.read()
            p.wait()
            stop.set()
            t.join()
        outs.append((p.returncode, open(out_path, "rb").read(), err))
        if jobs == "-j2":
            check("memory: the parent and its workers stay small (%d KiB)" % peak[0], 0 < peak[0] < 24 * 1024,
                  "%d KiB for %d MB of output" % (peak[0], len(outs[-1][1]) >> 20))
        os.unlink(os.path.join(d, "slow"))
        os.unlink(out_path)
    check("memory: the output of -j1", outs[0] == outs[1], "%r %r" % (outs[0][0], outs[1][0]))


def main():
    global PROG
    PROG = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        for case in (case_inputs, case_vanished, case_grown, case_no_memory, case_fatal, case_killed,
                     case_walker_killed, case_closed_pipe, case_memory):
            case(root)
    print("%d failed" % len(FAILED))
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()
