#!/usr/bin/env python3
"""qgrep against GNU grep 3.8 on random command lines.

Usage: grep_differential.py QGREP [--seed N] [--count N] [--grep PATH] [--keep]

Builds a fixture from the seed (texts with long lines, no final newline, NUL bytes, UTF-8 and
invalid bytes, CR LF, empty files; a tree with links, a loop, a dangling link, a FIFO and
unreadable entries), then runs COUNT random command lines with both programs, in C.UTF-8 and
sometimes in C, from the fixture's folder, and compares standard output, standard error (grep's
name read as qgrep's) and the exit status byte for byte. Every command line uses options of
grep's that qgrep has, with fixed strings (-F, or -G/-E patterns without special characters),
-G and -E patterns generated as trees (characters, sets, classes, escapes, anchors, word
assertions, groups, alternations, repetitions and intervals), and patterns of specials that grep
refuses or warns about, whose messages must be grep's; colours are compared with --color=always
and random GREP_COLORS.

Run as root, both programs run as nobody (setpriv), so that unreadable files are unreadable.
The seed is printed first; a failure prints the command line, the environment and both results,
and a run with --seed and --count 1 after --skip replays it. Exit status 0 when all agree, 1 on
a difference, 77 (skipped) when the grep found is not GNU grep 3.8.

Differences that remain on purpose are not generated; they are listed in the man page qgrep(1):
--help and --version are qgrep's own texts, -P and back-references are refused, qgrep's own long
options make some abbreviations that grep rejects valid, qgrep reads UTF-8 in the C locale too
(there no ".", negated sets, word classes or word assertions, -w, or characters past ASCII in a
regular expression), ranges with an end past ASCII, an anchor inside a part an interval repeats,
and surrogates' forms in the texts.
"""

import argparse
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile

# Words of the texts: ASCII in both cases, UTF-8 letters (none folding onto an ASCII letter, so the
# ASCII-only -i of the stand-in agrees), digits and underscores for -w.
WORDS = [
    "alpha", "beta", "Gamma", "delta", "ALPHA", "Beta", "gam", "ma", "foo", "bar", "foobar",
    "foo_bar", "x", "xx", "ab", "abab", "a", "b", "cat", "concat", "Cat", "dog", "dogma", "the",
    "then", "error", "Error", "warn", "x1", "12", "123", "_", "__init__", "na\u00efve", "caf\u00e9",
    "\u00e9t\u00e9", "\u00c9T\u00c9", "\u00fcber", "stra\u00dfe", "\u4e2d\u6587", "\u65e5\u672c",
    "\u0436\u0443\u043a", "\u00e9", "\u00e9a", "a\u00e9", "\u03b1\u03b2\u03b3", "\U0001f600",
]
PUNCT = [" ", " ", " ", "  ", ", ", ". ", "-", "\t", ":", "/", "(", ")", "'", ";"]
# Bytes that are not UTF-8. (grep's binary test takes the C library's word for values past
# U+10FFFF, which says they are characters, while its -w takes them apart: not generated. Nor
# are surrogates' forms, whose three bytes grep -o takes as one match of "." where no pattern
# matches them otherwise.)
INVALID = [b"\xff", b"\xc3", b"\xe9", b"\x80", b"\xc0\x80", b"\xe2\x82", b"\xfe"]


def make_line(rng, words):
    n = rng.choice([0, 1, 2, 3, 4, 6, 8, 12, 20])
    parts = []
    for _ in range(n):
        parts.append(rng.choice(words))
        parts.append(rng.choice(PUNCT))
    line = "".join(parts).rstrip(" ") if rng.random() < 0.8 else "".join(parts)
    data = line.encode()
    if rng.random() < 0.06:
        cut = rng.randint(0, len(data))
        data = data[:cut] + rng.choice(INVALID) + data[cut:]
    if rng.random() < 0.03:
        cut = rng.randint(0, len(data))
        data = data[:cut] + b"\0" + data[cut:]
    if rng.random() < 0.03:
        data += b"\r"
    return data


