// What every match must contain: from the compiled pattern, the short runs of bytes (pieces) one of
// which stands in every record that holds a match, for the prefilter in front of the bit-parallel
// and regular-expression engines (engines/prefilter.cpp).
//
// Both kinds of pattern are read as a graph of positions (a node admits a set of bytes, taken
// from the very masks the engines step with, so case folding is already in them): a match walks
// from a first node to a last one, one byte a node. A cut is a set of nodes that every such walk
// meets; from each node of a cut the walks of up to eight nodes spell pieces (a walk stops early
// at a last node, before a node that admits the delimiter, and at a wildcard's gap), so every
// match holds one of the cut's pieces. With errors the pigeonhole rule applies: with at most e
// errors affordable, e + 1 cuts whose pieces share no node give e + 1 groups of pieces, and as
// one error spoils pieces of one group at most, some group stays whole in every match. Cuts tried:
// the first nodes, every layer of nodes at the same distance from them, every single node and
// the followers of every single node (each kept only when it really cuts). Candidates are scored
// by how often their pieces would stand in prose, the best of them again by how often they stand
// in the first block of the text (tried only where a piece's rarest byte stands, the block's places
// grouped by byte once, so that this costs little beside a search), and the cheapest disjoint
// choice wins, found by a bounded branch-and-bound search; a choice that would stand in too many
// places is dropped, and the engines then search as they would without it.
//
// Invariant: a piece never holds a byte of `breaks`, so a piece found in the text lies inside one
// record, and a record without any piece holds no match.
//
// Tested by tests/unit/prefilter_test.cpp (pieces of typed patterns, and the engines with and
// without the prefilter on random patterns and texts).
#include "pattern/required_literals.h"

#include <algorithm>
#include <limits>

#include "driver/state.h"
#include "pattern/masks.h"
#include "pattern/regex_follow.h"

namespace {

constexpr int kMaxPieceLen = 8;
constexpr size_t kMaxPieces = 24;
constexpr int kMaxAnchorMembers = 8;   // the finder compares a text byte with each member
constexpr double kInfinite = std::numeric_limits<double>::infinity();
constexpr double kMaxRate = 1.0 / 150;   // above this, most lines of prose would be candidates

uint64_t bit(int x) { return uint64_t{1} << x; }

// The share of bytes of running prose that are b.
double byte_freq(unsigned char b) {
    static const double lower[26] = {0.065, 0.012, 0.023, 0.034, 0.10,  0.018, 0.016, 0.048, 0.057,
                                     0.001, 0.006, 0.033, 0.020, 0.057, 0.062, 0.015, 0.001, 0.049,
                                     0.053, 0.075, 0.023, 0.008, 0.018, 0.0015, 0.016, 0.0006};
    if (b >= 'a' && b <= 'z') return lower[b - 'a'];
    if (b >= 'A' && b <= 'Z') return lower[b - 'A'] * 0.08 + 0.0005;
    if (b == ' ') return 0.16;
    if (b == '\n') return 0.015;
    if (b == ',' || b == '.') return 0.01;
    if (b >= '0' && b <= '9') return 0.002;
    if (b < 128) return 0.001;
    return 0.0002;
}

double set_freq(const ByteSet &s) {
    double f = 0;
    for (int b = 0; b < 256; ++b)
        if (s.has(static_cast<unsigned char>(b))) f += byte_freq(static_cast<unsigned char>(b));
    return std::min(f, 1.0);
}

double piece_rate(const Piece &p) {
    double r = 1;
    bool anchored = false;
    for (const ByteSet &s : p) {
        r *= set_freq(s);
        anchored = anchored || s.count() <= kMaxAnchorMembers;
    }
    return anchored ? r : kInfinite;
}

// Keeps one of equal pieces, and drops a piece that begins with another one (that one is found
// wherever it is).
void normalise(std::vector<Piece> &pieces) {
    std::vector<Piece> kept;
    for (size_t a = 0; a < pieces.size(); ++a) {
        bool drop = false;
        for (size_t b = 0; b < pieces.size() && !drop; ++b) {
            if (a == b || pieces[b].size() > pieces[a].size()) continue;
            const bool prefix = std::equal(pieces[b].begin(), pieces[b].end(), pieces[a].begin());
            drop = prefix && (pieces[b].size() < pieces[a].size() || b < a);
        }
        if (!drop) kept.push_back(pieces[a]);
    }
    pieces.swap(kept);
}

struct Candidate {
    std::vector<Piece> pieces;
    uint64_t used = 0;
    double rate = kInfinite;
};

class Analysis {
  public:
    Analysis(const PositionGraph &g, const ByteSet &breaks) : g_(g), breaks_(breaks) {
        const int n = static_cast<int>(g.sets.size());
        body_ = n >= 64 ? ~uint64_t{0} : bit(n) - 1;
    }

