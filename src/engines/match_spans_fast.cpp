// The span finder's fast paths: the spans of the rule in match_spans.h, exactly those of the
// general dynamic program (match_spans.cpp), with far less work per record.
//
// A fixed term is a chain of positions that admits no edit at all (no error allowed, no free
// substitution or insertion: an exact plain literal, -i through the code page's folding, -w and
// -x, and exact coded patterns without `#`). All its matches have one length, so its candidates
// are its occurrences, and the rule comes down to: the leftmost occurrence that starts at pos or
// later and whose anchors hold, and where the record's start clips several to the same start, the
// longest. Occurrences inside the record are found by memmem where every position is one byte,
// else by a 16-byte compare against the bytes of the position with the fewest (a folded letter
// has two); the few places where an occurrence would take bytes around the record are tried one
// by one, with the same test of each node on its byte as the dynamic program's.
//
// For every other term of at most 64 nodes, a bit-parallel pass tells the dynamic program where
// it may begin. The pass runs the term's automaton with node p as bit p and one word of nodes for
// each cost from 0 to the budget (a shift for a chain, tables of follow sets for a regular
// expression), letting every node take every byte it may take anywhere: it admits every
// alignment the dynamic program admits, and more. So no candidate ends before the first column
// where the pass reaches a final node (f), and:
//   - a span holds at most span_bound bytes (the longest path through the nodes, plus the
//     insertions the budget pays for), so a candidate that starts before min(f - anchors, n) -
//     span_bound ends before every candidate that the rule compares, and is none of them;
//   - a column where the pass has nothing under way at full budget (a term without errors, or
//     between two matches) ends every alignment begun before it.
// The dynamic program from the latest such column finds what it would have found from pos: the
// candidates it does not see are none that the rule would take, and alignments that start
// earlier decide nothing after they die. A pass that reaches the record's end with nothing
// under way proves that no candidate starts at pos or later.
//
// Invariants: everything here reads the term and the record only; the caller's scratch holds
// what is written.
//
// Tested by tests/unit/match_spans_test.cpp (FastPathsFindWhatTheGeneralPathFinds: random
// records and patterns of every kind, each found both ways) and tests/cli/spans_random.py (the
// probe compares both ways on every record of its random rounds).
#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engines/match_spans_model.h"