def make_text(rng, kind):
    if kind == "empty":
        return b""
    if kind == "newline":
        return b"\n"
    nlines = rng.choice([1, 2, 3, 5, 10, 30, 80])
    lines = [make_line(rng, WORDS) for _ in range(nlines)]
    if kind == "long":
        # A long line (several blocks of the readers) among short ones.
        long_line = b" ".join(rng.choice(WORDS).encode() for _ in range(rng.choice([3000, 30000])))
        lines.insert(rng.randint(0, len(lines)), long_line)
    data = b"\n".join(lines)
    if rng.random() < 0.8:
        data += b"\n"
    return data


def make_big_binary(rng):
    # More than one block of plain lines, then a NUL: grep prints the lines of the blocks before
    # the one with the NUL, and stops at the first match after it.
    lines = []
    size = 0
    target = rng.choice([100000, 200000, 300000])
    while size < target:
        line = make_line(rng, WORDS[:20]).replace(b"\0", b"")
        lines.append(line)
        size += len(line) + 1
    data = b"\n".join(lines) + b"\n"
    at = rng.randint(target // 2, len(data) - 1)
    return data[:at] + b"\0" + data[at:]


def build_fixture(root, rng):
    texts = {}
    kinds = ["plain"] * 6 + ["long", "empty", "newline"]
    for i in range(10):
        kind = kinds[i % len(kinds)]
        texts["t%d" % i] = make_text(rng, kind)
    texts["big"] = make_big_binary(rng)
    for name, data in texts.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    # Pattern files: words and pieces of the texts, an empty one, one with an empty line.
    words = [w for w in WORDS if w]
    with open(os.path.join(root, "p1"), "w") as f:
        f.write("\n".join(rng.sample(words, 3)) + "\n")
    with open(os.path.join(root, "p2"), "w") as f:
        f.write("\n".join(rng.sample(words, 2)))
    open(os.path.join(root, "p_empty"), "w").close()
    with open(os.path.join(root, "p_blank"), "w") as f:
        f.write("foo\n\nbar\n")
    # The tree for -r and -R.
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "sub", "deep"))
    os.makedirs(os.path.join(tree, "other"))
    os.makedirs(os.path.join(tree, ".hidden"))
    for rel in ["a.txt", "sub/b.txt", "sub/deep/c", "other/d", ".hidden/e", "sub/empty"]:
        data = b"" if rel.endswith("empty") else make_text(rng, "plain")
        with open(os.path.join(tree, rel), "wb") as f:
            f.write(data)
    os.symlink("a.txt", os.path.join(tree, "link_file"))
    os.symlink("sub", os.path.join(tree, "link_dir"))
    os.symlink("nowhere", os.path.join(tree, "dangling"))
    os.symlink("..", os.path.join(tree, "sub", "deep", "up"))
    # grep -R opens a FIFO it meets (and waits for a writer); qgrep passes over it as -r does. The
    # FIFO has a tree of its own, searched with -r only.
    os.makedirs(os.path.join(root, "ftree"))
    os.mkfifo(os.path.join(root, "ftree", "fifo"))
    with open(os.path.join(root, "ftree", "g"), "wb") as f:
        f.write(b"alpha\n")
    with open(os.path.join(tree, "closed_file"), "wb") as f:
        f.write(b"alpha beta\n")
    os.chmod(os.path.join(tree, "closed_file"), 0)
    os.makedirs(os.path.join(tree, "closed_dir"))
    with open(os.path.join(tree, "closed_dir", "f"), "wb") as f:
        f.write(b"alpha\n")
    os.chmod(os.path.join(tree, "closed_dir"), 0)
    os.makedirs(os.path.join(root, "dir"))
    with open(os.path.join(root, "dir", "f"), "wb") as f:
        f.write(b"alpha\n")
    with open(os.path.join(root, "unreadable"), "wb") as f:
        f.write(b"alpha\n")
    os.chmod(os.path.join(root, "unreadable"), 0)
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            p = os.path.join(dirpath, d)
            if not os.path.islink(p) and os.stat(p).st_mode & 0o777:
                os.chmod(p, 0o755)
    os.chmod(root, 0o755)
    return texts


