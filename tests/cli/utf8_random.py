#!/usr/bin/python3
"""UTF-8 text in every engine family, against a reference that knows Unicode.

Usage: utf8_random.py PROGRAM SEED ROUNDS

Random texts mix Latin letters with diacritics, Greek (with its final sigma), Cyrillic,
Armenian, CJK, four-byte characters, combining marks, invalid bytes, NUL and CR. Patterns are
cut from the text (so they occur), then changed by up to k edits, recased, or given a class or a
"." at one position. The selected records are compared with the reference: Python's regex module
on the text decoded with one character per invalid byte (surrogateescape), fuzzy matching
"(?:p){e<=k}" counting one edit per code point, IGNORECASE for -i, and for -ia the base letter of
the canonical decomposition (unicodedata). Each round also runs a few hundred kilobytes through
the block and chunk boundaries of the engines.

Run by Debian's /usr/bin/python3, which has the regex module (scripts/install-deps).
"""
import os
import random
import subprocess
import sys
import tempfile
import unicodedata

import regex

LATIN = "abcdefghijklmnopqrstuvwxyzéèêëàâäçôöùûüœæøłßñąęśźżćńóÉÈÀÇÖÜŁŚŻÑ"
GREEK = "αβγδεζηθικλμνξοπρστυφχψωάέήίόύώΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ"
CYRILLIC = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ"
ARMENIAN = "աբգդեզէըթժիլխծկհձղճմյնշոչպջռսվտրցւփքօֆԱԲԳԴԵԶԷԸԹԺԻԼԽԾԿՀՁՂՃՄ"
OTHER = "中文字日本語한국어😀🎉𝔸𝔹ﬁ€"
MARKS = "\u0301\u0308\u0327"
INVALID = [b"\xff", b"\xc3", b"\xe2\x82", b"\xed\xa0\x80", b"\xc0\xaf", b"\x80"]
SCRIPTS = [LATIN, GREEK, CYRILLIC, ARMENIAN]
WORDCHAR = r"[\p{L}\p{M}\p{Nd}]"


def word(rng):
    s = rng.choice(SCRIPTS + [OTHER]) if rng.random() < 0.9 else LATIN
    w = "".join(rng.choice(s) for _ in range(rng.randint(1, 9)))
    if s is GREEK and rng.random() < 0.3:
        w += "ς"
    if rng.random() < 0.1:
        w = w[:1] + rng.choice(MARKS) + w[1:]
    return w


def make_text(rng, lines):
    out = []
    for _ in range(lines):
        parts = []
        for _ in range(rng.randint(0, 10)):
            parts.append(word(rng).encode())
            r = rng.random()
            if r < 0.04:
                parts.append(rng.choice(INVALID))
            elif r < 0.05:
                parts.append(rng.choice([b"\x00", b"\r", b"\t", b"-", b"."]))
        out.append(b" ".join(parts))
    return b"\n".join(out) + b"\n"


def decode(b):
    return b.decode("utf-8", "surrogateescape")


def base_letter(c):
    """-ia: the case fold of the base letter of the canonical decomposition, marks dropped."""
    if ord(c) < 0x80 or 0xDC80 <= ord(c) <= 0xDCFF:
        return c.lower() if ord(c) < 0x80 else c
    f = fold(c)
    parts = [p for p in unicodedata.normalize("NFD", f) if not unicodedata.category(p).startswith("M")]
    if len(parts) == 1 and len(unicodedata.normalize("NFD", f)) > 1:
        return fold(parts[0])
    return f


def fold(c):
    return c.upper().lower() if len(c.upper().lower()) == 1 and len(c.upper()) == 1 else c.lower() if len(c.lower()) == 1 else c


def reference(lines, pattern_re, flags):
    r = regex.compile(pattern_re, flags)
    return [i for i, line in enumerate(lines) if r.search(line)]


def run(prog, args, text=None, path=None, env_utf8=True):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8" if env_utf8 else "C"}
    argv = ["quarn"] + args + ([path] if path else [])
    p = subprocess.run(argv, executable=prog, env=env, capture_output=True, timeout=60,
                       input=text if path is None else None)
    return p


