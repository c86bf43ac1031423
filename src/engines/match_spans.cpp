// The spans of the matches in a selected record (see match_spans.h for which spans, and why the
// search is done again on the printed records only).
//
// Each term is an automaton of at most 31 positions: node 0 is the start, before any byte of the
// term; every other node is one position of the compiled pattern with its byte set, whether it
// admits no error (exact), whether it is an anchor (a `^` or `$` newline, a -w boundary, the -x
// line start) and what a byte inserted after it costs (nothing after a position that `#`
// follows, or everywhere with -p). A byte moves an alignment from a node to one it may be
// followed by, at no cost when the byte is in that node's set and at the substitution cost
// otherwise; a deletion moves it without a byte; an insertion keeps it where it is. That is the
// model of every engine: the shift-and words of the coded engines, the position automaton of the
// regular-expression engines, the edit distance of the plain approximate engines.
//
// The forward pass keeps per node two values, each the least (cost << 40 | start) over the
// alignments that reach it: `any` for all of them, `closed` for those whose last byte was taken by
// an ordinary position (so that a span ending there does not end with an insertion, nor with a
// byte that an anchor took). Starts come two ways: fresh (the first byte of the span is taken by
// an ordinary position, after deletions from the start node), or behind the leading anchors (the
// anchors took the bytes in front of the span, so the span may begin with insertions). A span ends
// where a closed final node is reached, or where trailing anchors take the bytes behind it.
//
// Tested by tests/unit/match_spans_test.cpp and tests/cli/spans_random.py.
#include "engines/match_spans.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/multi_pattern.h"

namespace {

using ByteSet = std::array<uint64_t, 4>;

inline bool has(const ByteSet &s, unsigned char b) { return (s[b >> 6] >> (b & 63)) & 1u; }
inline void put(ByteSet &s, unsigned char b) { s[b >> 6] |= uint64_t{1} << (b & 63); }

constexpr uint64_t NONE = ~uint64_t{0};
constexpr int COST_SHIFT = 40;
constexpr uint64_t START_MASK = (uint64_t{1} << COST_SHIFT) - 1;
constexpr uint8_t NO_COST = 0xff;

inline uint64_t pack(int cost, long start) {
    return (static_cast<uint64_t>(cost) << COST_SHIFT) | static_cast<uint64_t>(start);
}
inline int cost_of(uint64_t v) { return static_cast<int>(v >> COST_SHIFT); }
inline long start_of(uint64_t v) { return static_cast<long>(v & START_MASK); }

struct Node {
    ByteSet set{};
    bool exact = false;
    bool anchor = false;
    bool final = false;
    uint8_t ins = 1;              // a byte inserted while the alignment stands here
    std::vector<uint8_t> follow;  // the nodes that may come next
};

struct Costs {
    int sub = 1, del = 1, budget = 0;
};

struct Term {
    std::vector<Node> nodes;      // [0] the start
    std::vector<uint8_t> fresh;   // the cost of reaching each node from the start by deletions
    int number = 0;
    bool anchors = false;         // some node is an anchor
    bool chain = true;            // node k is followed by k + 1 only: one pass closes deletions
    int anchor_run = 0;           // the longest run of anchors that may stand in a row
};

// One pattern of a set, folded; the newlines at its ends stand on the bytes around the span.
struct SetPattern {
    std::vector<unsigned char> inner;
    bool lead_newline = false, trail_newline = false;
    int number = 0;
};

// The patterns of a set as a trie over their folded inner bytes; a node lists the patterns that
// end there.
struct Trie {
    std::unordered_map<uint64_t, int> edges;   // (node << 8 | byte) -> child
    std::vector<std::vector<int>> ends;        // node -> indices into the pattern list
    int child(int node, unsigned char b) const {
        auto it = edges.find((static_cast<uint64_t>(node) << 8) | b);
        return it == edges.end() ? -1 : it->second;
    }
};

// Per-call working memory of the forward pass.
struct Columns {
    std::vector<uint64_t> any, closed, next_any, next_closed, tmp, tmp2;
    std::vector<uint8_t> lead, lead_next;
    void size(size_t k) {
        for (auto *v : {&any, &closed, &next_any, &next_closed, &tmp, &tmp2}) v->assign(k, NONE);
        lead.assign(k, NO_COST);
        lead_next.assign(k, NO_COST);
    }
};

}  // namespace

struct SpanFinder::Impl {
    enum class Kind { none, automata, pattern_set, set_terms } kind = Kind::none;
    std::vector<Term> terms;
    Costs costs;
    // Pattern sets.
    std::vector<SetPattern> patterns;
    Trie trie;
    unsigned char fold[256] = {};
    bool word_test = false;
    bool word_byte[256] = {};