namespace span_model {

namespace {

int set_size(const ByteSet &s) {
    int size = 0;
    for (uint64_t w : s) size += __builtin_popcountll(w);
    return size;
}

// The longest path of nodes from the start (the start not counted); -1 when a cycle can be
// reached, so that paths have no bound.
long longest_path(const Term &t) {
    const size_t count = t.nodes.size();
    std::vector<long> longest(count, -2);   // -2 unseen, -3 on the path being walked
    auto walk = [&](auto &&self, size_t p) -> long {
        if (longest[p] == -3) return -1;
        if (longest[p] != -2) return longest[p];
        longest[p] = -3;
        long most = 0;
        for (NodeIndex q : t.nodes[p].follow) {
            const long below = self(self, q);
            if (below < 0) {
                longest[p] = -1;
                return -1;
            }
            most = std::max(most, below + 1);
        }
        longest[p] = most;
        return most;
    };
    return walk(walk, 0);
}

void prepare_fixed(Term &t, const Costs &k, bool free_edits) {
    FixedTerm &f = t.fixed;
    f = FixedTerm{};
    const size_t count = t.nodes.size();
    if (!t.chain || k.budget != 0 || free_edits || count < 2) return;
    size_t lead = 0;
    while (1 + lead < count && t.nodes[1 + lead].anchor) ++lead;
    size_t trail = 0;
    while (1 + lead + trail < count && t.nodes[count - 1 - trail].anchor) ++trail;
    const size_t body = count - 1 - lead - trail;
    if (body == 0) return;
    for (size_t p = 1; p < count; ++p) {
        const bool inside = p > lead && p <= lead + body;
        if ((inside && t.nodes[p].anchor) || t.nodes[p].final != (p + 1 == count)) return;
    }
    f.lead = lead;
    f.body = body;
    f.trail = trail;
    auto set_of = [&](size_t i) -> const ByteSet & { return t.nodes[1 + lead + i].set; };
    bool single = true;
    std::vector<size_t> narrow;
    for (size_t i = 0; i < body; ++i) {
        const int size = set_size(set_of(i));
        if (size == 0) return;   // a position that takes no byte: nothing to find
        single = single && size == 1;
        if (size <= 4) narrow.push_back(i);
    }
    auto members = [&](size_t i) {
        std::vector<unsigned char> bytes;
        for (int b = 0; b < 256; ++b)
            if (has(set_of(i), static_cast<unsigned char>(b))) bytes.push_back(static_cast<unsigned char>(b));
        return bytes;
    };
    if (single)
        for (size_t i = 0; i < body; ++i) f.bytes += static_cast<char>(members(i)[0]);
    if (!narrow.empty()) {
        f.sieve = true;
        f.first = narrow.front();
        f.second = narrow.back();
        f.first_bytes = members(f.first);
        f.second_bytes = members(f.second);
    }
    f.usable = true;
}

void prepare_scan(Term &t, const Costs &k, bool free_ins_anywhere) {
    TermScan &sc = t.scan;
    sc = TermScan{};
    const size_t count = t.nodes.size();
    if (count > static_cast<size_t>(MAX_SCAN_NODES) || k.budget + 1 > MAX_SCAN_ROWS) return;
    sc.rows = k.budget + 1;
    const int beyond = k.budget + 1;   // a cost that no row reaches
    sc.sub = std::min(k.sub, beyond);
    sc.del = std::min(k.del, beyond);
    sc.ins = beyond;
    for (size_t p = 1; p < count; ++p) {
        const Node &node = t.nodes[p];
        const uint64_t bit = uint64_t{1} << p;
        for (int b = 0; b < 256; ++b)
            if (has(node.set, static_cast<unsigned char>(b))) sc.takes[static_cast<size_t>(b)] |= bit;
        if (!node.exact) sc.open |= bit;
        if (node.ins == 0) {
            sc.free_ins |= bit;
        } else {
            sc.paid_ins |= bit;
            sc.ins = std::min(sc.ins, static_cast<int>(node.ins));
        }
        if (node.final) sc.finals |= bit;
    }
    for (int r = 0; r < sc.rows; ++r) {
        sc.start[static_cast<size_t>(r)] = 1;
        for (size_t p = 1; p < count; ++p)
            if (t.fresh[p] != NO_COST && t.fresh[p] <= r) sc.start[static_cast<size_t>(r)] |= uint64_t{1} << p;
    }
    if (!t.chain) {
        sc.follow.assign((count + 7) / 8, {});
        for (size_t c = 0; c < sc.follow.size(); ++c)
            for (size_t v = 0; v < 256; ++v)
                for (size_t i = 0; i < 8; ++i) {
                    const size_t p = 8 * c + i;
                    if (!((v >> i) & 1) || p >= count) continue;
                    for (NodeIndex q : t.nodes[p].follow) sc.follow[c][v] |= uint64_t{1} << q;
                }
    }
    const long path = longest_path(t);
    if (path >= 0 && !free_ins_anywhere) sc.span_bound = path + (sc.ins <= k.budget ? k.budget / sc.ins : 0);
    sc.usable = true;
}

// The search for the spans of a fixed term in one record.
class FixedSearch {
  public:
    FixedSearch(const Term &t, const Around &x) : t_(t), x_(x), f_(t.fixed) {
#if defined(__SSE2__)
        if (f_.sieve) {
            spread(f_.first_bytes, first_);
            spread(f_.second_bytes, second_);
        }
#endif
    }

