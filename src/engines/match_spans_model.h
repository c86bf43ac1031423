// The span finder's model of a pattern, shared by its two units and by nothing else:
// match_spans.cpp builds the model from the search state and runs the general dynamic program,
// the edits pass and the pattern sets; match_spans_fast.cpp holds the fast paths, which give the
// same spans with less work (see there).
//
// A term is an automaton of nodes: node 0 is the start, before any byte of the term; every other
// node is one position of the compiled pattern with its byte set, whether it admits no error
// (exact), whether it is an anchor (a `^` or `$` newline, a -w boundary, the -x line start) and
// what a byte inserted after it costs. The finder reads the search state only while it builds
// this model, so everything here is read-only during `find`, and the working memory of a call is
// the caller's (SpanScratch::Buffers).
//
// Tested with the units that use it: tests/unit/match_spans_test.cpp, tests/cli/spans_random.py.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/match_spans.h"

namespace span_model {

using ByteSet = std::array<uint64_t, 4>;

inline bool has(const ByteSet &s, unsigned char b) { return (s[b >> 6] >> (b & 63)) & 1u; }
inline void put(ByteSet &s, unsigned char b) { s[b >> 6] |= uint64_t{1} << (b & 63); }

// The dynamic program keeps per node the least (cost << COST_SHIFT | start) of the alignments
// that reach it, so that "fewest errors, then leftmost start" is one comparison.
constexpr uint64_t NONE = ~uint64_t{0};
constexpr int COST_SHIFT = 40;
constexpr uint64_t START_MASK = (uint64_t{1} << COST_SHIFT) - 1;
constexpr uint8_t NO_COST = 0xff;

inline uint64_t pack(int cost, long start) {
    return (static_cast<uint64_t>(cost) << COST_SHIFT) | static_cast<uint64_t>(start);
}
inline int cost_of(uint64_t v) { return static_cast<int>(v >> COST_SHIFT); }
inline long start_of(uint64_t v) { return static_cast<long>(v & START_MASK); }

// A node of a term: a plain pattern has up to 254 positions and -w's two boundaries besides.
using NodeIndex = uint16_t;

struct Node {
    ByteSet set{};
    bool exact = false;
    bool anchor = false;
    bool test = false;            // an anchor that is a -w test of the plain engines, not a position
    bool final = false;
    uint8_t ins = 1;              // a byte inserted while the alignment stands here
    std::vector<NodeIndex> follow;  // the nodes that may come next
};

struct Costs {
    int sub = 1, del = 1, budget = 0;
};

// A term that admits no edit at all and is a chain of positions: its matches all have one
// length, so its candidates are its occurrences, found by a byte search (match_spans_fast.cpp).
// Its nodes are `lead` anchors, `body` positions, `trail` anchors, in that order.
struct FixedTerm {
    bool usable = false;
    size_t lead = 0, body = 0, trail = 0;
    std::string bytes;            // the body, where every position is one byte
    // Two body positions whose sets hold four bytes or fewer (the first and the last such, the
    // same one for a body of one), and those bytes: a vector compare looks for places where both
    // hold. Without such a position (every one a wide class), sieve is false and each place is
    // tried.
    bool sieve = false;
    size_t first = 0, second = 0;
    std::vector<unsigned char> first_bytes, second_bytes;
};

// The term as a bit-parallel automaton (node p is bit p), one word of nodes for each cost from
// 0 to the budget, for telling the dynamic program where it may begin (match_spans_fast.cpp).
constexpr int MAX_SCAN_NODES = 64;
constexpr int MAX_SCAN_ROWS = 9;

struct TermScan {
    bool usable = false;
    int rows = 0;                            // costs 0 to the budget
    std::array<uint64_t, 256> takes{};       // the nodes whose set holds the byte
    uint64_t open = 0;                       // the nodes that a substitution or a deletion may enter
    uint64_t free_ins = 0, paid_ins = 0;     // the nodes that take an inserted byte for nothing, or at ins
    int sub = 1, del = 1, ins = 1;
    uint64_t finals = 0;
    std::array<uint64_t, MAX_SCAN_ROWS> start{};   // the start and the nodes its deletions reach, per cost
    // For a term that is not a chain: per byte k of a word of nodes, the nodes that those nodes
    // may be followed by (a chain's are its word shifted by one).
    std::vector<std::array<uint64_t, 256>> follow;
    long span_bound = -1;                    // the most bytes a span may hold; -1 unbounded
};

struct Term {
    std::vector<Node> nodes;      // [0] the start
    std::vector<uint8_t> fresh;   // the cost of reaching each node from the start by deletions
    std::vector<uint8_t> fresh0;  // the start alone: a match that may not begin with deletions
    int number = 0;
    bool anchors = false;         // some node is an anchor
    bool chain = true;            // node k is followed by k + 1 only: one pass closes deletions
    int anchor_run = 0;           // the longest run of anchors that may stand in a row
    bool edits_exact = false;     // every byte of every span is matched exactly, nothing deleted
    FixedTerm fixed;
    TermScan scan;
};

// How a match may begin on a byte: after deletions from the start, or with the term's first
// position taking it (the coded engines start each record from their initial words on the last
// byte of the delimiter in front; the short plain approximate engine starts afresh on a newline).
enum class Entry : uint8_t { fresh, first_position };

// The bytes around one record as the engine that selected it reads them. X indices: the record
// is [0, n), front bytes are at -1, -2, ... and back bytes at n, n + 1, ...
struct Around {
    const unsigned char *rec = nullptr;
    long n = 0;
    std::string_view front, back;     // front ends next to the record, back begins next to it
    // Where front or back is pieced together from two places (the delimiter handed over and the
    // record's own text), it is kept here; so an Around is neither copied nor moved.
    std::string joined_front, joined_back;
    long take_front = 0, take_back = 0;   // how far positions (anchors on bytes included) reach
    long test_front = 0, test_back = 0;   // how far a -w test of the plain and set engines reads
    Entry front_entry = Entry::fresh;     // a match that begins on a front byte
    Entry newline_entry = Entry::fresh;   // one that begins on a newline where those restart it
    bool newline_restart = false;         // a match holds a newline only as its first byte
    bool back_match_only = false;         // back bytes are matched only, and the match ends there
    long lo = 0, hi = 0;                  // the X indices read