def pattern_from(rng, texts, ignore_case_safe):
    """A fixed pattern: a word, a piece of a text, or something absent."""
    r = rng.random()
    if r < 0.45:
        word = rng.choice(WORDS)
    elif r < 0.8:
        data = rng.choice(list(texts.values()))
        text = data.decode("utf-8", "ignore").replace("\0", "")
        if not text.strip():
            word = "alpha"
        else:
            start = rng.randint(0, max(0, len(text) - 1))
            word = text[start:start + rng.randint(1, 6)].split("\n")[0] or "a"
    elif r < 0.9:
        word = rng.choice(["zzz", "qqq", "no such thing"])
    else:
        word = rng.choice(["", " ", "a b", "-x", "--", "foo\nbar"])
    if ignore_case_safe:
        word = "".join(c for c in word if ord(c) < 128) or "a"
        if rng.random() < 0.5:
            word = "".join(c.upper() if rng.random() < 0.5 else c for c in word)
    return word


# Regular expressions in the syntax both programs read, built as a tree and written in -G's or
# -E's spelling. In the C locale (where qgrep reads UTF-8 and grep bytes) only what means the
# same there: no ".", no negated or word sets, no word anchors, ASCII characters.
REGEX_CHARS = list("abcdefghilmnortxyz_ABCEFG0123 -:/,'") + ["\u00e9", "\u00fc", "\u00df", "\u00c9", "\u4e2d",
                                                             "\u0436", "\u03b1"]
REGEX_SPECIAL = set("\\[].*^$+?{}()|")
SETS = ["[abc]", "[a-f]", "[^ a]", "[[:alpha:]]", "[[:digit:]_]", "[^[:space:]]", "[[:upper:]]", "[[:lower:]x]",
        "[[:punct:]]", "[[:alnum:]]", "[]a]", "[a-]", "[^]x]", "[.]", "[\u00e9\u00fc]", "[^\u00e9a]",
        "[[:space:][:digit:]]", "[x-z0-2]", "[[.a.]b]", "[[=e=]]", "[[:xdigit:]]", "[[:blank:]]"]
C_SETS = ["[abc]", "[a-f]", "[[:digit:]_]", "[]a]", "[a-]", "[x-z0-2]", "[[.a.]b]", "[[:xdigit:]]", "[ ,]"]


def regex_literal(rng, c_locale):
    chars = [c for c in REGEX_CHARS if ord(c) < 128] if c_locale else REGEX_CHARS
    return rng.choice(chars)


def regex_tree(rng, texts, depth, c_locale):
    """A tree: ("lit", text) ("any",) ("set", text) ("esc", text) ("anchor", text) ("cat", [..])
    ("alt", [..]) ("rep", child, op) where op is "*", "+", "?" or (m, n)."""
    r = rng.random()
    if depth <= 0 or r < 0.35:
        k = rng.random()
        if k < 0.45:
            word = rng.choice(WORDS)
            if c_locale or rng.random() < 0.3:
                word = "".join(ch for ch in word if ord(ch) < 128) or "a"
            return ("lit", word[:rng.randint(1, len(word))])
        if k < 0.6:
            return ("lit", regex_literal(rng, c_locale))
        if k < 0.7 and not c_locale:
            return ("any",)
        if k < 0.85:
            return ("set", rng.choice(C_SETS if c_locale else SETS))
        if k < 0.92:
            return ("esc", rng.choice(["\\s"] if c_locale else ["\\w", "\\W", "\\s", "\\S"]))
        if c_locale:
            return ("lit", regex_literal(rng, c_locale))
        return ("anchor", rng.choice(["\\<", "\\>", "\\b", "\\B"]))
    if r < 0.6:
        return ("cat", [regex_tree(rng, texts, depth - 1, c_locale) for _ in range(rng.randint(2, 3))])
    if r < 0.75:
        return ("alt", [regex_tree(rng, texts, depth - 1, c_locale) for _ in range(rng.randint(2, 3))])
    op = rng.choice(["*", "+", "?", (0, 1), (1, 2), (2, 2), (1, None), (None, 2), (0, 3)])
    child = regex_tree(rng, texts, depth - 1, c_locale)
    # grep's matcher loses an anchor inside a part an interval repeats (qgrep(1)): not generated.
    if isinstance(op, tuple) and "anchor" in repr(child):
        op = "*"
    return ("rep", child, op)


