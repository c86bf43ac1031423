#!/usr/bin/env python3
"""Compares a quarn program with an independent matcher on random coded patterns and lines.

Usage: coded_random.py PROGRAM [SEED] [ROUNDS]   (ctest runs it with a fixed seed)

Each round makes a random pattern (literals, classes with ranges and negation, ".", "#", exact
parts, anchors, AND or OR terms), random options (errors, costs, -w, -x, -p, -i, -v) and a file
of random lines, runs the program with -n (or -c) and compares the line numbers (or the count)
and the exit status with a dynamic program over the pattern's positions, line by line.

The matcher: a line is seen with a newline on each side (the delimiter before it and the one
that ends it). A term matches when some substring of that text aligns with the term's positions
at a total cost within the budget: a position consumes one text byte, free when the byte is in
its set and at the substitution cost otherwise, or none at the deletion cost; a text byte may be
inserted after a reached position at the insertion cost (free after a position that a "#"
follows, and everywhere with -p). Positions inside <...>, the anchors and the -w/-x boundaries
admit no substitution or deletion. The word starts afresh at the newline in front, so nothing
is deleted before it. A line is selected when all terms (AND) or one term (OR) match, unless -v.
"""
import os
import random
import subprocess
import sys
import tempfile

INF = 10 ** 9
WORDCH = set(range(0x30, 0x3A)) | set(range(0x41, 0x5B)) | set(range(0x61, 0x7B))
BOUNDARY = frozenset(b for b in range(1, 128) if b not in WORDCH)
ANY = frozenset(b for b in range(256) if b != 10)
ALPHA = "abcd"


def fold(b, icase):
    return b + 32 if icase and 65 <= b <= 90 else b


class Pos:
    def __init__(self, members, exact=False, wild=False):
        self.members, self.exact, self.wild = members, exact, wild


def gen_class(rng):
    text, members = "[", set()
    neg = rng.random() < 0.3
    if neg:
        text += "^"
    for _ in range(rng.randint(0, 3)):
        r = rng.random()
        if r < 0.25:
            lo, hi = sorted(rng.sample(ALPHA + "xyz", 2))
            text += lo + "-" + hi
            members |= set(range(ord(lo), ord(hi) + 1))
        elif r < 0.3:
            text += "."
            members |= ANY
        else:
            c = rng.choice(ALPHA + "x ")
            text += c
            members.add(ord(c))
    text += "]"
    if neg:
        members = set(range(256)) - members
    return text, frozenset(members)


def gen_term(rng, room):
    """A term: its text and its positions (at most room of them)."""
    text, pos = "", []
    n = rng.randint(1, max(1, min(room, 6)))
    if rng.random() < 0.12:
        text += "^"
        pos.append(Pos(frozenset([10]), exact=True))
    exact = False
    while len(pos) < n:
        if not exact and rng.random() < 0.1 and len(pos) + 2 <= n:
            text += "<"
            exact = True
        elif exact and rng.random() < 0.4:
            text += ">"
            exact = False
            continue
        r = rng.random()
        if r < 0.2:
            t, m = gen_class(rng)
        elif r < 0.3:
            t, m = ".", ANY
        elif r < 0.34:
            t, m = "\\.", frozenset([ord(".")])
        else:
            c = rng.choice(ALPHA + "AB")
            t, m = c, frozenset([ord(c)])
        text += t
        pos.append(Pos(m, exact=exact))
        if not exact and len(pos) < n and rng.random() < 0.12:
            text += "#"
            pos[-1].wild = True
    if exact:
        text += ">"
    if rng.random() < 0.1:
        text += "$"
        pos.append(Pos(frozenset([10]), exact=True))
    return text, pos


def term_cost(pos, t, ci, cd, cs):
    """Smallest cost of the positions against any substring of t."""
    m = len(pos)
    # Before the newline in front of the record nothing is reached: the word starts afresh
    # there, so no deletion comes before that newline.
    prev = [0] + [INF] * m
    best = INF
    for ch in t:
        cur = [0] + [INF] * m
        for p in range(1, m + 1):
            q = pos[p - 1]
            v = prev[p - 1] + (0 if ch in q.members else (INF if q.exact else cs))
            if not q.exact:
                v = min(v, cur[p - 1] + cd)
            ins = 0 if q.wild else ci
            v = min(v, prev[p] + ins)
            cur[p] = v
        prev = cur
        best = min(best, prev[m])
    return best


def fold_pos(q):
    # -i folds the pattern's bytes and gives every text byte the mask of its folded form
    if 0 in q.members:   # a negated class: fold what it leaves out
        members = frozenset(range(256)) - frozenset(fold(b, True) for b in range(256) if b not in q.members)
    else:
        members = frozenset(fold(b, True) for b in q.members)
    return Pos(members, q.exact, q.wild)


def selected(terms, is_and, line, opts):
    if opts["i"]:
        terms = [[fold_pos(q) for q in p] for p in terms]
    t = [10] + [fold(b, opts["i"]) for b in line] + [10]
    ci = 0 if opts["p"] else opts["I"]
    ok = [term_cost(p, t, ci, opts["DD"], opts["S"]) <= opts["D"] for p in terms]
    hit = all(ok) if is_and else any(ok)
    return hit != opts["v"]


def gen_line(rng):
    n = rng.randint(0, 14)
    pool = ALPHA * 4 + "ABxyz .-_\xe9"
    return "".join(rng.choice(pool) for _ in range(n)).encode("latin-1")