    // Whether every walk from a first node to a last one meets a node of c.
    bool cuts(uint64_t c) const {
        uint64_t seen = g_.first & ~c, frontier = seen;
        while (frontier) {
            if (seen & g_.last) return false;
            uint64_t grown = 0;
            for (uint64_t f = frontier; f; f &= f - 1) grown |= g_.next[__builtin_ctzll(f)];
            grown &= body_ & ~c & ~seen;
            seen |= grown;
            frontier = grown;
        }
        return (seen & g_.last) == 0;
    }

    // The pieces that the walks from x spell, at most len nodes long. False when a walk ends
    // before its first byte or the pieces grow too many.
    bool walk(int x, int len, Piece &cur, uint64_t &used, std::vector<Piece> &out) const {
        const ByteSet &s = g_.sets[static_cast<size_t>(x)];
        if (s.intersects(breaks_) || s.count() == 0) {
            if (cur.empty()) return false;
            out.push_back(cur);
            return out.size() <= kMaxPieces;
        }
        cur.push_back(s);
        used |= bit(x);
        bool ok = true;
        const uint64_t nx = g_.next[static_cast<size_t>(x)] & body_;
        if (len == 1 || (g_.last & bit(x)) || (g_.gap_after & bit(x)) || nx == 0) {
            out.push_back(cur);
            ok = out.size() <= kMaxPieces;
        } else {
            for (uint64_t f = nx; f && ok; f &= f - 1) ok = walk(__builtin_ctzll(f), len - 1, cur, used, out);
        }
        cur.pop_back();
        return ok;
    }

    void add_cut(uint64_t c, std::vector<Candidate> &out) const {
        for (int len = 1; len <= kMaxPieceLen; ++len) {
            Candidate k;
            Piece cur;
            bool ok = true;
            for (uint64_t f = c; f && ok; f &= f - 1) ok = walk(__builtin_ctzll(f), len, cur, k.used, k.pieces);
            if (!ok) continue;
            normalise(k.pieces);
            k.rate = 0;
            for (const Piece &p : k.pieces) k.rate += piece_rate(p);
            if (k.rate < kInfinite) out.push_back(std::move(k));
        }
    }

    std::vector<Candidate> candidates() const {
        std::vector<uint64_t> cuts_tried;
        auto consider = [&](uint64_t c) {
            c &= body_;
            if (c == 0 || std::find(cuts_tried.begin(), cuts_tried.end(), c) != cuts_tried.end()) return;
            cuts_tried.push_back(c);
        };
        consider(g_.first);
        uint64_t layer = g_.first;
        for (size_t j = 0; j < g_.sets.size() && layer; ++j) {
            uint64_t grown = 0;
            for (uint64_t f = layer; f; f &= f - 1) grown |= g_.next[__builtin_ctzll(f)];
            layer = grown & body_;
            consider(layer);
        }
        for (size_t x = 0; x < g_.sets.size(); ++x) {
            consider(bit(static_cast<int>(x)));
            if (!(g_.last & bit(static_cast<int>(x)))) consider(g_.next[x]);
        }
        std::vector<Candidate> out;
        for (uint64_t c : cuts_tried)
            if (cuts(c)) add_cut(c, out);
        std::sort(out.begin(), out.end(), [](const Candidate &a, const Candidate &b) { return a.rate < b.rate; });
        return out;
    }

