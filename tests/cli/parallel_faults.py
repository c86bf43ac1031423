#!/usr/bin/env python3
"""The faults of a search on several workers, each against the search of one file after the other.

Usage: parallel_faults.py PROGRAM

Cases (each prints "ok NAME" or "FAIL NAME: why"; the exit status is 1 after any failure):
  inputs        a list and a -r tree with a directory named without -r, a missing name, a link
                loop, a dangling link, a socket, a FIFO nobody writes to, a path too long for the
                walk, empty files: -j1 and -j4 write the same bytes and exit the same way;
  unreadable    a directory and a file without read permission (run as an ordinary user): each
                named with its reason, the rest searched, the failure status, as with -j1;
  deep          a tree 5000 directories deep (paths of 10 KB): every file found, named whole and
                opened, by the walk and named on the command line; paths beyond 64 KiB refused
                with their reason, the rest searched; each as with -j1;
  vanished      a file listed by the walk but removed before it is searched (two FIFOs hold both
                workers until it is gone): the same message in the same place as with -j1;
  grown         a file that grows while it is read: every line written whole, in order;
  no memory     a record too long for the memory left (a limit on the address space): the message
                names the file and the other files are searched, as with -j1 (skipped when the
                limit cannot be set, as under the sanitizers);
  fatal         a search that fails with a fatal error in a worker: the message and status of -j1;
  killed        the worker that holds a FIFO is killed, before and after some of its output: the
                parent names the file, the rest is searched, status 255, no hang (the kills at
                random moments of tests/cli/parallel_kills.py check the rest);
  walker killed the process that walks the tree is killed while it waits for the parent (a FIFO
                holds the first worker, the walk fills its pipe): what it found is written, in
                order, then "the walk ended by signal 9", status 255, no hang;
  closed pipe   the reader of the output goes away (`| head -1`): the run ends by SIGPIPE, and with
                SIGPIPE ignored at once with "write error: Broken pipe" and status 255; no worker
                is left behind;
  full device   the output is /dev/full: one "write error: No space left on device", status 255,
                at once (a list, a walk, -c);
  output kinds  files whose output the parent splices from its workers' data pipes, written into a
                pipe (which it lets hold 256 KiB), standard error's pipe, a file, a file opened to
                append (which takes no splice), and held for a record limit: each as with -j1;
  memory        a 46 MB matching file behind a FIFO that holds the first worker: the parent and its
                workers stay within a few MiB (the output waits in the worker's pipe), and the
                output equals that of -j1.
"""
import fcntl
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
F_GETPIPE_SZ = 1032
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


def as_nobody():
    """Run as an ordinary user when the test runs as root, for whom a mode of 000 stops no read."""
    if os.getuid() == 0:
        os.setgid(65534)
        os.setuid(65534)


def case_unreadable(root):
    d = os.path.join(root, "unreadable")
    write(os.path.join(d, "t", "a.txt"), b"mutex a\n")
    write(os.path.join(d, "t", "closed", "inside.txt"), b"mutex inside\n")
    write(os.path.join(d, "t", "secret.txt"), b"mutex secret\n")
    write(os.path.join(d, "t", "z.txt"), b"mutex z\n")
    os.chmod(os.path.join(d, "t", "closed"), 0)
    os.chmod(os.path.join(d, "t", "secret.txt"), 0)
    os.chmod(root, 0o755)
    for dirpath, dirnames, filenames in os.walk(d):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            if n not in ("closed", "secret.txt"):
                os.chmod(p, 0o755 if os.path.isdir(p) else 0o644)
    os.chmod(d, 0o755)
    me = PROG.encode()
    want = (255, b"t/a.txt: mutex a\nt/z.txt: mutex z\nGrand Total: 2 match(es) found.\n",
            b"%s: t/closed: Permission denied\n%s: can't open file for reading: t/secret.txt\n" % (me, me))
    got = same_as_serial("unreadable: -r", ["-r", "mutex", "t"], d, preexec_fn=as_nobody)
    check("unreadable: -r names them and fails", got == want, repr(got))
    want = (255, b"t/a.txt: mutex a\nt/z.txt: mutex z\nGrand Total: 2 match(es) found.\n",
            b"%s: can't open file for reading: t/secret.txt\n" % me)
    got = same_as_serial("unreadable: a list", ["mutex", "t/a.txt", "t/secret.txt", "t/z.txt"], d,
                         preexec_fn=as_nobody)
    check("unreadable: a list names it and fails", got == want, repr(got))
    os.chmod(os.path.join(d, "t", "closed"), 0o755)
    os.chmod(root, 0o700)


