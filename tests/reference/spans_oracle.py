"""Spans of matches in one record, by brute force: a reading of quarn's pattern syntax of its own
and a dynamic program that gives the cost of every (start, end) of a short record.

A match runs over the record and the bytes around it (`Around`): the delimiter in front of the
record and the one behind it, as far as the engine that selected the record lets a match reach
into them (`around_for` says how far for each engine family and placement of the record). Its
span is the part of its body inside the record, with the cost of the whole match.

A term is a list of leading anchors, a body and a list of trailing anchors. Anchors (a `^` or
`$` newline, a -w boundary, the -x line ends) take one byte each, exactly, in front of the body
and behind it; a -w boundary of the plain and set engines is a test that may read a byte that no
position may take. The body is a tree of leaves (one byte of a set: a literal, a class, `.`),
concatenations, alternatives and stars. Every byte of the body is taken by a leaf, matched
(free) or substituted (cost S), or is inserted after the leaf before it (cost I, free after a
leaf that `#` follows and everywhere with -p); a leaf may be deleted (cost D). Leaves inside
`<...>` admit no substitution or deletion. A body neither begins nor ends with an inserted byte,
unless anchors stand on that side; bytes inserted right behind the leading anchors belong to it.

Rules around the record, by engine: a match whose first byte lies in front of the record may
have to begin with the term's first position (no deletion before it); a match of the plain
approximate engines holds a newline only as its first byte; behind a line the regular
expressions take the newline only as a matched last byte.

Two programs compute the costs, so each checks the other on the patterns both take: a linear
one for a chain of leaves (one pass per start, every end at once) and an interval one over the
tree (the cost of every node on every range of the bytes, in six variants: whether the range may
begin, or end, with an inserted byte, and whether it ends with a matched byte and nothing after).

The spans of a term: from pos = 0, the smallest end e0 of a candidate starting at pos or later;
among the candidates starting in [pos, e0) the fewest errors, then the leftmost, then the
longest; then on from its end. Several terms: every term's spans, merged by start (the longer
first), dropping what overlaps a span kept. A pattern set: at each place the leftmost, then the
longest pattern.
"""

INF = 10 ** 9
ALNUM = frozenset(list(range(0x30, 0x3A)) + list(range(0x41, 0x5B)) + list(range(0x61, 0x7B)))
NOT_ALNUM = frozenset(range(256)) - ALNUM
# The word boundary of the coded patterns: ASCII bytes that are no letter or digit, NUL excluded.
CODED_BOUNDARY = frozenset(b for b in range(1, 128) if b not in ALNUM)
ALL = frozenset(range(256))
NOT_NEWLINE = ALL - {10}
NEWLINE = frozenset([10])


def fold(b):
    return b + 32 if 65 <= b <= 90 else b


class Leaf:
    def __init__(self, members, exact=False, anchor=False, ins=1, test=False):
        self.members, self.exact, self.anchor, self.ins = frozenset(members), exact, anchor, ins
        self.test = test   # a -w test of the plain and set engines, not a position

    def takes(self, b, icase):
        return b is not None and (fold(b) if icase else b) in self.members


class Term:
    """lead, trail: anchor leaves; body: ('leaf', Leaf) | ('cat', [nodes]) | ('alt', [nodes]) |
    ('star', node); leaves: the body as a chain of leaves when it is one, else None."""

    def __init__(self, lead, body, trail, number=0, leaves=None, positive=True):
        self.lead, self.body, self.trail, self.number = lead, body, trail, number
        self.leaves, self.positive = leaves, positive


class Costs:
    def __init__(self, budget, ins=1, dele=1, sub=1, icase=False):
        self.budget, self.ins, self.dele, self.sub, self.icase = budget, ins, dele, sub, icase