    int byte(long i) const {
        if (i < 0) {
            const long k = static_cast<long>(front.size()) + i;
            return k >= 0 ? static_cast<unsigned char>(front[static_cast<size_t>(k)]) : -1;
        }
        if (i < n) return rec[i];
        const long k = i - n;
        return k < static_cast<long>(back.size()) ? static_cast<unsigned char>(back[static_cast<size_t>(k)]) : -1;
    }
    bool takes(long i) const { return i >= -take_front && i < n + take_back; }
    bool tests(long i) const { return i >= -test_front && i < n + test_back; }
    bool reaches(const Node &x, long i) const { return x.test ? tests(i) : takes(i); }

    Around() = default;
    Around(const Around &) = delete;
    Around &operator=(const Around &) = delete;
};

// One pattern of a set, folded, its newlines included; those at its ends (from `^`, `$`, -x)
// stand outside the span.
struct SetPattern {
    std::vector<unsigned char> bytes;
    bool lead_newline = false, trail_newline = false;
    int number = 0;
};

// The patterns of a set as a trie over their folded bytes; a node lists the patterns that end
// there. The root and its children (at most 256 of them) have tables of their children, so the
// first two bytes of a start cost a look-up each (most starts end there); every deeper node's
// children are a run of edges sorted by byte, and every node's patterns a run of indices, in
// flat arrays.
struct Trie {
    std::array<int, 256> root{};          // byte -> child of the root, or -1
    std::vector<int> table_of;            // node -> its row of `second` (children of the root), or -1
    std::vector<int> second;              // rows of 256 children
    std::vector<uint32_t> first_edge;     // node -> its edges [first_edge[node], first_edge[node + 1])
    std::vector<unsigned char> edge_byte;
    std::vector<int> edge_child;
    std::vector<uint32_t> first_end;      // node -> its patterns [first_end[node], first_end[node + 1])
    std::vector<int> end_pattern;         // indices into the pattern list

