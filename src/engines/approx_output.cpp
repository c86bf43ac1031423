// Record output of the approximate plain-pattern engines.
//
// These engines write records themselves, without line numbers: they find the record around a
// match (a line, or the text between two -d delimiters), and write it after the prefixes for the
// file name, the byte offset and the record offset, each ending in a blank. The record is written
// from the engine's text, never changed in place: a last line without its newline gets the
// newline written after it, so memory mode leaves the caller's bytes alone.
//
// With -v the selected records are those without a match; each of them is counted and written
// on its own, so that the counts of -c and -l and the limits of -L see them, and so that the
// prefixes come before each of them (the byte offset is then that of the record's start), as the
// exact engines of the family write them.
//
// Tested through the engines by tests/unit/short_approx_search_random_test.cpp.
#include "engines/approx_output.h"

#include <cstring>

#include "driver/state.h"
#include "output/output.h"
#include "output/record.h"
#include "pattern/delimiter.h"

namespace {

// The end (one past) of the record that begins at from, within [from, to).
unsigned char *record_end(unsigned char *from, unsigned char *to) {
    if (!DELIMITER) {
        void *nl = std::memchr(from, '\n', static_cast<size_t>(to - from));
        return nl ? static_cast<unsigned char *>(nl) + 1 : to;
    }
    const long k = D_length;
    if (k <= 0) return to;
    // A record that the delimiter begins runs up to the next delimiter; one that it ends takes
    // the delimiter with it.
    for (unsigned char *s = OUTTAIL ? from : from + 1; s + k <= to; ++s)
        if (*s == static_cast<unsigned char>(D_pattern[0]) &&
            std::memcmp(s, D_pattern, static_cast<size_t>(k)) == 0)
            return OUTTAIL ? s + k : s;
    return to;
}

}  // namespace

bool approx_limit_reached() {
    return (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
           (LIMITPERFILE > 0 && num_of_matched - prev_num_of_matched >= LIMITPERFILE);
}

ApproxRecord approx_record(unsigned char *back_from, unsigned char *fwd_from, unsigned char *lower,
                           unsigned char *textend) {
    ApproxRecord rec{nullptr, nullptr, false};
    if (DELIMITER) {
        rec.start = backward_delimiter(back_from, lower, D_pattern, D_length, OUTTAIL);
        // The one-newline search passes over its first byte, so it starts one before fwd_from:
        // a newline right after the match ends the record. The general search takes only
        // occurrences that end before its end, so it is given one past the text end: the
        // delimiter that the text ends with (an empty last record) closes the record too.
        if (D_length == 1 && D_pattern[0] == '\n')
            rec.end = forward_delimiter(fwd_from - 1, textend, D_pattern, D_length, OUTTAIL);
        else
            rec.end = forward_delimiter(fwd_from, textend + 1, D_pattern, D_length, OUTTAIL);
        if (rec.start < lower) rec.start = lower;
        if (rec.end > textend + 1) rec.end = textend + 1;
        if (rec.end < rec.start) rec.end = rec.start;
        return rec;
    }
    unsigned char *x = back_from;
    while (x > lower && x[-1] != '\n') --x;
    rec.start = x;
    if (fwd_from <= textend) {
        void *nl = std::memchr(fwd_from, '\n', static_cast<size_t>(textend - fwd_from + 1));
        if (nl) {
            rec.end = static_cast<unsigned char *>(nl) + 1;
            return rec;
        }
    }
    rec.end = textend + 1;
    rec.addnl = *textend != '\n';
    return rec;
}

int approx_write_record(const ApproxRecord &rec, long long offset, long long recoffset) {
    Record r;
    r.form = PrefixForm::Plain;
    r.text = rec.start;
    r.length = rec.end - rec.start;
    r.add_newline = rec.addnl;
    r.input_offset = recoffset;
    r.byte_offset = offset;
    r.range_offset = recoffset;
    r.range_length = r.length + (rec.addnl ? 1 : 0);
    return record_sink(default_search()).record(default_search(), r);
}

int approx_inverse(unsigned char *from, unsigned char *to, bool text_end_is_to, long long from_offset) {
    for (unsigned char *rs = from; rs < to;) {
        ApproxRecord rec{rs, record_end(rs, to), false};
        rec.addnl = text_end_is_to && rec.end == to && !DELIMITER && rec.end[-1] != '\n';
        ++num_of_matched;
        if (FILENAMEONLY) return APPROX_STOP;
        const long long off = from_offset + (rs - from);
        if (!COUNT && approx_write_record(rec, off, off) < 0) return APPROX_FAIL;
        if (approx_limit_reached()) return APPROX_STOP;
        rs = rec.end;
    }
    return APPROX_GO_ON;
}