class Around:
    """The record with the bytes around it. Index i of the extended bytes: the record is
    [0, n), front[-1] stands at -1, back[0] at n. take: how far a position may reach into front
    and back; test: how far a -w test of the plain and set engines reads. first: where a match
    that begins in front must begin with its first position; restart: the entry ('fresh' or
    'first') of a match that begins on a newline, when a match holds a newline only as its first
    byte; match_last: behind the record a byte is only matched, as the match's last."""

    def __init__(self, text, front=b"", back=b"", take=(0, 0), test=(0, 0), first=False, restart=None,
                 match_last=False):
        self.text, self.front, self.back, self.n = text, front, back, len(text)
        self.take = (min(take[0], len(front)), min(take[1], len(back)))
        self.test = (min(test[0], len(front)), min(test[1], len(back)))
        self.first, self.restart, self.match_last = first, restart, match_last
        self.lo = -max(self.take[0], self.test[0])
        self.hi = self.n + max(self.take[1], self.test[1])

    def byte(self, i):
        if i < 0:
            return self.front[len(self.front) + i] if -i <= len(self.front) else None
        if i < self.n:
            return self.text[i]
        return self.back[i - self.n] if i - self.n < len(self.back) else None

    def reaches(self, leaf, i):
        before, behind = self.test if leaf.test else self.take
        return -before <= i < self.n + behind

    def entry(self, i):
        """'fresh' (deletions may come first) or 'first' for a match whose first byte is at i."""
        if self.restart and self.byte(i) == 10:
            return self.restart
        if i < 0 and self.first:
            return 'first'
        return 'fresh'


def around_for(route, opts, text, delimiter=b"", place="mid"):
    """What the engine of the route reads around a record: delimiter is the -d delimiter (b""
    for lines), place what stands around the record in its input ('mid', 'start': first, 'end':
    last without a delimiter behind it, 'alone')."""
    d = delimiter
    lines = not d
    front_d = place in ("mid", "end")
    back_d = place in ("mid", "start")
    tail = opts.get("t", False)
    nl = b"\n"
    if route == "coded":
        # Every record starts from the initial state on the byte in front of it (the delimiter's
        # last, or the newline put before the input); the state runs to the delimiter's end, also
        # over the copy of it behind the input.
        front = d[-1:] if d and front_d else nl
        back = d or nl
        return Around(text, front, back, (1, len(back)), (1, len(back)), first=True)
    if route == "regex":
        return Around(text, nl, nl, (1, 1), (1, 1), match_last=True)
    if route == "simple" and opts.get("D", 0) == 0:
        if lines or d == nl:
            return Around(text, nl, nl, (1, 1), (1, 1))
        lead = 1 if opts.get("x") else 0   # windows reach back one byte for a leading newline
        if not tail:
            return Around(text, d, d if back_d else nl, (len(d) if front_d else lead, 0), (len(d), 1))
        return Around(text, d, d if back_d else nl, (0, len(d) if back_d else 0), (1, len(d) if back_d else 1))
    if route == "simple":
        entry = "fresh" if opts.get("long") else "first"
        if lines or d == nl:
            return Around(text, nl, b"", (1, 0), (0, 0), restart=entry)
        if not tail:
            front = d if front_d else b""
            return Around(text, front, b"", (len(front), 0), (0, 0), restart=entry)
        back = d if back_d else b""
        return Around(text, b"", back, (0, len(back)), (0, 0), restart=entry)
    # pattern sets and AND/OR terms
    if lines or (tail and d == nl):
        return Around(text, nl, nl, (1, 1), (1, 1))
    if not tail:
        return Around(text, d, d, (len(d) if front_d else 0, 0), (len(d) if front_d else 1, 1))
    return Around(text, d, d, (0, len(d) if back_d else 0), (1, len(d) if back_d else 1))


def anchors_fit(anchors, x, first, icase):
    for k, a in enumerate(anchors):
        i = first + k
        if not x.reaches(a, i) or not a.takes(x.byte(i), icase):
            return False
    return True


# ---- the linear program: a chain of leaves ----