class Checker:
    def __init__(self, prog, rng, work):
        self.prog, self.rng, self.work = prog, rng, work
        self.failures = 0
        self.runs = 0
        self.kinds = {}

    def check(self, name, args, raw, expected_idx, path, numbered=False):
        lines = raw.split(b"\n")[:-1]
        want = b"".join((b"%d: " % (i + 1) if numbered else b"") + lines[i] + b"\n" for i in expected_idx)
        p = run(self.prog, ["-V0"] + args, path=path)
        self.runs += 1
        self.kinds[name] = self.kinds.get(name, 0) + 1
        if p.stdout != want or p.returncode not in (0, 1, min(len(expected_idx), 254)) or p.stderr:
            self.failures += 1
            if self.failures <= 10:
                print("FAIL %s: quarn %r" % (name, args))
                got = p.stdout.split(b"\n")
                wl = want.split(b"\n")
                print("  status %r stderr %r" % (p.returncode, p.stderr[:200]))
                print("  got %d lines, want %d" % (len(got) - 1, len(wl) - 1))
                extra = [l for l in got if l not in wl][:3]
                missing = [l for l in wl if l not in got][:3]
                print("  extra: %r\n  missing: %r" % (extra, missing))


def pick_pattern(rng, lines, minlen, maxlen):
    for _ in range(100):
        line = rng.choice(lines)
        chars = decode(line)
        if len(chars) < minlen:
            continue
        n = rng.randint(minlen, min(maxlen, len(chars)))
        s = rng.randint(0, len(chars) - n)
        p = chars[s:s + n]
        # Only letters, marks, digits, spaces and invalid bytes: no metacharacter of either side.
        if all(c == " " or unicodedata.category(c)[0] in "LMN" or 0xDC80 <= ord(c) <= 0xDCFF for c in p) \
                and p.strip() == p and "\x00" not in p:
            return p
    return None


def mutate(rng, p, k):
    chars = list(p)
    pool = LATIN + GREEK + CYRILLIC
    for _ in range(k):
        op = rng.randint(0, 2)
        pos = rng.randint(1, max(1, len(chars) - 1))
        if op == 0 and len(chars) > 2:
            del chars[pos]
        elif op == 1:
            chars.insert(pos, rng.choice(pool))
        elif pos < len(chars):
            chars[pos] = rng.choice(pool)
    return "".join(chars)


def enc(p):
    return p.encode("utf-8", "surrogateescape")


