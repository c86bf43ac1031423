"""Spans of matches in one record, by brute force: a reading of quarn's pattern syntax of its own
and a dynamic program that gives the cost of every (start, end) of a short record.

A term is a list of leading anchors, a body and a list of trailing anchors. Anchors (a `^` or
`$` newline, a -w boundary, the -x line ends) take one byte each, exactly, in front of the span
and behind it (the byte before the record is `before`, the one behind it `after`). The body is a
tree of leaves (one byte of a set: a literal, a class, `.`), concatenations, alternatives and
stars. Every byte of the span is taken by a leaf, matched (free) or substituted (cost S), or is
inserted after the leaf before it (cost I, free after a leaf that `#` follows and everywhere
with -p); a leaf may be deleted (cost D). Leaves inside `<...>` admit no substitution or
deletion. A span neither begins nor ends with an inserted byte, unless anchors stand on that
side; bytes inserted right behind the leading anchors belong to the span.

Two programs compute the costs, so each checks the other on the patterns both take: a linear
one for a chain of leaves (one pass per start, every end at once) and an interval one over the
tree (the cost of every node on every range of the record, in four variants: whether the range
may begin, or end, with an inserted byte).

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
    def __init__(self, members, exact=False, anchor=False, ins=1):
        self.members, self.exact, self.anchor, self.ins = frozenset(members), exact, anchor, ins

    def takes(self, b, icase):
        return (fold(b) if icase else b) in self.members


class Term:
    """lead, trail: anchor leaves; body: ('leaf', Leaf) | ('cat', [nodes]) | ('alt', [nodes]) |
    ('star', node); leaves: the body as a chain of leaves when it is one, else None."""

    def __init__(self, lead, body, trail, number=0, leaves=None, positive=True):
        self.lead, self.body, self.trail, self.number = lead, body, trail, number
        self.leaves, self.positive = leaves, positive


class Costs:
    def __init__(self, budget, ins=1, dele=1, sub=1, icase=False):
        self.budget, self.ins, self.dele, self.sub, self.icase = budget, ins, dele, sub, icase


def ext_byte(text, before, after, i):
    if i == -1:
        return before
    if i == len(text):
        return after
    if 0 <= i < len(text):
        return text[i]
    return None


def anchors_fit(anchors, text, before, after, first, icase):
    for k, a in enumerate(anchors):
        b = ext_byte(text, before, after, first + k)
        if b is None or not a.takes(b, icase):
            return False
    return True


# ---- the linear program: a chain of leaves ----

def linear_costs(term, text, before, after, c):
    """{(s, e): cost} for the candidates of a term whose body is a chain of leaves."""
    L, La, Ta = term.leaves, term.lead, term.trail
    m, n = len(L), len(text)
    out = {}
    for s in range(n):
        if La and not anchors_fit(La, text, before, after, s - len(La), c.icase):
            continue
        anyc = [INF] * (m + 1)
        anyc[0] = 0
        for p in range(m):
            if not L[p].exact:
                anyc[p + 1] = min(anyc[p + 1], anyc[p] + c.dele)
        for j in range(s, n):
            b = text[j]
            nany, ncl = [INF] * (m + 1), [INF] * (m + 1)
            for p in range(m + 1):
                cost = anyc[p]
                if cost >= INF:
                    continue
                if p < m:
                    leaf = L[p]
                    step = 0 if leaf.takes(b, c.icase) else (None if leaf.exact else c.sub)
                    if step is not None:
                        if leaf.anchor:
                            if j > s or La:
                                nany[p + 1] = min(nany[p + 1], cost + step)
                        else:
                            ncl[p + 1] = min(ncl[p + 1], cost + step)
                if j > s or La:
                    if p > 0:
                        nany[p] = min(nany[p], cost + L[p - 1].ins)
                    elif La:
                        nany[p] = min(nany[p], cost + La[-1].ins)
            for p in range(m):
                if not L[p].exact:
                    ncl[p + 1] = min(ncl[p + 1], ncl[p] + c.dele)
            nany = [min(x, y) for x, y in zip(nany, ncl)]
            for p in range(m):
                if not L[p].exact:
                    nany[p + 1] = min(nany[p + 1], nany[p] + c.dele)
            anyc = nany
            e = j + 1
            if Ta:
                cost = anyc[m] if anchors_fit(Ta, text, before, after, e, c.icase) else INF
            else:
                cost = ncl[m]
            if cost <= c.budget:
                out[(s, e)] = cost
    return out


# ---- the interval program: any tree ----

def interval_tables(node, text, c, memo):
    """Four tables [i][j] for the node on text[i:j]: any, no leading insertion (s), no trailing
    insertion (x), neither (sx)."""
    key = id(node)
    if key in memo:
        return memo[key]
    n = len(text)
    rng = range(n + 1)
    kind = node[0]
    if kind == 'leaf':
        leaf = node[1]
        A = [[INF] * (n + 1) for _ in rng]
        S = [[INF] * (n + 1) for _ in rng]
        X = [[INF] * (n + 1) for _ in rng]
        SX = [[INF] * (n + 1) for _ in rng]
        for i in rng:
            d = INF if leaf.exact else c.dele
            A[i][i] = S[i][i] = X[i][i] = SX[i][i] = d
            for j in range(i + 1, n + 1):
                first = 0 if leaf.takes(text[i], c.icase) else (INF if leaf.exact else c.sub)
                taken = first + (j - i - 1) * leaf.ins
                deleted = d + (j - i) * leaf.ins
                if leaf.anchor:
                    A[i][j] = taken
                    continue
                A[i][j] = min(taken, deleted)
                S[i][j] = taken
                if j == i + 1:
                    X[i][j] = SX[i][j] = first
        res = (A, S, X, SX)
    elif kind == 'alt':
        parts = [interval_tables(x, text, c, memo) for x in node[1]]
        res = tuple([[min(p[v][i][j] for p in parts) for j in rng] for i in rng] for v in range(4))
    elif kind == 'cat':
        kids = node[1]
        if not kids:
            z = [[0 if i == j else INF for j in rng] for i in rng]
            res = (z, z, z, z)
        else:
            res = interval_tables(kids[-1], text, c, memo)
            for kid in reversed(kids[:-1]):
                res = cat_tables(interval_tables(kid, text, c, memo), res, n)
    elif kind == 'star':
        a = interval_tables(node[1], text, c, memo)
        res = star_tables(a, n)
    else:
        raise ValueError(kind)
    memo[key] = res
    return res


def cat_tables(a, b, n):
    A, S, X, SX = ([[INF] * (n + 1) for _ in range(n + 1)] for _ in range(4))
    aA, aS, aX, aSX = a
    bA, bS, bX, bSX = b
    for i in range(n + 1):
        for j in range(i, n + 1):
            va = vs = vx = vsx = INF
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
            A[i][j], S[i][j], X[i][j], SX[i][j] = va, vs, vx, vsx
    return A, S, X, SX


def star_tables(a, n):
    aA, aS, aX, aSX = a
    A, S, X, SX = ([[INF] * (n + 1) for _ in range(n + 1)] for _ in range(4))
    for i in range(n, -1, -1):
        A[i][i] = S[i][i] = X[i][i] = SX[i][i] = 0
        for j in range(i + 1, n + 1):
            va = vs = vx = vsx = INF
            for k in range(i + 1, j + 1):
                va = min(va, aA[i][k] + A[k][j])
                vs = min(vs, aS[i][k] + A[k][j])
                if k == j:
                    vx = min(vx, aX[i][j])
                    vsx = min(vsx, aSX[i][j])
                else:
                    vx = min(vx, aA[i][k] + X[k][j])
                    vsx = min(vsx, aS[i][k] + X[k][j])
            A[i][j], S[i][j], X[i][j], SX[i][j] = va, vs, vx, vsx
    return A, S, X, SX


def interval_costs(term, text, before, after, c):
    A, S, X, SX = interval_tables(term.body, text, c, {})
    n = len(text)
    out = {}
    for s in range(n):
        if term.lead and not anchors_fit(term.lead, text, before, after, s - len(term.lead), c.icase):
            continue
        for e in range(s + 1, n + 1):
            if term.trail and not anchors_fit(term.trail, text, before, after, e, c.icase):
                continue
            if term.lead:
                # Bytes inserted behind the leading anchors begin the span; without trailing
                # anchors the body must take its last byte.
                table = A if term.trail else X
                ins = term.lead[-1].ins
                last = e + 1 if term.trail else e
                cost = min([(k - s) * ins + table[k][e] for k in range(s, last)] + [INF])
            else:
                cost = (S if term.trail else SX)[s][e]
            if cost <= c.budget:
                out[(s, e)] = cost
    return out


def candidates(term, text, before, after, c):
    if term.leaves is not None:
        return linear_costs(term, text, before, after, c)
    return interval_costs(term, text, before, after, c)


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


def coded_term(text, opts, number):
    """A term of a coded pattern: anchors and a chain of leaves."""
    icase, ins = opts.get('i', False), opts.get('ins', 1)
    lead, trail, leaves = [], [], []
    i, exact = 0, False
    if text.startswith('^'):
        lead.append(Leaf(NEWLINE, exact=True, anchor=True, ins=ins))
        i = 1
    end = len(text)
    anchored_end = text.endswith('$') and not text.endswith('\\$')
    if anchored_end:
        end -= 1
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
    if anchored_end:
        trail.append(Leaf(NEWLINE, exact=True, anchor=True, ins=ins))
    edge = None
    if opts.get('w'):
        edge = CODED_BOUNDARY if opts.get('word') == 'coded' else NOT_ALNUM
    elif opts.get('x'):
        edge = NEWLINE
    if edge is not None:
        if not text.startswith('^'):
            lead.insert(0, Leaf(edge, exact=True, anchor=True, ins=ins))
        if not anchored_end:
            trail.append(Leaf(edge, exact=True, anchor=True, ins=ins))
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
    or `$` there, -x newlines around it, -w a boundary on a side that is no newline."""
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
    lead, trail = [], []
    if b and b[0] == 10:
        lead.append(Leaf(NEWLINE, exact=True, anchor=True))
        b = b[1:]
    if b and b[-1] == 10:
        trail.append(Leaf(NEWLINE, exact=True, anchor=True))
        b = b[:-1]
    if opts.get('w'):
        if not lead:
            lead.append(Leaf(NOT_ALNUM, exact=True, anchor=True))
        if not trail:
            trail.append(Leaf(NOT_ALNUM, exact=True, anchor=True))
    leaves = [Leaf(leaf_members([x], False, icase), exact=True) for x in b]
    return Term(lead, ('cat', [('leaf', l) for l in leaves]), trail, number, leaves)