    void spans_of_term(const Term &t, const unsigned char *text, long n, unsigned char before,
                       unsigned char after, std::vector<MatchSpan> &out, Columns &c) const;
    bool best_from(const Term &t, const unsigned char *text, long n, unsigned char before, unsigned char after,
                   long pos, Columns &c, uint64_t &best, long &best_end) const;
    void edits_of(const Term &t, const unsigned char *text, long n, unsigned char before, unsigned char after,
                  const MatchSpan &s, SpanEdits &out) const;

    bool set_match(const SetPattern &p, const unsigned char *text, long n, unsigned char before,
                   unsigned char after, long s) const;
    bool set_edges(const SetPattern &p, const unsigned char *text, long n, unsigned char before,
                   unsigned char after, long s, long e) const;
};

namespace {

// The byte at ext index i: -1 is the byte before the text, n the byte after it.
inline int ext_byte(const unsigned char *text, long n, unsigned char before, unsigned char after, long i) {
    if (i == -1) return before;
    if (i == n) return after;
    if (i < -1 || i > n) return -1;
    return text[i];
}

inline void lower(uint64_t &slot, uint64_t v) {
    if (v < slot) slot = v;
}

// Adds a cost to a packed value; NONE when it leaves the budget.
inline uint64_t plus(uint64_t v, int cost, int budget) {
    if (v == NONE) return NONE;
    const int c = cost_of(v) + cost;
    return c > budget ? NONE : v + (static_cast<uint64_t>(cost) << COST_SHIFT);
}

// Deletions: a node reached may pass on to the nodes after it without a byte, into any that is
// not exact. On a chain one pass in order suffices; otherwise passes until nothing changes.
void close_deletions(const Term &t, std::vector<uint64_t> &v, const Costs &k) {
    const size_t count = t.nodes.size();
    for (size_t round = 0; round <= count; ++round) {
        bool changed = false;
        for (size_t p = 0; p < count; ++p) {
            if (v[p] == NONE) continue;
            const uint64_t d = plus(v[p], k.del, k.budget);
            if (d == NONE) continue;
            for (uint8_t q : t.nodes[p].follow) {
                if (t.nodes[q].exact || d >= v[q]) continue;
                v[q] = d;
                changed = true;
            }
        }
        if (t.chain || !changed) return;
    }
}

// The same on plain costs (the start states).
void close_deletion_costs(const Term &t, std::vector<uint8_t> &v, const Costs &k) {
    const size_t count = t.nodes.size();
    for (size_t round = 0; round <= count; ++round) {
        bool changed = false;
        for (size_t p = 0; p < count; ++p) {
            if (v[p] == NO_COST) continue;
            const int d = v[p] + k.del;
            if (d > k.budget) continue;
            for (uint8_t q : t.nodes[p].follow) {
                if (t.nodes[q].exact || d >= v[q]) continue;
                v[q] = static_cast<uint8_t>(d);
                changed = true;
            }
        }
        if (t.chain || !changed) return;
    }
}

// The anchored start states behind byte b: from the start (and its deletions) or from the
// anchors before, an anchor takes b exactly.
void lead_step(const Term &t, const std::vector<uint8_t> &prev, std::vector<uint8_t> &next, int b,
               const Costs &k) {
    std::fill(next.begin(), next.end(), NO_COST);
    if (b < 0) return;
    const size_t count = t.nodes.size();
    for (size_t p = 0; p < count; ++p) {
        const uint8_t c = std::min(prev[p], t.fresh[p]);
        if (c == NO_COST) continue;
        for (uint8_t q : t.nodes[p].follow) {
            const Node &nq = t.nodes[q];
            if (nq.anchor && has(nq.set, static_cast<unsigned char>(b)) && c < next[q]) next[q] = c;
        }
    }
    close_deletion_costs(t, next, k);
}

// Trailing anchors from the states `from` at ext index i: the least value of an alignment that
// ends in a final node after anchors have taken one byte or more from i on.
uint64_t trail_end(const Term &t, const std::vector<uint64_t> &from, const unsigned char *text, long n,
                   unsigned char before, unsigned char after, long i, const Costs &k, std::vector<uint64_t> &cur,
                   std::vector<uint64_t> &nxt) {
    uint64_t best = NONE;
    cur = from;
    for (int step = 0; step < t.anchor_run; ++step) {
        const int b = ext_byte(text, n, before, after, i + step);
        if (b < 0) break;
        std::fill(nxt.begin(), nxt.end(), NONE);
        bool live = false;
        for (size_t p = 0; p < t.nodes.size(); ++p) {
            if (cur[p] == NONE) continue;
            for (uint8_t q : t.nodes[p].follow) {
                const Node &nq = t.nodes[q];
                if (nq.anchor && has(nq.set, static_cast<unsigned char>(b))) {
                    lower(nxt[q], cur[p]);
                    live = true;
                }
            }
        }
        if (!live) break;
        close_deletions(t, nxt, k);
        for (size_t q = 0; q < t.nodes.size(); ++q)
            if (t.nodes[q].final) lower(best, nxt[q]);
        std::swap(cur, nxt);
    }
    return best;
}

}  // namespace