def linear_matches(term, x, c):
    """{(s, e): cost}: the span [s, e) of a match of the chain (the anchors, then the leaves, then
    the anchors) on the extended bytes: its bytes but the run of anchor bytes at its start and
    the one at its end (a span that is empty: a match of anchor bytes alone)."""
    chain = term.lead + term.leaves + term.trail
    m = len(chain)

    def cost_of_taking(leaf, j, b, last):
        if not x.reaches(leaf, j):
            return None
        if leaf.takes(b, c.icase):
            return 0
        return None if leaf.exact or last else c.sub

    def deletions(v, last=False):
        v = list(v)
        if not last:
            for p in range(m):
                if not chain[p].exact and v[p] + c.dele < v[p + 1]:
                    v[p + 1] = v[p] + c.dele
        return v

    def fresh(j):
        v = [INF] * (m + 1)
        v[0] = 0
        return deletions(v) if x.entry(j) == "fresh" else v

    out = {}

    def note(s, e, cost):
        if cost <= c.budget:
            out[(s, e)] = min(out.get((s, e), INF), cost)

    # Runs of anchors at a match's start: behind[j] holds the costs with which anchors alone
    # have taken the bytes up to j (from some first byte on) and reached each chain position.
    behind = {}
    run = [INF] * (m + 1)
    for j in range(x.lo, x.hi):
        b, last = x.byte(j), x.match_last and j >= x.n
        src = [min(u, v) for u, v in zip(run, fresh(j))]
        nxt = [INF] * (m + 1)
        for p in range(m):
            if src[p] < INF and chain[p].anchor:
                t = cost_of_taking(chain[p], j, b, last)
                if t is not None:
                    nxt[p + 1] = min(nxt[p + 1], src[p] + t)
        run = deletions(nxt, last)
        behind[j + 1] = run
        note(j + 1, j + 1, run[m])

    for s in range(x.lo, x.hi):
        lead = behind.get(s, [INF] * (m + 1))
        start = fresh(s)
        # open: the last byte was taken by a leaf or inserted; closed: by a leaf that is no
        # anchor; inner: by an anchor inside the span.
        opened, closed, inner = [INF] * (m + 1), [INF] * (m + 1), [INF] * (m + 1)
        for j in range(s, x.hi):
            b, last = x.byte(j), x.match_last and j >= x.n
            if x.restart and b == 10 and j > s:
                break
            n_open, n_closed, n_inner = [INF] * (m + 1), [INF] * (m + 1), [INF] * (m + 1)
            for p in range(m + 1):
                body = min(opened[p], inner[p])
                first = min(lead[p], start[p]) if j == s else INF
                if body >= INF and first >= INF:
                    continue
                if p < m:
                    t = cost_of_taking(chain[p], j, b, last)
                    if t is not None:
                        if chain[p].anchor:
                            n_inner[p + 1] = min(n_inner[p + 1], body + t)
                        else:
                            n_closed[p + 1] = min(n_closed[p + 1], min(body, first) + t)
                # An inserted byte, also right behind the leading anchors (not as the first byte
                # of a match without them).
                if p > 0 and not last and -x.take[0] <= j < x.n + x.take[1]:
                    src = min(body, lead[p] if j == s else INF)
                    n_open[p] = min(n_open[p], src + chain[p - 1].ins)
            n_closed = deletions(n_closed, last)
            opened = deletions([min(u, v) for u, v in zip(n_open, n_closed)], last)
            closed, inner = n_closed, deletions(n_inner, last)
            e = j + 1
            note(s, e, closed[m])
            # A run of anchors behind the span ends the match.
            tail = opened
            for i in range(e, x.hi):
                b2, last2 = x.byte(i), x.match_last and i >= x.n
                nxt = [INF] * (m + 1)
                for p in range(m):
                    if tail[p] < INF and chain[p].anchor:
                        t = cost_of_taking(chain[p], i, b2, last2)
                        if t is not None:
                            nxt[p + 1] = min(nxt[p + 1], tail[p] + t)
                tail = deletions(nxt, last2)
                if min(tail) >= INF:
                    break
                note(s, e, tail[m])
            if last:
                break
    return out


# ---- the interval program: any tree ----