def write_regex(tree, extended, top=True):
    kind = tree[0]
    if kind == "lit":
        out = ""
        for ch in tree[1]:
            out += "\\" + ch if ch in REGEX_SPECIAL else ch
        return out if len(tree[1]) == 1 or top else (("(" + out + ")") if extended else ("\\(" + out + "\\)"))
    if kind in ("set", "esc", "anchor"):
        return tree[1]
    if kind == "any":
        return "."
    open_, close, bar = ("(", ")", "|") if extended else ("\\(", "\\)", "\\|")
    if kind == "cat":
        body = "".join(write_regex(child, extended, top=False) if child[0] != "alt" else
                       open_ + write_regex(child, extended) + close for child in tree[1])
        return body if top else open_ + body + close
    if kind == "alt":
        body = bar.join(write_regex(child, extended) for child in tree[1])
        return body if top else open_ + body + close
    child = write_regex(tree[1], extended, top=False)
    if tree[1][0] in ("cat", "alt", "rep"):
        child = open_ + write_regex(tree[1], extended) + close
    op = tree[2]
    if op == "*":
        return child + "*"
    if op in ("+", "?"):
        return child + (op if extended else "\\" + op)
    m, n = op
    inner = ("" if m is None else str(m)) + ("" if m == n else "," + ("" if n is None else str(n)))
    return child + ("{" + inner + "}" if extended else "\\{" + inner + "\\}")


# Patterns of specials that grep may refuse (or warn about), whose messages qgrep must give too.
NOISE = ["[[:alpha:]]", "[^", "]", "[a-", "-z]", "\\b", "\\>", "\\+", "\\?", "{,", "{1,}", "{a}", "[[.a.]",
         "[[=a=]", "[[:x:]]", "[:alpha:]", "[:", ":]", "\\(", "\\)", "\\{", "\\}", "\\|", "\\1", "\\w", "{1,2}",
         "{2}", "\\<"] + list("ab^$*+?{}()|[].\\-:,=12")
# ... of which these mean another thing to qgrep in the C locale, where it reads UTF-8.
C_LOCALE_NOISE = {"[[:alpha:]]", "[^", "\\b", "\\>", "\\w", "\\<", "."}


def regex_pattern(rng, texts, syntax, c_locale):
    extended = syntax == "-E"
    if rng.random() < 0.06:
        noise = [n for n in NOISE if not c_locale or n not in C_LOCALE_NOISE]
        return "".join(rng.choice(noise) for _ in range(rng.randint(1, 6)))
    if rng.random() < 0.25:
        # Anchors at the ends, and whole-pattern word anchors.
        tree = regex_tree(rng, texts, 2, c_locale)
        body = write_regex(tree, extended)
        kind = rng.choice(["^", "$", "^$", "w", "b"] if not c_locale else ["^", "$", "^$"])
        if kind == "w":
            return "\\<" + body + "\\>"
        if kind == "b":
            return "\\b" + body + "\\b"
        return ("^" if "^" in kind else "") + body + ("$" if "$" in kind else "")
    return write_regex(regex_tree(rng, texts, rng.choice([1, 2, 3]), c_locale), extended)


