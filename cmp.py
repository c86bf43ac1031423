import regex, collections
fold = {}
for line in open('ours.txt'):
    c, f = map(int, line.split()); fold[c] = f
def ours(c): return fold.get(c, c)
# our classes
classes = collections.defaultdict(set)
for c, f in fold.items(): classes[f].add(c); classes[f].add(f)
bad = []
checked = set()
for c in range(0x110000):
    if 0xD800 <= c < 0xE000: continue
    ch = chr(c)
    cands = {ch.lower(), ch.upper(), ch.title(), ch.casefold(), ch.swapcase()}
    cands = {x for x in cands if len(x) == 1 and x != ch}
    cands |= {chr(x) for x in classes.get(ours(c), ()) if x != c}
    for d in cands:
        pair = (min(c, ord(d)), max(c, ord(d)))
        if pair in checked: continue
        checked.add(pair)
        py = regex.fullmatch('(?i)' + regex.escape(ch), d) is not None
        py2 = regex.fullmatch('(?i)' + regex.escape(d), ch) is not None
        us = ours(c) == ours(ord(d))
        if py != us or py2 != us: bad.append((hex(c), hex(ord(d)), ch, d, py, py2, us))
print(len(checked), len(bad))
for b in bad[:60]: print(b)