def one_round(ck, rng, size):
    raw = make_text(rng, size)
    path = os.path.join(ck.work, "t.txt")
    with open(path, "wb") as f:
        f.write(raw)
    lines_b = raw.split(b"\n")[:-1]
    lines = [decode(l) for l in lines_b]

    for _ in range(6):
        k = rng.choice([0, 0, 1, 2, 3])
        p = pick_pattern(rng, lines_b, k + 2, 12 if rng.random() < 0.7 else 28)
        if p is None:
            return
        q = mutate(rng, p, rng.randint(0, k))
        if len(q) <= k:
            continue
        esc = regex.escape(q, special_only=True)
        fuzzy = "(?:%s){e<=%d}" % (esc, k) if k else esc
        opt = ["-%d" % k] if k else []
        # Plain, then through the bit-parallel engines (-n forces them), then -v.
        want = reference(lines, fuzzy, 0)
        ck.check("plain", opt + ["-e", enc(q)], raw, want, path)
        ck.check("-n", opt + ["-n", "-e", enc(q)], raw, want, path, numbered=True)
        # Offsets and prefixes with the needle filter (a literal) and without (a class of one),
        # both in the bit-parallel engines (-n).
        if len(q) <= 24 and not (0xDC80 <= ord(q[0]) <= 0xDCFF) and q[0] != " ":
            a = run(ck.prog, ["-V0", "-n", "-b", "-q"] + opt + ["-e", enc(q)], path=path)
            b = run(ck.prog, ["-V0", "-n", "-b", "-q"] + opt + ["-e", enc("[" + q[0] + "]" + q[1:])], path=path)
            ck.runs += 1
            if a.stdout != b.stdout or a.returncode != b.returncode:
                ck.failures += 1
                print("FAIL -b -q with and without needles: %r\n  %r\n  %r" % (q, a.stdout[:300], b.stdout[:300]))
        ck.check("-i", opt + ["-i", "-e", enc(q.upper() if rng.random() < 0.5 else q)], raw,
                 reference(lines, fuzzy, regex.IGNORECASE), path) \
            if all(len(c.upper()) == 1 and c not in "ıİ" for c in q) else None
        if k == 0:
            want_w = reference(lines, "(?<!%s)%s(?!%s)" % (WORDCHAR, esc, WORDCHAR), 0)
            ck.check("-w", ["-w", "-e", enc(q)], raw, want_w, path)
            ck.check("-x", ["-x", "-e", enc(q)], raw, reference(lines, "^%s$" % esc, 0), path)
        # A class or "." at one position (bit-parallel engine).
        chars = list(q)
        pos = rng.randrange(len(chars))
        # (The bit-parallel engines hold 32 positions.)
        if len(chars) <= 24 and chars[pos] != " " and not (0xDC80 <= ord(chars[pos]) <= 0xDCFF):
            other = rng.choice(LATIN + GREEK + CYRILLIC)
            cls_q = q[:pos] + "[" + chars[pos] + other + "]" + q[pos + 1:]
            cls_r = "".join(regex.escape(c) for c in q[:pos]) + "[" + regex.escape(chars[pos]) + regex.escape(other) + "]" + \
                "".join(regex.escape(c) for c in q[pos + 1:])
            ck.check("class", opt + ["-e", enc(cls_q)], raw,
                     reference(lines, "(?:%s){e<=%d}" % (cls_r, k) if k else cls_r, 0), path)
            lo, hi = sorted([chars[pos], other])
            rng_q = q[:pos] + "[^" + lo + "-" + hi + "]" + q[pos + 1:]
            rng_r = "".join(regex.escape(c) for c in q[:pos]) + "[^" + regex.escape(lo) + "-" + regex.escape(hi) + "]" + \
                "".join(regex.escape(c) for c in q[pos + 1:])
            # A negated class also matches the newline around the record, as in byte mode.
            ck.check("negated range", ["-e", enc(rng_q)], raw,
                     reference(["\n" + l + "\n" for l in lines], rng_r, 0), path)
            dot_q = q[:pos] + "." + q[pos + 1:]
            dot_r = "".join(regex.escape(c) for c in q[:pos]) + "." + "".join(regex.escape(c) for c in q[pos + 1:])
            ck.check("dot", opt + ["-e", enc(dot_q)], raw,
                     reference(lines, "(?:%s){e<=%d}" % (dot_r, k) if k else dot_r, 0), path)
        # -ia: both sides by their base letters.
        if k <= 1 and all(len(c.upper()) == 1 and c not in "ıİ" for c in q):
            blines = ["".join(base_letter(c) for c in l) for l in lines]
            bq = regex.escape("".join(base_letter(c) for c in q), special_only=True)
            ck.check("-ia", opt + ["-ia", "-e", enc(q)], raw,
                     reference(blines, "(?:%s){e<=%d}" % (bq, k) if k else bq, 0), path)

    # AND, OR and a regular expression of two words.
    a, b = pick_pattern(rng, lines_b, 2, 6), pick_pattern(rng, lines_b, 2, 6)
    if a and b and " " not in a + b and not any(0xDC80 <= ord(c) <= 0xDCFF for c in a + b):
        ea, eb = regex.escape(a), regex.escape(b)
        ck.check("AND", ["-e", enc(a + ";" + b)], raw,
                 [i for i, l in enumerate(lines) if a in l and b in l], path)
        ck.check("OR", ["-e", enc(a + "," + b)], raw, reference(lines, "%s|%s" % (ea, eb), 0), path)
        ck.check("regex", ["-e", enc("(%s|%s)x*" % (a, b))], raw, reference(lines, "%s|%s" % (ea, eb), 0), path)
        ck.check("regex -1", ["-1", "-e", enc("(%s|%s) *" % (a, b))], raw,
                 reference(lines, "(?:%s|%s){e<=1}" % (ea, eb), 0) if min(len(a), len(b)) > 1 else None, path) \
            if min(len(a), len(b)) > 2 else None
        # Pattern files, with and without -i and -w.
        words = [w for w in {pick_pattern(rng, lines_b, 2, 5) for _ in range(20)}
                 if w and " " not in w and not any(0xDC80 <= ord(c) <= 0xDCFF for c in w)]
        if words:
            pf = os.path.join(ck.work, "pats")
            with open(pf, "wb") as f:
                f.write(b"\n".join(enc(w) for w in words) + b"\n")
            alt = "|".join(regex.escape(w) for w in words)
            ck.check("-f", ["-f", pf], raw, reference(lines, alt, 0), path)
            if all(len(c.upper()) == 1 and c not in "ıİ" for w in words for c in w):
                ck.check("-f -i", ["-i", "-f", pf], raw, reference(lines, alt, regex.IGNORECASE), path)
            ck.check("-f -w", ["-w", "-f", pf], raw,
                     reference(lines, "(?<!%s)(?:%s)(?!%s)" % (WORDCHAR, alt, WORDCHAR), 0), path)