# Long names of grep's options, with a prefix of each that grep takes as that option.
LONG = {
    "-F": ("--fixed-strings", "--fixed-s"), "-G": ("--basic-regexp", "--ba"),
    "-E": ("--extended-regexp", "--ext"), "-i": ("--ignore-case", "--ignore-c"),
    "-v": ("--invert-match", "--inv"), "-w": ("--word-regexp", "--wo"),
    "-x": ("--line-regexp", "--line-r"), "-c": ("--count", "--cou"),
    "-l": ("--files-with-matches", "--files-with-"), "-L": ("--files-without-match", "--files-witho"),
    "-o": ("--only-matching", "--on"), "-q": ("--quiet", "--qu"), "-s": ("--no-messages", "--no-m"),
    "-b": ("--byte-offset", "--by"), "-n": ("--line-number", "--line-n"),
    "-H": ("--with-filename", "--wi"), "-h": ("--no-filename", "--no-f"), "-a": ("--text", "--te"),
    "-z": ("--null-data", "--null-"), "-Z": ("--null", "--null"), "-T": ("--initial-tab", "--ini"),
    "-U": ("--binary", "--binary"), "-r": ("--recursive", "--rec"),
    "-R": ("--dereference-recursive", "--der"),
}
FLAGS = ["--no-ignore-case", "-v", "-w", "-x", "-c", "-l", "-L", "-o", "-q", "-s",
         "-b", "-n", "-H", "-h", "-a", "-I", "-U", "-z", "-Z", "-T", "--line-buffered"]
COLORS = [None, "ms=01;32", "mt=4:ne", "sl=1:cx=2", "sl=1:cx=2:rv", "fn=1;33:ln=34:bn=35:se=31",
          "mc=7", "ms=:mc=", "ms=1:bad=x:fn=", "ne:fn=36", "cx=33:mc=34"]