// The best candidate whose start is pos or later, by the rule of match_spans.h; false when there
// is none.
bool SpanFinder::Impl::best_from(const Term &t, const unsigned char *text, long n, unsigned char before,
                                 unsigned char after, long pos, Columns &c, uint64_t &best, long &best_end) const {
    const Costs &k = costs;
    const size_t count = t.nodes.size();
    c.size(count);
    best = NONE;
    best_end = -1;
    bool open = true;   // starts are still taken: no candidate has ended yet

    // The anchored starts at pos: the run of anchors in front of it, from far enough back.
    if (t.anchors) {
        long j0 = std::max(0L, pos - t.anchor_run);
        std::vector<uint8_t> none(count, NO_COST);
        lead_step(t, none, c.lead, ext_byte(text, n, before, after, j0 - 1), k);
        for (long j = j0 + 1; j <= pos; ++j) {
            lead_step(t, c.lead, c.lead_next, ext_byte(text, n, before, after, j - 1), k);
            std::swap(c.lead, c.lead_next);
        }
    }

    for (long j = pos;; ++j) {
        if (j > pos) {
            // Candidates that end at j.
            for (size_t q = 0; q < count; ++q)
                if (t.nodes[q].final && c.closed[q] != NONE) {
                    const uint64_t v = c.closed[q];
                    if (v < best) {
                        best = v;
                        best_end = j;
                    } else if (v == best) {
                        best_end = j;
                    }
                }
            if (t.anchors) {
                const uint64_t v = trail_end(t, c.any, text, n, before, after, j, k, c.tmp, c.tmp2);
                if (v != NONE && (v < best || v == best)) {
                    best = v;
                    best_end = j;
                }
            }
            if (best != NONE) open = false;
        }
        if (j >= n) break;
        if (open && t.anchors)
            for (size_t q = 0; q < count; ++q)
                if (c.lead[q] != NO_COST) lower(c.any[q], pack(c.lead[q], j));

        const unsigned char b = text[j];
        std::fill(c.next_any.begin(), c.next_any.end(), NONE);
        std::fill(c.next_closed.begin(), c.next_closed.end(), NONE);
        bool live = false;
        for (size_t p = 0; p < count; ++p) {
            const uint64_t v = c.any[p];
            const bool fresh = open && t.fresh[p] != NO_COST;
            if (v == NONE && !fresh) continue;
            const uint64_t f = fresh ? pack(t.fresh[p], j) : NONE;
            for (uint8_t q : t.nodes[p].follow) {
                const Node &nq = t.nodes[q];
                int step;
                if (has(nq.set, b))
                    step = 0;
                else if (nq.exact)
                    continue;
                else
                    step = k.sub;
                if (nq.anchor) {
                    lower(c.next_any[q], plus(v, step, k.budget));
                } else {
                    lower(c.next_closed[q], plus(v, step, k.budget));
                    lower(c.next_closed[q], plus(f, step, k.budget));
                }
            }
            if (v != NONE && p > 0) lower(c.next_any[p], plus(v, t.nodes[p].ins, k.budget));
        }
        close_deletions(t, c.next_closed, k);
        for (size_t q = 0; q < count; ++q) lower(c.next_any[q], c.next_closed[q]);
        close_deletions(t, c.next_any, k);
        // Only what may still beat the best candidate, or lengthen it, is kept.
        for (size_t q = 0; q < count; ++q) {
            if (c.next_any[q] > best) c.next_any[q] = NONE;
            if (c.next_closed[q] > best) c.next_closed[q] = NONE;
            live = live || c.next_any[q] != NONE;
        }
        std::swap(c.any, c.next_any);
        std::swap(c.closed, c.next_closed);
        if (open && t.anchors) {
            lead_step(t, c.lead, c.lead_next, b, k);
            std::swap(c.lead, c.lead_next);
        }
        if (!open && !live) break;
    }
    return best != NONE;
}

void SpanFinder::Impl::spans_of_term(const Term &t, const unsigned char *text, long n, unsigned char before,
                                     unsigned char after, std::vector<MatchSpan> &out, Columns &c) const {
    long pos = 0;
    while (pos < n) {
        uint64_t best;
        long end;
        if (!best_from(t, text, n, before, after, pos, c, best, end)) return;
        MatchSpan s;
        s.start = start_of(best);
        s.end = end;
        s.errors = cost_of(best);
        s.term = t.number;
        out.push_back(s);
        pos = end;
    }
}