def dna_and_costs_round(ck, rng):
    """The DNA engine (a pattern of more than 15 of a, c, g, t) and error costs, in UTF-8 noise."""
    parts = []
    for _ in range(60):
        parts.append("".join(rng.choice("acgt") for _ in range(rng.randint(10, 40))))
        parts.append(rng.choice(["é", "ж", "😀", " ", "\n", "ω"]))
    raw = "".join(parts).encode() + b"\n"
    path = os.path.join(ck.work, "dna.txt")
    with open(path, "wb") as f:
        f.write(raw)
    lines = [decode(l) for l in raw.split(b"\n")[:-1]]
    runs = [x for x in parts if len(x) >= 17 and set(x) <= set("acgt")]
    for _ in range(4):
        run_text = rng.choice(runs)
        s0 = rng.randint(0, len(run_text) - 17)
        p = list(run_text[s0:s0 + 17])
        p[rng.randrange(17)] = rng.choice("acgt")
        p = "".join(p)
        for k in (1, 2):
            ck.check("dna", ["-%d" % k, p], raw, reference(lines, "(?:%s){e<=%d}" % (p, k), 0), path)
        # Insertions and deletions cost 2, substitutions 1, within 2.
        ck.check("costs", ["-I2", "-D2", "-2", p], raw,
                 reference(lines, "(?:%s){2i+2d+1s<=2}" % p, 0), path)


def big_round(ck, rng):
    """A text of some hundred kilobytes: characters cut by every block and chunk boundary."""
    raw = make_text(rng, 9000)
    path = os.path.join(ck.work, "big.txt")
    with open(path, "wb") as f:
        f.write(raw)
    lines_b = raw.split(b"\n")[:-1]
    lines = [decode(l) for l in lines_b]
    for k in (0, 1, 2):
        p = pick_pattern(rng, lines_b, 5, 9)
        if p is None:
            continue
        esc = regex.escape(p, special_only=True)
        fuzzy = "(?:%s){e<=%d}" % (esc, k) if k else esc
        opt = ["-%d" % k] if k else []
        ck.check("big", opt + ["-e", enc(p)], raw, reference(lines, fuzzy, 0), path)
        ck.check("big -n", opt + ["-n", "-e", enc(p)], raw, reference(lines, fuzzy, 0), path, numbered=True)
    # One record longer than a chunk of the UTF-8 search, between two short ones.
    long_line = ("é" * 700000 + "Ωmega").encode()
    raw2 = b"x\n" + long_line + b"\nomega\n"
    path2 = os.path.join(ck.work, "long.txt")
    with open(path2, "wb") as f:
        f.write(raw2)
    ck.check("long record", ["-i", "-e", enc("ωmeg")], raw2, [1], path2)


