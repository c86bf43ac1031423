#!/usr/bin/env python3
"""Compares the search of one file after the other (-j1) with searches on several workers.

Usage: parallel_random.py PROGRAM [SEED] [ROUNDS]   (ctest runs it with a fixed seed)

Builds a random tree: many tiny files, a few large ones, empty files, files without a final
newline, names that sort in odd orders (case, digits, blanks, bytes above 127), nested
directories, a mailbox, a pattern file and a list file; and beside it a forest for the walk that
reads directories ahead on threads: random directories up to seven deep, empty ones, links to
files and to directories, dangling links and a loop, a directory without read permission (read
anyway when the test runs as root), paths of hundreds and of thousands of bytes. Each round makes a random command line
(options among -c -l -n -b -v -h -A -G -z -s -g -w -i -x -O -1 -2, -d, -f, the three -L limits,
-B -y) over a random target (-r on the root or on some directories, named files with a missing one
and a directory among them, an @listfile), runs it with -j1 and then with -j2, -j4 and -j16 (and
without -j, which must be the same), and requires standard output, standard error and the exit
status to be byte for byte the same. Some rounds send standard error into the output pipe, where
the order of the two must be the same as well.
"""
import os
import random
import shlex
import subprocess
import sys
import tempfile

WORDS = ("the quick brown fox jumps over lazy dog mutex kernel apple banana cherry error "
         "warning colour color magnolia Mississippi deployment department Hello WORLD").split()


def prose(rng, lines, width):
    return "\n".join(" ".join(rng.choice(WORDS) for _ in range(rng.randint(0, width)))
                     for _ in range(lines))