    // The next span that starts at pos or later, by the rule; false when there is none.
    bool next(long pos, MatchSpan &span) const {
        const long len = static_cast<long>(f_.body);
        // From pos = 0 a body may begin in front of the record; it must end inside it.
        long a = std::max(pos == 0 ? x_.lo : pos, 1 - len);
        const long last = x_.n - len;   // the last start of a body wholly in the record
        long found = LONG_MIN;
        for (; a < 0 && a < x_.n && found == LONG_MIN; ++a)
            if (fits(a)) found = a;
        while (found == LONG_MIN && a <= last) {
            const long hit = find_body(a, last);
            if (hit < 0) {
                a = last + 1;
            } else if (anchors_fit(hit)) {
                found = hit;
            } else {
                a = hit + 1;
            }
        }
        for (a = std::max(a, last + 1); found == LONG_MIN && a < x_.n; ++a)
            if (fits(a)) found = a;
        if (found == LONG_MIN) return false;
        // Occurrences that begin in front of the record all start at its start: the longest wins.
        for (long b = 0; found < 0 && b > found; --b)
            if (b < x_.n && fits(b)) found = b;
        span = MatchSpan{std::max(found, 0L), std::min(found + len, x_.n), 0, t_.number};
        return true;
    }

  private:
    // The nodes [from, to) of the chain with its body at a, each on a byte that it reaches and
    // holds: the dynamic program's test of a node on a column.
    bool nodes_fit(long a, size_t from, size_t to) const {
        for (size_t p = from; p < to; ++p) {
            const long col = a - static_cast<long>(f_.lead) + static_cast<long>(p - 1);
            const Node &node = t_.nodes[p];
            const int b = x_.byte(col);
            if (b < 0 || !x_.reaches(node, col) || !has(node.set, static_cast<unsigned char>(b))) return false;
        }
        return true;
    }
    bool fits(long a) const { return nodes_fit(a, 1, t_.nodes.size()); }
    // The anchors alone, for a body already found inside the record.
    bool anchors_fit(long a) const {
        return nodes_fit(a, 1, 1 + f_.lead) && nodes_fit(a, 1 + f_.lead + f_.body, t_.nodes.size());
    }

    // Whether the body stands at a, wholly in the record.
    bool body_at(long a) const {
        const unsigned char *at = x_.rec + a;
        if (!f_.bytes.empty()) {
            const auto *want = reinterpret_cast<const unsigned char *>(f_.bytes.data());
            for (size_t i = 0; i < f_.body; ++i)
                if (at[i] != want[i]) return false;
            return true;
        }
        const Node *body = &t_.nodes[1 + f_.lead];
        for (size_t i = 0; i < f_.body; ++i)
            if (!has(body[i].set, at[i])) return false;
        return true;
    }

    // The first a in [from, last] where the body stands wholly in the record, or -1. Sixteen
    // places at a time are sieved by the bytes of two of its positions, and the places that pass
    // are tried whole.
    long find_body(long a, long last) const {
#if defined(__SSE2__)
        if (f_.sieve && last + 1 - a >= 16) {
            const long k1 = static_cast<long>(f_.first), k2 = static_cast<long>(f_.second);
            const size_t n1 = f_.first_bytes.size(), n2 = f_.second_bytes.size();
            // Blocks of 16 places; the last one overlaps the one before it, so that no place is
            // left to a byte-by-byte loop. A block's loads end at most at the record's end (a
            // body at the last place ends there, and k2 lies inside the body).
            while (a <= last) {
                const long block = std::min(a, last - 15);
                unsigned pass = matches(x_.rec + block + k1, first_, n1) & matches(x_.rec + block + k2, second_, n2);
                pass &= 0xffffu << (a - block);
                for (; pass != 0; pass &= pass - 1) {
                    const long at = block + __builtin_ctz(pass);
                    if (body_at(at)) return at;
                }
                a = block + 16;
            }
            return -1;
        }
#endif
        for (; a <= last; ++a) {
            if (f_.sieve && std::find(f_.first_bytes.begin(), f_.first_bytes.end(),
                                      x_.rec[a + static_cast<long>(f_.first)]) == f_.first_bytes.end())
                continue;
            if (body_at(a)) return a;
        }
        return -1;
    }

#if defined(__SSE2__)
    static void spread(const std::vector<unsigned char> &members, __m128i want[4]) {
        for (size_t i = 0; i < 4; ++i)
            want[i] = _mm_set1_epi8(static_cast<char>(members[std::min(i, members.size() - 1)]));
    }