def many_characters_round(ck, rng):
    """A pattern file naming more characters than one-byte codes hold (two-byte codes), with a
    non-ASCII delimiter: -f alone, with -i, -w, -x, and the words as AND/OR terms."""
    pool = [c for c in LATIN + GREEK + CYRILLIC + ARMENIAN + OTHER if c != "ς"] + list("«»—")
    words = sorted({"".join(rng.choice(pool) for _ in range(rng.randint(2, 5))) for _ in range(160)})
    lines = []
    for _ in range(600):
        parts = []
        for _ in range(rng.randint(0, 6)):
            w = rng.choice(words) if rng.random() < 0.3 else "".join(rng.choice(pool + list("ab "))
                                                                       for _ in range(rng.randint(1, 6)))
            if rng.random() < 0.3 and all(len(c.upper()) == 1 for c in w):
                w = w.upper()
            parts.append(w)
        lines.append(rng.choice([" ", " ", "—", "x"]).join(parts))
    raw = ("\n".join(lines) + "\n").encode()
    path = os.path.join(ck.work, "many.txt")
    with open(path, "wb") as f:
        f.write(raw)
    pf = os.path.join(ck.work, "manypats")
    with open(pf, "wb") as f:
        f.write("\n".join(words).encode() + b"\n")
    alt = "|".join(regex.escape(w) for w in words)
    word = "(?<!%s)(?:%s)(?!%s)" % (WORDCHAR, alt, WORDCHAR, )
    for opts, pattern, flags in ((["-f", pf], alt, 0), (["-i", "-f", pf], alt, regex.IGNORECASE),
                                 (["-w", "-f", pf], word, 0), (["-i", "-w", "-f", pf], word, regex.IGNORECASE),
                                 (["-x", "-i", "-f", pf], "^(?:%s)$" % alt, regex.IGNORECASE)):
        ck.check("many characters " + " ".join(opts[:-2]), opts, raw, reference(lines, pattern, flags), path)
    # Records cut by a delimiter that is itself a named character.
    text = "§".join(lines[:200]).replace("\n", " ") + "\n"
    records = text.split("§")
    path2 = os.path.join(ck.work, "many-d.txt")
    with open(path2, "wb") as f:
        f.write(text.encode())
    want = b"".join(("§" if i else "").encode() + records[i].encode() for i in range(len(records))
                    if regex.search(alt, records[i], regex.IGNORECASE))
    p = run(ck.prog, ["-V0", "-i", "-d", "§", "-f", pf], path=path2)
    ck.runs += 1
    if p.stdout.rstrip(b"\n") != want.rstrip(b"\n") or p.stderr:
        ck.failures += 1
        print("FAIL many characters -d: %r\n  got %r\n  want %r" % (p.stderr[:200], p.stdout[:300], want[:300]))


def offsets_round(ck, rng):
    """-b and -q in codes count as in bytes: on characters without case, -i changes nothing but
    the path (codes instead of bytes), so the offsets must stay the same, for the plain engine
    and for the multi-pattern engine."""
    pool = OTHER + "0123456789 "
    lines = ["".join(rng.choice(pool) for _ in range(rng.randint(0, 30))) for _ in range(300)]
    raw = ("\n".join(lines) + "\n").encode()
    path = os.path.join(ck.work, "caseless.txt")
    with open(path, "wb") as f:
        f.write(raw)
    for _ in range(4):
        q = pick_pattern(rng, raw.split(b"\n")[:-1], 3, 6)
        if q is None or " " in q:
            continue
        pf = os.path.join(ck.work, "caseless-pats")
        with open(pf, "wb") as f:
            f.write(enc(q) + b"\n")
        for opts in (["-b", "-e", enc(q)], ["-q", "-e", enc(q)], ["-b", "-f", pf], ["-q", "-f", pf]):
            a = run(ck.prog, ["-V0"] + opts, path=path)
            b = run(ck.prog, ["-V0", "-i"] + opts, path=path)
            ck.runs += 1
            if a.stdout != b.stdout or a.returncode != b.returncode:
                ck.failures += 1
                print("FAIL offsets in codes against bytes: %r\n  %r\n  %r" % (opts, a.stdout[:200], b.stdout[:200]))


def main():
    prog, seed, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        ck = Checker(prog, rng, work)
        for r in range(rounds):
            one_round(ck, rng, rng.randint(5, 60))
        dna_and_costs_round(ck, rng)
        big_round(ck, rng)
        many_characters_round(ck, rng)
        offsets_round(ck, rng)
        print("utf8_random: %d runs (%s), %d failed" % (
            ck.runs, ", ".join("%s %d" % kv for kv in sorted(ck.kinds.items())), ck.failures))
        sys.exit(1 if ck.failures else 0)


if __name__ == "__main__":
    main()