// The edits of one span: the forward pass again, over the span alone and from its start alone,
// with a back pointer per node and byte.
void SpanFinder::Impl::edits_of(const Term &t, const unsigned char *text, long n, unsigned char before,
                                unsigned char after, const MatchSpan &s, SpanEdits &out) const {
    enum Op : uint8_t { UNSET, LEAD, FRESH, MATCH, SUB, ANCHOR, INS, DEL, COPY };
    struct Back {
        uint8_t op = UNSET, from = 0, layer = 0;   // layer: 0 any, 1 closed
    };
    const Costs &k = costs;
    const size_t count = t.nodes.size();
    const long len = s.end - s.start;
    const size_t width = count * 2;
    std::vector<uint8_t> cost(static_cast<size_t>(len + 1) * width, NO_COST);
    std::vector<Back> back(cost.size());
    auto at = [&](long col, int layer, size_t q) { return static_cast<size_t>(col) * width + layer * count + q; };
    auto relax = [&](long col, int layer, size_t q, int value, Back why) {
        if (value > k.budget) return;
        const size_t x = at(col, layer, q);
        if (value < cost[x]) {
            cost[x] = static_cast<uint8_t>(value);
            back[x] = why;
        }
    };
    auto close = [&](long col, int layer) {
        for (size_t round = 0; round <= count; ++round) {
            bool changed = false;
            for (size_t p = 0; p < count; ++p) {
                const uint8_t v = cost[at(col, layer, p)];
                if (v == NO_COST) continue;
                for (uint8_t q : t.nodes[p].follow) {
                    if (t.nodes[q].exact) continue;
                    const int d = v + k.del;
                    if (d <= k.budget && d < cost[at(col, layer, q)]) {
                        relax(col, layer, q, d, Back{DEL, static_cast<uint8_t>(p), static_cast<uint8_t>(layer)});
                        changed = true;
                    }
                }
            }
            if (t.chain || !changed) break;
        }
    };

    // The anchored starts at the span's start.
    std::vector<uint8_t> lead(count, NO_COST);
    if (t.anchors) {
        std::vector<uint8_t> none(count, NO_COST), next(count, NO_COST);
        const long j0 = std::max(0L, s.start - t.anchor_run);
        lead_step(t, none, lead, ext_byte(text, n, before, after, j0 - 1), k);
        for (long j = j0 + 1; j <= s.start; ++j) {
            lead_step(t, lead, next, ext_byte(text, n, before, after, j - 1), k);
            std::swap(lead, next);
        }
        for (size_t q = 0; q < count; ++q)
            if (lead[q] != NO_COST) relax(0, 0, q, lead[q], Back{LEAD, 0, 0});
    }
    for (long col = 0; col < len; ++col) {
        const unsigned char b = text[s.start + col];
        for (size_t p = 0; p < count; ++p) {
            const uint8_t v = cost[at(col, 0, p)];
            const uint8_t f = col == 0 ? t.fresh[p] : NO_COST;
            if (v == NO_COST && f == NO_COST) continue;
            for (uint8_t q : t.nodes[p].follow) {
                const Node &nq = t.nodes[q];
                const bool match = has(nq.set, b);
                if (!match && nq.exact) continue;
                const int step = match ? 0 : k.sub;
                const uint8_t op = nq.anchor ? ANCHOR : match ? MATCH : SUB;
                const int layer = nq.anchor ? 0 : 1;
                if (v != NO_COST) relax(col + 1, layer, q, v + step, Back{op, static_cast<uint8_t>(p), 0});
                if (f != NO_COST && !nq.anchor)
                    relax(col + 1, 1, q, f + step, Back{FRESH, static_cast<uint8_t>(p), static_cast<uint8_t>(match ? 0 : 1)});
            }
            if (v != NO_COST && p > 0) relax(col + 1, 0, p, v + t.nodes[p].ins, Back{INS, static_cast<uint8_t>(p), 0});
        }
        close(col + 1, 1);
        for (size_t q = 0; q < count; ++q) {
            const uint8_t v = cost[at(col + 1, 1, q)];
            if (v != NO_COST) relax(col + 1, 0, q, v, Back{COPY, static_cast<uint8_t>(q), 1});
        }
        close(col + 1, 0);
    }

    // The end: a closed final node, or trailing anchors behind the span (their deletions counted).
    int best = NO_COST + 1, best_layer = 0, trail_deletions = 0;
    size_t best_node = 0;
    for (size_t q = 0; q < count; ++q)
        if (t.nodes[q].final && cost[at(len, 1, q)] < best) {
            best = cost[at(len, 1, q)];
            best_node = q;
            best_layer = 1;
        }
    if (t.anchors) {
        std::vector<uint64_t> one(count, NONE), a, b2;
        a.resize(count);
        b2.resize(count);
        for (size_t q = 0; q < count; ++q) {
            const uint8_t v = cost[at(len, 0, q)];
            if (v == NO_COST) continue;
            std::fill(one.begin(), one.end(), NONE);
            one[q] = pack(v, 0);
            const uint64_t e = trail_end(t, one, text, n, before, after, s.end, k, a, b2);
            if (e != NONE && cost_of(e) < best) {
                best = cost_of(e);
                best_node = q;
                best_layer = 0;
                trail_deletions = (cost_of(e) - v) / std::max(1, k.del);
            }
        }
    }
    out.bytes.assign(static_cast<size_t>(len), SpanByte::exact);
    out.deletions.clear();
    if (best > k.budget) return;
    out.deletions.assign(static_cast<size_t>(trail_deletions), s.end);

    // Back from the end to the start; the deletions come out last first.
    long col = len;
    int layer = best_layer;
    size_t q = best_node;
    for (bool done = false; !done;) {
        const Back why = back[at(col, layer, q)];
        switch (why.op) {
        case LEAD:
            out.deletions.insert(out.deletions.end(), static_cast<size_t>(lead[q] / std::max(1, k.del)), s.start);
            done = true;
            break;
        case FRESH:
            out.bytes[static_cast<size_t>(col - 1)] = why.layer ? SpanByte::substituted : SpanByte::exact;
            // The deletions from the start node before the first byte.
            out.deletions.insert(out.deletions.end(), static_cast<size_t>(t.fresh[why.from] / std::max(1, k.del)),
                                 s.start);
            done = true;
            break;
        case MATCH:
        case ANCHOR:
        case SUB:
        case INS:
            out.bytes[static_cast<size_t>(col - 1)] = why.op == SUB   ? SpanByte::substituted
                                                      : why.op == INS ? SpanByte::inserted
                                                                      : SpanByte::exact;
            --col;
            layer = 0;
            q = why.from;
            break;
        case DEL:
            out.deletions.push_back(s.start + col);
            q = why.from;
            layer = why.layer;
            break;
        case COPY:
            layer = why.layer;
            break;
        default: done = true; break;
        }
    }
    std::reverse(out.deletions.begin(), out.deletions.end());
}