def interval_tables(node, xs, c, memo):
    """Six tables [i][j] for the node on xs[i:j]: any (A), no leading insertion (S), no trailing
    insertion (X), neither (SX), ending with a matched byte and nothing after it (M), and that
    without a leading insertion (SM); and whether the node matches nothing without a deletion."""
    key = id(node)
    if key in memo:
        return memo[key]
    n = len(xs)
    rng = range(n + 1)

    def table():
        return [[INF] * (n + 1) for _ in rng]

    kind = node[0]
    if kind == 'leaf':
        leaf = node[1]
        A, S, X, SX, Mt, SMt = (table() for _ in range(6))
        for i in rng:
            d = INF if leaf.exact else c.dele
            A[i][i] = S[i][i] = X[i][i] = SX[i][i] = d
            for j in range(i + 1, n + 1):
                matched = leaf.takes(xs[i], c.icase)
                first = 0 if matched else (INF if leaf.exact else c.sub)
                taken = first + (j - i - 1) * leaf.ins
                deleted = d + (j - i) * leaf.ins
                A[i][j] = min(taken, deleted)
                S[i][j] = taken
                if j == i + 1:
                    X[i][j] = SX[i][j] = first
                    if matched:
                        Mt[i][j] = SMt[i][j] = 0
        res = ((A, S, X, SX, Mt, SMt), False)
    elif kind == 'alt':
        parts = [interval_tables(x, xs, c, memo) for x in node[1]]
        res = (tuple([[min(p[0][v][i][j] for p in parts) for j in rng] for i in rng] for v in range(6)),
               any(p[1] for p in parts))
    elif kind == 'cat':
        kids = node[1]
        if not kids:
            z = [[0 if i == j else INF for j in rng] for i in rng]
            none = table()
            res = ((z, z, z, z, none, none), True)
        else:
            res = interval_tables(kids[-1], xs, c, memo)
            for kid in reversed(kids[:-1]):
                res = cat_tables(interval_tables(kid, xs, c, memo), res, n)
    elif kind == 'star':
        res = star_tables(interval_tables(node[1], xs, c, memo), n)
    else:
        raise ValueError(kind)
    memo[key] = res
    return res


def cat_tables(a, b, n):
    (aA, aS, aX, aSX, aM, aSM), _ = a
    (bA, bS, bX, bSX, bM, bSM), b_empty = b
    A, S, X, SX, Mt, SMt = ([[INF] * (n + 1) for _ in range(n + 1)] for _ in range(6))
    for i in range(n + 1):
        for j in range(i, n + 1):
            va = vs = vx = vsx = vm = vsm = INF
            for k in range(i, j + 1):
                va = min(va, aA[i][k] + bA[k][j])
                # the first byte: A's when A takes bytes, else B's
                vs = min(vs, (aS[i][k] + bA[k][j]) if k > i else (aA[i][i] + bS[i][j]))
                vx = min(vx, (aA[i][k] + bX[k][j]) if k < j else (aX[i][j] + bA[j][j]))
                if i == j:
                    vsx = min(vsx, aA[i][i] + bA[i][i])
                elif k == i:
                    vsx = min(vsx, aA[i][i] + bSX[i][j])
                elif k == j:
                    vsx = min(vsx, aSX[i][j] + bA[j][j])
                else:
                    vsx = min(vsx, aS[i][k] + bX[k][j])
                # the last byte matched by A, and B then matches nothing without a deletion
                if k < j:
                    vm = min(vm, aA[i][k] + bM[k][j])
                    vsm = min(vsm, (aA[i][i] + bSM[i][j]) if k == i else (aS[i][k] + bM[k][j]))
                elif b_empty:
                    vm = min(vm, aM[i][j])
                    vsm = min(vsm, aSM[i][j])
            A[i][j], S[i][j], X[i][j], SX[i][j], Mt[i][j], SMt[i][j] = va, vs, vx, vsx, vm, vsm
    return (A, S, X, SX, Mt, SMt), a[1] and b_empty


