#!/usr/bin/env python3
"""Compares a quarn program with independent matchers on random patterns longer than one word.

Usage: wide_random.py PROGRAM [SEED] [ROUNDS]   (ctest runs it with a fixed seed)

Coded patterns: each round makes a pattern of a chosen number of coded positions (the word
boundaries 31, 32, 33, 63, 64, 65, 127, 128, 129, or any up to 240), counting the delimiter term,
its separator, the separators between terms and the -w/-x wrapping, with the terms, options and
lines of coded_random.py (classes, ".", "#", exact parts, anchors, AND and OR, errors, costs,
-w, -x, -p, -i, -v), and judges every line with that script's dynamic program.

Regular expressions: alternations of long literal phrases, with up to 8 errors, against Python's
regex module (Debian's python3-regex) and its fuzzy matching "(?:a|b){e<=k}", which counts an
insertion, a deletion or a substitution as one error each and finds a match wherever one exists
within the budget. The two tell a line apart the same way for such expressions.

UTF-8: long phrases of accented words in the UTF-8 locale, with -n (so the coded engines search
the character codes), errors and -i, against the same module on the decoded lines, which counts
an error per character as the program does.
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coded_random as cr  # noqa: E402

try:
    import regex
except ImportError:
    regex = None

WORDS = ["water", "would", "people", "each", "those", "will", "stand", "river", "under", "quiet",
         "garden", "between", "morning", "letter", "silver", "harbour", "distant", "window"]


def coded_round(rng, prog, tmp, m):
    opts = {"D": rng.choice([0, 0, 1, 2, 3, 4, 5, 6, 7, 8]), "I": 1, "DD": 1, "S": 1,
            "w": False, "x": False, "p": False, "i": False, "v": rng.random() < 0.15}
    args = ["-V0", "-n"]
    r = rng.random()
    if r < 0.2:
        opts["w"] = True
        args.append("-w")
    elif r < 0.4:
        opts["x"] = True
        args.append("-x")
    if rng.random() < 0.1:
        opts["p"] = True
        args.append("-p")
    if rng.random() < 0.2:
        opts["i"] = True
        args.append("-i")
    if opts["v"]:
        args.append("-v")
    if opts["D"] > 0 and not opts["p"] and rng.random() < 0.3:
        for letter, key in (("I", "I"), ("D", "DD"), ("S", "S")):
            if rng.random() < 0.5:
                opts[key] = rng.randint(1, 4)
                args.append("-%s%d" % (letter, opts[key]))
    wrap = 2 if opts["w"] or opts["x"] else 0
    nterms = rng.choice([1, 1, 2, 3])
    body = m - 2 - (nterms - 1) - nterms * wrap
    while nterms > 1 and body // nterms < 10:
        nterms -= 1
        body = m - 2 - (nterms - 1) - nterms * wrap
    sizes = [body // nterms] * nterms
    sizes[0] += body - sum(sizes)
    is_and = rng.random() < 0.5
    texts, terms = [], []
    for size in sizes:
        # coded_random's terms are short: a long term is a row of them (no anchors inside)
        t, p = "", []
        while len(p) < size:
            tt, pp = cr.gen_term(rng, size - len(p))
            # without its line anchors: they belong at the ends of a whole term only
            if tt.startswith("^"):
                tt, pp = tt[1:], pp[1:]
            if tt.endswith("$"):
                tt, pp = tt[:-1], pp[:-1]
            if not pp:
                continue
            t += tt
            p += pp
        texts.append(t)
        terms.append(p)
    pattern = (";" if is_and else ",").join(texts)
    if len(pattern.encode("latin-1")) > 255:
        return False   # skipped: the typed pattern is limited to 255 bytes
    wrap_terms = []
    for p in terms:
        p = list(p)
        if opts["w"] or opts["x"]:
            edge = cr.Pos(cr.BOUNDARY if opts["w"] else frozenset([10]), exact=True)
            p = [edge] + p + [edge]
        wrap_terms.append(p)
    got_m = 2 + (nterms - 1) + sum(len(p) for p in wrap_terms)
    assert got_m == m, (got_m, m, pattern)
    lines = [cr.gen_line(rng) for _ in range(rng.randint(5, 20))]
    for k in range(len(lines)):
        if rng.random() < 0.5:
            lines[k] = cr.plant(rng, texts[rng.randrange(nterms)], lines[k])
    path = os.path.join(tmp, "f")
    with open(path, "wb") as f:
        f.write(b"".join(l + b"\n" for l in lines))
    want = [k + 1 for k, l in enumerate(lines) if cr.selected(wrap_terms, is_and, l, opts)]
    dflag = ["-%d" % opts["D"]] if opts["D"] else []
    cmd = [prog] + args + dflag + ["-e", pattern, path]
    return check(cmd, lines, want, dict(os.environ, LC_ALL="C"))


def regex_round(rng, prog, tmp):
    k = rng.randint(0, 8)
    alts = []
    while len(alts) < 2 or sum(len(a) for a in alts) < 30:
        alts.append(" ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 6))))
    alts = [a for a in alts if len(a) > k] or ["x" * (k + 1)]
    if len(alts) < 2:
        alts.append("y" * (k + 1))
    pattern = "(" + "|".join(alts) + ")"
    if len(pattern) > 255:
        return False
    lines = []
    for _ in range(rng.randint(8, 25)):
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 8)))
        if rng.random() < 0.6:
            a = list(rng.choice(alts))
            for _ in range(rng.randint(0, k + 2)):
                at = rng.randrange(len(a) + 1)
                r = rng.random()
                if r < 0.33 and at < len(a):
                    del a[at]
                elif r < 0.66 and at < len(a):
                    a[at] = rng.choice("abcdexyz ")
                else:
                    a.insert(at, rng.choice("abcdexyz "))
            cut = rng.randint(0, len(line))
            line = line[:cut] + "".join(a) + line[cut:]
        lines.append(line.encode("latin-1"))
    body = "|".join(regex.escape(a) for a in alts)
    ref = regex.compile("(?:%s){e<=%d}" % (body, k) if k else "(?:%s)" % body)
    want = [n + 1 for n, l in enumerate(lines) if ref.search(l.decode("latin-1"))]
    path = os.path.join(tmp, "f")
    with open(path, "wb") as f:
        f.write(b"".join(l + b"\n" for l in lines))
    cmd = [prog, "-V0", "-n"] + (["-%d" % k] if k else []) + ["-e", pattern, path]
    return check(cmd, lines, want, dict(os.environ, LC_ALL="C"))


UTF8_WORDS = ["été", "café", "noël", "über", "niño", "façade", "déjà", "müde", "crème", "brûlée",
              "river", "quiet", "garden", "Straße", "Ærø", "smörgås", "naïve", "élan"]


def utf8_round(rng, prog, tmp):
    """A long phrase of accented words in the UTF-8 locale, with errors counted per character."""
    k = rng.randint(0, 6)
    icase = rng.random() < 0.4
    words = [w for w in UTF8_WORDS if not icase or "ß" not in w]
    phrase = " ".join(rng.choice(words) for _ in range(rng.randint(6, 14)))
    if len(phrase.encode()) > 255:
        return False
    lines = []
    for _ in range(rng.randint(8, 25)):
        line = " ".join(rng.choice(words) for _ in range(rng.randint(0, 6)))
        if rng.random() < 0.6:
            a = list(phrase.upper() if icase and rng.random() < 0.5 else phrase)
            for _ in range(rng.randint(0, k + 2)):
                at = rng.randrange(len(a) + 1)
                r = rng.random()
                if r < 0.33 and at < len(a):
                    del a[at]
                elif r < 0.66 and at < len(a):
                    a[at] = rng.choice("aeéèxyü ")
                else:
                    a.insert(at, rng.choice("aeéèxyü "))
            cut = rng.randint(0, len(line))
            line = line[:cut] + "".join(a) + line[cut:]
        lines.append(line.encode())
    esc = regex.escape(phrase)
    ref = regex.compile("(?:%s){e<=%d}" % (esc, k) if k else esc, regex.IGNORECASE if icase else 0)
    want = [n + 1 for n, l in enumerate(lines) if ref.search(l.decode())]
    path = os.path.join(tmp, "f")
    with open(path, "wb") as f:
        f.write(b"".join(l + b"\n" for l in lines))
    cmd = [prog, "-V0", "-n"] + (["-i"] if icase else []) + (["-%d" % k] if k else []) + ["-e", phrase.encode(), path]
    return check(cmd, lines, want, dict(os.environ, LC_ALL="C.UTF-8"))


def check(cmd, lines, want, env=None):
    res = subprocess.run(cmd, capture_output=True, timeout=60, env=env)
    got = [int(l.split(b":", 1)[0]) for l in res.stdout.split(b"\n") if l]
    if got != want or res.returncode != min(len(want), 254) or res.stderr:
        return {"cmd": cmd, "lines": lines, "want": want, "got": got, "status": res.returncode,
                "stderr": res.stderr}
    return None


def main():
    prog = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rng = random.Random(seed)
    bad = ran = 0
    boundaries = [31, 32, 33, 63, 64, 65, 127, 128, 129]
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(rounds):
            if regex is not None and n % 8 == 3:
                diff = regex_round(rng, prog, tmp)
            elif regex is not None and n % 8 == 7:
                diff = utf8_round(rng, prog, tmp)
            else:
                m = boundaries[n % len(boundaries)] if n % 2 == 0 else rng.randint(31, 240)
                diff = coded_round(rng, prog, tmp, m)
            if diff is False:
                continue
            ran += 1
            if diff:
                bad += 1
                print("seed %d round %d: %s" % (seed, n, " ".join(map(repr, diff["cmd"][1:-1]))))
                print("  want %.300s got %.300s status %d stderr %r" % (diff["want"], diff["got"], diff["status"],
                                                               diff["stderr"][:200]))
                for k, l in enumerate(diff["lines"][:30]):
                    mark = ("W" if k + 1 in diff["want"] else " ") + ("G" if k + 1 in diff["got"] else " ")
                    print("   %s %2d %r" % (mark, k + 1, l))
                if bad >= 5:
                    break
    print("seed %d: %d of %d rounds differ (%d skipped)" % (seed, bad, ran, rounds - ran))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
