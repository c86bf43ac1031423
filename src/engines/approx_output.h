// Record output shared by the approximate plain-pattern engines (approx_output.cpp).
//
// The engines find a match, then ask here for the bounds of the record that holds it, write it
// with its prefixes, or, with -v, write and count the records between two matching records.
//
// Tested through the engines by tests/unit/short_approx_search_random_test.cpp and
// tests/cli/approx.cases.
#pragma once

// What an output step asks of the engine.
enum ApproxOut { APPROX_GO_ON = 0, APPROX_STOP = 1, APPROX_FAIL = -1 };

// A record in the engine's text: [start, end). When the record is the last one of the text and
// the text does not end in a newline (newline records only), `addnl` says that the record is
// written with a newline after it, and the newline counts in its length.
struct ApproxRecord {
    unsigned char *start;
    unsigned char *end;
    bool addnl;
};

// The record around a match. back_from: the search for the record start looks at the bytes
// before it, down to lower (inclusive); fwd_from: the search for the end begins there; textend:
// the last byte of the text.
ApproxRecord approx_record(unsigned char *back_from, unsigned char *fwd_from, unsigned char *lower,
                           unsigned char *textend);

// Writes the record with its prefixes: the file name, "%d= " with offset, "@%d{%d} " with the
// file offset of the record start (recoffset) and its length, then the record (or, with -u, a
// newline after a prefix). 0, or -1 after an overflow.
int approx_write_record(const ApproxRecord &rec, long long offset, long long recoffset);

// With -v: the records in [from, to) have no match. Each is counted as selected and, unless -c,
// written with its prefixes, where the byte offset and the record offset are both the file
// offset of the record's start (from_offset is that of from). text_end_is_to: `to` lies just
// past the text end, so the last record may lack its newline. GO_ON, STOP (-l, or a limit
// reached) or FAIL.
int approx_inverse(unsigned char *from, unsigned char *to, bool text_end_is_to, long long from_offset);

// The -L limits: the run's or the file's count of selected records has reached its limit.
bool approx_limit_reached();