def star_tables(a, n):
    (aA, aS, aX, aSX, aM, aSM), _ = a
    A, S, X, SX, Mt, SMt = ([[INF] * (n + 1) for _ in range(n + 1)] for _ in range(6))
    for i in range(n, -1, -1):
        A[i][i] = S[i][i] = X[i][i] = SX[i][i] = 0
        for j in range(i + 1, n + 1):
            va = vs = vx = vsx = vm = vsm = INF
            for k in range(i + 1, j + 1):
                va = min(va, aA[i][k] + A[k][j])
                vs = min(vs, aS[i][k] + A[k][j])
                if k == j:
                    vx = min(vx, aX[i][j])
                    vsx = min(vsx, aSX[i][j])
                else:
                    vx = min(vx, aA[i][k] + X[k][j])
                    vsx = min(vsx, aS[i][k] + X[k][j])
            for k in range(i, j):   # the last turn ends with the matched byte
                vm = min(vm, A[i][k] + aM[k][j])
                vsm = min(vsm, aSM[i][j] if k == i else S[i][k] + aM[k][j])
            A[i][j], S[i][j], X[i][j], SX[i][j], Mt[i][j], SMt[i][j] = va, vs, vx, vsx, vm, vsm
    return (A, S, X, SX, Mt, SMt), True


def interval_matches(term, x, c):
    """{(s, e): cost} as linear_matches gives it, for any tree."""
    lo, hi = -x.take[0], x.n + x.take[1]
    xs = bytes(x.byte(i) for i in range(lo, hi))
    (A, S, X, SX, Mt, SMt), _ = interval_tables(term.body, xs, c, {})
    out = {}
    La, Ta = term.lead, term.trail
    for s in range(lo, hi + 1):
        if La and not anchors_fit(La, x, s - len(La), c.icase):
            continue
        if not La and s < hi and x.entry(s) == "first":
            continue   # no tree pattern goes to an engine with that rule
        for e in range(s, hi + 1):
            if Ta and not anchors_fit(Ta, x, e, c.icase):
                continue
            a, b = s - lo, e - lo
            last = x.match_last and e > x.n
            if s == e:
                cost = A[a][a] if (La or Ta) else INF
            elif La:
                # Bytes inserted behind the leading anchors begin the body; without trailing
                # anchors the body must take its last byte.
                table = Mt if last else (A if Ta else X)
                ins = La[-1].ins
                end = b + 1 if Ta and not last else b
                cost = min([(k - a) * ins + table[k][b] for k in range(a, end)] + [INF])
            else:
                cost = (SMt if last else (S if Ta else SX))[a][b]
            if cost <= c.budget:
                out[(s, e)] = min(out.get((s, e), INF), cost)
    return out


def matches(term, x, c):
    if term.leaves is not None:
        return linear_matches(term, x, c)
    return interval_matches(term, x, c)


def clip(raw, n):
    """{(s, e): cost}: the spans (the bodies' parts inside the record, not empty) of the matches
    raw."""
    out = {}
    for (s, e), cost in raw.items():
        s, e = max(s, 0), min(e, n)
        if s < e:
            out[(s, e)] = min(out.get((s, e), INF), cost)
    return out


def choose(cands):
    """The spans of one term from its candidates {(s, e): cost}."""
    spans, pos = [], 0
    while True:
        ends = [e for (s, e) in cands if s >= pos]
        if not ends:
            return spans
        e0 = min(ends)
        pool = [(cost, s, -e) for (s, e), cost in cands.items() if pos <= s < e0]
        cost, s, e = min(pool)
        spans.append((s, -e, cost))
        pos = -e


def merge(lists):
    """Spans of several terms: by start, the longer first; what overlaps a kept one goes."""
    every = sorted((s, -e, cost, t) for t, spans in lists for (s, e, cost) in spans)
    out, last = [], -1
    for s, ne, cost, t in every:
        if s >= last:
            out.append((s, -ne, cost, t))
            last = -ne
    return out


def leftmost_longest(cands_by_pattern):
    """A pattern set: at each place the leftmost start, then the longest pattern."""
    every = [(s, e, num) for num, cands in cands_by_pattern for (s, e) in cands]
    out, pos = [], 0
    while True:
        starts = [x for x in every if x[0] >= pos]
        if not starts:
            return out
        s = min(x[0] for x in starts)
        e = max(x[1] for x in starts if x[0] == s)
        num = min(x[2] for x in starts if x[0] == s and x[1] == e)
        out.append((s, e, 0, num))
        pos = e


