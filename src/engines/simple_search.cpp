// The simple-pattern dispatcher and the Boyer-Moore search for short exact patterns.
//
// `simple_search` reads one input block by block into a text buffer, prepares the pattern on the first
// block (escapes removed, the translation table TR built from LUT, -x framing by newlines) and
// hands every run of complete records to one sub-engine: `bm` for exact patterns of up to 20
// bytes, pair hashing (`pair_hash_search`, pair_hash_search.cpp) for longer ones, and the approximate engines of
// short_approx_search.cpp when errors are allowed.
//
// `bm` is a right-to-left skip search: the byte under the window's last position, through the
// table SHIFT (indexed by raw bytes, so case folding costs nothing while skipping), says how far
// the window may move. m copies of the pattern's last byte behind the data make the skip loop stop
// without a bound test, so the inner loop is one table look-up and one addition.
//
// Buffer layout (file mode, per input): [0, 1024) zero; [1024, 2048) the carry area; in front of
// the first block the record boundary (a newline, or the delimiter with -d) ending at 2047; a block
// of up to 32768 bytes read at 2048. Behind the last byte read: a copy of the record boundary (so a
// last record without one can be closed), then m copies of the pattern's last byte, then zeros up
// to 1024 bytes. The partial record at the end of a block is carried, with the 16 bytes in front
// of it, to end at 2048 when it is at most 1024 bytes long; a longer one is moved to 1024 and the
// next block read right behind it, the buffer growing as needed. So records of any length stay
// whole, and an engine is only ever handed complete records. If the buffer cannot grow, the input
// ends with std::bad_alloc, which search_input (driver/run.cpp) reports for every engine alike.
//
// A match lies within one record (sg_crosses_record): an occurrence that a delimiter, or a newline
// inside the pattern, would part is no match, and with -d the approximate engines are handed one
// record at a time. So the cuts between blocks, which fall on record boundaries, change nothing.
//
// Memory mode searches the caller's whole text in place, its last record included, reading nothing
// before it, writing boundary and sentinel into the room behind it (QUARN_MEM_ROOM) and putting the
// caller's bytes back afterwards. A large file mapped by mapped_input.cpp is searched in place in
// the same way, window after window with the block loop's cuts (search_mapped), except where the
// -d delimiter overlaps itself; there a record is selected only while the file still holds it
// (mapped_text_intact), so a file cut under the search ends with the record before.
//
// Tested by tests/unit/simple_search_test.cpp (tables, buffer edges, memory mode) and
// tests/unit/simple_search_random_test.cpp (against tests/reference/exact.h on random texts), by
// tests/unit/block_edges_test.cpp (matches at record boundaries and block edges, files against
// memory), by tests/unit/mapped_input_test.cpp (mapped against read) and by
// tests/cli/simple_search.cases (the printers' formats).
#include "core/diagnostics.h"
#include "engines/simple_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "../include/quarn.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/approx_output.h"
#include "engines/input_buffer.h"
#include "engines/literal_filter.h"
#include "engines/mapped_input.h"
#include "engines/simple_search_text.h"
#include "output/output.h"
#include "output/record.h"
#include "pattern/delimiter.h"

// A switch for the tests only (simple_search_text.h).
size_t sg_max_buffer = static_cast<size_t>(-1) / 2;

