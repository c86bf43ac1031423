// Where the matches lie in a record that an engine has already selected: the spans of a match,
// each with the fewest errors with which it matches, and on request the edits of each.
//
// The fast engines only say which records hold a match. A record that is printed with its
// matches (colour, only the matches, JSON, a library caller) is handed here afterwards, one at a
// time, so nothing is searched twice that is not printed.
//
// Which spans. For one term of the pattern (the terms of a coded pattern are separated by its
// separator positions, after the record delimiter's own term, which is never a span; a regular
// expression is one term; each pattern of a pattern set is one), a match is an alignment of the
// term with bytes of the record, at a cost within the budget (D errors, or with -I/-D/-S a total
// cost of at most D). A match may take the record's delimiters for positions that admit them, as
// the engine that selected the record lets it (see "The bytes around a record" below); its span is
// the part inside the record, with the errors of the whole match. The boundary positions of -w and
// -x, `^` and `$` stand on bytes outside the span, in the record or around it, and the bytes
// between them are the span, whole (with -w -1 colour, "xcolour" with one insertion, never
// "colour"); elsewhere a match neither begins nor ends with an inserted byte. A candidate is a
// non-empty text[s, e) that is the span of a match; its cost is the least of those matches. The
// spans of a term, left to right: from pos = 0, let e0 be the smallest end of a candidate that
// starts at pos or later; among the candidates with pos <= s < e0 take the one with the fewest
// errors, then the leftmost start, then the longest; report it, set pos to its end, repeat. For an
// exact pattern these are the spans grep -o gives; with errors the best match of a cluster wins
// ("-1 colour" on "a colour" gives "colour" with 0 errors, not " colour" with 1). Several terms
// (AND, OR): the spans of every term that occurs, merged in order; of two that overlap the one
// that starts first (then the longer) stays. A pattern set (-f, -m): as grep -o -F -f, at each
// place the leftmost, then the longest pattern. A term under a negation gives no spans, and -v
// none at all. A match with nothing inside the record (`^$`, `a*` matching no bytes, `[^ ]` taking
// only the newline behind a record) has no span, so a record selected by such matches alone has
// none; every other selected record has at least one.
//
// The bytes around a record, as each engine family reads them (a match may take them; a -w test
// reads them):
//   coded patterns   the last byte of the delimiter in front (a newline at the input's start),
//                    taken by a term's first position, not after deletions; the delimiter behind,
//                    whole (the engines' copy of it behind the input's last record), every edit.
//   regular expr.    the newline in front, every edit; the newline behind, matched only, and then
//                    the match ends (no deletion after it).
//   plain, exact     lines: the newline in front and behind (a -x pattern takes them). -d: the
//                    delimiter in front, whole (at the input's start only a pattern that begins
//                    with a newline reaches back, one byte); nothing behind, where -w reads the
//                    delimiter's first byte (nothing at the input's end: no word byte). -t: the
//                    delimiter behind instead, whole.
//   plain, errors    lines: the newline in front, taken by the first position (the longer patterns'
//                    engine also after deletions). -d: the delimiter in front (none at the input's
//                    start); -t: the one behind. A match never holds a newline but as its first
//                    byte: the state starts afresh at every newline.
//   pattern sets     lines: the newline in front and behind. -d: the delimiter in front, whole (none
//                    at the input's start); -t: the one behind; -w reads one byte beyond the match
//                    on each side that is no newline (the engine's copy of the delimiter at the
//                    input's edges).
// A -w test that would read past the delimiters handed over (a pattern that begins or ends with
// delimiter bytes) finds no boundary there.
//
// How. Every kind of pattern becomes a small automaton per term, read from the compiled state:
// positions with their byte sets, the exact ones, the anchors, the cost of a byte inserted after
// each, and who may follow whom (a chain for a coded or plain pattern, the follow table for a
// regular expression). The general way is a forward pass over the record and the bytes around it
// from pos that keeps, per position and layer (the leading anchors, the body, the body after an
// anchor, the body whose last byte an ordinary position took), the least (cost, start) of the
// alignments that reach it, packed into one integer so the rule above is one comparison: starts
// are opened at every byte until the first candidate ends (e0), then only the states that can
// still beat or lengthen the best one are kept, and the pass stops when none is left. Each byte
// costs a few operations per follow edge, and memory is a few words per position; the edits are
// found by a second pass over the chosen span alone, with a back pointer per position, layer and
// byte of that span. Two fast paths give the same spans with less work (match_spans_fast.cpp): a
// term that admits no edit and has one length (exact plain literals, -i, -w, -x, exact coded
// patterns without `#`) is searched for directly, 16 bytes at a time, and the rule applied to its
// occurrences; any other term of up to 64 nodes first runs a bit-parallel pass of its automaton
// that shows from which column on the forward pass cannot miss what it would find from pos, so
// the pass covers little more than each span. A span of a term without edits has only exact bytes
// and needs no edits pass. Pattern sets are searched through a trie of their folded patterns.
//
// Invariants: the finder reads the search state only while it is built and keeps its own copy, so
// `find` may run on several threads at once; what a call writes is in the caller's SpanScratch
// (one for each thread) or its own. The text is the record as the engine searched it (character
// codes in UTF-8 mode, and so the delimiters).
//
// Tested by tests/unit/match_spans_test.cpp (the rule on hand-made cases of every kind, the bytes
// around a record for each engine family, both forms of a -d record, edits, long records,
// threads, and the fast paths against the general pass on random records) and
// tests/cli/spans_random.py (random patterns, options and record placements through the driver,
// against the independent dynamic program of tests/reference/spans_oracle.py and against grep -o,
// and each record without the fast paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct MatchSpan {
    long start = 0;   // offset of the first byte in the text handed over
    long end = 0;     // one past the last byte
    int errors = 0;   // the least cost of a match with this span (errors, or -I/-D/-S costs)
    int term = 0;     // the term: 0 for a single pattern, its index for AND/OR, the pattern's number (from 1) in a set
};

