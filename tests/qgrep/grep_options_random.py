#!/usr/bin/env python3
"""grep's file-selection options in qgrep's file filter against GNU grep itself.

Usage: grep_options_random.py WALKER SEED COUNT [QGREP]

Each case makes a random tree (odd names included: brackets, stars, backslashes, spaces, UTF-8
and invalid bytes), draws random --include, --exclude, --exclude-from and --exclude-dir globs
(ranges, negation, classes, escapes, unterminated brackets) and random operands (the tree, files
and directories in it written in several ways, or none, which walks "."), then compares the
files that `grep -rl ''` reads (in the C.UTF-8 locale, as qgrep reads names as UTF-8) with the
files that WALKER (tests/qgrep/filter_walk.cpp) takes. With QGREP the command itself runs the same
`-rl ''` (and, on every other case, `-rc ''`, which meets unselected files too): its standard
output, standard error and exit status must be grep's byte for byte. A difference prints the case
and its seed.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

NAME_PIECES = ["a", "b", "c", "ab", "x", "1", "2", ".", "-", "_", " ", "[", "]", "*", "?", "\\",
               "!", "^", "é", "ß", "\xff", "\udcff", ".c", ".h", ".txt", "A", "B"]
GLOB_CHARS = ["a", "b", "c", "x", "1", ".", "-", "_", "é", "A", "/", " "]
CLASSES = ["alpha", "digit", "alnum", "punct", "upper", "lower", "space", "xdigit", "foo"]


def random_name(rng):
    while True:
        name = "".join(rng.choice(NAME_PIECES) for _ in range(rng.randint(1, 4)))
        if name not in (".", "..") and "/" not in name:
            return name


def make_tree(rng, root, depth=0):
    """Files and directories under root; returns nothing, the tree is on disk."""
    for _ in range(rng.randint(1, 5)):
        name = random_name(rng)
        path = os.path.join(root, os.fsencode(name))
        if os.path.lexists(path):
            continue
        if depth < 3 and rng.random() < 0.3:
            os.mkdir(path)
            make_tree(rng, path, depth + 1)
        else:
            with open(path, "wb") as f:
                f.write(b"x\n")


def random_bracket(rng):
    body = ""
    if rng.random() < 0.3:
        body += rng.choice("!^")
    if rng.random() < 0.1:
        body += "]"
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        if r < 0.3:
            lo, hi = sorted(rng.sample("abcx1AB", 2))
            body += lo + "-" + hi
        elif r < 0.45:
            body += "[:" + rng.choice(CLASSES) + ":]"
        elif r < 0.5:
            body += "[=" + rng.choice("abc") + "=]"
        elif r < 0.55:
            body += "[." + rng.choice("abc") + ".]"
        elif r < 0.6:
            body += "\\" + rng.choice("]a-")
        elif r < 0.65:
            body += "-"
        else:
            body += rng.choice(GLOB_CHARS + ["["])
    return "[" + body + ("]" if rng.random() < 0.9 else "")


def random_glob(rng, names):
    if names and rng.random() < 0.3:
        base = rng.choice(names)  # a real name, sometimes with a wildcard put in
        if rng.random() < 0.5 and base:
            i = rng.randrange(len(base))
            base = base[:i] + rng.choice(["*", "?", "[" + base[i] + "]"]) + base[i + 1:]
        return base
    glob = ""
    for _ in range(rng.randint(1, 4)):
        r = rng.random()
        if r < 0.25:
            glob += "*"
        elif r < 0.35:
            glob += "?"
        elif r < 0.5:
            glob += random_bracket(rng)
        elif r < 0.55:
            glob += "\\" + rng.choice(["*", "a", "[", "\\"])
        elif r < 0.6:
            glob += rng.choice([".c", ".h", ".txt"])
        else:
            glob += rng.choice(GLOB_CHARS)
    if rng.random() < 0.05:
        glob += "\\"
    return glob


def all_paths(root):
    """(relative path, is_dir) for everything under root."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for d in dirnames:
            found.append((os.path.normpath(os.path.join(rel, d)), True))
        for f in filenames:
            found.append((os.path.normpath(os.path.join(rel, f)), False))
    return found