namespace {

constexpr int SG_BLOCK = 32768;    // bytes asked for by one read
constexpr size_t SG_BASE = 2048;   // where a block is read behind a short carried record
constexpr size_t SG_CARRY = 1024;  // carried records up to this long end right at SG_BASE
constexpr size_t SG_KEEP = 16;     // bytes kept in front of a carried record: its boundary
constexpr size_t SG_TAIL = 1024;   // room behind the data: boundary copy, sentinel, read-ahead
constexpr int SG_MAXPAT = 255;

const char MSG_TOO_LONG[] = "%s: pattern too long (has > %d chars)\n";
const char MSG_ERRORS[] = "%s: size of pattern '%s' must be > #of errors %d\n";

using Engine = SimpleEngine;

bool is_word(unsigned char c) {
    if (UTF8_CODES) return UTF8_WORD_CODE[c] != 0;
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The record boundary that -d records use in the buffer, or a newline.
const unsigned char *boundary_bytes(int *k) {
    if (DELIMITER && D_length > 0) {
        *k = D_length < MAXDELIM ? D_length : MAXDELIM - 1;
        return reinterpret_cast<const unsigned char *>(D_pattern);
    }
    *k = 1;
    return reinterpret_cast<const unsigned char *>("\n");
}

// Number of bytes place_tail writes behind the data.
int tail_size() {
    int k;
    boundary_bytes(&k);
    return k + default_search().pat.engines.sg_m;
}

// Behind the last byte of data: the record boundary, then m copies of the pattern's last byte,
// then zeros up to `room` bytes (at least the boundary and the copies are written). Through
// mapped_text_write, so that in a mapped file a page lost under the search keeps them.
void place_tail(unsigned char *at, size_t room = 0) {
    unsigned char tail[SG_TAIL];
    int k;
    const unsigned char *bd = boundary_bytes(&k);
    std::memcpy(tail, bd, static_cast<size_t>(k));
    const EngineTables &tab = default_search().pat.engines;
    std::memset(tail + k, tab.sg_pat[tab.sg_m - 1], static_cast<size_t>(tab.sg_m));
    const size_t used = static_cast<size_t>(k + tab.sg_m);
    if (room > used) std::memset(tail + used, 0, std::min(room, SG_TAIL) - used);
    mapped_text_write(at, tail, std::max(used, std::min(room, SG_TAIL)));
}

bool at_limit() {
    return (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
           (LIMITPERFILE > 0 && num_of_matched - prev_num_of_matched >= LIMITPERFILE);
}

// Records are lines, each ending with its newline.
bool newline_records() { return !DELIMITER || (D_length == 1 && D_pattern[0] == '\n' && OUTTAIL); }

// Exclusive end of the record that begins at rs, no further than limit; the bytes up to data_end
// are real input (data_end = limit when nothing real lies behind limit).
unsigned char *record_end(unsigned char *rs, unsigned char *limit, unsigned char *data_end) {
    if (rs >= limit) return limit;
    if (!DELIMITER) {
        auto *q = static_cast<unsigned char *>(std::memchr(rs, '\n', static_cast<size_t>(limit - rs)));
        return q ? q + 1 : limit;
    }
    const int k = D_length;
    if (k <= 0) return limit;
    // With the delimiter at the head of records, the one a record begins with is not its end.
    // A delimiter that begins before limit and runs past it is one as long as it lies in the real
    // data: one that overlaps the next from the front ("@@@" with -d @@) begins a record too.
    unsigned char *const first = OUTTAIL ? rs : rs + 1;
    const unsigned char *bound = OUTTAIL || data_end < limit ? limit : data_end;  // real bytes readable
    for (unsigned char *s = first; s < limit && bound - s >= k; ++s)
        if (std::memcmp(s, D_pattern, static_cast<size_t>(k)) == 0) return OUTTAIL ? s + k : s;
    return limit;
}

// Index one past the last record boundary in buf[rs, hi), looking only at the bytes from fresh
// on (those before it are known to hold none), or 0 when there is none.
size_t last_boundary(unsigned char *buf, size_t rs, size_t fresh, size_t hi) {
    if (newline_records()) {
        auto *q = static_cast<unsigned char *>(memrchr(buf + fresh, '\n', hi - fresh));
        return q ? static_cast<size_t>(q - buf) + 1 : 0;
    }
    const size_t k = static_cast<size_t>(D_length > 0 ? D_length : 1);
    size_t lo = OUTTAIL ? rs : rs + 1;
    if (fresh >= k && fresh - k + 1 > lo) lo = fresh - k + 1;
    if (hi < k) return 0;
    for (size_t s = hi - k + 1; s-- > lo;)
        if (std::memcmp(buf + s, D_pattern, k) == 0) return OUTTAIL ? s + k : s;
    return 0;
}

// Hands the selected record [rs, re) on: its byte offset boff (-b), its place in the input (-q:
// the offset of rs and the length). add_nl closes a last record that has no newline.
int put_record(const SgScan &s, unsigned char *rs, unsigned char *re, long long boff, bool bm_style,
               bool add_nl) {
    Record r;
    r.form = bm_style ? PrefixForm::PlainExact : PrefixForm::Plain;
    r.text = rs;
    r.length = re - rs;
    r.add_newline = add_nl;
    r.input_offset = s.off0 + (rs - s.text);
    r.byte_offset = boff;
    r.range_offset = r.input_offset;
    r.range_length = (re - rs) + (add_nl ? 1 : 0);
    return record_sink(default_search()).record(default_search(), r);
}

// Selects the record [rs, re) and writes it unless -c or -l: through put_record, in a mapped file
// from a copy of its bytes (mapped_record_copy). 1 when the file no longer holds it, and the
// engine ends the input there; -1 after an output failure; 0 once counted and written.
int select_record(const SgScan &s, unsigned char *rs, unsigned char *re, long long boff, bool bm_style,
                  bool add_nl) {
    if (COUNT || FILENAMEONLY) {
        if (!mapped_text_intact(rs, re - 1)) return 1;
        ++num_of_matched;
        return 0;
    }
    unsigned char *held = mapped_record_copy(rs, re - 1);
    if (held == nullptr) return 1;
    ++num_of_matched;
    if (held == rs) return put_record(s, rs, re, boff, bm_style, add_nl) < 0 ? -1 : 0;
    SgScan copy = s;   // put_record takes the -q offset from the record's place in the scan
    copy.text = held;
    copy.off0 = s.off0 + (rs - s.text);
    return put_record(copy, held, held + (re - rs), boff, bm_style, add_nl) < 0 ? -1 : 0;
}

// -v: selects every record in [from, to): counts it, and writes it unless -c. 1 when a limit or
// -l stops the engine (or a mapped file no longer holds the record), -1 after an output failure.
int select_unmatched(const SgScan &s, unsigned char *from, unsigned char *to, bool bm_style) {
    for (unsigned char *rs = from; rs < to;) {
        unsigned char *re = record_end(rs, to, to);
        const bool add_nl = !DELIMITER && re[-1] != '\n';
        const int r = select_record(s, rs, re, s.off0 + (rs - s.text), bm_style, add_nl);
        if (r != 0) return r;
        if (FILENAMEONLY) return 1;
        if (at_limit()) return 1;
        rs = re;
    }
    return 0;
}

}  // namespace

int approx_inverse_held(unsigned char *from, unsigned char *to, bool text_end_is_to, long long from_offset) {
    if (to <= from || !in_mapped_text(from, to - 1)) return approx_inverse(from, to, text_end_is_to, from_offset);
    // Record by record, each looked at right before it is selected. With -d the approximate
    // engines are handed one record at a time: there the range is one record at most.
    if (!newline_records()) {
        unsigned char *held = mapped_record_copy(from, to - 1);
        return held != nullptr ? approx_inverse(held, held + (to - from), text_end_is_to, from_offset) : APPROX_STOP;
    }
    for (unsigned char *rs = from; rs < to;) {
        auto *nl = static_cast<unsigned char *>(std::memchr(rs, '\n', static_cast<size_t>(to - rs)));
        unsigned char *re = nl ? nl + 1 : to;
        unsigned char *held = COUNT || FILENAMEONLY ? (mapped_text_intact(rs, re - 1) ? rs : nullptr)
                                                    : mapped_record_copy(rs, re - 1);
        if (held == nullptr) return APPROX_STOP;
        const int r = approx_inverse(held, held + (re - rs), text_end_is_to && re == to, from_offset + (rs - from));
        if (r != APPROX_GO_ON) return r;
        rs = re;
    }
    return APPROX_GO_ON;
}

namespace {

// Removes the escapes: a backslash makes the byte after it literal (a trailing one stays).
int remove_escapes(unsigned char *p, int m) {
    int w = 0;
    for (int r = 0; r < m; ++r) {
        if (p[r] == '\\' && r + 1 < m) ++r;
        p[w++] = p[r];
    }
    p[w] = 0;
    return w;
}

// The sub-engine for a pattern of m bytes with D errors.
Engine choose_engine(int m, int errors) {
    if (errors == 0) return m > 20 ? Engine::pair_hash_search : Engine::bm;
    if (DNA) return Engine::dna_approx_search;
    return m > 23 ? Engine::long_approx_search : Engine::short_approx;
}

// Pattern preparation, once per input: 0, or -1 after a fatal error.
int prepare(char *pattern, int m, int errors) {
    EngineTables &tab = default_search().pat.engines;
    unsigned char *const sg_pat = tab.sg_pat;
    int n = m < 0 ? 0 : m;
    if (n > static_cast<int>(sizeof tab.sg_pat) - 3) n = static_cast<int>(sizeof tab.sg_pat) - 3;
    std::memcpy(sg_pat, pattern, static_cast<size_t>(n));
    sg_pat[n] = 0;
    n = remove_escapes(sg_pat, n);
    char_tr(sg_pat, &n);
    if (n > SG_MAXPAT) {
        diagnostic(MSG_TOO_LONG, Progname, SG_MAXPAT + 1);
        return fatal_error();
    }
    if (n <= errors || n == 0) {
        diagnostic(MSG_ERRORS, Progname, std::string(pattern, static_cast<size_t>(m < 0 ? 0 : m)).c_str(),
                     errors);
        return fatal_error();
    }
    tab.sg_m = n;
    tab.sg_engine = choose_engine(n, errors);
    tab.sg_span_check = (DELIMITER && !(D_length == 1 && D_pattern[0] == '\n')) ||
                        (n > 2 && std::memchr(sg_pat + 1, '\n', static_cast<size_t>(n - 2)) != nullptr);
    switch (tab.sg_engine) {
    case Engine::bm: prep_bm(sg_pat, n); break;
    case Engine::pair_hash_search: pair_hash_prepare(sg_pat); break;
    case Engine::short_approx:
        short_approx_prepare(sg_pat, n, errors);
        build_short_approx_masks(sg_pat, Mask, n, 0, &endposition);
        break;
    case Engine::long_approx_search: long_approx_prepare(sg_pat); break;
    case Engine::dna_approx_search: dna_approx_prepare(sg_pat, n); break;
    }
    return 0;
}

// Runs the chosen sub-engine on [text, textend]; floor and data_end bound what it may read.
int run_sub(unsigned char *text, unsigned char *textend, unsigned char *floor, unsigned char *data_end,
            int errors, char *given, int given_len) {
    EngineScratch &bounds = default_search().run.engines;
    bounds.sg_floor = floor;
    bounds.sg_data_end = data_end;
    // The bounds are this call's only, also when it ends with an exception (no memory).
    struct Unbound {
        EngineScratch &bounds;
        ~Unbound() { bounds.sg_floor = bounds.sg_data_end = nullptr; }
    } unbound{bounds};
    EngineTables &tab = default_search().pat.engines;
    unsigned char *const sg_pat = tab.sg_pat;
    const int sg_m = tab.sg_m;
    int rc = 0;
    switch (tab.sg_engine) {
    case Engine::bm: rc = bm(sg_pat, sg_m, text, textend, given, given_len); break;
    case Engine::pair_hash_search: rc = pair_hash_search(sg_pat, sg_m, text, textend, given, given_len); break;
    case Engine::short_approx: rc = short_approx_search(sg_pat, sg_m, text, textend, errors, given, given_len); break;
    case Engine::long_approx_search: rc = long_approx_search(sg_pat, sg_m, text, textend, errors, given, given_len); break;
    case Engine::dna_approx_search: rc = dna_approx_search(sg_pat, sg_m, text, textend, errors, given, given_len); break;
    }
    return rc;
}

// The approximate engines keep a match from spanning a newline (their state starts afresh at
// one) but know nothing of -d delimiters: with those they are handed one record at a time, each
// with the tail behind it that place_tail writes behind the data (the bytes it covers are put
// back), so that a match lies within one record in a file as in memory.
// A delimiter whose occurrences may overlap ("$$" in "\n\n\n") begins a record at each of them,
// as record_end and last_boundary part the text. With -t such a one is still searched as before,
// in one run: record_end looks for the next end only from the record's start on, so it would
// miss an occurrence that began in the record before and ends inside this one.
bool one_record_at_a_time() {
    const Engine engine = default_search().pat.engines.sg_engine;
    if (engine == Engine::bm || engine == Engine::pair_hash_search || !DELIMITER) return false;
    const int k = D_length;
    if (k <= 0 || (k == 1 && D_pattern[0] == '\n')) return false;
    if (OUTTAIL)
        for (int j = 1; j < k; ++j)
            if (std::memcmp(D_pattern, D_pattern + k - j, static_cast<size_t>(j)) == 0) return false;
    return true;
}

// Runs the sub-engine on the complete records [text, textend].
int run_records(unsigned char *text, unsigned char *textend, unsigned char *floor, unsigned char *data_end,
                int errors, char *given, int given_len) {
    if (!one_record_at_a_time()) return run_sub(text, textend, floor, data_end, errors, given, given_len);
    const long long base = CurrentByteOffset;
    // The bytes under the tail go back however the record's search ends (they may be a caller's).
    struct Restore {
        unsigned char *at = nullptr;
        size_t room = 0;
        unsigned char saved[MAXDELIM + SG_MAXPAT + 1];
        ~Restore() {
            if (at != nullptr) mapped_text_restore(at, saved, room);
        }
    } restore;
    restore.room = static_cast<size_t>(tail_size());
    for (unsigned char *rs = text; rs <= textend;) {
        unsigned char *re = record_end(rs, textend + 1, data_end);
        std::memcpy(restore.saved, re, restore.room);
        place_tail(re);
        restore.at = re;
        CurrentByteOffset = base + (rs - text);
        const int rc = run_sub(rs, re - 1, floor, data_end, errors, given, given_len);
        mapped_text_restore(re, restore.saved, restore.room);
        restore.at = nullptr;
        if (rc < 0) return -1;
        if ((FILENAMEONLY && num_of_matched != prev_num_of_matched) || at_limit() || mapped_input_lost()) break;
        rs = re;
    }
    return 0;
}

// -l: once the input has a selected record, its name is written and the input is done.
// 1 when done, 0 to go on, -1 after an output failure.
int name_only_done() {
    if (!FILENAMEONLY || num_of_matched == prev_num_of_matched) return 0;
    if (NEW_FILE || !POST_FILTER) {
        if (record_sink(default_search()).input_listed(default_search()) < 0) return -1;
    }
    NEW_FILE = 0;
    return 1;
}

int search_memory(char *pattern, int m, int errors) {
    default_search().run.engines.sg_input_offset = CurrentByteOffset;
    if (prepare(pattern, m, errors) < 0) return -1;
    auto *t = reinterpret_cast<unsigned char *>(quarn_inbuffer);
    const int len = quarn_inlen;
    if (t == nullptr || len <= 0) return 0;
    // The whole text is searched as a file of one block is: first its complete records, then the
    // last record if it has no boundary behind it (place_tail puts one there). A newline closes
    // that line as part of it; a delimiter copy stays outside the record.
    // The caller's bytes behind the text go back however the search ends.
    struct Restore {
        unsigned char *at;
        size_t room;
        unsigned char saved[MAXDELIM + SG_MAXPAT + 1];
        ~Restore() { std::memcpy(at, saved, room); }
    } restore{t + len, static_cast<size_t>(tail_size()), {}};
    std::memcpy(restore.saved, t + len, restore.room);
    place_tail(t + len);
    const long long base = CurrentByteOffset;
    const size_t end = last_boundary(t, 0, 0, static_cast<size_t>(len));
    int rc = 0;
    bool done = false;
    if (end > 0) {
        rc = run_records(t, t + end - 1, t, t + len, errors, pattern, m);
        if (rc >= 0) {
            int named = name_only_done();
            if (named < 0) rc = -1;
            done = named != 0 || at_limit();
        }
    }
    if (rc >= 0 && !done && end < static_cast<size_t>(len)) {
        CurrentByteOffset = base + static_cast<long long>(end);
        unsigned char *last = newline_records() ? t + len : t + len - 1;
        rc = run_records(t + end, last, t, t + len, errors, pattern, m);
        if (rc >= 0 && name_only_done() < 0) rc = -1;
    }
    return rc < 0 ? -1 : 0;
}

// Makes the buffer hold at least need bytes. False when it cannot.
bool reserve(unsigned char **buf, size_t *cap, size_t need) {
    if (need <= *cap) return true;
    size_t ncap = *cap * 2 > need ? *cap * 2 : need;
    if (ncap > sg_max_buffer) ncap = need;
    if (ncap > sg_max_buffer) return false;
    auto *nb = static_cast<unsigned char *>(std::realloc(*buf, ncap));
    if (nb == nullptr) return false;
    *buf = nb;
    *cap = ncap;
    return true;
}

// Whether the delimiter of -d records begins with its own end ("$$", "aba"), so that two of its
// occurrences may overlap.
bool delimiter_overlaps_itself() {
    if (!DELIMITER) return false;
    const int k = D_length;
    for (int j = 1; j < k; ++j)
        if (std::memcmp(D_pattern, D_pattern + k - j, static_cast<size_t>(j)) == 0) return true;
    return false;
}

// The file searched where it lies (mapped_input.h), window after window, as the block loop
// below searches it block after block: the window takes the place of the blocks read so far,
// its complete records are searched, the partial record at its end is searched with the next
// window. The record boundary stands in the zeros in front of the text, as in a file buffer; the
// tail that place_tail writes behind a window lands on the bytes of the next one, which are put
// back before the next window is taken.
int search_mapped(MappedInput &in, char *pattern, int m, int errors) {
    default_search().run.engines.sg_input_offset = CurrentByteOffset;
    if (prepare(pattern, m, errors) < 0) return -1;
    {
        int k;
        const unsigned char *bd = boundary_bytes(&k);
        std::memcpy(in.text() - k, bd, static_cast<size_t>(k));
    }
    long long rs = 0;   // first byte not yet searched: the start of the carried record
    long long re = 0;   // one past the last byte taken
    const long long start_offset = CurrentByteOffset;
    unsigned char saved[SG_TAIL];
    for (;;) {
        const long n = in.take(rs, re, static_cast<long>(std::min<long long>(mapped_window, 1LL << 30)));
        if (n <= 0) break;
        unsigned char *const t = in.text();
        const long long fresh = re;
        re += n;
        std::memcpy(saved, t + re, SG_TAIL);
        place_tail(t + re, SG_TAIL);

        // Offsets into the text fit size_t; a boundary at 0 is found as 1, so 0 means none.
        const size_t end =
            last_boundary(t, static_cast<size_t>(rs), static_cast<size_t>(fresh), static_cast<size_t>(re));
        if (end == 0 || static_cast<long long>(end) <= rs) {
            mapped_text_restore(t + re, saved, SG_TAIL);
            continue;
        }
        CurrentByteOffset = start_offset + rs;
        const int rc = run_records(t + rs, t + end - 1, t - SG_BASE, t + re, errors, pattern, m);
        mapped_text_restore(t + re, saved, SG_TAIL);
        if (rc < 0) return -1;
        const int done = name_only_done();
        if (done != 0) return done < 0 ? -1 : 0;
        rs = static_cast<long long>(end);
        CurrentByteOffset = start_offset + rs;
        if (at_limit()) return 0;
    }
    // A file that lost bytes already taken (it shrank) ends with its last complete record.
    if (in.lost()) return 0;
    if (re > rs) {
        unsigned char *const t = in.text();
        place_tail(t + re);
        CurrentByteOffset = start_offset + rs;
        unsigned char *last = newline_records() ? t + re : t + re - 1;
        if (run_records(t + rs, last, t - SG_BASE, t + re, errors, pattern, m) < 0) return -1;
        if (name_only_done() < 0) return -1;
        CurrentByteOffset = start_offset + re;
    }
    return 0;
}

}  // namespace

int simple_search(char *pattern, int m, int fd, int errors, int /*file_index*/) {
    if (fd == -1) return search_memory(pattern, m, errors);
    // Where a delimiter's occurrences may overlap ("$$" on three newlines) the records found
    // depend on where the blocks are cut: such a file is read in the blocks it always was.
    if (!delimiter_overlaps_itself()) {
        MappedInput mapped(fd);
        if (mapped.ok()) return search_mapped(mapped, pattern, m, errors);
    }
    default_search().run.engines.sg_input_offset = CurrentByteOffset;

    // The text buffer, let go however the search ends (a buffer that cannot grow ends it with
    // std::bad_alloc, which search_input in driver/run.cpp reports).
    struct Buffer {
        unsigned char *bytes = nullptr;
        ~Buffer() { std::free(bytes); }
    } held;
    size_t cap = SG_BASE + SG_BLOCK + SG_TAIL;
    if (cap > sg_max_buffer || (held.bytes = static_cast<unsigned char *>(std::calloc(cap, 1))) == nullptr)
        throw std::bad_alloc();
    {
        int k;
        const unsigned char *bd = boundary_bytes(&k);
        std::memcpy(held.bytes + SG_BASE - k, bd, static_cast<size_t>(k));
    }
    size_t rs = SG_BASE;  // first byte not yet searched: the start of the carried record
    size_t re = SG_BASE;  // one past the last byte read
    long long off = CurrentByteOffset;  // file offset of buf[rs]
    bool first = true;

    for (;;) {
        if (!reserve(&held.bytes, &cap, re + SG_BLOCK + SG_TAIL)) throw std::bad_alloc();
        unsigned char *const buf = held.bytes;
        const int n = fill_buf(fd, buf + re, SG_BLOCK);
        if (n <= 0) break;
        if (first) {
            if (prepare(pattern, m, errors) < 0) return -1;
            first = false;
        }
        const size_t fresh = re;
        re += static_cast<size_t>(n);
        place_tail(buf + re);
        const size_t used = static_cast<size_t>(tail_size());
        std::memset(buf + re + used, 0, SG_TAIL - used);

        const size_t end = last_boundary(buf, rs, fresh, re);
        if (end == 0 || end <= rs) continue;  // no complete record yet: read on behind it

        CurrentByteOffset = off;
        if (run_records(buf + rs, buf + end - 1, buf, buf + re, errors, pattern, m) < 0) return -1;
        int done = name_only_done();
        if (done != 0) return done < 0 ? -1 : 0;
        off += static_cast<long long>(end - rs);
        CurrentByteOffset = off;
        if (at_limit()) return 0;
        const size_t r = re - end;
        const size_t nrs = r <= SG_CARRY ? SG_BASE - r : SG_CARRY;
        std::memmove(buf + nrs - SG_KEEP, buf + end - SG_KEEP, r + SG_KEEP);
        rs = nrs;
        re = nrs + r;
    }

    if (!first && re > rs) {
        // The last record has no boundary behind it: place_tail put one there. A newline closes
        // the line as part of it (so -x finds a last line without one, and it is written whole);
        // a delimiter copy stays outside.
        unsigned char *const buf = held.bytes;
        place_tail(buf + re);
        CurrentByteOffset = off;
        unsigned char *last = newline_records() ? buf + re : buf + re - 1;
        if (run_records(buf + rs, last, buf, buf + re, errors, pattern, m) < 0) return -1;
        if (name_only_done() < 0) return -1;
        CurrentByteOffset = off + static_cast<long long>(re - rs);
    }
    return 0;
}

void char_tr(unsigned char *pattern, int *m) {
    unsigned char *const TR = default_search().pat.engines.TR;
    for (int i = 0; i < 256; ++i) TR[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < 256; ++i) TR[i] = TR[LUT[i]];
    if (WHOLELINE) {
        std::memmove(pattern + 1, pattern, static_cast<size_t>(*m));
        pattern[0] = '\n';
        pattern[*m + 1] = '\n';
        *m += 2;
        pattern[*m] = 0;
    }
}

void prep_bm(unsigned char *pattern, int m) {
    EngineTables &tab = default_search().pat.engines;
    const unsigned char *const TR = tab.TR;
    unsigned char *const SHIFT = tab.SHIFT;
    int &shift_1 = tab.shift_1;
    for (int i = 0; i < 256; ++i) SHIFT[i] = static_cast<unsigned char>(m);
    for (int i = m - 1; i >= 0; --i) {
        unsigned char x = TR[pattern[i]];
        if (SHIFT[x] >= m - 1) SHIFT[x] = static_cast<unsigned char>(m - 1 - i);
    }
    shift_1 = m - 1;
    const unsigned char last = TR[pattern[m - 1]];
    for (int i = m - 2; i >= 0; --i) {
        if (TR[pattern[i]] == last) {
            shift_1 = m - 1 - i;
            break;
        }
    }
    if (shift_1 == 0) shift_1 = 1;
    for (int i = 0; i < 256; ++i) SHIFT[i] = SHIFT[LUT[i]];
}

// ---- the walk shared with pair hashing ----

void sg_scan_begin(SgScan &s, unsigned char *text, unsigned char *textend) {
    s.text = text;
    s.textend = textend;
    const EngineScratch &bounds = default_search().run.engines;
    s.floor = bounds.sg_floor ? bounds.sg_floor : text;
    s.data_end = bounds.sg_data_end ? bounds.sg_data_end : textend + 1;
    s.off0 = CurrentByteOffset;
    s.lastout = text;
    s.prevout = text;
}

unsigned char sg_before_text(long d) {
    int k;
    const unsigned char *bd = boundary_bytes(&k);
    return d >= 1 && d <= k ? bd[k - d] : 0;
}

bool sg_crosses_record(const SgScan &s, const unsigned char *first, const unsigned char *last) {
    if (!DELIMITER || (D_length == 1 && D_pattern[0] == '\n')) {
        // A newline may stand at either end of the occurrence, never inside it.
        return last - first >= 2 &&
               std::memchr(first + 1, '\n', static_cast<size_t>(last - first - 1)) != nullptr;
    }
    const int k = D_length;
    if (k <= 0) return false;
    const auto *d = reinterpret_cast<const unsigned char *>(D_pattern);
    if (!OUTTAIL) {
        // The delimiter opens a record: none may begin after the occurrence's first byte, not
        // even one that the occurrence holds only the first bytes of. One that runs past the end
        // of the input is none: the dispatcher's copy behind the data would complete it.
        for (const unsigned char *q = first + 1; q <= last && q + k <= s.data_end; ++q)
            if (*q == d[0] && std::memcmp(q, d, static_cast<size_t>(k)) == 0) return true;
        return false;
    }
    // The delimiter closes a record: none may end before the occurrence's last byte. One that
    // would begin before the input is the boundary put in front of it, not a delimiter of the text.
    // Input bytes before first.
    const long long before = s.off0 + (first - s.text) - default_search().run.engines.sg_input_offset;
    const int back = static_cast<int>(std::min<long long>(k - 1, std::max(0LL, before)));
    for (const unsigned char *q = first - back; q + (k - 1) < last; ++q) {
        int j = 0;
        while (j < k && sg_byte(s, q + j) == d[j]) ++j;
        if (j == k) return true;
    }
    return false;
}

bool sg_whole_word(const SgScan &s, const unsigned char *first, const unsigned char *last) {
    if (is_word(sg_byte(s, first - 1))) return false;
    if (last + 1 < s.data_end && is_word(last[1])) return false;
    return true;
}

int sg_take_match(SgScan &s, unsigned char *e, bool bm_style, unsigned char **next) {
    unsigned char *rs, *re;
    if (DELIMITER) {
        // The forward search takes only occurrences that end before its end, so the general one
        // is given one past the text end (the delimiter that closes the text is then found too);
        // the one-newline search passes over its first byte, so it starts at the match's last.
        // With -t the match may end inside the delimiter that closes its record (in "b@" of
        // "xb@c" with -d @c), so that one is looked for from the first place it could begin.
        rs = backward_delimiter(e, s.lastout, D_pattern, D_length, OUTTAIL);
        if (rs < s.lastout) rs = s.lastout;
        if (D_length == 1 && D_pattern[0] == '\n')
            re = forward_delimiter(e, s.textend, D_pattern, D_length, OUTTAIL);
        else if (OUTTAIL)
            re = forward_delimiter(std::max(e - (D_length - 1), rs), s.textend + 1, D_pattern, D_length, OUTTAIL);
        else
            re = forward_delimiter(e + 1, s.textend + 1, D_pattern, D_length, OUTTAIL);
        if (re > s.textend + 1) re = s.textend + 1;
        if (re <= e) re = e + 1;
    } else {
        rs = s.lastout;
        if (e > s.lastout) {
            auto *q = static_cast<unsigned char *>(memrchr(s.lastout, '\n', static_cast<size_t>(e - s.lastout)));
            if (q) rs = q + 1;
        }
        auto *q = static_cast<unsigned char *>(std::memchr(e, '\n', static_cast<size_t>(s.textend - e + 1)));
        if (q) {
            re = q + 1;
        } else {
            s.textend[1] = '\n';  // close a last record without a newline
            re = s.textend + 2;
        }
    }
    s.lastout = re;
    *next = re;
    if (INVERSE) {
        int r = select_unmatched(s, s.prevout, rs, bm_style);
        s.prevout = re;
        CurrentByteOffset = s.off0 + (re - s.text);
        return r;
    }
    const int r = select_record(s, rs, re, s.off0 + (e - s.text), bm_style, false);
    if (r != 0) return r;
    if (FILENAMEONLY) return 1;
    CurrentByteOffset = s.off0 + (re - s.text);
    return at_limit() ? 1 : 0;
}

int sg_finish(SgScan &s, bool bm_style) {
    if (!INVERSE || s.prevout > s.textend) return 0;
    int r = select_unmatched(s, s.prevout, s.textend + 1, bm_style);
    s.prevout = s.textend + 1;
    return r < 0 ? -1 : 0;
}

// The exact scans driven by the vector filter: the same windows in the same order as the skip
// loops of Boyer-Moore and pair hashing, so the same records.
int sg_filtered(SgScan &s, const LitFilter &f, unsigned char *textend, bool bm_style) {
    const bool sg_span_check = default_search().pat.engines.sg_span_check;
    const int m = f.m;
    unsigned char *const last = textend - (m - 1);  // the last window start
    unsigned char *w = s.text;
    while (w <= last) {
        w = lit_next(f, w, last);
        if (w == nullptr) break;
        unsigned char *p = w + (m - 1);
        if ((WORDBOUND && !sg_whole_word(s, w, p)) || (sg_span_check && sg_crosses_record(s, w, p))) {
            ++w;
            continue;
        }
        unsigned char *next;
        const int r = sg_take_match(s, p, bm_style, &next);
        if (r != 0) return r < 0 ? -1 : 0;
        w = next - (m - 1);  // the next window ends at the record's end, as in the skip loop
    }
    return sg_finish(s, bm_style);
}

int bm(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, char *, int) {
    if (m <= 0 || m > SG_MAXPAT || textend < text) return 0;
    // The tables in locals: nothing the loop writes can move them.
    const EngineTables &tab = default_search().pat.engines;
    const unsigned char *const TR = tab.TR;
    const unsigned char *const SHIFT = tab.SHIFT;
    const int shift_1 = tab.shift_1;
    const bool sg_span_check = tab.sg_span_check;
    SgScan s;
    sg_scan_begin(s, text, textend);
    unsigned char tp[SG_MAXPAT + 1];
    for (int i = 0; i < m; ++i) tp[i] = TR[pattern[i]];
    // A pattern that begins with a newline (-x) may take the record boundary in front of the text.
    const int lead = (m > 1 && pattern[0] == '\n') ? 1 : 0;

    if (!lead && text + (m - 1) <= textend) {
        const LitFilter &f = lit_cached(tp, m, TR, text, textend - text + 1);
        if (f.usable) return sg_filtered(s, f, textend, true);
    }

    unsigned char *p = text + (m - 1 - lead);  // last byte of the current window
    if (p <= textend) {
        int shift = SHIFT[*p];
        for (;;) {
            while (shift) {
                p += shift;
                shift = SHIFT[*p];
            }
            if (p > textend) break;  // stopped in the partial record or the sentinel
            unsigned char *w = p - (m - 1);
            int i = m - 1;
            if (w >= text) {
                while (i >= 0 && tp[i] == TR[w[i]]) --i;
            } else {
                while (i >= 0 && tp[i] == TR[sg_byte(s, w + i)]) --i;
            }
            if (i >= 0) {
                shift = shift_1;
                continue;
            }
            if ((WORDBOUND && !sg_whole_word(s, w, p)) || (sg_span_check && sg_crosses_record(s, w, p))) {
                shift = 1;
                continue;
            }
            unsigned char *next;
            int r = sg_take_match(s, p, true, &next);
            if (r != 0) return r < 0 ? -1 : 0;
            p = next;
            if (p > textend) break;
            shift = SHIFT[*p];
        }
    }
    return sg_finish(s, true);
}

void build_short_approx_masks(unsigned char *pattern, uint32_t *mask, int m, int k, uint32_t *endmask) {
    uint32_t e = 0;
    for (int i = 0; i <= k && i < 32; ++i) e |= 1u << (31 - i);
    const int sh = m - k - 1;
    *endmask = sh >= 32 ? 0 : sh > 0 ? e >> sh : e;
    // A "^" or "$" that reaches the simple engines is a character of its own (escaped, or under
    // -k): anchors never come this way, so the pattern is used as it stands.
    for (int i = 0; i < 256; ++i) mask[i] = ~0u;
    for (int j = 0; j < m && j < 32; ++j) mask[pattern[j]] &= ~(1u << (31 - j));
}

char *find_unescaped(char *s, int c) {
    for (; *s; ++s) {
        if (*s == '\\') {
            if (s[1] == 0) return nullptr;
            ++s;
            continue;
        }
        if (*s == static_cast<char>(c)) return s;
    }
    return nullptr;
}