    int child(int node, unsigned char b) const {
        if (node == 0) return root[b];
        const auto n = static_cast<size_t>(node);
        if (table_of[n] >= 0) return second[static_cast<size_t>(table_of[n]) * 256 + b];
        for (uint32_t e = first_edge[n]; e < first_edge[n + 1]; ++e)
            if (edge_byte[e] >= b) return edge_byte[e] == b ? edge_child[e] : -1;
        return -1;
    }
    // The patterns that end at node: [begin, end) of end_pattern.
    std::pair<const int *, const int *> ends(int node) const {
        const auto n = static_cast<size_t>(node);
        return {end_pattern.data() + first_end[n], end_pattern.data() + first_end[n + 1]};
    }
    // Builds the trie of the patterns' bytes.
    void build(const std::vector<std::vector<unsigned char>> &patterns);
};

enum Layer { LEAD, ANY, CLOSED, ANC, TRAIL, LAYERS };

// How a value came to be, for the edits pass: the move, the node and layer it came from, and
// whether the byte was substituted.
enum Op : uint8_t { UNSET, FRESH_LEAD, FRESH_BODY, LEAD_LEAD, LEAD_BODY, LEAD_INS, BODY, ANCHOR, INS, TRAIL_STEP, DEL, COPY };
struct Back {
    uint8_t op = UNSET;
    NodeIndex from = 0;
    uint8_t layer = 0, sub = 0;
};

// One column of the dynamic program: a row of node values per layer, in the caller's scratch.
struct Layers {
    uint64_t *v[LAYERS] = {};
};

// The working memory of the forward pass: two columns and two rows for the trailing anchors.
struct Work {
    Layers cur, nxt;
    uint64_t *tmp = nullptr, *tmp2 = nullptr;
};

struct Hit {
    long s, e;
    int number;
};

}  // namespace span_model

// The working memory of one call of find, kept by the caller between calls so that a record
// allocates nothing once the first ones have sized it.
struct SpanScratch::Buffers {
    std::vector<uint64_t> cells;        // the forward pass's columns
    std::vector<uint64_t> edit_cells;   // the edits pass's columns
    std::vector<span_model::Back> back;   // its back pointers
    std::vector<span_model::Hit> hits;
    std::vector<MatchSpan> all;
    std::vector<size_t> order, keep;
};

struct SpanFinder::Impl {
    using Term = span_model::Term;
    using Around = span_model::Around;
    using Work = span_model::Work;

    enum class Kind { none, automata, pattern_set, set_terms } kind = Kind::none;
    // Which engine family selected the record: it decides what a match may take around it.
    enum class Family { coded, regex, plain_exact, plain_errors_first, plain_errors_fresh, set } family = Family::coded;
    bool lines = true;                 // the family treats the records as lines
    bool outtail = false;              // -t: the delimiter ends a record
    bool leads_with_newline = false;   // the plain pattern begins with a newline (-x)
    bool fast = true;                  // take the fast paths (the tests turn them off)
    std::string delimiter;             // the engines' delimiter bytes (what they put at the input's edges)
    std::vector<Term> terms;
    span_model::Costs costs;
    // Pattern sets.
    std::vector<span_model::SetPattern> patterns;
    span_model::Trie trie;
    unsigned char fold[256] = {};
    bool word_test = false;
    bool word_byte[256] = {};

    void around(const SpanRecord &r, Around &a) const;
    void spans_of_term(const Term &t, const Around &x, std::vector<MatchSpan> &out, SpanScratch::Buffers &b) const;
    bool best_from(const Term &t, const Around &x, long pos, Work &w, uint64_t &best, long &best_end) const;
    void edits_of(const Term &t, const Around &x, const MatchSpan &s, SpanEdits &out, SpanScratch::Buffers &b) const;

    void set_hits(const Around &x, std::vector<span_model::Hit> &hits) const;
    bool word_edges(const Around &x, long s0, long e0) const;
};

namespace span_model {

// The fast paths (match_spans_fast.cpp).

// Fills the term's FixedTerm, TermScan and edits_exact from its nodes and the costs.
void prepare_fast_paths(Term &t, const Costs &k);

// The spans of a fixed term in the record, by the rule, appended to out.
void fixed_term_spans(const Term &t, const Around &x, std::vector<MatchSpan> &out);

// A column c >= pos such that the dynamic program from c finds what it finds from pos; -1 when
// no candidate starts at pos or later.
long start_column(const Term &t, const Around &x, long pos);

}  // namespace span_model