  private:
    const PositionGraph &g_;
    const ByteSet &breaks_;
    uint64_t body_ = 0;
};

// The cheapest choice of `groups` candidates that share no node (candidates sorted by rate).
struct Chooser {
    const std::vector<Candidate> &cands;
    int groups;
    long budget = 200000;   // steps of the search: it stops with the best choice found so far
    double best = kInfinite;
    std::vector<int> best_pick, pick;

    void search(size_t from, uint64_t used, double sum) {
        if (static_cast<int>(pick.size()) == groups) {
            if (sum < best) {
                best = sum;
                best_pick = pick;
            }
            return;
        }
        const int left = groups - static_cast<int>(pick.size());
        for (size_t c = from; c < cands.size() && budget > 0; ++c) {
            --budget;
            // The rest are at least as dear as this one.
            if (sum + left * cands[c].rate >= best) return;
            if (cands[c].used & used) continue;
            pick.push_back(static_cast<int>(c));
            search(c + 1, used | cands[c].used, sum + cands[c].rate);
            pick.pop_back();
        }
    }
};

constexpr long kSampleLeast = 4096;
constexpr long kSampleMost = 1 << 16;
constexpr size_t kSampled = 48;   // the candidates rated on the sample, the best by the model

template <class F>
void for_each_member(const ByteSet &s, F f) {
    for (int w = 0; w < 4; ++w)
        for (uint64_t bits = s.bits[static_cast<size_t>(w)]; bits; bits &= bits - 1) f(w * 64 + __builtin_ctzll(bits));
}

bool piece_stands_at(const Piece &p, const unsigned char *t, long s) {
    size_t j = 0;
    while (j < p.size() && p[j].has(t[s + static_cast<long>(j)])) ++j;
    return j == p.size();
}

// The sample's places grouped by their byte, so that a piece is tried only where its rarest
// position's byte stands: rating the candidates then costs what their pieces' rare bytes occur,
// not a pass over the sample for each candidate.
class SampleIndex {
  public:
    SampleIndex(const unsigned char *t, long n) : t_(t), n_(n), at_(static_cast<size_t>(n)), marks_((static_cast<size_t>(n) + 63) / 64) {
        long count[256] = {};
        for (long s = 0; s < n; ++s) ++count[t[s]];
        for (int b = 0; b < 256; ++b) begin_[b + 1] = begin_[b] + count[b];
        long fill[256];
        std::copy(begin_, begin_ + 256, fill);
        for (long s = 0; s < n; ++s) at_[static_cast<size_t>(fill[t[s]]++)] = static_cast<int32_t>(s);
    }

    // The places where one of the pieces stands wholly inside the sample.
    long hits(const std::vector<Piece> &pieces) {
        long hits = 0;
        std::vector<int32_t> marked;
        for (const Piece &p : pieces) {
            const long len = static_cast<long>(p.size());
            // The position whose bytes stand in the fewest places.
            size_t rare = 0;
            long fewest = -1;
            for (size_t j = 0; j < p.size(); ++j) {
                long places = 0;
                for_each_member(p[j], [&](int b) { places += begin_[b + 1] - begin_[b]; });
                if (fewest < 0 || places < fewest) {
                    fewest = places;
                    rare = j;
                }
            }
            const long j = static_cast<long>(rare);
            for_each_member(p[rare], [&](int b) {
                for (long k = begin_[b]; k < begin_[b + 1]; ++k) {
                    const long s = at_[static_cast<size_t>(k)] - j;
                    if (s < 0 || s + len > n_ || !piece_stands_at(p, t_, s)) continue;
                    uint64_t &word = marks_[static_cast<size_t>(s >> 6)];
                    const uint64_t bit_of_s = uint64_t{1} << (s & 63);
                    if (word & bit_of_s) continue;
                    word |= bit_of_s;
                    marked.push_back(static_cast<int32_t>(s));
                    ++hits;
                }
            });
        }
        for (int32_t s : marked) marks_[static_cast<size_t>(s >> 6)] = 0;
        return hits;
    }