# ---- the syntax ----

def parse_class(p, i, regex):
    """p[i] is '['; returns (members, negated, index after ']')."""
    i += 1
    neg = False
    if i < len(p) and p[i] == '^':
        neg, i = True, i + 1
    members, first, last = set(), True, None
    while i < len(p) and p[i] != ']':
        ch = p[i]
        if ch == '\\' and i + 1 < len(p):
            last = ord(p[i + 1])
            members.add(last)
            i += 2
        elif ch == '.':
            members |= ALL if regex else NOT_NEWLINE
            last, i = None, i + 1
        elif ch == '-' and not first and last is not None and i + 1 < len(p) and p[i + 1] != ']':
            members |= set(range(last, ord(p[i + 1]) + 1))
            last, i = None, i + 2
        else:
            last = ord(ch)
            members.add(last)
            i += 1
        first = False
    return members, neg, i + 1


def leaf_members(members, neg, icase):
    """The bytes a leaf takes; with -i the set is read against the folded text byte, and the
    members are folded before a class is negated."""
    if not icase:
        return frozenset(ALL - frozenset(members)) if neg else frozenset(members)
    folded = frozenset(fold(b) for b in members)
    return frozenset(y for y in ALL if (y in folded) != neg)


def split_terms(p):
    """The terms of a coded pattern and whether they are joined by AND."""
    terms, cur, i, in_class, is_and = [], "", 0, False, False
    while i < len(p):
        ch = p[i]
        if ch == '\\' and i + 1 < len(p):
            cur += p[i:i + 2]
            i += 2
            continue
        if in_class:
            if ch == ']':
                in_class = False
        elif ch == '[':
            in_class = True
        elif ch in ',;':
            is_and = ch == ';'
            terms.append(cur)
            cur = ""
            i += 1
            continue
        cur += ch
        i += 1
    terms.append(cur)
    return terms, is_and


def word_sets(opts):
    """(the word bytes of the plain and set engines, the boundary set of a coded -w position):
    ASCII letters and digits, or in UTF-8 mode the word codes the probe reported."""
    words = opts.get("words")
    if words is None:
        return ALNUM, CODED_BOUNDARY
    meta = opts.get("meta", frozenset())
    coded = CODED_BOUNDARY | frozenset(b for b in range(128, 256) if b not in words and b not in meta)
    return frozenset(words), coded


def coded_term(text, opts, number):
    """A term of a coded pattern: anchors and a chain of leaves; the -w boundary of the plain
    engines is a test."""
    icase, ins = opts.get('i', False), opts.get('ins', 1)
    plain = opts.get('word') == 'alnum'
    lead, trail, leaves = [], [], []
    i, exact = 0, False
    while i < len(text) and text[i] == '^':
        lead.append(Leaf(NEWLINE, exact=True, anchor=True, ins=ins))
        i += 1
    end = len(text)
    while end > i and text[end - 1] == '$' and text[end - 2:end - 1] != '\\':
        trail.append(Leaf(NEWLINE, exact=True, anchor=True, ins=ins))
        end -= 1
    anchored_end = bool(trail)
    while i < end:
        ch = text[i]
        if ch == '\\' and i + 1 < end:
            leaves.append(Leaf(leaf_members([ord(text[i + 1])], False, icase), exact, ins=ins))
            i += 2
        elif ch == '[':
            members, neg, i = parse_class(text, i, False)
            leaves.append(Leaf(leaf_members(members, neg, icase), exact, ins=ins))
        elif ch == '.':
            leaves.append(Leaf(NOT_NEWLINE, exact, ins=ins))
            i += 1
        elif ch == '#':
            if leaves:
                leaves[-1].ins = 0
            elif lead:
                lead[-1].ins = 0
            i += 1
        elif ch == '<':
            exact, i = True, i + 1
        elif ch == '>':
            exact, i = False, i + 1
        else:
            leaves.append(Leaf(leaf_members([ord(ch)], False, icase), exact, ins=ins))
            i += 1
    words, boundary = word_sets(opts)
    edge, test = None, False
    if opts.get('w'):
        edge, test = (ALL - words, True) if plain else (boundary, False)
    elif opts.get('x'):
        edge = NEWLINE
    if edge is not None:
        if not text.startswith('^'):
            lead.insert(0, Leaf(edge, exact=True, anchor=True, ins=ins, test=test))
        if not anchored_end:
            trail.append(Leaf(edge, exact=True, anchor=True, ins=ins, test=test))
    if plain and opts.get('D', 0) == 0:
        for leaf in leaves:
            leaf.exact = True
    body = ('cat', [('leaf', l) for l in leaves])
    return Term(lead, body, trail, number, leaves)