def one_round(rng, prog, tmp):
    opts = {"D": rng.choice([0, 0, 1, 1, 2, 3, 4, 5]), "I": 1, "DD": 1, "S": 1,
            "w": False, "x": False, "p": False, "i": False, "v": rng.random() < 0.2}
    args = ["-V0", "-n"]
    r = rng.random()
    if r < 0.15:
        opts["w"] = True
        args.append("-w")
    elif r < 0.3:
        opts["x"] = True
        args.append("-x")
    if rng.random() < 0.1:
        opts["p"] = True
        args.append("-p")
    if rng.random() < 0.15:
        opts["i"] = True
        args.append("-i")
    if opts["v"]:
        args.append("-v")
    if opts["D"] > 0 and not opts["p"] and rng.random() < 0.3:
        for letter, key in (("I", "I"), ("D", "DD"), ("S", "S")):
            if rng.random() < 0.5:
                opts[key] = rng.randint(1, 4)
                args.append("-%s%d" % (letter, opts[key]))
    nterms = 1 if rng.random() < 0.6 else rng.randint(2, 3)
    is_and = rng.random() < 0.5
    room = 31 - 2 - nterms - (2 * nterms if opts["w"] or opts["x"] else 0)
    texts, terms = [], []
    for _ in range(nterms):
        t, p = gen_term(rng, max(1, room // nterms))
        texts.append(t)
        terms.append(p)
    pattern = (";" if is_and else ",").join(texts)
    if min(len(t.replace("\\", "")) for t in texts) <= opts["D"]:
        return None   # refused: a term no longer than the number of errors
    # -w and -x wrap every term, but not on a side where the term has its own line anchor
    wrap_terms = []
    for t, p in zip(texts, terms):
        p = list(p)
        if opts["w"] or opts["x"]:
            edge = Pos(BOUNDARY if opts["w"] else frozenset([10]), exact=True)
            lead = [] if t.startswith("^") else [edge]
            tail = [] if t.endswith("$") else [edge]
            p = lead + p + tail
        wrap_terms.append(p)
    lines = [gen_line(rng) for _ in range(rng.randint(5, 25) if rng.random() < 0.97 else 9000)]
    # (-c without -n may hand a plain -w pattern to the simple engines, whose words end at
    # every byte that is no ASCII letter or digit; the coded word boundary is ASCII only)
    count = rng.random() < 0.1 and not opts["w"]
    if count:
        args.remove("-n")
        args.append("-c")
    # plant near-matches so that lines are selected now and then
    for k in range(len(lines)):
        if rng.random() < 0.3:
            lines[k] = plant(rng, texts[rng.randrange(nterms)], lines[k])
    path = os.path.join(tmp, "f")
    with open(path, "wb") as f:
        f.write(b"".join(l + b"\n" for l in lines))
    want = [k + 1 for k, l in enumerate(lines) if selected(wrap_terms, is_and, l, opts)]
    dflag = ["-%d" % opts["D"]] if opts["D"] else []
    cmd = [prog] + args + dflag + ["-e", pattern, path]
    res = subprocess.run(cmd, capture_output=True, timeout=20)
    got = []
    if count:
        got = int(res.stdout.strip() or b"-1")
        want = len(want)
    else:
        for l in res.stdout.split(b"\n"):
            if l:
                got.append(int(l.split(b":", 1)[0]))
    status = min(want if count else len(want), 254)
    if got != want or res.returncode != status or res.stderr:
        return {"cmd": cmd, "pattern": pattern, "lines": lines, "want": want, "got": got,
                "status": res.returncode, "stderr": res.stderr}
    return None


def plant(rng, term, line):
    """Puts a rough instance of the term into the line."""
    out = ""
    i = 0
    while i < len(term):
        c = term[i]
        if c == "[":
            j = term.index("]", i)
            body = term[i + 1:j].lstrip("^")
            out += rng.choice(body.replace("-", "")) if body.replace("-", "") and rng.random() < 0.7 else "x"
            i = j + 1
            continue
        if c == "\\":
            out += term[i + 1]
            i += 2
            continue
        if c in "<>^$":
            i += 1
            continue
        if c == "#":
            out += rng.choice(["", "zz", " a "])
        elif c == ".":
            out += rng.choice(ALPHA)
        else:
            out += c
        if rng.random() < 0.08:
            out = out[:-1] + rng.choice(ALPHA)
        if rng.random() < 0.05:
            out += rng.choice(ALPHA)
        i += 1
    cut = rng.randint(0, len(line))
    return line[:cut] + out.encode("latin-1") + line[cut:]


def main():
    prog = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    rng = random.Random(seed)
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(rounds):
            diff = one_round(rng, prog, tmp)
            if diff:
                bad += 1
                print("seed %d round %d: %s" % (seed, n, " ".join(map(repr, diff["cmd"][1:-1]))))
                print("  want %.300s got %.300s status %d stderr %r" % (diff["want"], diff["got"], diff["status"],
                                                               diff["stderr"][:200]))
                for k, l in enumerate(diff["lines"][:40]):
                    inw = isinstance(diff["want"], list) and k + 1 in diff["want"]
                    ing = isinstance(diff["got"], list) and k + 1 in diff["got"]
                    mark = ("W" if inw else " ") + ("G" if ing else " ")
                    print("   %s %2d %r" % (mark, k + 1, l))
                if bad >= 5:
                    break
    print("seed %d: %d of %d rounds differ" % (seed, bad, rounds))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