// ---- pattern sets ----

bool SpanFinder::Impl::set_edges(const SetPattern &p, const unsigned char *text, long n, unsigned char before,
                                 unsigned char after, long s, long e) const {
    if (p.lead_newline && ext_byte(text, n, before, after, s - 1) != '\n') return false;
    if (p.trail_newline && ext_byte(text, n, before, after, e) != '\n') return false;
    if (word_test) {
        // A side that is a newline is a boundary already.
        if (!p.lead_newline && word_byte[ext_byte(text, n, before, after, s - 1) & 0xff]) return false;
        if (!p.trail_newline && word_byte[ext_byte(text, n, before, after, e) & 0xff]) return false;
    }
    return true;
}

bool SpanFinder::Impl::set_match(const SetPattern &p, const unsigned char *text, long n, unsigned char before,
                                 unsigned char after, long s) const {
    const long len = static_cast<long>(p.inner.size());
    if (len == 0 || s + len > n) return false;
    for (long i = 0; i < len; ++i)
        if (fold[text[s + i]] != p.inner[static_cast<size_t>(i)]) return false;
    return set_edges(p, text, n, before, after, s, s + len);
}

// ---- building from the search state ----

namespace {

enum class PosKind { literal, klass, newline, boundary, line_start, separator };

// The positions of the coded pattern, read as mask generation reads them: their kinds and the
// positions that a wildcard follows.
std::vector<PosKind> coded_positions(const unsigned char *pat, std::vector<bool> &wild) {
    const unsigned char *ms = metasymb;
    std::vector<PosKind> kinds(1, PosKind::separator);   // index 0 unused
    wild.assign(1, false);
    const size_t len = std::strlen(reinterpret_cast<const char *>(pat));
    for (size_t j = 0; j < len; j++) {
        const unsigned char c = pat[j];
        if (c == ms[8]) {
            if (kinds.size() > 1) wild.back() = true;
        } else if (c == ms[5] || c == ms[6] || c == ms[12] || c == ms[9] || c == ms[1] || c == ms[2]) {
        } else if (c == ms[3]) {
            if (j + 1 < len && pat[j + 1] == ms[7]) j++;
            bool first = true;
            for (j++; j < len && pat[j] != ms[4]; j++) {
                if (pat[j] == ms[13] && !first && j + 1 < len && pat[j + 1] != ms[4]) j++;
                first = false;
            }
            kinds.push_back(PosKind::klass);
            wild.push_back(false);
        } else if (c == ms[10] || c == ms[11]) {
            kinds.push_back(PosKind::separator);
            wild.push_back(false);
        } else if (c == '\n') {
            kinds.push_back(PosKind::newline);
            wild.push_back(false);
        } else if (c == ms[0]) {
            kinds.push_back(PosKind::boundary);
            wild.push_back(false);
        } else if (c == ms[15]) {
            kinds.push_back(PosKind::line_start);
            wild.push_back(false);
        } else if (c == ms[4]) {
        } else {
            kinds.push_back(PosKind::literal);
            wild.push_back(false);
        }
    }
    return kinds;
}

bool is_anchor(PosKind k) { return k == PosKind::newline || k == PosKind::boundary || k == PosKind::line_start; }

// The start costs, the anchor runs and the chain flag of a term whose nodes are set.
void finish_term(Term &t, const Costs &k) {
    const size_t count = t.nodes.size();
    t.anchors = false;
    t.chain = true;
    for (size_t p = 0; p < count; ++p) {
        if (t.nodes[p].anchor) t.anchors = true;
        for (uint8_t q : t.nodes[p].follow)
            if (q != p + 1) t.chain = false;
    }
    int anchors = 0;
    for (size_t p = 1; p < count; ++p) anchors += t.nodes[p].anchor ? 1 : 0;
    t.anchor_run = anchors;
    t.fresh.assign(count, NO_COST);
    t.fresh[0] = 0;
    close_deletion_costs(t, t.fresh, k);
}

int clamp_cost(int cost, int lowest, int budget) {
    if (cost < lowest) return lowest;
    return cost > budget ? budget + 1 : cost;
}

// A linear term: node q follows q - 1, the last is final.
Term chain_term(std::vector<Node> nodes, int number, const Costs &k) {
    Term t;
    t.number = number;
    Node start;
    t.nodes.push_back(start);
    for (auto &n : nodes) t.nodes.push_back(std::move(n));
    for (size_t p = 0; p + 1 < t.nodes.size(); ++p) t.nodes[p].follow = {static_cast<uint8_t>(p + 1)};
    if (t.nodes.size() > 1) t.nodes.back().final = true;
    finish_term(t, k);
    return t;
}

}  // namespace

