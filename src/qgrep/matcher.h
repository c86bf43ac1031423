// The seam between qgrep's searcher and whatever matches patterns.
//
// The searcher reads an input in large blocks of whole records and hands each block to one call of
// Matcher::scan; the matcher reports the records that match, in order, and nothing else. It never
// sees file names, context, counts or output, so a matcher may skip from match to match over a
// block at full speed, and the searcher never looks at a record that no match touched (except to
// print context or to select the records between matches under -v).
//
// What belongs to the matcher: the pattern syntax, case folding, and the anchoring of a match to
// whole words (-w) or whole records (-x), which depend on the text around a match. What belongs to
// the searcher: -v (the records between those reported), -m, -c, context and output.
//
// Invariants of a scan: records are reported in increasing order, none twice; a reported record
// starts at 0 or right after an eol byte and ends before the next eol byte or at the end of the
// text; the spans lie inside the record, in increasing order, do not overlap and are not empty.
// The span array is valid only during the call of fn. A Matcher is const and shared by threads:
// scan keeps its scratch space on the stack or in per-call storage.
//
// Implemented by quarn_matcher.cpp (grep's patterns over quarn's engines); tested through the
// command in tests/qgrep/grep_differential.py and tests/qgrep/qgrep_cases.py.
#ifndef QGREP_MATCHER_H
#define QGREP_MATCHER_H

#include <cstddef>
#include <functional>

namespace qgrep {

// One match inside a record: [start, end) in bytes from the record's first byte, and the number of
// errors with which the pattern matched there (0 for an exact match).
struct Span {
    size_t start, end;
    int errors;
};

// A record that matched: its offset in the scanned text and its length without the terminator.
// With want_spans the matches as grep -o gives them: leftmost first, then the longest at that
// place, not overlapping, empty matches left out (a record may match by an empty match alone and
// then has no span).
struct MatchedRecord {
    size_t offset, length;
    const Span *spans;
    size_t nspans;
};

class Matcher {
public:
    virtual ~Matcher() = default;
    // The bytes behind a scan's text that are the caller's and writable: a matcher may write its
    // sentinels there while it scans, and puts them back before it returns, so that a block is
    // searched where it lies instead of in a copy.
    static constexpr size_t SCAN_ROOM = 1024;

    // Every record of text[0, length) that matches, in order, to fn. Records end at eol ('\n', or
    // '\0' with -z); the last one may lack it. text[length, length + SCAN_ROOM) must be writable
    // (see SCAN_ROOM). fn returns false to stop the scan early. Returns false after an error whose
    // message the matcher has already written; true otherwise (also when fn stopped it).
    virtual bool scan(const char *text, size_t length, char eol, bool want_spans,
                      const std::function<bool(const MatchedRecord &)> &fn) const = 0;
};

}  // namespace qgrep

#endif