def parse_regex(p, opts):
    """A full regular expression: one term; `^` first and `$` last are its anchors."""
    icase = opts.get('i', False)
    lead, trail = [], []
    if p.startswith('^'):
        lead.append(Leaf(NEWLINE, exact=True, anchor=True))
        p = p[1:]
    if p.endswith('$') and not p.endswith('\\$'):
        trail.append(Leaf(NEWLINE, exact=True, anchor=True))
        p = p[:-1]
    if opts.get('x'):
        lead.insert(0, Leaf(NEWLINE, exact=True, anchor=True))
        trail.append(Leaf(NEWLINE, exact=True, anchor=True))
    state = {'i': 0, 'exact': False}

    def alt():
        parts = [cat()]
        while state['i'] < len(p) and p[state['i']] == '|':
            state['i'] += 1
            parts.append(cat())
        return parts[0] if len(parts) == 1 else ('alt', parts)

    def cat():
        items = []
        while state['i'] < len(p) and p[state['i']] not in '|)':
            a = atom()
            if a is None:
                continue
            while state['i'] < len(p) and p[state['i']] == '*':
                state['i'] += 1
                a = ('star', a)
            items.append(a)
        return ('cat', items)

    def atom():
        i = state['i']
        ch = p[i]
        ex = state['exact']
        if ch == '(':
            state['i'] += 1
            inner = alt()
            state['i'] += 1   # ')'
            return inner
        if ch == '<':
            state['exact'] = True
            state['i'] += 1
            return None
        if ch == '>':
            state['exact'] = False
            state['i'] += 1
            return None
        if ch == '[':
            members, neg, state['i'] = parse_class(p, i, True)
            return ('leaf', Leaf(leaf_members(members, neg, icase), ex))
        if ch == '.':
            state['i'] += 1
            return ('leaf', Leaf(ALL, ex))
        if ch == '#':
            state['i'] += 1
            return ('star', ('leaf', Leaf(ALL, ex)))
        if ch == '\\' and i + 1 < len(p):
            state['i'] += 2
            return ('leaf', Leaf(leaf_members([ord(p[i + 1])], False, icase), ex))
        state['i'] += 1
        return ('leaf', Leaf(leaf_members([ord(ch)], False, icase), ex))

    body = alt()
    return Term(lead, body, trail, 0, None)


def set_term(pattern, opts, number):
    """A pattern of a set (-f) or a plain AND/OR term: exact bytes, a newline at an end for `^`
    or `$` there, -x newlines around it, -w a test of the byte beyond a side that is no newline."""
    raw = pattern
    if raw[:1] in ('^', '$'):
        raw = '\n' + raw[1:]
    if len(raw) > 1 and raw[-1] in '^$' and raw[-2] != '\\':
        raw = raw[:-1] + '\n'
    if opts.get('x'):
        raw = '\n' + raw + '\n'
    b = []
    k = 0
    while k < len(raw):
        if raw[k] == '\\' and k + 1 < len(raw):
            b.append(ord(raw[k + 1]))
            k += 2
        else:
            b.append(ord(raw[k]))
            k += 1
    icase = opts.get('i', False)
    words, _ = word_sets(opts)
    lead, trail = [], []
    if b and b[0] == 10:
        lead.append(Leaf(NEWLINE, exact=True, anchor=True))
        b = b[1:]
    if b and b[-1] == 10:
        trail.append(Leaf(NEWLINE, exact=True, anchor=True))
        b = b[:-1]
    if opts.get('w'):
        if not lead:
            lead.append(Leaf(ALL - words, exact=True, anchor=True, test=True))
        if not trail:
            trail.append(Leaf(ALL - words, exact=True, anchor=True, test=True))
    leaves = [Leaf(leaf_members([x], False, icase), exact=True) for x in b]
    return Term(lead, ('cat', [('leaf', l) for l in leaves]), trail, number, leaves)