SpanFinder::SpanFinder() : impl_(std::make_unique<Impl>()) {
    Impl &im = *impl_;
    if (INVERSE) return;
    const bool word_codes = UTF8_CODES != 0;
    for (int b = 0; b < 256; ++b)
        im.word_byte[b] = word_codes ? UTF8_WORD_CODE[b] != 0
                                     : ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'));

    if (PAT_FILE || PAT_BUFFER) {
        using namespace multi_pattern;
        for (int c = 0; c < 256; ++c) im.fold[c] = tr[c];
        im.word_test = WORDBOUND != 0;
        // The polarity of each AND/OR term: a leaf under an odd number of negations gives no spans.
        std::vector<bool> positive(MAXTERM, true);
        if (AParse != 0 && AComplexBoolean) {
            std::vector<std::pair<const ParseTree *, bool>> todo{{reinterpret_cast<const ParseTree *>(AParse), false}};
            while (!todo.empty()) {
                auto [node, negated] = todo.back();
                todo.pop_back();
                if (node == nullptr) continue;
                const bool neg = negated != ((node->flags & NEGATE_FLAG) != 0);
                if (node->kind == KIND_LEAF) {
                    if (node->terminalindex < MAXTERM) positive[node->terminalindex] = !neg;
                } else {
                    todo.push_back({node->left, neg});
                    todo.push_back({node->data.right, neg});
                }
            }
        }
        // Pattern i of the set is the i-th term of the split that is not empty.
        std::vector<int> term_of_pattern;
        for (int i = 0; i < anum_terminals && i < MAXTERM; ++i)
            if (aterminals[i].data.value != nullptr && aterminals[i].data.value[0] != '\0') term_of_pattern.push_back(i);
        for (int i = 1; i <= num_pat; ++i) {
            if (pat_len[i] <= 0 || patt[i] == nullptr) continue;
            SetPattern p;
            p.number = i;
            if (AParse != 0) {
                // An AND/OR term is named by its index among the terms, as in a coded pattern.
                const size_t ti = static_cast<size_t>(i - 1);
                p.number = ti < term_of_pattern.size() ? term_of_pattern[ti] : i - 1;
                if (!positive[static_cast<size_t>(p.number) % MAXTERM]) continue;
            }
            const auto *raw = reinterpret_cast<const unsigned char *>(patt[i]);
            long a = 0, b = pat_len[i];
            if (raw[0] == '\n') {
                p.lead_newline = true;
                a = 1;
            }
            if (b - a >= 1 && raw[b - 1] == '\n') {
                p.trail_newline = true;
                --b;
            }
            for (long x = a; x < b; ++x) p.inner.push_back(im.fold[raw[x]]);
            if (p.inner.empty()) continue;
            im.patterns.push_back(std::move(p));
        }
        if (AParse != 0) {
            im.kind = Impl::Kind::set_terms;
        } else {
            im.kind = Impl::Kind::pattern_set;
            im.trie.ends.emplace_back();
            for (size_t x = 0; x < im.patterns.size(); ++x) {
                int node = 0;
                for (unsigned char b : im.patterns[x].inner) {
                    const uint64_t key = (static_cast<uint64_t>(node) << 8) | b;
                    auto it = im.trie.edges.find(key);
                    if (it == im.trie.edges.end()) {
                        const int fresh = static_cast<int>(im.trie.ends.size());
                        im.trie.ends.emplace_back();
                        it = im.trie.edges.emplace(key, fresh).first;
                    }
                    node = it->second;
                }
                im.trie.ends[static_cast<size_t>(node)].push_back(static_cast<int>(x));
            }
        }
        return;
    }

    Costs &k = im.costs;
    k.budget = D < 0 ? 0 : D;
    int ins = 1;
    if (SIMPLE_ENGINE) {
        // The plain engines: the pattern without its escapes, -x framed by newlines, bytes equal
        // through the translation table; -w a test of the bytes around the occurrence.
        std::string lit;
        const size_t m = std::strlen(OldPattern);
        for (size_t r = 0; r < m; ++r) {
            if (OldPattern[r] == '\\' && r + 1 < m) ++r;
            lit += OldPattern[r];
        }
        if (WHOLELINE) lit = "\n" + lit + "\n";
        std::vector<Node> nodes;
        auto boundary = [&]() {
            Node w;
            for (int b = 0; b < 256; ++b)
                if (!im.word_byte[b]) put(w.set, static_cast<unsigned char>(b));
            w.exact = w.anchor = true;
            return w;
        };
        if (WORDBOUND) nodes.push_back(boundary());
        for (size_t j = 0; j < lit.size(); ++j) {
            const auto c = static_cast<unsigned char>(lit[j]);
            Node x;
            for (int b = 0; b < 256; ++b)
                if (LUT[b] == LUT[c]) put(x.set, static_cast<unsigned char>(b));
            x.exact = k.budget == 0;
            x.anchor = c == '\n' && (j == 0 || j + 1 == lit.size());
            if (x.anchor) x.exact = true;
            nodes.push_back(x);
        }
        if (WORDBOUND) nodes.push_back(boundary());
        for (auto &x : nodes) x.ins = 1;
        im.terms.push_back(chain_term(std::move(nodes), 0, k));
        im.kind = Impl::Kind::automata;
        return;
    }

    if (M <= 0) return;
    std::vector<bool> wild;
    const std::vector<PosKind> kinds = coded_positions(reinterpret_cast<const unsigned char *>(Pattern), wild);
    const int m = static_cast<int>(kinds.size()) - 1;
    if (m < 1 || m > 31) return;
    auto bit = [&](int p) { return uint32_t{1} << (m - p); };
    auto node_at = [&](int p) {
        Node x;
        for (int b = 0; b < 256; ++b)
            if (Mask[b] & bit(p)) put(x.set, static_cast<unsigned char>(b));
        x.exact = (NO_ERR_MASK & bit(p)) == 0;
        x.anchor = is_anchor(kinds[static_cast<size_t>(p)]);
        return x;
    };

    if (REGEX) {
        // The body is positions 2 to m - 1: position 1 (any byte, standing) lets a match begin
        // anywhere, position m (any byte) ends it. Unit costs; -p is no matter here.
        k.sub = k.del = 1;
        Term t;
        t.number = 0;
        t.nodes.resize(static_cast<size_t>(m - 1));
        for (int p = 2; p <= m - 1; ++p) {
            t.nodes[static_cast<size_t>(p - 1)] = node_at(p);
            t.nodes[static_cast<size_t>(p - 1)].ins = 1;
        }
        for (int p = 1; p <= m - 1 && p < MAXREG; ++p) {
            Node &from = t.nodes[static_cast<size_t>(p - 1)];
            for (int e = 0; e < MAXREG; ++e) {
                const int r = table[p][e];
                if (r <= 0) break;
                if (r == m) {
                    if (p > 1) from.final = true;
                } else if (r >= 2 && r < m) {
                    from.follow.push_back(static_cast<uint8_t>(r - 1));
                }
            }
        }
        finish_term(t, k);
        im.terms.push_back(std::move(t));
        im.kind = Impl::Kind::automata;
        return;
    }

    // Coded patterns: the terms after the delimiter's, each a chain.
    if (JUMP) {
        ins = clamp_cost(I, 0, k.budget);
        k.del = clamp_cost(DD, 1, k.budget);
        k.sub = clamp_cost(S, 0, k.budget);
    }
    if (I == 0) ins = 0;
    int number = 0;
    bool delimiter_term = true;
    std::vector<Node> nodes;
    auto flush = [&]() {
        if (!delimiter_term && !nodes.empty()) im.terms.push_back(chain_term(std::move(nodes), number, k));
        if (!delimiter_term) ++number;
        delimiter_term = false;
        nodes.clear();
    };
    for (int p = 1; p <= m; ++p) {
        if (kinds[static_cast<size_t>(p)] == PosKind::separator) {
            flush();
            continue;
        }
        Node x = node_at(p);
        x.ins = static_cast<uint8_t>(wild[static_cast<size_t>(p)] ? 0 : ins);
        nodes.push_back(x);
    }
    flush();
    im.kind = Impl::Kind::automata;
}