def run_raw(cmd, cwd):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    return subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run(cmd, cwd):
    done = run_raw(cmd, cwd)
    lines = [os.path.normpath(line) for line in done.stdout.split(b"\n") if line]
    return sorted(set(lines)), done.stderr


def main():
    walker, seed, count = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    qgrep = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    failures = 0
    only = os.environ.get("QGREP_CASE")
    for case in range(count):
        if only is not None and case != int(only):
            continue
        case_seed = seed * 1000003 + case
        rng = random.Random(case_seed)
        top = tempfile.mkdtemp(prefix="qgrep-opts-")
        try:
            tree = os.path.join(top, "t")
            os.mkdir(tree)
            make_tree(rng, os.fsencode(tree))
            paths = all_paths(os.fsencode(tree))
            names = [os.fsdecode(os.path.basename(p)) for p, _ in paths]
            options = []
            for _ in range(rng.randint(1, 4)):
                kind = rng.choice(["--include", "--exclude", "--exclude-dir", "--include", "--exclude-from"])
                if kind == "--exclude-from":
                    lines = [random_glob(rng, names) + rng.choice(["", " ", "\t", "\r"]) for _ in range(rng.randint(0, 3))]
                    list_file = os.path.join(top, "list%d" % len(options))
                    with open(list_file, "wb") as f:
                        f.write(os.fsencode("\n".join(lines) + rng.choice(["", "\n", "\n\n"])))
                    options.append(os.fsencode("--exclude-from=" + list_file))
                else:
                    glob = random_glob(rng, names)
                    if kind == "--exclude-dir" and rng.random() < 0.2:
                        glob += "/"
                    options.append(os.fsencode(kind + "=" + glob))
            operands = []
            r = rng.random()
            if r < 0.25:
                cwd = tree  # no operand: the walk of "."
            elif r < 0.5:
                cwd, operands = top, [b"t" + rng.choice([b"", b"/", b"//"])]
            else:
                cwd = tree
                for _ in range(rng.randint(1, 3)):
                    if not paths:
                        break
                    p, is_dir = rng.choice(paths)
                    spelled = rng.choice([p, b"./" + p, p.replace(b"/", b"//"), p + b"/" if is_dir else p])
                    if spelled.startswith(b"-"):
                        spelled = b"./" + spelled  # not standard input, nor an option
                    operands.append(spelled)
            expected, grep_err = run(["grep", "-rl", ""] + options + ["--"] + operands, cwd)
            got, walk_err = run([walker] + options + ["--"] + operands, cwd)
            if expected != got:
                failures += 1
                print("case %d (seed %d) differs:" % (case, case_seed))
                print("  options:  %r" % options)
                print("  operands: %r  (cwd %s)" % (operands, "tree" if cwd == tree else "top"))
                print("  tree:     %r" % sorted(paths))
                print("  grep only: %r" % sorted(set(expected) - set(got)))
                print("  walk only: %r" % sorted(set(got) - set(expected)))
                if grep_err or walk_err:
                    print("  stderr: grep %r walk %r" % (grep_err[:300], walk_err[:300]))
            elif qgrep:
                listing = ["-rl", ""] if case % 2 == 0 else ["-rc", ""]
                want = run_raw(["grep"] + listing + options + ["--"] + operands, cwd)
                got = run_raw([qgrep] + listing + options + ["--"] + operands, cwd)
                want_err = want.stderr.replace(b"grep: ", b"qgrep: ")
                if (want.stdout, want_err, want.returncode) != (got.stdout, got.stderr, got.returncode):
                    failures += 1
                    print("case %d (seed %d): qgrep %s differs from grep:" % (case, case_seed, listing[0]))
                    print("  options:  %r" % options)
                    print("  operands: %r  (cwd %s)" % (operands, "tree" if cwd == tree else "top"))
                    print("  grep:  %r %r %d" % (want.stdout[:300], want_err[:300], want.returncode))
                    print("  qgrep: %r %r %d" % (got.stdout[:300], got.stderr[:300], got.returncode))
        finally:
            if os.environ.get("QGREP_KEEP"):
                print("kept", top)
            else:
                shutil.rmtree(top)
    ran = count if only is None else 1
    print("%d passed, %d failed" % (ran - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
