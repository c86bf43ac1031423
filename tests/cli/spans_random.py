#!/usr/bin/env python3
"""The span finder against the engines, an independent oracle and grep -o.

Usage: spans_random.py PROBE [SEED] [ROUNDS]   (ctest runs it with a fixed seed; a longer run
by hand: a larger ROUNDS, or any SEED)

PROBE is tests/cli/spans_probe.cpp built: it compiles a pattern with options through the library,
lets the chosen engine judge each record alone, and prints each record's verdict and its spans with
their edits. Each round makes a pattern of one kind with random options: a coded pattern (classes,
".", "#", exact parts, anchors, two in a row now and then, AND or OR terms; errors, costs, -w, -x,
-p, -i), a full regular expression (exact and with errors, -x, -i), a plain pattern for the plain
engines (exact with -w, -x, -i, or with errors, now and then longer than 23 characters), plain
AND/OR terms for the pattern-set engine, or a pattern file (-f). Some rounds are -d records (-t
too), each record placed in its input between delimiters, first, last or alone, and some are
UTF-8 (-CPUTF8: the engines and the finder search character codes, the oracle gets the pattern
and the records in them from the probe, and the word codes for -w). The records are short random
lines with rough copies of the pattern planted in them. Checked per record:
  - the spans equal those of tests/reference/spans_oracle.py, errors and terms included, and are
    the same when the record is handed over with its delimiters around it, and the same, edits
    too, from a finder without its fast paths (the general dynamic program alone);
  - the edits account for every byte of a span and, with unit costs, for its errors;
  - the engine selects the record exactly where the oracle's model has a match, and a selected
    record has a span unless all its matches take no byte of it (`a*`, `[^ ]` on the newline
    behind an empty line): those are counted and shown.
Then the same for coded patterns and regular expressions longer than one word of positions
(a round in twenty), the exact spans of plain patterns, -i, regular expressions and pattern files on real text
(sample/ and generated prose) against grep -o -b (and grep -o -F -f), and records longer than
64 KiB against the oracle's spans of their pieces.
"""
import bisect
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "reference"))
import spans_oracle as oracle  # noqa: E402

ALPHA = "abcd"
POOL = ALPHA * 4 + "ABxyz .-_"
WIDE = "éÉçßж"   # characters of UTF-8 rounds: letters, one with a case partner


class Probe:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))

    def run(self, words, records, delimiter=b"", places=None, xlat=()):
        """(codes, word codes, metasymbols, xlat in codes), [(selected, text, spans, same forms,
        same without the fast paths)] or None when the job did not compile."""
        lines = ["JOB " + (delimiter.hex() or "-") + " " + " ".join(w.hex() for w in words)]
        lines += ["XLAT " + (x.hex() or "-") for x in xlat]
        places = places or ["mid"] * len(records)
        lines += ["REC %s %s" % (r.hex() or "-", p) for r, p in zip(records, places)]
        lines.append("END")
        self.p.stdin.write(("\n".join(lines) + "\n").encode())
        self.p.stdin.flush()
        head, out = None, []
        while True:
            line = self.p.stdout.readline().decode().rstrip("\n")
            if line == "DONE" or line == "":
                return head, out
            if line == "FAIL":
                return None
            parts = line.split(" ")
            if parts[0] == "CODES":
                word = bytes.fromhex(parts[2])
                head = (parts[1] == "1", frozenset(b for b in range(256) if word[b]), frozenset(bytes.fromhex(parts[3])),
                        [b"" if x == "-" else bytes.fromhex(x) for x in parts[4:]])
                continue
            marks = set()
            while parts[-1] in ("FORMS", "FAST"):
                marks.add(parts.pop())
            forms = "FORMS" not in marks
            spans = []
            for sp in parts[2:]:
                s, e, err, term, edits, dels = sp.split(",")
                spans.append((int(s), int(e), int(err), int(term), edits, dels))
            out.append((parts[0] == "1", b"" if parts[1] == "-" else bytes.fromhex(parts[1]), spans, forms,
                        "FAST" not in marks))


# ---- generators ----