def make_chain(top, name, depth, files_at):
    """A chain of `depth` directories `name` below top, with a file f<k>.txt holding "mutex <k>" at
    each depth k of files_at; made through descriptors, as no path reaches that deep. The files'
    paths, relative to top's parent, in the order of the walk (a directory sorts before "f")."""
    os.mkdir(top)
    fd = os.open(top, os.O_RDONLY)
    paths = []
    for k in range(depth):
        if k in files_at:
            f = os.open("f%d.txt" % k, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(f, b"mutex %d\n" % k)
            os.close(f)
            paths.append(os.path.basename(top) + ("/" + name) * k + "/f%d.txt" % k)
        os.mkdir(name, dir_fd=fd)
        deeper = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = deeper
    os.close(fd)
    return paths[::-1]


def case_deep(root):
    d = os.path.join(root, "deep")
    os.makedirs(d)
    # 5000 deep: paths up to 10 KB, beyond what the system resolves in one call.
    paths = make_chain(os.path.join(d, "t"), "d", 5000, {0, 1000, 2047, 2048, 3000, 4999})
    want = b"".join(b"%s: mutex %s\n" % (p.encode(), p.split("/f")[-1][:-4].encode()) for p in paths)
    got = same_as_serial("deep: a tree 5000 deep", ["-V0", "-r", "mutex", "t"], d)
    check("deep: every file found and named whole", got == (6, want, b""), repr(got)[:300])
    got = same_as_serial("deep: named files", ["-V0", "-c", "mutex", paths[0], paths[-1]], d)
    check("deep: named files opened", got == (2, ("%s: 1\n%s: 1\n" % (paths[0], paths[-1])).encode(), b""),
          repr(got)[:300])
    # 255-byte names: the path passes 64 KiB, which no file name of a search can hold.
    long_name = "n" * 255
    make_chain(os.path.join(d, "u"), long_name, 260, {0, 250, 259})
    rc, out, err = same_as_serial("deep: paths beyond what a search names", ["-V0", "-c", "-r", "mutex", "u"], d)
    lines = out.split(b"\n")
    check("deep: the paths that fit are searched, the longer one refused with its reason",
          rc == 255 and len(lines) == 3 and lines[0] == b"u/f0.txt: 1" and lines[1].endswith(b"/f250.txt: 1")
          and err.count(b"\n") == 1 and err.endswith(b": File name too long\n") and len(err) > 65536,
          "%r %r %r" % (rc, out[-100:], err[-100:]))
    subprocess.run(["rm", "-rf", d], check=True)  # Python's own removal recurses too deep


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
    # Killed before it wrote anything of its file: a regular file would be searched again, but a
    # FIFO's text went with the worker, read or not: the file is named. Killed after part of it
    # went out: the file is named. Either way the rest is searched, in order.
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
            ok = (p.returncode == 255 and out == tail + b"Grand Total: 2 match(es) found.\n"
                  and err.endswith(b": the search of fifo ended by signal 9\n"))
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
                             stderr=subprocess.PIPE, preexec_fn=pre)
        first = p.stdout.readline()
        p.stdout.close()
        started = time.monotonic()
        try:
            err = p.communicate(timeout=30)[1]
            ended = True
        except subprocess.TimeoutExpired:
            p.kill()
            err = p.communicate()[1]
            ended = False
        took = time.monotonic() - started
        # Ignored, the failed write says why and ends the run at once with the failure status.
        check(name + ": the run ends", ended and first.startswith(b"t/f00.txt: mutex line 0")
              and (p.returncode == 255 and err == PROG.encode() + b": write error: Broken pipe\n" and took < 2
                   if ignore else p.returncode == -signal.SIGPIPE), "%r %r %r %.1f s" % (first, p.returncode, err, took))
        time.sleep(0.2)
        left = [pid for pid in leftover_workers(os.path.join(d, "t")) if pid != os.getpid()]
        left = [pid for pid in left if os.path.exists("/proc/%d" % pid) and
                open("/proc/%d/stat" % pid).read().split()[2] != "Z"]
        check(name + ": no worker left", not left, repr(left))