// What happened to one byte of a span in the match that gives its cost.
enum class SpanByte : unsigned char { exact, substituted, inserted };

struct SpanEdits {
    std::vector<SpanByte> bytes;    // one for each byte of the span
    std::vector<long> deletions;    // text offsets in [start, end]: a pattern character was deleted
                                    // in front of the byte there (repeated for several); one deleted
                                    // outside the record is counted at the span's edge
};

// A record as the caller holds it, and the delimiters around it.
struct SpanRecord {
    const unsigned char *text = nullptr;   // the bytes handed over; spans are offsets into them
    size_t size = 0;
    // The record's own bytes are text[own_begin, own_end) (own_end past size: up to size). The
    // plain-pattern and pattern-set engines print a -d record with the delimiter in front of it
    // (own_begin its length), -t puts the delimiter behind it; what text holds outside its own
    // bytes is read as those delimiters.
    size_t own_begin = 0;
    size_t own_end = SIZE_MAX;
    // The delimiter in front of the record where text does not begin with it, and the one behind
    // it where text does not end with it (a newline for lines). Empty on both counts: the record
    // is the first of its input, or the last and nothing follows it; the finder then stands in
    // what each engine puts there. A newline handed over for the first or last line is the same.
    std::string_view before, after;
};

// The working memory of find. A caller that finds the spans of many records keeps one (one for
// each thread) and hands it to every call: then no record allocates memory once the first ones
// have sized it. Without one, each call makes its own.
class SpanScratch {
  public:
    SpanScratch();
    ~SpanScratch();
    SpanScratch(SpanScratch &&) noexcept;
    SpanScratch &operator=(SpanScratch &&) noexcept;

    struct Buffers;

  private:
    friend class SpanFinder;
    std::unique_ptr<Buffers> buffers_;
};

class SpanFinder {
  public:
    // Which way find goes: by the fast paths where a pattern has one (the default), or by the
    // general dynamic program alone, which the tests hold the fast paths against.
    enum class Paths { fast, general_only };

    // Reads the compiled pattern from the search state (src/driver/state.h, and the pattern set
    // of engines/multi_pattern.cpp): after compilation, before or after a search.
    explicit SpanFinder(Paths paths = Paths::fast);
    ~SpanFinder();
    SpanFinder(SpanFinder &&) noexcept;
    SpanFinder &operator=(SpanFinder &&) noexcept;

    // False where no record has spans (-v, nothing compiled).
    bool any() const;

    // The spans of the record in order; with edits, one SpanEdits for each span.
    void find(const SpanRecord &record, std::vector<MatchSpan> &spans, std::vector<SpanEdits> *edits = nullptr,
              SpanScratch *scratch = nullptr) const;

    // The same for a record of its own bytes text[0, n) between the delimiters before and after.
    void find(const unsigned char *text, size_t n, std::string_view before, std::string_view after,
              std::vector<MatchSpan> &spans, std::vector<SpanEdits> *edits = nullptr,
              SpanScratch *scratch = nullptr) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};