  private:
    const unsigned char *t_;
    long n_;
    long begin_[257] = {};
    std::vector<int32_t> at_;      // the places, by byte: those of byte b in [begin_[b], begin_[b + 1])
    std::vector<uint64_t> marks_;  // the places already counted for the current candidate
};

// The model cannot know which pairs of letters a text favours: the best candidates are rated
// again by the share of the sample's places where one of their pieces stands, and only they are
// kept.
void rate_on_sample(std::vector<Candidate> &cands, const unsigned char *t, long n) {
    if (cands.size() > kSampled) cands.resize(kSampled);
    if (n > kSampleMost) n = kSampleMost;
    SampleIndex index(t, n);
    for (Candidate &c : cands) {
        const long hits = index.hits(c.pieces);
        // A little of the model's rate keeps apart the candidates the sample holds none of.
        c.rate = (static_cast<double>(hits) + c.rate) / static_cast<double>(n);
    }
    std::sort(cands.begin(), cands.end(), [](const Candidate &a, const Candidate &b) { return a.rate < b.rate; });
}

}  // namespace

double prose_byte_share(unsigned char b) { return byte_freq(b); }

int ByteSet::count() const {
    int n = 0;
    for (uint64_t w : bits) n += __builtin_popcountll(w);
    return n;
}

bool ByteSet::intersects(const ByteSet &o) const {
    for (size_t k = 0; k < 4; ++k)
        if (bits[k] & o.bits[k]) return true;
    return false;
}

double pieces_rate(const std::vector<Piece> &pieces) {
    double r = 0;
    for (const Piece &p : pieces) r += piece_rate(p);
    return r;
}

std::vector<Piece> required_pieces(const PositionGraph &g, int groups, const ByteSet &breaks,
                                   const unsigned char *sample, long sample_len) {
    if (g.empty_match || g.first == 0 || g.sets.empty() || g.sets.size() > 64 || groups < 1) return {};
    Analysis a(g, breaks);
    std::vector<Candidate> cands = a.candidates();
    if (sample != nullptr && sample_len >= kSampleLeast) rate_on_sample(cands, sample, sample_len);
    Chooser ch{cands, groups, 200000, kInfinite, {}, {}};
    ch.search(0, 0, 0);
    if (ch.best_pick.empty() || ch.best > kMaxRate) return {};
    std::vector<Piece> pieces;
    for (int c : ch.best_pick)
        for (const Piece &p : cands[static_cast<size_t>(c)].pieces) pieces.push_back(p);
    normalise(pieces);
    return pieces;
}

void bitap_graphs(int m, int dlen, bool all_terms, bool insertions_free, std::vector<PositionGraph> &terms) {
    terms.clear();
    if (m < 1 || m > 32) return;
    auto pos_bit = [m](int q) { return uint32_t{1} << (m - q); };
    // The terms' positions: separators (their bits are set in Init) part them.
    std::vector<std::vector<int>> term_positions(1);
    for (int q = dlen + 2; q <= m; ++q) {
        if (Init[0] & pos_bit(q))
            term_positions.emplace_back();
        else
            term_positions.back().push_back(q);
    }
    PositionGraph one;
    for (const std::vector<int> &t : term_positions) {
        if (t.empty()) {
            // An empty term matches everywhere: under OR nothing is required, under AND the
            // other terms still are.
            if (!all_terms) {
                terms.assign(1, PositionGraph{});
                terms[0].empty_match = true;
                return;
            }
            continue;
        }
        if (all_terms) one = PositionGraph{};
        for (size_t j = 0; j < t.size(); ++j) {
            const int q = t[j];
            const int x = static_cast<int>(one.sets.size());
            ByteSet s;
            for (int b = 0; b < 256; ++b)
                if (Mask[b] & pos_bit(q)) s.add(static_cast<unsigned char>(b));
            one.sets.push_back(s);
            one.next.push_back(0);
            if (j == 0)
                one.first |= bit(x);
            else
                one.next[static_cast<size_t>(x - 1)] |= bit(x);
            if (j + 1 == t.size()) one.last |= bit(x);
            if (insertions_free || (Init1 & pos_bit(q))) one.gap_after |= bit(x);
        }
        if (all_terms) terms.push_back(one);
    }
    if (!all_terms) terms.push_back(one);
    if (terms.empty()) {
        terms.emplace_back();
        terms[0].empty_match = true;
    }
}