def random_case(rng, texts, files_all):
    env = {"LC_ALL": "C.UTF-8" if rng.random() < 0.75 else "C"}
    cwd = "."
    args = []
    ignore_case = rng.random() < 0.2
    syntax = rng.choice(["-F", "-F", "", "-G", "-E", "--fixed-strings"])

    def flag(name):
        if name in LONG and rng.random() < 0.3:
            return rng.choice(LONG[name])
        return name

    if syntax:
        args.append(flag(syntax) if syntax in LONG else syntax)
    if ignore_case:
        args.append(rng.choice(["-i", "-y", "--ignore-case", "--ig"]))
    patterns = []
    pattern_args = []
    regex_syntax = {"": "-G", "-G": "-G", "-E": "-E"}.get(syntax)
    c_locale = env["LC_ALL"] == "C"
    r = rng.random()
    if r < 0.55:
        if regex_syntax and rng.random() < 0.7:
            pattern = regex_pattern(rng, texts, regex_syntax, c_locale)
        else:
            pattern = pattern_from(rng, texts, ignore_case and c_locale)
            if regex_syntax:
                pattern = re.sub(r"[\\\[.*^$+?{}()|]", "", pattern)
        patterns.append(pattern)
    else:
        for _ in range(rng.choice([1, 1, 2, 3])):
            r2 = rng.random()
            if r2 < 0.75:
                if regex_syntax and rng.random() < 0.6:
                    p = regex_pattern(rng, texts, regex_syntax, c_locale)
                else:
                    p = pattern_from(rng, texts, ignore_case and c_locale)
                    if regex_syntax:
                        p = re.sub(r"[\\\[.*^$+?{}()|]", "", p)
                pattern_args += rng.choice([["-e", p], ["-e" + p] if p and not p.startswith("-") else ["-e", p],
                                            ["--regexp=" + p], ["--regexp", p]])
            else:
                name = rng.choice(["p1", "p2", "p_empty", "p_blank"])
                if ignore_case and c_locale and name in ("p1", "p2"):
                    name = "p_blank"
                pattern_args += rng.choice([["-f", name], ["--file=" + name], ["-f" + name]])
    for _ in range(rng.choice([0, 1, 2, 3, 4, 5])):
        args.append(flag(rng.choice(FLAGS)))
    r = rng.random()
    if r < 0.35:
        kind = rng.choice(["-A", "-B", "-C", "NUM", "--context=", "--after-context=", "--before-context="])
        n = str(rng.choice([0, 1, 2, 3, 5]))
        if kind == "NUM":
            args.append("-" + n)
        elif kind.endswith("="):
            args.append(kind + n)
        else:
            args += rng.choice([[kind, n], [kind + n]])
        if rng.random() < 0.2:
            args.append(rng.choice(["--group-separator=::", "--group-separator", "--no-group-separator"]))
            if args[-1] == "--group-separator":
                args.append(rng.choice(["", "==", "x y"]))
    if rng.random() < 0.25:
        args += rng.choice([["-m", str(rng.choice([0, 1, 2, 5, -1]))], ["--max-count=" + str(rng.choice([1, 3]))]])
    if rng.random() < 0.15:
        args.append("--binary-files=" + rng.choice(["binary", "text", "without-match"]))
    if rng.random() < 0.08:
        args.append("--label=" + rng.choice(["L", "in put"]))
    if rng.random() < 0.2:
        args.append(rng.choice(["--color=always", "--colour=always", "--color=never", "--color=auto", "--color"]))
        color = rng.choice(COLORS)
        if color:
            env["GREP_COLORS"] = color
        if rng.random() < 0.1:
            env["GREP_COLOR"] = rng.choice(["1;32", "x"])
    # qgrep reads text as UTF-8 in the C locale too: there its word characters are not grep's.
    if env["LC_ALL"] == "C":
        args = [a for a in args if a not in {"-w", "--word-regexp", "--wo"}]
    # grep -w -x with a single pattern takes the newline into the match, which -o and the
    # colours show; qgrep keeps the match to the line. Not generated.
    word_flags = {"-w", "--word-regexp", "--wo"}
    if word_flags & set(args) and {"-x", "--line-regexp", "--line-r"} & set(args) and \
            ({"-o", "--only-matching", "--on"} | {a for a in args if a.startswith("--colo")}) & set(args):
        args = [a for a in args if a not in word_flags]
    stdin = None
    recursive = rng.random() < 0.15
    if recursive:
        walk = flag(rng.choice(["-r", "-R", "-r"]))
        args.append(walk)
        files = rng.choice([["tree"], ["tree/"], ["tree/sub", "t1"], ["tree/link_dir"], ["tree/link_file"]]
                           + ([["ftree"], []] if walk in ("-r", "--recursive", "--rec") else []))
        if not files:
            cwd = "ftree"
    else:
        r = rng.random()
        if r < 0.15:
            files = []
            stdin = rng.choice(files_all)
        elif r < 0.2:
            files = ["-", rng.choice([name for name in files_all if name != "big"])]
            stdin = rng.choice(files_all)
        else:
            files = rng.sample(files_all, rng.choice([1, 1, 1, 2, 3]))
            # Which lines of a file with a NUL after its first block grep prints depends on the
            # size of the blocks it reads, which grows for good after a long line: "big" comes first.
            if "big" in files:
                files.remove("big")
                files.insert(0, "big")
            if rng.random() < 0.1:
                files.append(rng.choice(["nonexistent", "dir", "unreadable"]))
                if rng.random() < 0.3:
                    args.append(rng.choice(["-d", "--directories"]) )
                    args.append(rng.choice(["skip", "read", "rec"]))
    if not pattern_args and not patterns:
        patterns = ["alpha"]
    # Arrange: options, the pattern, files; some options moved after the files, or "--".
    command = list(args) + pattern_args
    if patterns:
        # A pattern that starts with '-' would be an option: "--" before it.
        if patterns[0].startswith("-") or rng.random() < 0.15:
            command += ["--"]
        command.append(patterns[0])
    if rng.random() < 0.2 and args and "--" not in command:
        moved = command.pop(0)
        # An option with a separate argument is moved with it.
        if moved in ("-A", "-B", "-C", "-m", "-d", "--directories", "--group-separator") and command:
            moved = [moved, command.pop(0)]
        else:
            moved = [moved]
        command += files + moved
    else:
        command += files
    if rng.random() < 0.02:
        command.append(rng.choice(["--frobnicate", "-k", "-A", "--co", "--context=x", "-m", "--binary-files=foo",
                                   "-D", "-Dfoo", "--line-buffered=1", "-E", "-X"]))
    return env, command, stdin, cwd