# ---- whole patterns ----

class Spec:
    """kind: 'terms' (coded, regex, plain: terms with errors, merged) or 'set' (leftmost-longest);
    joined: 'and' or 'or' for several terms; route: the engine family, for around_for."""

    def __init__(self, kind, terms, costs, joined='or', route=None, opts=None):
        self.kind, self.terms, self.costs, self.joined = kind, terms, costs, joined
        self.route, self.opts = route, opts or {}


def spec_for(pattern, opts, route):
    """route: 'coded', 'regex', 'simple' (one plain pattern), 'andor' (plain AND/OR terms of the
    pattern-set engine) or 'set' (pattern is the list of -f patterns)."""
    icase = opts.get('i', False)
    D = opts.get('D', 0)
    if route == 'regex':
        return Spec('terms', [parse_regex(pattern, opts)], Costs(D, 1, 1, 1, icase), route=route, opts=opts)
    if route == 'set':
        terms = [set_term(p, opts, k + 1) for k, p in enumerate(pattern) if p]
        return Spec('set', terms, Costs(0, icase=icase), route=route, opts=opts)
    if route == 'andor':
        texts, is_and = split_terms(pattern)
        terms = [set_term(t, opts, k) for k, t in enumerate(texts) if t]
        return Spec('terms', terms, Costs(0, icase=icase), 'and' if is_and else 'or', route=route, opts=opts)
    ins = 0 if opts.get('p') else opts.get('I', 1)
    c = Costs(D, ins, opts.get('DD', 1), opts.get('S', 1), icase)
    o = dict(opts)
    o['ins'] = ins
    if route == 'simple':
        o['word'] = 'alnum'
        return Spec('terms', [coded_term(pattern, o, 0)], c, route=route, opts=opts)
    o['word'] = 'coded'
    texts, is_and = split_terms(pattern)
    terms = [coded_term(t, o, k) for k, t in enumerate(texts)]
    return Spec('terms', terms, c, 'and' if is_and else 'or', route=route, opts=opts)


def around(spec, text, delimiter=b"", place="mid"):
    return around_for(spec.route, spec.opts, text, delimiter, place)


def verdict(spec, text, delimiter=b"", place="mid"):
    """([(start, end, errors, term)] of the record text (bytes), whether the record is selected in
    this model: a match of one term (OR, a set) or of every term (AND), spans or not)."""
    x = around(spec, text, delimiter, place)
    found, cands = [], {}
    for t in spec.terms:
        raw = matches(t, x, spec.costs)
        found.append(bool(raw) or empty_match(t, x, spec.costs))
        cands[t.number] = clip(raw, x.n)
    selected = all(found) if spec.kind == 'terms' and spec.joined == 'and' else any(found)
    if spec.kind == 'set':
        return leftmost_longest([(t.number, cands[t.number]) for t in spec.terms]), selected
    lists = [(t.number, choose(cands[t.number])) for t in spec.terms if t.positive]
    if len(lists) == 1:
        return [(s, e, c, lists[0][0]) for (s, e, c) in lists[0][1]], selected
    return merge(lists), selected


def spans(spec, text, delimiter=b"", place="mid"):
    return verdict(spec, text, delimiter, place)[0]


def empty_match(term, x, c):
    """A match that takes no byte at all: every position deleted or skipped, no anchor."""
    if term.lead or term.trail:
        return False
    if term.leaves is not None:
        return all(not l.exact for l in term.leaves) and c.dele * len(term.leaves) <= c.budget
    (A, _, _, _, _, _), _ = interval_tables(term.body, b"", c, {})
    return A[0][0] <= c.budget