namespace {

// A graph of any size, by lists: what the builders read from a long pattern before it is cut to
// the 64 nodes a PositionGraph holds.
struct ListGraph {
    std::vector<ByteSet> sets;
    std::vector<std::vector<int>> next;
    std::vector<char> first, last, gap_after;
    bool empty_match = false;

    int add(const ByteSet &s) {
        sets.push_back(s);
        next.emplace_back();
        first.push_back(0);
        last.push_back(0);
        gap_after.push_back(0);
        return static_cast<int>(sets.size()) - 1;
    }
};

// The first 64 nodes of g in the order of their distance from the first ones, as a PositionGraph;
// a node with a follower left out becomes a last node. Nothing can be required (an empty match)
// when the first nodes alone are too many.
PositionGraph cut_to_word(const ListGraph &g) {
    PositionGraph out;
    out.empty_match = g.empty_match;
    const int n = static_cast<int>(g.sets.size());
    std::vector<int> order, index(static_cast<size_t>(n), -1);
    for (int x = 0; x < n; ++x)
        if (g.first[static_cast<size_t>(x)]) {
            index[static_cast<size_t>(x)] = static_cast<int>(order.size());
            order.push_back(x);
        }
    if (order.size() > 64) {
        out.empty_match = true;
        return out;
    }
    for (size_t k = 0; k < order.size() && order.size() < 64; ++k)
        for (int y : g.next[static_cast<size_t>(order[k])])
            if (index[static_cast<size_t>(y)] < 0 && order.size() < 64) {
                index[static_cast<size_t>(y)] = static_cast<int>(order.size());
                order.push_back(y);
            }
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t x = static_cast<size_t>(order[k]);
        out.sets.push_back(g.sets[x]);
        uint64_t nx = 0;
        bool leaves = false;
        for (int y : g.next[x]) {
            if (index[static_cast<size_t>(y)] >= 0)
                nx |= bit(index[static_cast<size_t>(y)]);
            else
                leaves = true;
        }
        out.next.push_back(nx);
        if (g.first[x]) out.first |= bit(static_cast<int>(k));
        if (g.last[x] || leaves) out.last |= bit(static_cast<int>(k));
        if (g.gap_after[x]) out.gap_after |= bit(static_cast<int>(k));
    }
    return out;
}

bool row_has(const std::vector<uint64_t> &row, int x) {
    return x >= 0 && (row[static_cast<size_t>(x >> 6)] >> (x & 63)) & 1u;
}

// Adds the positions [from, to) of a term (positions numbered from 1) as a chain to g.
void add_chain(ListGraph &g, const std::vector<int> &term, size_t from, size_t to, bool insertions_free) {
    const CodedPattern &c = default_search().pat.engines.coded_pattern();
    int prev = -1;
    for (size_t j = from; j < to; ++j) {
        const int q = term[j];
        const int x = g.add(c.positions[static_cast<size_t>(q - 1)].bytes);
        if (prev < 0)
            g.first[static_cast<size_t>(x)] = 1;
        else
            g.next[static_cast<size_t>(prev)].push_back(x);
        if (insertions_free || row_has(c.keep, c.m - q)) g.gap_after[static_cast<size_t>(x)] = 1;
        prev = x;
    }
    if (prev >= 0) g.last[static_cast<size_t>(prev)] = 1;
}

}  // namespace

