// What the exact simple engines (Boyer-Moore in simple_search.cpp, pair hashing in pair_hash_search.cpp) share
// beyond the public interface: the bounds of the readable text, the record finder and the inline
// record printer. Private to src/engines; tests include it to reach the tables.
#pragma once
#include <cstddef>

// What the dispatcher keeps for them, in the search's engine scratch (core/engine_state.h):
//   sg_floor:    bounds set around each engine call (null outside a call, when the engines are
//                driven directly: then the text handed over is all that may be read). The lowest
//                byte an engine may read. In a file buffer that is the buffer's start (the record
//                boundary in front of the text is real); in memory mode the caller's text.
//   sg_data_end: one past the last byte of real input. Bytes from here on are the dispatcher's
//                boundary copy and sentinel, never text: a match that ends right before it ends
//                at the end of the input, which counts as a non-word character for -w.
//   sg_input_offset: the offset (CurrentByteOffset) at which the input began: bytes in front of
//                it are the boundary the dispatcher puts before the text, never part of a
//                delimiter of the text.
// and in the compiled pattern's engine tables:
//   sg_span_check: whether an occurrence may span a record boundary, so that sg_crosses_record
//                must judge it: the pattern holds a newline inside it, or the records are
//                delimited (set with the pattern).

// Test switch: the largest text buffer the dispatcher allocates for one input (a record longer
// than this cannot be held). Tests lower it to reach the out-of-memory path.
extern size_t sg_max_buffer;

// One engine call's walk over its text: the records already consumed and, for -v, the text
// already written.
struct SgScan {
    unsigned char *text, *textend;   // the text handed over, textend its last byte
    unsigned char *floor, *data_end; // see above
    long long off0;                  // file offset of text[0]
    unsigned char *lastout;          // lower bound for record starts: end of the last match's record
    unsigned char *prevout;          // -v: start of the text not yet judged
};

void sg_scan_begin(SgScan &s, unsigned char *text, unsigned char *textend);

// The byte that a file buffer holds d bytes in front of its first block: the record boundary (a
// newline, or the delimiter with -d) right before it, zeros before that.
unsigned char sg_before_text(long d);

// The byte at q, or, where q lies below the readable floor (in front of the text in memory mode),
// the byte that a file buffer holds there, so that memory and file mode see the same bytes.
inline unsigned char sg_byte(const SgScan &s, const unsigned char *q) {
    return q >= s.floor ? *q : sg_before_text(s.floor - q);
}

// -w: the occurrence [first, last] stands between non-word characters (ASCII letters and digits
// are word characters; the ends of the input are not).
bool sg_whole_word(const SgScan &s, const unsigned char *first, const unsigned char *last);

// The occurrence [first, last] does not lie within one record: a match never spans a record
// boundary. A record, as it is written, is its bytes and its own delimiter (the one in front of it,
// or with -t the one behind it; a line's newline behind it); a pattern that begins with a newline
// (-x) may also take the newline in front of a line. So the same occurrences count in a file,
// whose blocks are cut at record boundaries, and in memory, where the text is searched whole.
bool sg_crosses_record(const SgScan &s, const unsigned char *first, const unsigned char *last);

// Takes the occurrence whose last byte is e: finds its record, and selects it (counting and
// writing it) or, under -v, selects the records before it. bm_style picks the Boyer-Moore form of
// the -b prefix. On 0 the scan goes on at *next (the record's end); 1 means stop with result 0 (a
// limit or -l); -1 an output failure.
int sg_take_match(SgScan &s, unsigned char *e, bool bm_style, unsigned char **next);

// End of the text: under -v the records after the last match are selected. 0, or -1.
int sg_finish(SgScan &s, bool bm_style);

// The exact scan of [s.text, textend] driven by the vector filter f (see literal_filter.h); bm_style as
// for sg_take_match. 0, or -1.
struct LitFilter;
int sg_filtered(SgScan &s, const LitFilter &f, unsigned char *textend, bool bm_style);