def case_full_device(root):
    d = os.path.join(root, "full")
    text = b"".join(b"mutex line %d of a long file\n" % k for k in range(20000))
    names = []
    for k in range(40):
        write(os.path.join(d, "t", "f%02d.txt" % k), text if k % 3 == 0 else b"mutex %d\n" % k)
        names.append("t/f%02d.txt" % k)
    for args in (["mutex"] + names, ["-r", "mutex", "t"], ["-c", "mutex"] + names):
        with open("/dev/full", "wb") as full:
            started = time.monotonic()
            p = subprocess.run([PROG, "-j4"] + args, cwd=d, env=ENV, stdin=subprocess.DEVNULL, stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
            took = time.monotonic() - started
        check("full device: %s fails at once, once, with the reason" % " ".join(args[:2]),
              p.returncode == 255 and p.stderr == PROG.encode() + b": write error: No space left on device\n"
              and took < 2, "%r %r %.1f s" % (p.returncode, p.stderr[-300:], took))


def case_output_kinds(root):
    d = os.path.join(root, "kinds")
    dense = b"".join(b"mutex line %d of a dense file\n" % k for k in range(3000))
    for k in range(12):
        write(os.path.join(d, "t", "f%02d.txt" % k), dense if k % 3 else b"mutex %d\n" % k)
    args = ["-r", "mutex", "t"]
    for jobs in ("-j1", "-j4"):
        r, w = os.pipe()
        p = subprocess.Popen([PROG, jobs] + args, cwd=d, env=ENV, stdin=subprocess.DEVNULL, stdout=w,
                             stderr=subprocess.DEVNULL)
        os.close(w)
        chunks = [os.read(r, 1 << 16)]
        while chunks[-1]:
            chunks.append(os.read(r, 1 << 16))
        p.wait()
        room = fcntl.fcntl(r, F_GETPIPE_SZ)
        os.close(r)
        if jobs == "-j1":
            want = b"".join(chunks)
        else:
            check("output kinds: a pipe", b"".join(chunks) == want and room >= 1 << 18,
                  "%d bytes, pipe of %d" % (len(b"".join(chunks)), room))
    # A message among the files: in standard error's pipe it keeps its place.
    names = ["t/f01.txt", "t/missing.txt", "t/f02.txt", "t/f00.txt", "t/f04.txt"]
    outs = [subprocess.run([PROG, jobs, "mutex"] + names, cwd=d, env=ENV, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60).stdout
            for jobs in ("-j1", "-j4")]
    check("output kinds: standard error's pipe", outs[0] == outs[1] and b"missing" in outs[0],
          "%r\n     %r" % (outs[0][-300:], outs[1][-300:]))
    for mode in ("wb", "ab"):
        outs = []
        for jobs in ("-j1", "-j4"):
            path = os.path.join(d, "out" + jobs)
            with open(path, "wb") as f:
                f.write(b"before\n")
            with open(path, mode) as f:
                if mode == "wb":
                    f.seek(0)
                subprocess.run([PROG, jobs] + args, cwd=d, env=ENV, stdin=subprocess.DEVNULL, stdout=f, timeout=60)
            outs.append(open(path, "rb").read())
        check("output kinds: a file opened with %r" % mode, outs[0] == outs[1] and len(outs[0]) > 100000,
              "%d and %d bytes" % (len(outs[0]), len(outs[1])))
    # A record comes first, so each dense file is held until its end shows whether it stays within
    # the limit: the first does, the second crosses it.
    same_as_serial("output kinds: held for a record limit", ["-L", "5000"] + args, d)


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
            # Against the same processes on a few bytes: what the program holds whatever it
            # searches (a sanitizer's runtime alone takes some 20 MiB) is not counted.
            small = os.path.join(d, "small.txt")
            write(small, b"a mutex line\n")
            q = subprocess.Popen([PROG, jobs, "mutex", "small.txt", "small.txt"], cwd=d, env=ENV,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            base_stop = threading.Event()
            base = []
            bt = threading.Thread(target=lambda: base.append(tree_peak_kib(q.pid, base_stop)))
            bt.start()
            q.wait()
            base_stop.set()
            bt.join()
            grown = peak[0] - base[0]
            check("memory: the parent and its workers stay small (%d KiB, %d more than on a few bytes)"
                  % (peak[0], grown), 0 < peak[0] and grown < 16 * 1024,
                  "%d KiB for %d MB of output" % (peak[0], len(outs[-1][1]) >> 20))
        os.unlink(os.path.join(d, "slow"))
        os.unlink(out_path)
    check("memory: the output of -j1", outs[0] == outs[1], "%r %r" % (outs[0][0], outs[1][0]))


def main():
    global PROG
    PROG = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as root:
        for case in (case_inputs, case_unreadable, case_deep, case_vanished, case_grown, case_no_memory, case_fatal, case_killed,
                     case_walker_killed, case_closed_pipe, case_full_device, case_output_kinds, case_memory):
            case(root)
    print("%d failed" % len(FAILED))
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()