void coded_graphs(int dlen, bool all_terms, bool insertions_free, std::vector<PositionGraph> &terms) {
    terms.clear();
    const CodedPattern &c = default_search().pat.engines.coded_pattern();
    const int m = c.m;
    std::vector<std::vector<int>> term_positions(1);
    for (int q = dlen + 2; q <= m; ++q) {
        if (row_has(c.init, m - q))
            term_positions.emplace_back();
        else
            term_positions.back().push_back(q);
    }
    for (const std::vector<int> &t : term_positions) {
        if (t.empty() && !all_terms) {
            // An empty term matches everywhere: under OR nothing is required.
            terms.assign(1, PositionGraph{});
            terms[0].empty_match = true;
            return;
        }
    }
    if (all_terms || term_positions.size() == 1) {
        // Every term must match, and so must every window of one.
        for (const std::vector<int> &t : term_positions)
            for (size_t from = 0; from < t.size(); from += 64) {
                ListGraph g;
                add_chain(g, t, from, std::min(t.size(), from + 64), insertions_free);
                terms.push_back(cut_to_word(g));
            }
    } else {
        // One of the terms must match: each term's first positions, as many as the word has room for.
        const size_t each = 64 / term_positions.size();
        ListGraph g;
        for (const std::vector<int> &t : term_positions) add_chain(g, t, 0, std::min(t.size(), each), insertions_free);
        terms.push_back(cut_to_word(g));
    }
    if (terms.empty()) {
        terms.emplace_back();
        terms[0].empty_match = true;
    }
}

PositionGraph regex_graph(int m) {
    PositionGraph g;
    const CodedPattern &coded_pattern = default_search().pat.engines.coded_pattern();
    const std::vector<std::vector<int>> &follow_lists = default_search().pat.engines.follow_lists();
    if (m > MAXREG - 2 && m == coded_pattern.m && static_cast<int>(follow_lists.size()) >= m) {
        // Nodes 0 to m - 3 stand for the body's positions 2 to m - 1.
        ListGraph lg;
        for (int q = 2; q < m; ++q) lg.add(coded_pattern.positions[static_cast<size_t>(q - 1)].bytes);
        for (int q = 1; q < m; ++q) {
            for (int p : follow_lists[static_cast<size_t>(q)]) {
                if (q == 1) {
                    if (p == m) lg.empty_match = true;
                    if (p >= 2 && p < m) lg.first[static_cast<size_t>(p - 2)] = 1;
                } else if (p == m) {
                    lg.last[static_cast<size_t>(q - 2)] = 1;
                } else if (p >= 2) {
                    lg.next[static_cast<size_t>(q - 2)].push_back(p - 2);
                }
            }
        }
        return cut_to_word(lg);
    }
    if (m < 3 || m > MAXREG - 1) {
        g.empty_match = true;
        return g;
    }
    auto node = [](int q) { return q - 2; };
    for (int q = 2; q < m; ++q) {
        ByteSet s;
        for (int b = 0; b < 256; ++b)
            if (Mask[b] & (uint32_t{1} << (m - q))) s.add(static_cast<unsigned char>(b));
        g.sets.push_back(s);
        g.next.push_back(0);
    }
    for (int q = 1; q < m; ++q) {
        for (int k = 0; k < MAXREG; ++k) {
            const int p = table[q][k];
            if (p <= 0) break;
            if (q == 1) {
                if (p == m) g.empty_match = true;
                if (p >= 2 && p < m) g.first |= bit(node(p));
            } else if (p == m) {
                g.last |= bit(node(q));
            } else if (p >= 2) {
                g.next[static_cast<size_t>(node(q))] |= bit(node(p));
            }
        }
    }
    return g;
}