SpanFinder::~SpanFinder() = default;
SpanFinder::SpanFinder(SpanFinder &&) noexcept = default;
SpanFinder &SpanFinder::operator=(SpanFinder &&) noexcept = default;

bool SpanFinder::any() const { return impl_ && impl_->kind != Impl::Kind::none; }

namespace {

// Several lists of spans become one: in order of start, the longer first (of two alike, the one
// with fewer errors, then the earlier term); a span that overlaps one already kept is dropped.
void merge_spans(std::vector<MatchSpan> &spans, std::vector<size_t> &order_out) {
    std::vector<size_t> order(spans.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (spans[a].start != spans[b].start) return spans[a].start < spans[b].start;
        if (spans[a].end != spans[b].end) return spans[a].end > spans[b].end;
        if (spans[a].errors != spans[b].errors) return spans[a].errors < spans[b].errors;
        return spans[a].term < spans[b].term;
    });
    order_out.clear();
    long last_end = -1;
    for (size_t i : order) {
        if (spans[i].start < last_end) continue;
        order_out.push_back(i);
        last_end = spans[i].end;
    }
}

}  // namespace

void SpanFinder::find(const unsigned char *text, size_t size, unsigned char before, unsigned char after,
                      std::vector<MatchSpan> &spans, std::vector<SpanEdits> *edits) const {
    spans.clear();
    if (edits) edits->clear();
    if (!any()) return;
    const Impl &im = *impl_;
    const long n = static_cast<long>(size);

    if (im.kind == Impl::Kind::pattern_set) {
        long pos = 0;
        for (long s = 0; s < n; ++s) {
            if (s < pos) continue;
            long best_end = -1;
            int best_number = 0;
            int node = 0;
            for (long e = s; e < n; ++e) {
                node = im.trie.child(node, im.fold[text[e]]);
                if (node < 0) break;
                for (int x : im.trie.ends[static_cast<size_t>(node)]) {
                    const SetPattern &p = im.patterns[static_cast<size_t>(x)];
                    if (e + 1 > best_end && im.set_edges(p, text, n, before, after, s, e + 1)) {
                        best_end = e + 1;
                        best_number = p.number;
                    } else if (e + 1 == best_end && im.set_edges(p, text, n, before, after, s, e + 1)) {
                        best_number = std::min(best_number, p.number);
                    }
                }
            }
            if (best_end > s) {
                spans.push_back(MatchSpan{s, best_end, 0, best_number});
                pos = best_end;
            }
        }
    } else if (im.kind == Impl::Kind::set_terms) {
        std::vector<MatchSpan> all;
        for (const SetPattern &p : im.patterns) {
            const long len = static_cast<long>(p.inner.size());
            for (long s = 0; s + len <= n;) {
                if (im.set_match(p, text, n, before, after, s)) {
                    all.push_back(MatchSpan{s, s + len, 0, p.number});
                    s += len;
                } else {
                    ++s;
                }
            }
        }
        std::vector<size_t> keep;
        merge_spans(all, keep);
        for (size_t i : keep) spans.push_back(all[i]);
    } else {
        Columns c;
        if (im.terms.size() == 1) {
            im.spans_of_term(im.terms[0], text, n, before, after, spans, c);
        } else {
            std::vector<MatchSpan> all;
            for (const Term &t : im.terms) im.spans_of_term(t, text, n, before, after, all, c);
            std::vector<size_t> keep;
            merge_spans(all, keep);
            for (size_t i : keep) spans.push_back(all[i]);
        }
    }

    if (!edits) return;
    edits->resize(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        SpanEdits &e = (*edits)[i];
        const MatchSpan &s = spans[i];
        if (im.kind != Impl::Kind::automata) {
            e.bytes.assign(static_cast<size_t>(s.end - s.start), SpanByte::exact);
            e.deletions.clear();
            continue;
        }
        const Term *t = &im.terms[0];
        for (const Term &x : im.terms)
            if (x.number == s.term) t = &x;
        im.edits_of(*t, text, n, before, after, s, e);
    }
}