# ---- whole patterns ----

class Spec:
    """kind: 'terms' (coded, regex, plain: terms with errors, merged) or 'set' (leftmost-longest);
    joined: 'and' or 'or' for several terms."""

    def __init__(self, kind, terms, costs, joined='or'):
        self.kind, self.terms, self.costs, self.joined = kind, terms, costs, joined


def spec_for(pattern, opts, route):
    """route: 'coded', 'regex', 'simple' (one plain pattern), 'andor' (plain AND/OR terms of the
    pattern-set engine) or 'set' (pattern is the list of -f patterns)."""
    icase = opts.get('i', False)
    D = opts.get('D', 0)
    if route == 'regex':
        return Spec('terms', [parse_regex(pattern, opts)], Costs(D, 1, 1, 1, icase))
    if route == 'set':
        terms = [set_term(p, opts, k + 1) for k, p in enumerate(pattern) if p]
        return Spec('set', terms, Costs(0, icase=icase))
    if route == 'andor':
        texts, is_and = split_terms(pattern)
        terms = [set_term(t, opts, k) for k, t in enumerate(texts) if t]
        return Spec('terms', terms, Costs(0, icase=icase), 'and' if is_and else 'or')
    ins = 0 if opts.get('p') else opts.get('I', 1)
    c = Costs(D, ins, opts.get('DD', 1), opts.get('S', 1), icase)
    o = dict(opts)
    o['ins'] = ins
    if route == 'simple':
        o['word'] = 'alnum'
        return Spec('terms', [coded_term(pattern, o, 0)], c)
    o['word'] = 'coded'
    texts, is_and = split_terms(pattern)
    terms = [coded_term(t, o, k) for k, t in enumerate(texts)]
    return Spec('terms', terms, c, 'and' if is_and else 'or')