def gen_class(rng, wide=""):
    text = "["
    if rng.random() < 0.3:
        text += "^"
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        if r < 0.25:
            lo, hi = sorted(rng.sample(ALPHA + "xyz", 2))
            text += lo + "-" + hi
        elif r < 0.3:
            text += "."
        else:
            text += rng.choice(ALPHA + "x " + wide)
    return text + "]"


def gen_coded_term(rng, room, wide=""):
    text, n = "", 0
    want = rng.randint(1, max(1, min(room, 6)))
    if rng.random() < 0.12:
        text += "^" * (2 if rng.random() < 0.2 else 1)
    exact = False
    while n < want:
        if not exact and rng.random() < 0.1 and n + 2 <= want:
            text += "<"
            exact = True
        elif exact and rng.random() < 0.4:
            text += ">"
            exact = False
            continue
        r = rng.random()
        if r < 0.2:
            text += gen_class(rng, wide)
        elif r < 0.3:
            text += "."
        elif r < 0.34:
            text += "\\."
        else:
            text += rng.choice(ALPHA + "AB" + wide)
        n += 1
        if not exact and n < want and rng.random() < 0.12:
            text += "#"
    if exact:
        text += ">"
    if rng.random() < 0.1:
        text += "$" * (2 if rng.random() < 0.2 else 1)
    return text


def gen_regex(rng, depth=0, wide=""):
    parts = []
    for _ in range(rng.randint(1, 3)):
        r = rng.random()
        if r < 0.15 and depth < 2:
            item = "(" + gen_regex(rng, depth + 1, wide) + ")"
        elif r < 0.25:
            item = gen_class(rng, wide)
        elif r < 0.3:
            item = "."
        else:
            item = rng.choice(ALPHA + "AB" + wide)
        if rng.random() < 0.25:
            item += "*"
        parts.append(item)
    body = "".join(parts)
    if depth < 2 and rng.random() < 0.35:
        body += "|" + gen_regex(rng, depth + 1, wide)
    return body


def is_full_regex(p):
    in_class, k = False, 0
    while k < len(p):
        c = p[k]
        if c == "\\":
            k += 2
            continue
        if in_class:
            in_class = c != "]"
        elif c == "[":
            in_class = True
        elif c in "*|":
            return True
        k += 1
    return False


def plain_word(rng, lo=2, hi=6, wide=""):
    return "".join(rng.choice(ALPHA + "AB" + wide) for _ in range(rng.randint(lo, hi)))


def plant(rng, pattern, line, encoding):
    """A rough copy of the pattern's text at a random place in the line."""
    out, i = "", 0
    while i < len(pattern):
        c = pattern[i]
        if c == "[":
            j = pattern.index("]", i + 1)
            body = pattern[i + 1:j].lstrip("^").replace("-", "").replace(".", "")
            out += rng.choice(body) if body and rng.random() < 0.7 else "x"
            i = j + 1
            continue
        if c == "\\" and i + 1 < len(pattern):
            out += pattern[i + 1]
            i += 2
            continue
        if c in "<>^$()|*,;":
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
        if rng.random() < 0.04:
            out = out[:-1]
        i += 1
    cut = rng.randint(0, len(line))
    return line[:cut] + out.encode(encoding) + line[cut:]


def gen_line(rng, pool, encoding):
    return "".join(rng.choice(pool) for _ in range(rng.randint(0, 12))).encode(encoding)


def parts_delimiter(record, d):
    """Whether the record would be parted, or joined with its neighbours, by the delimiter d: it
    may hold no occurrence of d, also with the delimiters around it."""
    whole = d + record + d
    return whole.find(d, 1) != len(d) + len(record)