def make_tree(root, rng):
    names = []

    def put(rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        names.append(rel)

    dirs = ["", "A", "b", "b/deep", "b/deep/er", "c d", "Z9", "z10", "\xe9t\xe9"]
    for d in dirs:
        for k in range(rng.randint(3, 25)):
            stem = rng.choice(["f", "F", "_", "a b", "x-", "9", "10", "\xff", "."]) + str(k)
            kind = rng.randrange(10)
            if kind == 0:
                text = ""
            elif kind == 1:
                text = prose(rng, rng.randint(1, 5), 6)  # no final newline
            elif kind == 2:
                text = "\n" * rng.randint(1, 3)
            else:
                text = prose(rng, rng.randint(1, 12), 8) + "\n"
            put(os.path.join(d, stem + ".txt"), text)
    for k in range(3):
        put(os.path.join(rng.choice(dirs), "large%d.txt" % k), prose(rng, 6000, 10) + "\n")
    put("b/mbox", "".join("From u%d\nSubject: %s\n\n%s\n" % (i, rng.choice(WORDS), prose(rng, 3, 6))
                          for i in range(40)))
    with open(os.path.join(root, "pats"), "w") as f:
        f.write("\n".join(rng.sample(WORDS, 5)) + "\n")
    files = sorted(n for n in names)
    with open(os.path.join(root, "list"), "wb") as f:
        f.write("\n".join(rng.sample(files, 20)).encode("latin-1") + b"\n")
    return files


def make_forest(root, rng):
    """Returns the forest's directories, relative to root."""
    base = "forest"
    dirs = [base]
    for k in range(rng.randint(40, 90)):
        parent = rng.choice(dirs)
        if parent.count("/") > 6:
            continue
        d = os.path.join(parent, rng.choice(["d", "D", "_", "z", "0", "e e", "\xe9"]) + str(k))
        os.makedirs(os.path.join(root, d))
        dirs.append(d)
    for d in dirs:
        for k in range(rng.choice([0, 0, 1, 2, 3, 8])):
            name = os.path.join(root, d, rng.choice(["f", "F", "a b", "9"]) + "%d.txt" % k)
            with open(name, "wb") as f:
                f.write((prose(rng, rng.randint(0, 6), 8) + rng.choice(["", "\n"])).encode("latin-1"))
    for k in range(rng.randint(2, 6)):
        d = os.path.join(root, rng.choice(dirs))
        kind = rng.randrange(4)
        target = {0: os.path.join(root, rng.choice(dirs)), 1: "nowhere",
                  2: "link%d" % k}.get(kind)
        if kind == 3:
            files = [n for n in os.listdir(d) if n.endswith(".txt")]
            if not files:
                continue
            target = rng.choice(files)
        os.symlink(target, os.path.join(d, "link%d" % k))
    closed = os.path.join(root, rng.choice(dirs[1:] or dirs), "closed")
    os.makedirs(closed)
    with open(os.path.join(closed, "inside.txt"), "wb") as f:
        f.write(b"mutex inside a closed directory\n")
    os.chmod(closed, 0)
    deep = os.path.join(base, "x" * 90, "y" * 90)
    # Paths of 300 bytes, and of 5 KB (more than the system resolves in one call, more than a job
    # holds in one slot of the ring, more than a frame of the walk when ten come in one batch).
    for n in (40, 70):
        os.makedirs(os.path.join(root, deep, "w" * n))
        with open(os.path.join(root, deep, "w" * n, "z.txt"), "wb") as f:
            f.write(b"mutex deep\n")
    fd = os.open(os.path.join(root, deep), os.O_RDONLY)
    for _ in range(20):  # through descriptors: no path reaches that deep in one call
        os.mkdir("v" * 250, dir_fd=fd)
        deeper = os.open("v" * 250, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = deeper
    for k in range(12):
        f = os.open("z%d.txt" % k, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(f, b"mutex deeper %d\n" % k)
        os.close(f)
    os.close(fd)
    return dirs


def command(rng, files, forest):
    args = []
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        args.append(rng.choice(["-c", "-l", "-n", "-b", "-v", "-h", "-A", "-G", "-z", "-s", "-g",
                                "-w", "-i", "-x", "-O", "-c", "-l", "-n"]))
    if rng.random() < 0.3:
        args.append("-%d" % rng.randint(1, 2))
    if rng.random() < 0.35:
        args.append("-L" + rng.choice(["1", "3", "20", "150", "0:1", "0:4", "0:0:1", "0:0:2", "5:2", "40:0:3",
                                       "2:3:1"]))
    if rng.random() < 0.06:
        args += ["-B", "-y"]
    if rng.random() < 0.08:
        args += ["-d", rng.choice(["^From ", "$$"])]
    if rng.random() < 0.1:
        args += ["-f", "pats"]
    else:
        w = rng.choice(WORDS)
        args.append(rng.choice([w, w, w[:3] + "#" + w[4:], "^" + w, w + "$", w + ";" + rng.choice(WORDS),
                                "zzqqx", w[:-1] + "x"]))
    target = rng.randrange(7)
    if target == 5:
        args += ["-r", rng.choice(["forest", "forest/", "./forest"])]
    elif target == 6:
        # Some of its directories, one of them maybe twice, and one inside another.
        picked = rng.sample(forest, min(len(forest), rng.randint(1, 4)))
        args += ["-r"] + picked + rng.choice([[], [picked[0]], ["forest"]])
    elif target == 0:
        args += ["-r", "."]
    elif target == 1:
        args += ["-r"] + rng.sample(["A", "b", "c d", "Z9", "b/deep", "missing", "list"], rng.randint(1, 3))
    elif target == 2:
        picked = rng.sample(files, rng.randint(2, 30))
        picked.insert(rng.randrange(len(picked) + 1), rng.choice(["missing.txt", "b", "A"]))
        args += picked
    elif target == 3:
        args += ["@list"]
    else:
        args += rng.sample(files, rng.randint(2, 6)) + ["@list"]
    return args


def run(prog, args, cwd, merged):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    p = subprocess.run([prog] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT if merged else subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    prog = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    rng = random.Random(seed)
    bad = 0
    with tempfile.TemporaryDirectory() as root:
        files = make_tree(root, rng)
        forest = make_forest(root, rng)
        for _ in range(rounds):
            args = command(rng, files, forest)
            merged = rng.random() < 0.2
            want = run(prog, ["-j1"] + args, root, merged)
            for jobs in (["-j2"], ["-j4"], ["-j16"], []):
                got = run(prog, jobs + args, root, merged)
                if got != want:
                    bad += 1
                    if bad <= 5:
                        print("differs: quarn %s %s%s" % (" ".join(jobs), " ".join(shlex.quote(a) for a in args),
                                                          " 2>&1" if merged else ""))
                        for name, x, y in zip(("status", "stdout", "stderr"), want, got):
                            if x != y:
                                print("  %s -j1: %r" % (name, x[:400] if isinstance(x, bytes) else x))
                                print("  %s now: %r" % (name, y[:400] if isinstance(y, bytes) else y))
                    break
        os.system("chmod -R u+rwx %s" % shlex.quote(root))  # so that the tree can be removed
    print("%d rounds, %d differ" % (rounds, bad))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
