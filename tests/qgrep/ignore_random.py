#!/usr/bin/env python3
"""Ignore files in qgrep's file filter against git itself.

Usage: ignore_random.py WALKER SEED COUNT [QGREP]

Each case makes a random tree in a fresh repository (`git init`) with random .gitignore files,
.ignore files and .git/info/exclude: negation, anchored and unanchored patterns, `**` in every
position, trailing slashes, brackets (ranges, classes, malformed ones), escapes, comments, blank
lines, trailing spaces (quoted or not), CRLF line ends and byte order marks. WALKER
(tests/qgrep/filter_walk.cpp --gitignore) must take exactly the files that
`git ls-files --others --exclude-standard` lists, walking from the top and from a directory
inside that git keeps (where the ignore files above it apply too), with and without hidden names.
With QGREP, `qgrep -rc '' --gitignore` (with --hidden where hidden names are kept) must search
exactly those files too.

git does not read .ignore files: the oracle's repository is a copy of the tree in which each
.ignore is appended to the .gitignore of its directory, which is what the filter's precedence
(.ignore over .gitignore of the same directory) means. A difference prints the case and its seed.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

NAMES = ["a", "b", "c", "ab", "x", "y", "a.c", "b.c", "x.o", "foo", "bar", ".h", "d1", "d2", "a b", "#x", "!n",
         "é", "[x]", "a*", "q?"]


def make_tree(rng, root, rel="", depth=0, dirs=None, files=None):
    for _ in range(rng.randint(1, 5)):
        name = rng.choice(NAMES)
        path = os.path.join(root, rel, name)
        if os.path.lexists(path):
            continue
        if depth < 3 and rng.random() < 0.35:
            os.mkdir(path)
            dirs.append(os.path.join(rel, name))
            make_tree(rng, root, os.path.join(rel, name), depth + 1, dirs, files)
        else:
            with open(path, "w") as f:
                f.write("x\n")
            files.append(os.path.join(rel, name))


def random_piece(rng):
    r = rng.random()
    if r < 0.35:
        return rng.choice(NAMES)
    if r < 0.5:
        return rng.choice(["*", "*.c", "*.o", "a*", "*b", "?", "a?", "**"])
    if r < 0.65:
        return rng.choice(["[ab]", "[!a]*", "[^x]", "[a-c]", "[[:alpha:]]*", "[[:digit:]]", "[]a]",
                           "[a-]", "[\\]]", "[[:bogus:]]", "[ab", "[[:alpha:]", "x[/]y", "x[!a]y", "x?y", "[.]h"])
    if r < 0.75:
        return rng.choice(["\\#x", "\\!n", "a\\ b", "\\*", "\\a", "a\\"])
    return rng.choice(["d1", "d2", "foo", "bar"])


def random_line(rng, dirs):
    r = rng.random()
    if r < 0.05:
        return rng.choice(["", "# comment", "#", "   "])
    if r < 0.15 and dirs:
        line = rng.choice(dirs)  # a real path, anchored or not
        if rng.random() < 0.5:
            line = "/" + line
    else:
        parts = [random_piece(rng) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
        if rng.random() < 0.2:
            parts.insert(rng.randrange(len(parts) + 1), "**")
        line = "/".join(parts)
        if rng.random() < 0.2:
            line = "/" + line
    if rng.random() < 0.2:
        line += "/"
    if rng.random() < 0.2:
        line = "!" + line
    if rng.random() < 0.1:
        line += rng.choice([" ", "  ", "\\ ", "\t"])
    return line


def random_file_text(rng, dirs, bom):
    lines = [random_line(rng, dirs) for _ in range(rng.randint(1, 6))]
    end = "\r\n" if rng.random() < 0.15 else "\n"
    text = end.join(lines) + rng.choice(["", end])
    if bom and rng.random() < 0.1:
        text = "\ufeff" + text
    return text


def git(args, cwd):
    env = dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")
    return subprocess.run(["git", "-c", "core.excludesFile=/dev/null"] + args, cwd=cwd, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def listed(stdout, sep):
    return sorted(set(os.path.normpath(p) for p in stdout.split(sep) if p))


def main():
    walker, seed, count = os.path.abspath(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    qgrep = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
    only = os.environ.get("QGREP_CASE")
    failures = ran = 0
    for case in range(count):
        if only is not None and case != int(only):
            continue
        ran += 1
        case_seed = seed * 1000003 + case
        rng = random.Random(case_seed)
        top = tempfile.mkdtemp(prefix="qgrep-ignore-")
        try:
            tree, oracle = os.path.join(top, "tree"), os.path.join(top, "oracle")
            os.mkdir(tree)
            dirs, files = [], []
            make_tree(rng, tree, dirs=dirs, files=files)
            git(["init", "-q", "."], tree)
            ignore_files = {}  # relative directory -> (.gitignore text, .ignore text)
            for d in [""] + dirs:
                if rng.random() < 0.6:
                    gitignore = random_file_text(rng, dirs, True) if rng.random() < 0.8 else None
                    dot_ignore = random_file_text(rng, dirs, False) if rng.random() < 0.3 else None
                    ignore_files[d] = (gitignore, dot_ignore)
                    for name, text in ((".gitignore", gitignore), (".ignore", dot_ignore)):
                        if text is not None:
                            with open(os.path.join(tree, d, name), "w", newline="") as f:
                                f.write(text)
            exclude = random_file_text(rng, dirs, False) if rng.random() < 0.4 else ""
            with open(os.path.join(tree, ".git", "info", "exclude"), "w") as f:
                f.write(exclude)
            shutil.copytree(tree, oracle, symlinks=True)
            for d, (gitignore, dot_ignore) in ignore_files.items():
                if dot_ignore is not None:
                    with open(os.path.join(oracle, d, ".gitignore"), "w", newline="") as f:
                        f.write((gitignore or "") + "\n" + dot_ignore)

            # A directory the walk starts from is walked even when the rules above it exclude it
            # (the user named it), where git lists nothing: start only in directories git keeps.
            kept = [d for d in dirs if subprocess.run(
                ["git", "check-ignore", "-q", d], cwd=oracle, stdout=subprocess.DEVNULL,
                env=dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")).returncode == 1]
            starts = [""] + ([rng.choice(kept)] if kept else [])
            for start in starts:
                for skip_hidden in (False, True):
                    expected = listed(git(["ls-files", "-z", "--others", "--exclude-standard"],
                                          os.path.join(oracle, start)), b"\0")
                    # The oracle's own .gitignore files, made where the tree had only an .ignore.
                    expected = [p for p in expected if os.path.lexists(os.path.join(tree, start, os.fsdecode(p)))]
                    if skip_hidden:
                        expected = [p for p in expected if not any(c.startswith(b".") for c in p.split(b"/"))]
                    args = [walker, "--gitignore"] + (["--skip-hidden"] if skip_hidden else [])
                    done = subprocess.run(args, cwd=os.path.join(tree, start), stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)
                    got = listed(done.stdout, b"\n")
                    if qgrep and expected == got and not done.stderr:
                        args = [qgrep, "-rc", "", "--gitignore"] + ([] if skip_hidden else ["--hidden"])
                        done = subprocess.run(args, cwd=os.path.join(tree, start), stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE)
                        got = sorted(set(os.path.normpath(line.rsplit(b":", 1)[0])
                                         for line in done.stdout.split(b"\n") if line))
                        if done.returncode != (0 if got else 1):
                            got.append(b"exit status %d" % done.returncode)
                    if expected != got or done.stderr:
                        failures += 1
                        print("case %d (seed %d) differs, walking from %r%s:" %
                              (case, case_seed, start or ".", " skipping hidden names" if skip_hidden else ""))
                        for d, texts in sorted(ignore_files.items()):
                            print("  %s: .gitignore %r .ignore %r" % (d or ".", texts[0], texts[1]))
                        print("  info/exclude: %r" % exclude)
                        print("  files: %r" % sorted(files))
                        print("  git only:  %r" % sorted(set(expected) - set(got)))
                        print("  walk only: %r" % sorted(set(got) - set(expected)))
                        if done.stderr:
                            print("  stderr: %r" % done.stderr[:300])
                        break
                else:
                    continue
                break
        finally:
            if os.environ.get("QGREP_KEEP"):
                print("kept", top)
            else:
                shutil.rmtree(top)
    print("%d passed, %d failed" % (ran - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