def spans(spec, text, before=10, after=10):
    """[(start, end, errors, term)] of the record text (bytes)."""
    if spec.kind == 'set':
        cands = [(t.number, candidates(t, text, before, after, spec.costs)) for t in spec.terms]
        return leftmost_longest(cands)
    lists = [(t.number, choose(candidates(t, text, before, after, spec.costs))) for t in spec.terms if t.positive]
    if len(lists) == 1:
        return [(s, e, c, lists[0][0]) for (s, e, c) in lists[0][1]]
    return merge(lists)


def occurs(spec, text, before=10, after=10):
    """Whether the record is selected in this model: a candidate of one term (OR, a set), of
    every term (AND)."""
    found = [bool(candidates(t, text, before, after, spec.costs)) for t in spec.terms]
    if spec.kind == 'terms' and spec.joined == 'and':
        return all(found)
    return any(found)


def occurs_with_context(spec, text, ahead=b"\n", behind=b"\n"):
    """How else the record may hold a match: 'empty' when a term matches no bytes at all, 'edge'
    when ordinary positions must take the bytes around the record too (the engines' own reading
    of the record's edges: ahead and behind are the delimiters around it), None when neither."""
    ext = ahead + text + behind
    found, empty = [], []
    for t in spec.terms:
        whole = ('cat', [('leaf', a) for a in t.lead] + [t.body] + [('leaf', a) for a in t.trail])
        A = interval_tables(whole, ext, spec.costs, {})[0]
        best = min(A[i][j] for i in range(len(ext) + 1) for j in range(i, len(ext) + 1))
        found.append(best <= spec.costs.budget)
        empty.append(interval_tables(t.body, b"", spec.costs, {})[0][0][0] <= spec.costs.budget)
    joined = all if spec.kind == 'terms' and spec.joined == 'and' else any
    if joined(e or f for e, f in zip(empty, found)) and any(empty):
        return 'empty'
    return 'edge' if joined(found) else None


def cost_of_span(spec, term_number, text, s, e, before=10, after=10):
    """The least cost with which text[s:e] is a candidate of the term, or None."""
    for t in spec.terms:
        if t.number == term_number:
            return candidates(t, text, before, after, spec.costs).get((s, e))
    return None