    // The places among 16 whose byte is one of the count members.
    static unsigned matches(const unsigned char *at, const __m128i want[4], size_t count) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        __m128i eq = _mm_cmpeq_epi8(v, want[0]);
        if (count > 1)
            eq = _mm_or_si128(_mm_or_si128(eq, _mm_cmpeq_epi8(v, want[1])),
                              _mm_or_si128(_mm_cmpeq_epi8(v, want[2]), _mm_cmpeq_epi8(v, want[3])));
        return static_cast<unsigned>(_mm_movemask_epi8(eq));
    }

    __m128i first_[4], second_[4];
#endif
    const Term &t_;
    const Around &x_;
    const FixedTerm &f_;
};

}  // namespace

void prepare_fast_paths(Term &t, const Costs &k) {
    bool free_sub = false, free_ins = false;
    for (size_t p = 1; p < t.nodes.size(); ++p) {
        free_sub = free_sub || (!t.nodes[p].exact && k.sub == 0);
        free_ins = free_ins || t.nodes[p].ins == 0;
    }
    t.edits_exact = k.budget == 0 && !free_sub && !free_ins;
    prepare_fixed(t, k, free_sub || free_ins);
    prepare_scan(t, k, free_ins);
}

void fixed_term_spans(const Term &t, const Around &x, std::vector<MatchSpan> &out) {
    const FixedSearch search(t, x);
    MatchSpan span;
    for (long pos = 0; pos < x.n && search.next(pos, span); pos = span.end) out.push_back(span);
}

namespace {

// The pass of start_column, for a chain (its follow sets a shift) or any other term.
template <bool chain>
long scan_from(const Term &t, const Around &x, long pos) {
    const TermScan &sc = t.scan;
    const int rows = sc.rows;
    auto follow = [&](uint64_t v) {
        if constexpr (chain) return v << 1;
        uint64_t out = 0;
        for (size_t c = 0; v != 0; ++c, v >>= 8) out |= sc.follow[c][v & 255];
        return out;
    };
    const long anchors = t.anchors ? t.anchor_run : 0;
    const long first = pos == 0 ? x.lo : std::max(x.lo, pos - anchors);
    uint64_t words[2][MAX_SCAN_ROWS] = {};
    uint64_t *cur = words[0], *nxt = words[1];
    long quiet = pos;          // nothing begun before it is under way there
    long final_at = x.n + 1;   // the first column where a final node may be reached
    for (long j = first; j < x.n; ++j) {
        const int b = j < 0 ? x.byte(j) : x.rec[j];
        const uint64_t takes = b < 0 ? 0 : sc.takes[static_cast<size_t>(b)];
        for (int r = 0; r < rows; ++r) {
            uint64_t v = follow(cur[r] | sc.start[static_cast<size_t>(r)]) & takes;
            if (r >= sc.sub) v |= follow(cur[r - sc.sub] | sc.start[static_cast<size_t>(r - sc.sub)]) & sc.open;
            v |= cur[r] & sc.free_ins;
            if (r >= sc.ins) v |= cur[r - sc.ins] & sc.paid_ins;
            if (r >= sc.del) v |= follow(nxt[r - sc.del]) & sc.open;
            if (r > 0) v |= nxt[r - 1];
            nxt[r] = v;
        }
        std::swap(cur, nxt);
        if (cur[rows - 1] & sc.finals) {
            final_at = j + 1;
            break;
        }
        if (cur[rows - 1] == 0 && j + 1 > quiet) quiet = j + 1;
    }
    if (final_at > x.n && cur[rows - 1] == 0) return -1;
    long c = quiet;
    if (sc.span_bound >= 0) c = std::max(c, std::min(final_at - anchors, x.n) - sc.span_bound);
    return c < x.n ? c : -1;
}

}  // namespace

long start_column(const Term &t, const Around &x, long pos) {
    return t.chain ? scan_from<true>(t, x, pos) : scan_from<false>(t, x, pos);
}

}  // namespace span_model