def make_round(rng, tmp):
    """(route, pattern, opts, words, records, delimiter, places, utf8) for one round."""
    kind = rng.choice(["coded", "coded", "coded", "regex", "regex", "simple", "andor", "set"])
    utf8 = rng.random() < 0.15
    wide = WIDE if utf8 else ""
    encoding = "utf-8" if utf8 else "latin-1"
    opts = {"D": 0, "I": 1, "DD": 1, "S": 1, "i": rng.random() < 0.15}
    words = [b"-CPUTF8"] if utf8 else []
    if kind == "coded":
        opts["D"] = rng.choice([0, 0, 1, 1, 2, 3, 4])
        r = rng.random()
        if r < 0.15:
            opts["w"] = True
        elif r < 0.3:
            opts["x"] = True
        opts["p"] = rng.random() < 0.1
        if opts["D"] > 0 and not opts["p"] and rng.random() < 0.3:
            for letter, key in (("I", "I"), ("D", "DD"), ("S", "S")):
                if rng.random() < 0.5:
                    opts[key] = rng.randint(1, 3)
                    words.append(("-%s%d" % (letter, opts[key])).encode())
        nterms = 1 if rng.random() < 0.6 else rng.randint(2, 3)
        room = 31 - 2 - nterms - (2 * nterms if opts.get("w") or opts.get("x") else 0)
        texts = [gen_coded_term(rng, max(1, room // nterms), wide) for _ in range(nterms)]
        pattern = (";" if rng.random() < 0.5 else ",").join(texts)
        if min(len(t.replace("\\", "")) for t in texts) <= opts["D"]:
            return None
        words.append(b"-n")
    elif kind == "regex":
        opts["D"] = rng.choice([0, 0, 1, 1, 2, 3])
        opts["x"] = rng.random() < 0.15
        pattern = gen_regex(rng, wide=wide)
        if not is_full_regex(pattern):
            pattern += "*"
        # The oracle reads `^` and `$` at the ends of the whole expression only: one that stands
        # before an alternative would bind to that alternative alone. (Not with -x, whose line
        # ends would stand right beside them.)
        if rng.random() < 0.2 and not opts["x"]:
            pattern = "(" + pattern + ")"
            if rng.random() < 0.5:
                pattern = "^" + pattern
            else:
                pattern += "$"
        if len(pattern) <= opts["D"]:
            return None
    elif kind == "simple":
        pattern = plain_word(rng, 2, 8, wide)
        if rng.random() < 0.4:
            opts["D"] = rng.randint(1, min(3, len(pattern) - 1))
            opts["i"] = False
            if rng.random() < 0.15:
                pattern = plain_word(rng, 24, 28, wide)
        else:
            r = rng.random()
            if r < 0.3:
                opts["w"] = True
            elif r < 0.5:
                opts["x"] = True
    elif kind == "andor":
        texts = [plain_word(rng, 1, 4, wide) for _ in range(rng.randint(2, 3))]
        pattern = (";" if rng.random() < 0.5 else ",").join(texts)
        r = rng.random()
        if r < 0.2:
            opts["w"] = True
        elif r < 0.35:
            opts["x"] = True
    else:
        pats = [plain_word(rng, 1, 4, wide) for _ in range(rng.randint(1, 5))]
        if rng.random() < 0.2:
            pats[0] = "^" + pats[0]
        if rng.random() < 0.2:
            pats[-1] += "$"
        path = os.path.join(tmp, "patterns")
        with open(path, "wb") as f:
            f.write(("\n".join(pats) + "\n").encode(encoding))
        r = rng.random()
        if r < 0.2:
            opts["w"] = True
        elif r < 0.35:
            opts["x"] = True
        pattern = pats
    if opts.get("D"):
        words.append(("-%d" % opts["D"]).encode())
    for flag in "wxpi":
        if opts.get(flag):
            words.append(("-" + flag).encode())
    if kind == "set":
        words += [b"-f", path.encode()]
    else:
        words += [b"-e", pattern.encode(encoding)]
    # Now and then records between -d delimiters (or ending with them, -t): the bytes around a
    # record are then the delimiter's.
    delimiter, option = b"", b""
    if kind in ("coded", "simple", "set") and not opts.get("x") and rng.random() < 0.2:
        option = rng.choice([b"@", b"@%", b"%@@", b"$$"])
        delimiter = option.replace(b"$", b"\n")
        words = [b"-d", option] + words
        if rng.random() < 0.25:
            opts["t"] = True
            words = [b"-t"] + words
    pool = POOL + (wide if utf8 else "" if opts["i"] else "\xe9") + ("\n" if delimiter else "")
    records = [gen_line(rng, pool, encoding) for _ in range(rng.randint(4, 10))]
    for k in range(len(records)):
        if rng.random() < 0.5:
            src = rng.choice(pattern) if kind == "set" else pattern
            records[k] = plant(rng, src, records[k], encoding)
        while delimiter and parts_delimiter(records[k], delimiter):
            fixed = records[k].replace(b"\n", b"x", 1).replace(b"@", b"x", 1)
            records[k] = fixed if fixed != records[k] else records[k] + b"x"
    if delimiter:
        # With -t a record in front would be the delimiter alone; a delimiter that begins with a
        # newline would meet the newline the engines put in front of the input and part it anew.
        edge_only = opts.get("t") or delimiter[:1] == b"\n"
        choices = ["start", "alone"] if edge_only else ["mid", "start", "end", "alone"]
    else:
        choices = ["mid", "mid", "alone"]
    # An empty record is one only between delimiters: alone it is an empty input, and at an
    # input's edge the engines take it for the rest behind a delimiter.
    places = [rng.choice(choices) if r else "mid" for r in records]
    if kind == "simple" and opts.get("D"):
        n = len(pattern)
        opts["long"] = n > 23 or (n > 15 and set(pattern) <= set("acgt"))
    return kind, pattern, opts, words, records, delimiter, places, utf8


def check_edits(span, opts, route, n):
    s, e, err, term, edits, dels = span
    if e - s != len(edits.replace("-", "")):
        return "edits cover %d bytes of a span of %d" % (len(edits), e - s)
    unit = route in ("regex", "simple") or (route == "coded" and opts["I"] == opts["DD"] == opts["S"] == 1
                                            and not opts.get("p"))
    if unit:
        deletions = 0 if dels == "-" else len(dels.split(":"))
        count = edits.count("s") + edits.count("i") + deletions
        # A "#" makes its insertions free, so a coded span may show more edits than errors; a
        # match may spend errors on the bytes around the record, so a span at its edge may show
        # fewer.
        edge = s == 0 or e == n
        if route == "coded":
            bad = count < err and not edge
        else:
            bad = count > err if edge else count != err
        if bad:
            return "edits count %d errors, the span reports %d" % (count, err)
    return None


def one_round(rng, probe, tmp, tally):
    made = make_round(rng, tmp)
    if made is None:
        return []
    return check_round(made, probe, tally)


def make_long_round(rng):
    """A coded pattern or a regular expression of more positions than one word holds (the wide
    engines search those), with records like make_round's."""
    opts = {"D": rng.choice([0, 0, 1, 2, 3]), "I": 1, "DD": 1, "S": 1, "i": rng.random() < 0.15}
    if rng.random() < 0.5:
        route = "coded"
        pattern = ""
        while len(pattern.replace("\\", "")) < 36:
            pattern += gen_coded_term(rng, 6).strip("^$")
        words = [b"-n"]
    else:
        route = "regex"
        pattern = ""
        while len(pattern) < 44:
            pattern += "(" + gen_regex(rng) + ")"
        if not is_full_regex(pattern):
            pattern += "*"
        words = []
    if opts["D"]:
        words.append(("-%d" % opts["D"]).encode())
    if opts["i"]:
        words.append(b"-i")
    words += [b"-e", pattern.encode("latin-1")]
    records = [gen_line(rng, POOL, "latin-1") for _ in range(rng.randint(3, 6))]
    for k in range(len(records)):
        if rng.random() < 0.7:
            records[k] = plant(rng, pattern, records[k], "latin-1")
    places = [rng.choice(["mid", "mid", "alone"]) if r else "mid" for r in records]
    return route, pattern, opts, words, records, b"", places, False


def check_round(made, probe, tally):
    route, pattern, opts, words, records, delimiter, places, utf8 = made
    xlat = [delimiter] + ([p.encode("utf-8") for p in pattern] if route == "set" else [pattern.encode("utf-8")]) \
        if utf8 else []
    got = probe.run(words, records, delimiter, places, xlat)
    if got is None:
        return []   # refused by the compiler (too long, a bad class): nothing to compare
    (codes, word_codes, meta, coded), results = got
    o = dict(opts)
    if utf8:
        # The oracle reads the pattern and the records in the codes that the engines search.
        delimiter = coded[0]
        as_text = [x.decode("latin-1") for x in coded[1:]]
        pattern = as_text if route == "set" else as_text[0]
        if codes:
            o["words"], o["meta"] = word_codes, meta
    spec = oracle.spec_for(pattern, o, route)
    problems = []
    for rec, place, (sel, text, spans, forms, same_general) in zip(records, places, results):
        want, model = oracle.verdict(spec, text, delimiter, place)
        have = [(s, e, err, t) for (s, e, err, t, _, _) in spans]
        if route == "set":
            have = [(s, e, 0, t) for (s, e, _, t) in have]
        shown = "record %r (%s)" % (text, place)
        if have != want:
            problems.append("%s: spans %s, oracle %s" % (shown, have, want))
            continue
        if not forms:
            problems.append("%s: other spans when handed over with its delimiters" % shown)
        if not same_general:
            problems.append("%s: other spans or edits without the fast paths" % shown)
        for sp in spans:
            bad = check_edits(sp, opts, route, len(text))
            if bad:
                problems.append("%s span %s: %s" % (shown, sp[:4], bad))
        if sel != model:
            problems.append("%s: the engine %s it, the oracle's model %s" % (
                shown, "selects" if sel else "does not select", "does not" if sel else "does"))
        elif sel and not spans:
            tally["empty"] += 1
            if len(tally["cases"]) < 6:
                tally["cases"].append("%s on %r (%s)" % (" ".join(w.decode("latin-1") for w in words), text, place))
        tally["records"] += 1
        tally["spans"] += len(spans)
    if problems:
        return ["%s: %s" % (route, " ".join(w.decode("latin-1") for w in words))] + problems[:5]
    return []


# ---- exact spans against grep -o ----

WORDS = ("the colour of sky a grey band orange neighbour asked whether color fence match door "
         "counted starlings wire rain came received wisdom red morning warns storm garden tulips "
         "opened roses late colours fade light curtains stay closed noon").split()


def prose(rng, lines):
    out = []
    for _ in range(lines):
        ws = [rng.choice(WORDS) for _ in range(rng.randint(0, 14))]
        line = " ".join(w.capitalize() if rng.random() < 0.1 else w for w in ws)
        if rng.random() < 0.3:
            line += rng.choice([".", ",", ";", "!"])
        out.append(line.encode())
    return out


def grep_spans(args, path, lines):
    """{line index: [(start, end)]} from grep -o -b: each match with its file offset."""
    res = subprocess.run(["grep", "-o", "-b"] + args + [path], capture_output=True, env=dict(os.environ, LC_ALL="C"))
    starts, off = [], 0
    for l in lines:
        starts.append(off)
        off += len(l) + 1
    got = {}
    for row in res.stdout.split(b"\n"):
        if not row:
            continue
        o, text = row.split(b":", 1)
        o = int(o)
        k = bisect.bisect_right(starts, o) - 1
        got.setdefault(k, []).append((o - starts[k], o - starts[k] + len(text)))
    return got


def against_grep(rng, probe, tmp):
    problems = []
    with open(os.path.join(HERE, "..", "..", "sample", "notes.txt"), "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    lines += prose(rng, 120)
    path = os.path.join(tmp, "prose")
    with open(path, "wb") as f:
        f.write(b"".join(l + b"\n" for l in lines))
    cases = []
    for w in ["colour", "the", "o", "re", "ee", "sky a"]:
        cases.append(([b"-e", w.encode()], ["-e", w]))
        cases.append(([b"-i", b"-e", w.encode()], ["-i", "-e", w]))
    for w in ["colour", "the", "red"]:
        cases.append(([b"-w", b"-e", w.encode()], ["-w", "-e", w]))
    for r in ["colou*r", "r(e|o)*d", "gr.y|the", "[a-c]o*l"]:
        cases.append(([b"-e", r.encode()], ["-E", "-e", r]))
    set_path = os.path.join(tmp, "set")
    with open(set_path, "w") as f:
        f.write("the\ncolour\ncolo\nre\nred\nstar\nstarlings\n")
    cases.append(([b"-f", set_path.encode()], ["-F", "-f", set_path]))
    cases.append(([b"-i", b"-f", set_path.encode()], ["-i", "-F", "-f", set_path]))
    # A larger set whose patterns share their first bytes: nodes with many children.
    wide_path = os.path.join(tmp, "wide-set")
    with open(wide_path, "w") as f:
        f.write("".join(sorted({w[:k] + "\n" for w in WORDS for k in (2, 3, len(w)) if len(w) >= k})))
    cases.append(([b"-f", wide_path.encode()], ["-F", "-f", wide_path]))
    cases.append(([b"-i", b"-f", wide_path.encode()], ["-i", "-F", "-f", wide_path]))
    for words, gargs in cases:
        got = probe.run(words, lines)
        want = grep_spans(gargs, path, lines)
        if got is None:
            problems.append("grep case %s: not compiled" % words)
            continue
        for k, (sel, _, spans, _, same_general) in enumerate(got[1]):
            have = [(s, e) for (s, e, _, _, _, _) in spans]
            if not same_general:
                problems.append("grep %s line %d %r: other spans without the fast paths" % (" ".join(gargs), k,
                                                                                           lines[k]))
                break
            if have != want.get(k, []):
                problems.append("grep %s line %d %r: spans %s, grep -o %s" % (" ".join(gargs), k, lines[k], have,
                                                                               want.get(k, [])))
                break
    return problems


def long_records(rng, probe):
    """Records longer than 64 KiB: the spans of each piece, shifted."""
    problems = []
    for words, route, pattern, opts in [([b"-1", b"-e", b"colour"], "simple", "colour", {"D": 1}),
                                        ([b"-n", b"-2", b"-e", b"co[lz]our"], "coded", "co[lz]our", {"D": 2}),
                                        ([b"-e", b"c(ol)*our|zz"], "regex", "c(ol)*our|zz", {"D": 0})]:
        spec = oracle.spec_for(pattern, opts, route)
        pieces, want, off = [], [], 0
        kinds = [b"a colour ", b"the colr ", b"xx ", b"coolour ", b"colouur "]
        alone = {k: oracle.spans(spec, k) for k in kinds}
        for _ in range(9000):
            piece = rng.choice(kinds)
            pieces.append(piece)
            want += [(s + off, e + off, c, t) for (s, e, c, t) in alone[piece]]
            off += len(piece)
        record = b"".join(pieces)
        got = probe.run(words, [record])
        result = got[1][0] if got else None
        have = [(s, e, err, t) for (s, e, err, t, _, _) in result[2]] if result else None
        if len(record) <= 65536 or have != want or not result[0] or not result[4]:
            problems.append("long record (%d bytes) %s: %d spans, %d wanted" % (len(record), words,
                                                                              len(have or []), len(want)))
    return problems


def main():
    probe_path = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    rng = random.Random(seed)
    probe = Probe(probe_path)
    tally = {"records": 0, "spans": 0, "empty": 0, "cases": []}
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(rounds):
            out = one_round(rng, probe, tmp, tally)
            if out:
                bad.append("seed %d round %d: %s" % (seed, n, "\n  ".join(out)))
                if len(bad) >= 8:
                    break
        for n in range(max(1, rounds // 20)):
            out = check_round(make_long_round(rng), probe, tally)
            if out:
                bad.append("seed %d long pattern %d: %s" % (seed, n, "\n  ".join(out)))
        bad += against_grep(rng, probe, tmp)
        bad += long_records(rng, probe)
    for b in bad:
        print(b)
    print("seed %d: %d rounds, %d records, %d spans; %d selected records whose matches take none of their "
          "bytes" % (seed, rounds, tally["records"], tally["spans"], tally["empty"]))
    for c in tally["cases"]:
        print("  no byte:", c)
    print("%d problems" % len(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
