// Where the matches lie in a record that an engine has already selected: the spans of a match,
// each with the fewest errors with which its text matches, and on request the edits of each.
//
// The fast engines only say which records hold a match. A record that is printed with its
// matches (colour, only the matches, JSON, a library caller) is handed here afterwards, one at a
// time, so nothing is searched twice that is not printed.
//
// Which spans. For one term of the pattern (the terms of a coded pattern are separated by its
// separator positions, after the record delimiter's own term, which is never a span; a regular
// expression is one term; each pattern of a pattern set is one), a candidate is a non-empty
// text[s, e) that the term matches with a cost within the budget (D errors, or with -I/-D/-S a
// total cost of at most D); its cost is the least with which that text matches the term. A
// candidate neither begins nor ends with an inserted byte, except where the term is anchored
// there: the boundary positions of -w and -x, `^` and `$` stand on bytes outside the span (the
// byte before the record or after it when the span touches its edge), and the bytes between them
// are the span, whole (with -w -1 colour, "xcolour" with one insertion, never "colour"). The
// spans of a term, left to right: from pos = 0, let e0 be the smallest end of a candidate that
// starts at pos or later; among the candidates with pos <= s < e0 take the one with the fewest
// errors, then the leftmost start, then the longest; report it, set pos to its end, repeat. For
// an exact pattern these are the spans grep -o gives; with errors the best match of a cluster
// wins ("-1 colour" on "a colour" gives "colour" with 0 errors, not " colour" with 1). Several
// terms (AND, OR): the spans of every term that occurs, merged in order; of two that overlap the
// one that starts first (then the longer) stays. A pattern set (-f, -m): as grep -o -F -f, at each
// place the leftmost, then the longest pattern. A term under a negation gives no spans, and -v
// none at all. A match of no bytes (`^$`) is no span.
//
// How. Every kind of pattern becomes a small automaton per term, read from the compiled state:
// positions with their byte sets, the exact ones, the anchors, the cost of a byte inserted after
// each, and who may follow whom (a chain for a coded or plain pattern, the follow table for a
// regular expression). One forward pass over the record from pos keeps, per position, the least
// (cost, start) of the alignments that reach it, packed into one integer so the rule above is one
// comparison: starts are opened at every byte until the first candidate ends (e0), then only the
// states that can still beat or lengthen the best one are kept, and the pass stops when none is
// left. Each byte costs a few operations per follow edge (31 positions at most), and memory is a
// few words per position; the edits are found by a second pass over the chosen span alone, with a
// back pointer per position and byte of that span. Pattern sets are searched through a trie of
// their folded patterns.
//
// Invariants: the finder reads the search state only while it is built and keeps its own copy, so
// `find` may run on several threads at once. The text is the record as the engine searched it
// (character codes in UTF-8 mode), without its delimiters; `before` is the byte in front of it
// (the last byte of the delimiter before it, a newline at the start of the text), `after` the
// byte behind it (the first byte of the delimiter after it, a newline at the end of the text).
// Only anchors read them.
//
// Tested by tests/unit/match_spans_test.cpp (the rule on hand-made cases of every kind, edits,
// long records) and tests/cli/spans_random.py (random patterns and options through the driver,
// against the independent dynamic program of tests/reference/spans_oracle.py and against grep -o).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct MatchSpan {
    long start = 0;   // offset of the first byte in the text
    long end = 0;     // one past the last byte
    int errors = 0;   // the least cost with which text[start, end) matches (errors, or -I/-D/-S costs)
    int term = 0;     // the term: 0 for a single pattern, its index for AND/OR, the pattern's number (from 1) in a set
};

// What happened to one byte of a span in the alignment that gives its cost.
enum class SpanByte : unsigned char { exact, substituted, inserted };

struct SpanEdits {
    std::vector<SpanByte> bytes;    // one for each byte of the span
    std::vector<long> deletions;    // text offsets in [start, end]: a pattern character was deleted
                                    // in front of the byte there (repeated for several)
};

class SpanFinder {
  public:
    // Reads the compiled pattern from the search state (src/driver/state.h, and the pattern set
    // of engines/multi_pattern.cpp): after compilation, before or after a search.
    SpanFinder();
    ~SpanFinder();
    SpanFinder(SpanFinder &&) noexcept;
    SpanFinder &operator=(SpanFinder &&) noexcept;

    // False where no record has spans (-v, nothing compiled).
    bool any() const;

    // The spans of text[0, n) in order; with edits, one SpanEdits for each span.
    void find(const unsigned char *text, size_t n, unsigned char before, unsigned char after,
              std::vector<MatchSpan> &spans, std::vector<SpanEdits> *edits = nullptr) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};