def run(program, command, env, stdin, root, as_nobody, cwd="."):
    full_env = {"PATH": os.path.dirname(shutil.which("grep")) + ":/usr/bin:/bin"}
    full_env.update(env)
    prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] if as_nobody else []
    stdin_file = open(os.path.join(root, stdin), "rb") if stdin else subprocess.DEVNULL
    try:
        result = subprocess.run(prefix + [program] + command, cwd=os.path.join(root, cwd), env=full_env, stdin=stdin_file,
                                capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return b"", b"timed out", -1
    finally:
        if stdin:
            stdin_file.close()
    return result.stdout, result.stderr, result.returncode


def grep_stderr_as_qgrep(err):
    err = re.sub(rb"(?m)^grep:", b"qgrep:", err)
    err = err.replace(b"Usage: grep ", b"Usage: qgrep ").replace(b"Try 'grep --help'", b"Try 'qgrep --help'")
    return err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qgrep")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--skip", type=int, default=0, help="cases to generate and not run first")
    parser.add_argument("--grep", default="grep")
    parser.add_argument("--keep", action="store_true")
    opts = parser.parse_args()
    seed = opts.seed if opts.seed is not None else random.randrange(1 << 30)
    print("grep_differential: seed %d, %d cases" % (seed, opts.count), flush=True)
    grep = shutil.which(opts.grep)
    # grep names itself by argv[0]: run it by its name, found in the PATH of run().
    grep_name = os.path.basename(opts.grep)
    try:
        version = subprocess.run([grep, "--version"], capture_output=True).stdout.split(b"\n")[0] if grep else b""
    except OSError:
        version = b""
    if version != b"grep (GNU grep) 3.8":
        print("grep_differential: skipped, GNU grep 3.8 not found (%r)" % version)
        return 77
    qgrep = os.path.abspath(opts.qgrep)
    as_nobody = os.geteuid() == 0 and shutil.which("setpriv") is not None
    rng = random.Random(seed)
    root = tempfile.mkdtemp(prefix="qgrep_differential_")
    os.chmod(root, 0o755)
    failures = 0
    try:
        texts = build_fixture(root, rng)
        if as_nobody:
            # The program must be reachable by nobody (a build folder may not be).
            program_dir = tempfile.mkdtemp(prefix="qgrep_program_")
            os.chmod(program_dir, 0o755)
            shutil.copy(qgrep, os.path.join(program_dir, "qgrep"))
            qgrep = os.path.join(program_dir, "qgrep")
        files_all = sorted(texts)
        for index in range(opts.skip + opts.count):
            env, command, stdin, cwd = random_case(rng, texts, files_all)
            if index < opts.skip:
                continue
            want = run(grep_name, command, env, stdin, root, as_nobody, cwd)
            got = run(qgrep, command, env, stdin, root, as_nobody, cwd)
            want = (want[0], grep_stderr_as_qgrep(want[1]), want[2])
            if want != got:
                failures += 1
                print("case %d differs (replay: --seed %d --skip %d --count 1)" % (index, seed, index))
                print("  env %s  stdin %s  folder %s" % (env, stdin, cwd))
                print("  command: %r" % (command,))
                for label, a, b in (("stdout", want[0], got[0]), ("stderr", want[1], got[1])):
                    if a != b:
                        # Around the first difference.
                        at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                        start = max(0, at - 200)
                        print("  %s differs at byte %d of %d / %d" % (label, at, len(a), len(b)))
                        print("    grep:  %r" % a[start:at + 200])
                        print("    qgrep: %r" % b[start:at + 200])
                if want[2] != got[2]:
                    print("  status grep %d, qgrep %d" % (want[2], got[2]))
                if failures >= 10:
                    break
    finally:
        if opts.keep:
            print("fixture kept in", root)
        else:
            for dirpath, dirnames, filenames in os.walk(root):
                for d in dirnames:
                    p = os.path.join(dirpath, d)
                    if not os.path.islink(p):
                        os.chmod(p, 0o755)
            shutil.rmtree(root)
        if as_nobody:
            shutil.rmtree(os.path.dirname(qgrep), ignore_errors=True)
    passed = opts.count - failures if failures < 10 else 0
    print("%d passed, %d failed" % (passed, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
