// Pattern sets: their preparation and the multi-pattern search.
//
// `prepare_pattern_set` reads a set of patterns (a pattern file, the -m buffer, or the terms of an AND/OR
// pattern, one per line) and builds the tables of a hashed block-shift search. Every pattern is
// searched by its first m = `p_size` characters (the length of the shortest). A window of m text
// characters is judged by the hash of its last block of two characters (three with `LONG`, for
// larger sets): `SHIFT1` says how far the window may move before its last block could end the cut
// prefix of some pattern, so most windows cost one table look-up. At a shift of 0 the window is
// looked up in the bucket of that hash (`HASH` bounds, filled from the top so the highest pattern
// number comes first), where a two-character check (`Hash2`) dismisses most entries before a full
// comparison through `tr`. With a one-character pattern in the set (`SHORT`) `multi_short_search` looks at
// every position instead, bucketed by its first character.
//
// The set is read one pattern a line, except the terms of an AND/OR pattern, which are taken whole
// from the split (a term given with a newline in it stays one pattern, and pattern i is term i).
//
// Records. The scanners find the record around a match, decide whether it is selected (any
// pattern; all terms of a flat AND; the expression tree of a complex AND/OR pattern, judged when
// the scan leaves the record), and write it with its prefixes. Records in which no pattern occurs
// are "gap" records: they are selected under -v, and also when a complex expression holds with
// no term at all (~abc); they are written one by one from the gap pointer, each with its own
// prefixes, so -v output and counts are per record and per file. A match lies within one record as
// it is written, the same rule the simple engines keep: its own delimiter in front of it (with -t
// the one behind it), a line with its newline, and a pattern that begins with a newline may take
// the one in front of its line; an occurrence that runs into the next record counts nowhere. Blocks
// end at record ends and memory mode is cut into the same blocks, so a file and the same text in
// memory give the same records.
//
// Buffer layout (per input, a std::vector that grows): [0, CTX) context: the record separator
// before the first block, else the real bytes that came before the text; [CTX, CTX + carry) the
// unfinished last record of the previous block; then the block just read; then SPARE bytes
// (the newline put after a last record without one, and room for -w to look one byte past E). A
// record never leaves this unit cut: while a block holds no record end the whole of it is carried
// and the buffer grows. Memory mode copies the caller's text block by block through the same
// buffer, so nothing is written into the caller's buffer and the separator before its first byte
// is seen by the scanners like any other; but the UTF-8 runner's codes, which have room around
// them, are searched where they lie (search_in_place), one block.
//
// State. The tables of the set are the compiled pattern's (`pat.multi`, core/multi_pattern_state.h):
// made by prepare_pattern_set, read-only while searching, reached through a reference that each
// scan takes once (the scanners' loops keep the arrays they walk in locals). What one block's scan
// keeps is the Scan value, a local of scan(): nothing of it outlives the block.
//
// Tested by tests/unit/multi_pattern_random_test.cpp (against tests/reference/multi_naive.h on random
// texts and sets) and tests/unit/multi_pattern_test.cpp (preparation limits and messages, -v, -c, -l,
// AND/OR records, long records, memory mode), and tests/unit/block_edges_test.cpp (matches at record
// boundaries around the block edges, files against memory).
#include "core/diagnostics.h"
#include "engines/multi_pattern.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/input_buffer.h"
#include "engines/mapped_input.h"
#include "output/output.h"
#include "output/record.h"
#include "pattern/andor_tree.h"

using namespace multi_pattern;

namespace {

const char MSG_CANNOT_STAT[] = "%s: cannot stat file: %s\n";
const char MSG_NOT_REGULAR[] = "%s: pattern file not regular file: %s\n";
const char MSG_FILE_TOO_LARGE[] = "%s: pattern file too large (> %d B): %s\n";
const char MSG_MAX_READ[] = "%s: maximum pattern file size is %d\n";
const char MSG_BUFFER_TOO_LARGE[] = "%s: pattern buffer too large (> %d B)\n";
const char MSG_MAX_PATTERNS[] = "%s: maximum number of patterns is %d\n";
const char MSG_EMPTY_SET[] = "%s: the pattern file is empty\n";

constexpr int READBUF = 632768;   // the pattern file's read buffer
constexpr int READCHUNK = 32768;  // one read of the pattern file
constexpr int BLOCK = 32768;      // one block of the searched input
constexpr long CTX = 64;          // context bytes in front of the text (a delimiter is < 32)
constexpr long SPARE = 64;         // spare bytes behind the text

// ---- preparation ----

// The hash of the block that ends at x[j]: two characters, or three with long_blocks.
inline int block_hash(const unsigned char *tr1, bool long_blocks, const unsigned char *x, long j) {
    if (long_blocks) return (tr1[x[j]] << 10) + (tr1[x[j - 1]] << 5) + tr1[x[j - 2]];
    return (tr1[x[j]] << 5) + tr1[x[j - 1]];
}

inline int block_hash(const MultiPatternTables &t, const unsigned char *x, long j) {
    return block_hash(t.tr1, t.LONG != 0, x, j);
}

inline const unsigned char *upat(const MultiPatternTables &t, int i) {
    return reinterpret_cast<const unsigned char *>(t.patt[i]);
}

int bucket_key(const MultiPatternTables &t, int i) {
    const unsigned char *P = upat(t, i);
    return t.SHORT ? t.tr[P[0]] : block_hash(t, P, t.p_size - 1);
}

// Shift table entries of pattern i and one more member for its bucket.
void add_shifts_and_count(MultiPatternTables &t, int i) {
    const unsigned char *P = upat(t, i);
    for (int j = t.p_size - 1; j >= t.LONG + 1; --j) {
        int h = block_hash(t, P, j);
        int d = t.p_size - 1 - j;
        if (t.SHIFT1[h] >= d) t.SHIFT1[h] = static_cast<unsigned char>(d);
    }
    ++t.HASH[bucket_key(t, i)];
}

// Bucket counts become running totals: HASH[h] is the number of patterns keyed at most h.
void accumulate(MultiPatternTables &t) {
    for (int h = 1; h < HASHSIZE; ++h) t.HASH[h] += t.HASH[h - 1];
    t.HASH[HASHSIZE] = t.HASH[HASHSIZE - 1];
}

// Places pattern i in the top free entry of its bucket.
void place_in_bucket(MultiPatternTables &t, int i) {
    const unsigned char *P = upat(t, i);
    int h = bucket_key(t, i);
    int e = t.HASH[h];
    t.pat_indices[e] = i;
    t.Hash2[e] = (t.tr[P[0]] << 8) + t.tr[P[1]];  // P[1] is the NUL of a one-character pattern
    --t.HASH[h];
}

// The entries of a bucket that share their first two characters (`Hash2`), in the bucket's own
// order: a window whose block ends a prefix looks at these alone, not at its whole bucket, and
// still meets the patterns in the same order. With large sets on prose a bucket holds hundreds
// of patterns, nearly all dismissed by their first two characters. Each entry carries the first
// eight translated characters of its pattern (fewer for a shorter one, masked), so most entries
// are dismissed by one comparison of a word instead of a walk through the pattern's bytes.
// Groups are found through an open-addressing table keyed by bucket and character pair.
constexpr uint32_t kNoGroup = 0xffffffffu;
constexpr int kHead = 8;

inline uint32_t group_key(int h, int h2) {
    return (static_cast<uint32_t>(h) << 16) | (static_cast<uint32_t>(h2) & 0xffffu);
}

inline size_t group_slot(uint32_t key, int group_bits) { return (key * 0x9E3779B1u) >> (32 - group_bits); }

// The first eight characters at x through tr, as one word; the caller keeps eight bytes readable.
inline uint64_t translated_head(const unsigned char *tr, const unsigned char *x) {
    uint64_t w = 0;
    for (int k = 0; k < kHead; ++k) w |= static_cast<uint64_t>(tr[x[k]]) << (8 * k);
    return w;
}

// The first four translated characters at x, as one word.
inline uint32_t prefix_word(const unsigned char *tr, const unsigned char *x) {
    return static_cast<uint32_t>(tr[x[0]]) | static_cast<uint32_t>(tr[x[1]]) << 8 |
           static_cast<uint32_t>(tr[x[2]]) << 16 | static_cast<uint32_t>(tr[x[3]]) << 24;
}

// A bit set of the patterns' first four translated characters, hashed: a window whose bit is
// clear holds no pattern. Built when every pattern has four characters or more.
constexpr int kPrefix = 4;

void build_prefixes(MultiPatternTables &t) {
    t.prefix_bits.reset();
    t.tr_identity = true;
    for (int c = 0; c < 256; ++c)
        if (t.tr[c] != c) t.tr_identity = false;
    if (t.SHORT || t.p_size < kPrefix) return;
    int bits = 16;
    while (bits < 22 && (1L << bits) < 64L * t.num_pat) ++bits;
    t.prefix_shift = 32 - bits;
    t.prefix_bits.reset(new uint64_t[size_t{1} << (bits - 6)]());
    for (int i = 1; i <= t.num_pat; ++i) {
        if (t.pat_len[i] < kPrefix) continue;  // empty patterns never match
        const uint32_t b = (prefix_word(t.tr, upat(t, i)) * 0x9E3779B1u) >> t.prefix_shift;
        t.prefix_bits[b >> 6] |= uint64_t{1} << (b & 63);
    }
}

void build_groups(MultiPatternTables &t) {
    build_prefixes(t);
    std::vector<std::pair<uint32_t, int>> v;
    for (int h = 0; h < HASHSIZE; ++h)
        for (int e = t.HASH[h] + 1; e <= t.HASH[h + 1]; ++e) v.push_back({group_key(h, t.Hash2[e]), e});
    // Stable: within a group the entries keep the increasing order of the bucket walk.
    std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    t.group_entries.reset(new GroupEntry[v.size()]);
    t.group_bits = 4;
    while ((size_t{1} << t.group_bits) < 2 * v.size()) ++t.group_bits;
    const size_t slots = size_t{1} << t.group_bits;
    t.groups.reset(new Group[slots]);
    std::fill(t.groups.get(), t.groups.get() + slots, Group{kNoGroup, 0, 0});
    const size_t mask = slots - 1;
    for (size_t i = 0; i < v.size();) {
        size_t j = i;
        for (; j < v.size() && v[j].first == v[i].first; ++j) {
            GroupEntry &x = t.group_entries[j];
            x = GroupEntry{0, 0, v[j].second};
            const int pi = t.pat_indices[x.e];
            const int L = pi > 0 ? t.pat_len[pi] : 0;
            for (int k = 0; k < L && k < kHead; ++k) {
                x.head |= static_cast<uint64_t>(t.tr[upat(t, pi)[k]]) << (8 * k);
                x.mask |= uint64_t{0xff} << (8 * k);
            }
        }
        size_t slot = group_slot(v[i].first, t.group_bits);
        while (t.groups[slot].key != kNoGroup) slot = (slot + 1) & mask;
        t.groups[slot] = Group{v[i].first, static_cast<int>(i), static_cast<int>(j)};
        i = j;
    }
}

// The group of bucket h whose entries begin with the character pair h2, or null.
inline const Group *find_group(const MultiPatternTables &t, int h, int h2) {
    if (!t.groups) return nullptr;
    const uint32_t key = group_key(h, h2);
    const size_t mask = (size_t{1} << t.group_bits) - 1;
    for (size_t slot = group_slot(key, t.group_bits);; slot = (slot + 1) & mask) {
        const Group &g = t.groups[slot];
        if (g.key == key) return &g;
        if (g.key == kNoGroup) return nullptr;
    }
}

// Anchors become newlines, escapes are resolved; returns the length left.
int convert_pattern(char *s) {
    int n = static_cast<int>(std::strlen(s));
    if (n >= 1 && (s[0] == '^' || s[0] == '$')) s[0] = '\n';
    if (n > 1 && (s[n - 1] == '^' || s[n - 1] == '$') && s[n - 2] != '\\') s[n - 1] = '\n';
    int j = 0;
    for (int k = 0; k < n; ++k) {
        if (s[k] == '\\') {
            if (k + 1 < n) s[j++] = s[++k];
        } else {
            s[j++] = s[k];
        }
    }
    s[j] = '\0';
    return j;
}

struct Line {
    const unsigned char *text;
    long length;
};

// One pattern per line; a last line without its newline is one too.
std::vector<Line> lines_of(const unsigned char *in, long n) {
    std::vector<Line> lines;
    long k = 0;
    while (k < n) {
        const unsigned char *nl =
            static_cast<const unsigned char *>(std::memchr(in + k, '\n', static_cast<size_t>(n - k)));
        long end = nl ? nl - in : n;
        lines.push_back({in + k, end - k});
        k = end + 1;
    }
    return lines;
}

// The terms of an AND/OR pattern, in the order and with the choice of terms_as_pattern_set (which
// wrote them one per line): the text of each taken whole, for a term given with a newline in it
// would be parted by the line form into two patterns, and the numbers of the terms after it
// would be off by one.
std::vector<Line> terms_of_andor_pattern() {
    std::vector<Line> terms;
    for (int i = 0; i < anum_terminals && terms.size() < static_cast<size_t>(MAXTERM); ++i) {
        const char *text = aterminals[i].data.value;
        if (text == nullptr || text[0] == '\0') continue;
        terms.push_back({reinterpret_cast<const unsigned char *>(text), static_cast<long>(std::strlen(text))});
    }
    return terms;
}

// n is the size of the set's source, which chooses the three-character blocks for large sets.
int prepare_set(MultiPatternTables &t, const std::vector<Line> &lines, long n) {
    long bytes = 0;
    for (const Line &l : lines) bytes += l.length;
    const long count_lines = static_cast<long>(lines.size());
    size_t room = static_cast<size_t>(std::max(2 * std::max(n, bytes) + 256, bytes + 3 * count_lines + 3));
    t.pat_spool.reset(static_cast<char *>(std::malloc(room)));
    t.num_pat = 0;
    if (t.pat_spool == nullptr) return -1;
    // Made once, at their full size: the pages a set does not reach are never touched.
    if (t.patt == nullptr) {
        t.patt.reset(new char *[MAXPATFILE]);
        t.pat_len.reset(new int[MAXPATFILE]);
        t.pat_indices.reset(new int[MAXPATFILE]);
        t.Hash2.reset(new int[MAXPATFILE]);
    }

    char *w = t.pat_spool.get();
    int count = 0;
    for (const Line &l : lines) {
        if (++count >= MAXPATFILE) {
            diagnostic(MSG_MAX_PATTERNS, Progname, MAXPATFILE);
            return fatal_error();
        }
        t.patt[count] = w;
        if (WHOLELINE) *w++ = '\n';
        std::memcpy(w, l.text, static_cast<size_t>(l.length));
        w += l.length;
        if (WHOLELINE) *w++ = '\n';
        *w++ = '\0';
    }

    for (int c = 0; c < 256; ++c) t.tr[c] = static_cast<unsigned char>(c);
    if (NOUPPER)
        for (int c = 0; c < 256; ++c) t.tr[c] = LUT[t.tr[c]];
    for (int c = 0; c < 256; ++c) t.tr1[c] = t.tr[c] & 31;

    t.num_pat = count;
    t.p_size = 256;
    bool any = false;
    for (int i = 1; i <= t.num_pat; ++i) {
        t.pat_len[i] = convert_pattern(t.patt[i]);
        if (t.pat_len[i] > 0) {
            any = true;
            t.p_size = std::min(t.p_size, t.pat_len[i]);
        }
    }
    if (!any) {
        diagnostic(MSG_EMPTY_SET, Progname);
        return fatal_error();
    }
    t.LONG = (n > 400 && t.p_size > 2) ? 1 : 0;
    t.SHORT = t.p_size == 1 ? 1 : 0;

    std::memset(t.SHIFT1, t.p_size - 1 - t.LONG, sizeof t.SHIFT1);
    std::memset(t.HASH, 0, sizeof t.HASH);
    // Empty patterns never match: they get no shift entry and no bucket entry.
    for (int i = 1; i <= t.num_pat; ++i)
        if (t.pat_len[i] > 0) add_shifts_and_count(t, i);
    accumulate(t);
    std::memset(t.pat_indices.get(), 0, sizeof(int) * static_cast<size_t>(t.num_pat + 1));
    for (int i = 1; i <= t.num_pat; ++i)
        if (t.pat_len[i] > 0) place_in_bucket(t, i);
    build_groups(t);
    return 0;
}

// UTF-8 text: the patterns in the character codes of their alphabet, when they need them.
// The terms of an AND/OR pattern in UTF-8 mode: rewritten into the codes of one alphabet as one
// text, then taken whole again, so that a term holding a newline stays one pattern. Each character
// becomes its code (one byte, or two in a large alphabet), so a rewritten term is as long as the
// code bytes of its characters.
int prepare_utf8_terms(MultiPatternTables &t, long n) {
    const std::vector<Line> terms = terms_of_andor_pattern();
    std::string text;
    for (size_t i = 0; i < terms.size(); i++) {
        if (i > 0) text += '\n';
        text.append(reinterpret_cast<const char *>(terms[i].text), static_cast<size_t>(terms[i].length));
    }
    const bool had_codes = UTF8_CODES != 0;
    if (utf8_prepare_pattern_set(text) < 0) return -1;
    const bool rewritten = !had_codes && UTF8_CODES != 0;
    std::vector<Line> coded;
    const auto *base = reinterpret_cast<const unsigned char *>(text.data());
    long pos = 0;
    for (const Line &term : terms) {
        long length = term.length;
        if (rewritten) {
            length = 0;
            for (long i = 0; i < term.length;) {
                int len;
                length += utf8_code_length(utf8_decode(term.text + i, term.length - i, &len));
                i += len;
            }
        }
        coded.push_back({base + pos, length});
        pos += length + 1;
    }
    return prepare_set(t, coded, std::max(n, static_cast<long>(text.size())));
}

int prepare_utf8_set(MultiPatternTables &t, const char *in, long n) {
    std::string text(in, static_cast<size_t>(n));
    if (utf8_prepare_pattern_set(text) < 0) return -1;
    const long size = static_cast<long>(text.size());
    return prepare_set(t, lines_of(reinterpret_cast<const unsigned char *>(text.data()), size), size);
}

}  // namespace

int prepare_pattern_set(int fd, char *buf, int len) {
    MultiPatternTables &t = default_search().pat.multi;
    if (fd != -1) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            diagnostic(MSG_CANNOT_STAT, Progname, PAT_FILE_NAME);
            return -1;
        }
        // Patterns are read from anything whose bytes come one after the other: a regular file, a
        // FIFO or pipe (-f <(...)), a character device (-f /dev/null reads as an empty file). A
        // directory holds no such bytes, and a socket is no file of patterns.
        if (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode)) {
            diagnostic(MSG_NOT_REGULAR, Progname, PAT_FILE_NAME);
            return -1;
        }
        const bool regular = S_ISREG(st.st_mode);
        if (regular && st.st_size > MAXSPOOLFILE) {
            diagnostic(MSG_FILE_TOO_LARGE, Progname, MAXSPOOLFILE, PAT_FILE_NAME);
            return -1;
        }
        std::vector<unsigned char> rbuf(READBUF);
        long n = 0;
        for (;;) {
            int got = fill_buf(fd, rbuf.data() + n, READCHUNK);
            if (got <= 0) break;
            n += got;
            // A file of no size known beforehand is held to the size limit as it is read (an
            // endless one such as /dev/zero ends there); a regular file may only have grown.
            if (!regular && n > MAXSPOOLFILE) {
                diagnostic(MSG_FILE_TOO_LARGE, Progname, MAXSPOOLFILE, PAT_FILE_NAME);
                return -1;
            }
            if (n > MAXREADFILE) {
                diagnostic(MSG_MAX_READ, Progname, MAXREADFILE);
                return fatal_error();
            }
        }
        if (UTF8_MODE) return prepare_utf8_set(t, reinterpret_cast<const char *>(rbuf.data()), n);
        return prepare_set(t, lines_of(rbuf.data(), n), n);
    }
    if (buf == nullptr || len < 1) return -1;
    if (len > MAXSPOOLFILE) {
        diagnostic(MSG_BUFFER_TOO_LARGE, Progname, MAXSPOOLFILE);
        return -1;
    }
    if (AParse != 0) {  // the set is the AND/OR split's
        if (UTF8_MODE) return prepare_utf8_terms(t, len);
        return prepare_set(t, terms_of_andor_pattern(), len);
    }
    if (UTF8_MODE) return prepare_utf8_set(t, buf, len);
    return prepare_set(t, lines_of(reinterpret_cast<const unsigned char *>(buf), len), len);
}

void free_pattern_spool() {
    MultiPatternTables &t = default_search().pat.multi;
    t.pat_spool.reset();
    t.num_pat = 0;
}

// ---- the scan ----

namespace {

// State of one scanner call: a local of scan(), so nothing of it outlives the block.
struct Scan {
    const MultiPatternTables *t = nullptr;  // the prepared set
    unsigned char *T = nullptr;
    long t0 = 0, E = 0;
    long lb = 0;                // records that end at or before lb are done
    bool known = false;         // bounds of the current record are known
    long rs = 0, re = 0;        // its first byte and one past its terminator
    long gap = 0;               // first byte of the records in which no pattern was found
    int last_pat = 0;
    bool stop = false;          // -l or a limit: scan no further
    int gap_selected = 0;       // records without any pattern are selected
    bool complex = false;       // records are judged by the expression tree in AParse
    long long base = 0;         // offset of T[t0], counted from the offset the input began at
    long data_end = 0;          // one past the last byte of real input in T (the copy of the
                                // delimiter put behind the last record lies beyond it)
    long real_start = 0;        // the first byte of real input in T (the separator put in front
                                // of the first block lies before it)
};

inline bool is_word_char(unsigned char c) {
    if (UTF8_CODES) return UTF8_WORD_CODE[c] != 0;
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool delim_at(const unsigned char *T, long s) {
    return std::memcmp(T + s, D_pattern, static_cast<size_t>(D_length)) == 0;
}

inline bool line_records() { return !DELIMITER || D_length <= 0; }

// The first byte of the record that holds a, looking back no further than lo.
long record_start(Scan &sc, long a, long lo) {
    const unsigned char *T = sc.T;
    if (line_records()) {
        if (a <= lo) return lo;
        const void *nl = memrchr(T + lo, '\n', static_cast<size_t>(a - lo));
        return nl ? static_cast<const unsigned char *>(nl) - T + 1 : lo;
    }
    long k = D_length;
    for (long s = OUTTAIL ? a - k : a; s >= lo; --s)
        if (delim_at(T, s)) return OUTTAIL ? s + k : s;
    return lo;
}

// One past the end of the record that holds a; records end at hi + 1 at the latest.
long record_end(Scan &sc, long a, long hi) {
    const unsigned char *T = sc.T;
    if (line_records()) {
        if (a > hi) return hi + 1;
        const void *nl = std::memchr(T + a, '\n', static_cast<size_t>(hi - a + 1));
        return nl ? static_cast<const unsigned char *>(nl) - T + 1 : hi + 1;
    }
    long k = D_length;
    if (OUTTAIL) {
        for (long s = std::max(a - k + 1, sc.real_start); s + k <= hi + 1; ++s)
            if (delim_at(T, s)) return s + k;
    } else {
        // A delimiter that runs past the real input is none: at the end of the input the copy
        // put behind the last record would complete it with the record's own last bytes. One
        // that begins inside the text and runs past hi is real: a block ends before the last
        // delimiter, and one that overlaps it from the front ("@@@" with -d @@) parts records too.
        for (long s = a + 1; s <= hi && s + k <= sc.data_end; ++s)
            if (delim_at(T, s)) return s;
    }
    return hi + 1;
}

bool limit_reached() {
    return (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
           (LIMITPERFILE > 0 && num_of_matched - prev_num_of_matched >= LIMITPERFILE);
}

void clear_terms() {
    if (AParse) std::memset(amatched_terminals, 0, static_cast<size_t>(std::min(anum_terminals, MAXTERM)));
}

// Counts a selected record and writes it: T[rs, re) with its prefixes; ms is the match start (the
// record start for a record without a match).
int select_record(Scan &sc, long rs, long re, int pat, long ms) {
    ++num_of_matched;
    if (FILENAMEONLY) {
        sc.stop = true;
        return 0;
    }
    if (!SILENT && !COUNT) {
        // The offset stands one past the match start, where the end of the scan's first window
        // would be; "@%d{%d} " gives the offset of the record's first byte.
        CurrentByteOffset = sc.base + (ms - sc.t0) + 1;
        Record r;
        r.form = PrefixForm::PatternSet;
        r.text = sc.T + rs;
        r.length = re - rs;
        r.input_offset = sc.base + (rs - sc.t0);
        r.byte_offset = CurrentByteOffset;
        r.range_offset = r.input_offset;
        r.range_length = re - rs;
        r.pattern = pat;
        if (record_sink(default_search()).record(default_search(), r) < 0) return -1;
    }
    if (limit_reached()) sc.stop = true;
    return 0;
}

// The records from the gap pointer up to until hold no pattern: write them if they are selected.
int flush_gap(Scan &sc, long until) {
    if (sc.gap_selected) {
        while (sc.gap < until && !sc.stop) {
            long rs = sc.gap;
            long re = record_end(sc, rs, until - 1);
            if (select_record(sc, rs, re, 0, rs) < 0) return -1;
            sc.gap = re;
        }
    }
    if (!sc.stop) sc.gap = std::max(sc.gap, until);
    return 0;
}

// The scan leaves the current record: a complex expression is judged now.
int close_record(Scan &sc) {
    if (!sc.known) return 0;
    sc.known = false;
    sc.lb = std::max(sc.lb, sc.re);
    if (sc.complex) {
        int v = eval_tree(reinterpret_cast<ParseTree *>(AParse), amatched_terminals) ? 1 : 0;
        if (flush_gap(sc, sc.rs) < 0) return -1;
        if (!sc.stop && (v ^ INVERSE) && select_record(sc, sc.rs, sc.re, sc.last_pat, sc.rs) < 0) return -1;
        if (!sc.stop) sc.gap = sc.re;
    }
    clear_terms();
    return 0;
}

// Pattern i occurs at T[ms, ms + pat_len[i]). Returns -1 on an output failure; sets *next to the
// first window start worth looking at when the scan should move on.
int on_match(Scan &sc, int i, long ms, long *next) {
    const unsigned char *T = sc.T;
    int L = sc.t->pat_len[i];
    // A match that begins with the newline in front of a line belongs to that line.
    long a = ms;
    bool newline_records = line_records() || (OUTTAIL && D_length == 1 && D_pattern[0] == '\n');
    if (sc.t->patt[i][0] == '\n' && T[ms] == '\n' && newline_records) a = ms + 1;
    if (a > sc.E || a < sc.lb) return 0;
    // A side that is a newline is a boundary already; the bytes beyond it are not looked at.
    if (WORDBOUND && ((T[ms] != '\n' && is_word_char(T[ms - 1])) ||
                      (T[ms + L - 1] != '\n' && is_word_char(T[ms + L]))))
        return 0;
    if (sc.known && a >= sc.re && close_record(sc) < 0) return -1;
    if (sc.stop) return 0;
    if (!sc.known) {
        sc.rs = record_start(sc, a, sc.lb);
        sc.re = record_end(sc, a, sc.E);
        sc.known = true;
    }
    if (ms + L > sc.re) return 0;  // runs into the next record
    if (AParse && i - 1 < MAXTERM) amatched_terminals[i - 1] = 1;
    sc.last_pat = i;
    if (sc.complex) return 0;
    if (AParse & 1) {
        for (int k = 0; k < anum_terminals && k < MAXTERM; ++k)
            if (!amatched_terminals[k]) return 0;
    }

    // The record is selected by the set (or, under -v, deselected).
    if (flush_gap(sc, sc.rs) < 0) return -1;
    if (sc.stop) return 0;
    if (!INVERSE && select_record(sc, sc.rs, sc.re, i, ms) < 0) return -1;
    if (MULTI_OUTPUT && !INVERSE && !COUNT) {
        *next = ms + L;  // go on right behind the match, in the same record
    } else {
        sc.known = false;
        sc.lb = sc.re;
        clear_terms();
        *next = sc.re - 1;  // the next record's separator, for patterns that begin with a newline
    }
    sc.gap = std::max(sc.gap, sc.re);
    return 0;
}

void begin_scan(Scan &sc, unsigned char *buf, long start, long end, long data_end, long real_start) {
    sc.T = buf;
    sc.t0 = start;
    sc.E = end;
    sc.lb = start;
    sc.known = false;
    sc.gap = start;
    sc.last_pat = 0;
    sc.stop = false;
    sc.data_end = std::max(end + 1, data_end);
    sc.real_start = real_start >= 0 ? std::min(start, real_start) : start;
    clear_terms();
    // A failed split may leave AComplexBoolean set without a tree: that set is a plain one.
    sc.complex = AComplexBoolean && AParse;
    sc.gap_selected = INVERSE;
    if (sc.complex)
        sc.gap_selected ^= eval_tree(reinterpret_cast<ParseTree *>(AParse), amatched_terminals) ? 1 : 0;
}

int end_scan(Scan &sc) {
    if (close_record(sc) < 0) return -1;
    if (!sc.stop && flush_gap(sc, sc.E + 1) < 0) return -1;
    return 0;
}

}  // namespace

namespace {

// The window T[q, q + m) whose block hash is h: the patterns of its group that stand there are
// handed to on_match in the bucket's order until one moves the scan on (*next) or stops it.
inline int check_window(Scan &sc, const unsigned char *T, long q, int h, long end, long *next) {
    const MultiPatternTables &t = *sc.t;
    const unsigned char *tr = t.tr;
    const int h2 = (tr[T[q]] << 8) + tr[T[q + 1]];
    const Group *g = find_group(t, h, h2);
    if (g == nullptr) return 0;
    const uint64_t head = translated_head(tr, T + q);
    const GroupEntry *entries = t.group_entries.get();
    const int *pat_indices = t.pat_indices.get(), *pat_len = t.pat_len.get();
    for (int ge = g->begin; ge < g->end; ++ge) {
        const GroupEntry &x = entries[ge];
        if ((head ^ x.head) & x.mask) continue;
        int i = pat_indices[x.e];
        if (i <= 0) continue;
        int L = pat_len[i];
        if (L <= 0 || q + L - 1 > end) continue;
        const unsigned char *P = upat(t, i);
        int k = kHead;
        while (k < L && tr[P[k]] == tr[T[q + k]]) ++k;
        if (k < L) continue;
        if (on_match(sc, i, q, next) < 0) return -1;
        if (*next >= 0 || sc.stop) break;
    }
    return 0;
}

// The first window start from q to last whose first four translated characters begin some
// pattern (by the prefix bit set: the test lets through every such window and a few others), or
// last + 1.
inline long next_prefix(const MultiPatternTables &t, const unsigned char *T, long q, long last) {
    const uint64_t *bits = t.prefix_bits.get();
    const int sh = t.prefix_shift;
    if (t.tr_identity) {
        for (; q <= last; ++q) {
            uint32_t w;
            std::memcpy(&w, T + q, 4);
            const uint32_t b = (w * 0x9E3779B1u) >> sh;
            if (bits[b >> 6] >> (b & 63) & 1) return q;
        }
        return q;
    }
    const unsigned char *tr = t.tr;
    for (; q <= last; ++q) {
        const uint32_t b = (prefix_word(tr, T + q) * 0x9E3779B1u) >> sh;
        if (bits[b >> 6] >> (b & 63) & 1) return q;
    }
    return q;
}

// The two scanners: the text is buf[start, end], end is the last byte of a record, and the bytes
// before start hold the record separator (or the text that came before). 0, or -1.
int multi_shift_search(Scan &sc, unsigned char *buf, long start, long end) {
    const MultiPatternTables &t = *sc.t;
    const unsigned char *T = buf;
    const long m = t.p_size;
    if (m >= kPrefix && t.prefix_bits) {
        // Every window is tested by its prefix, which costs less than the block-shift loop when
        // the shortest pattern allows only short shifts; the same windows reach check_window.
        const long last = end - m + 1;
        long q = start - 1;  // the first window begins at the separator before the text
        while (q <= last && !sc.stop) {
            q = next_prefix(t, T, q, last);
            if (q > last) break;
            long next = -1;
            if (check_window(sc, T, q, block_hash(t, T, q + m - 1), end, &next) < 0) return -1;
            q = next >= 0 ? std::max(next, q + 1) : q + 1;
        }
        return end_scan(sc);
    }
    const unsigned char *shift1 = t.SHIFT1, *tr1 = t.tr1;
    const bool long_blocks = t.LONG != 0;
    long p = start + m - 2;  // the first window begins at the separator before the text
    while (p <= end && !sc.stop) {
        int h = block_hash(tr1, long_blocks, T, p);
        int shift = shift1[h];
        if (shift) {
            p += shift;
            continue;
        }
        long next = -1;
        if (check_window(sc, T, p - m + 1, h, end, &next) < 0) return -1;
        p = next >= 0 ? std::max(next + m - 1, p + 1) : p + 1;
    }
    return end_scan(sc);
}

int multi_short_search(Scan &sc, unsigned char *buf, long start, long end) {
    const MultiPatternTables &t = *sc.t;
    const unsigned char *tr = t.tr;
    const int *hash = t.HASH;
    const int *pat_indices = t.pat_indices.get(), *pat_len = t.pat_len.get();
    const unsigned char *T = buf;
    long p = start - 1;  // a pattern that begins with a newline may match at the separator
    while (p <= end && !sc.stop) {
        int h = tr[T[p]];
        long next = -1;
        for (int e = hash[h] + 1; e <= hash[h + 1]; ++e) {
            int i = pat_indices[e];
            if (i <= 0) continue;
            int L = pat_len[i];
            if (L <= 0 || p + L - 1 > end) continue;
            const unsigned char *P = upat(t, i);
            int k = 1;
            while (k < L && tr[P[k]] == tr[T[p + k]]) ++k;
            if (k < L) continue;
            if (on_match(sc, i, p, &next) < 0) return -1;
            if (next >= 0 || sc.stop) break;
        }
        p = next >= 0 ? std::max(next, p + 1) : p + 1;
    }
    return end_scan(sc);
}

}  // namespace

// ---- one input ----

namespace {

// The last record end among the bytes from `from` to end - 1 that starts a record after `t0`:
// the index of the record's last byte, or -1 when there is none.
long last_record_end(const unsigned char *T, long t0, long from, long end) {
    if (line_records()) {
        if (end <= from) return -1;
        const void *nl = memrchr(T + from, '\n', static_cast<size_t>(end - from));
        return nl ? static_cast<const unsigned char *>(nl) - T : -1;
    }
    long k = D_length;
    long lo = std::max(OUTTAIL ? t0 : t0 + 1, from - k + 1);
    for (long s = end - k; s >= lo; --s)
        if (delim_at(T, s)) return (OUTTAIL ? s + k : s) - 1;
    return -1;
}

// The -l report once a file has a selected record; true when the file is done.
int report_file_name(bool *done) {
    *done = false;
    if (!FILENAMEONLY || num_of_matched == prev_num_of_matched) return 0;
    *done = true;
    if (NEW_FILE || !POST_FILTER) {
        NEW_FILE = 0;
        if (record_sink(default_search()).input_listed(default_search()) < 0) return -1;
    }
    return 0;
}

// Scans the records of T[t0, E] for the set t. base is the input offset of T[t0]; data_end is
// one past the real input behind the text, real_start the first byte of real input in front of
// it (the separator put before the first block lies before it).
int scan(const MultiPatternTables &t, unsigned char *T, long t0, long E, long long base, long data_end,
         long real_start) {
    Scan sc;
    sc.t = &t;
    sc.base = base;
    begin_scan(sc, T, t0, E, data_end, real_start);
    return t.SHORT ? multi_short_search(sc, T, t0, E) : multi_shift_search(sc, T, t0, E);
}

// The UTF-8 runner's codes (mapped_memory_input), searched where they lie as one block: CTX bytes
// of their front room take the separator, the room behind them the newline or delimiter closing
// a last record without one. So a long record is not copied into a buffer of this unit.
int search_in_place(const MultiPatternTables &t, unsigned char *text, long len) {
    const long long base0 = CurrentByteOffset;
    unsigned char *const T = text - CTX;
    std::memset(T, '\n', static_cast<size_t>(CTX));
    if (DELIMITER && D_length > 0 && D_length < CTX)
        std::memcpy(T + CTX - D_length, D_pattern, static_cast<size_t>(D_length));
    const long t0 = CTX, end = CTX + len;
    long consumed = 0;
    bool done = false;
    const long E = last_record_end(T, t0, t0, end);
    if (E >= t0) {
        if (scan(t, T, t0, E, base0, end, t0) < 0) return -1;
        if (report_file_name(&done) < 0) return -1;
        if (done || limit_reached()) {
            CurrentByteOffset = base0 + (E + 1 - t0);
            return 0;
        }
        consumed = E + 1 - t0;
    }
    const long from = t0 + consumed;
    if (end > from) {
        // The last record has no terminator: give it one, as the block loop does.
        long last;
        if (line_records()) {
            T[end] = '\n';
            last = end;
        } else {
            last = end - 1;
            std::memcpy(T + end, D_pattern, static_cast<size_t>(std::min<long>(D_length, SPARE)));
        }
        if (scan(t, T, from, last, base0 + consumed, end, t0) < 0) return -1;
        if (report_file_name(&done) < 0) return -1;
        consumed = len;
    }
    CurrentByteOffset = base0 + consumed;
    return 0;
}

}  // namespace

int multi_search(int fd, intptr_t) {
    const MultiPatternTables &t = default_search().pat.multi;
    const bool memory = fd == -1;
    if (memory) {
        MappedInput in_place(-1);
        if (in_place.ok()) return search_in_place(t, in_place.text(), static_cast<long>(in_place.size()));
    }
    const long long base0 = CurrentByteOffset;
    std::vector<unsigned char> buf(static_cast<size_t>(CTX + BLOCK + SPARE), '\n');
    if (DELIMITER && D_length > 0 && D_length < CTX)
        std::memcpy(buf.data() + CTX - D_length, D_pattern, static_cast<size_t>(D_length));

    // Memory mode copies the caller's whole text through the blocks, as a file is read; its last
    // record, with or without a terminator, is searched at the end like a file's.
    const unsigned char *src = reinterpret_cast<const unsigned char *>(quarn_inbuffer);
    long srclen = 0, srcpos = 0;
    if (memory && src != nullptr && quarn_inlen > 0) {
        srclen = quarn_inlen;
    }

    const long t0 = CTX;
    long carry = 0;             // bytes of the unfinished record at t0
    long long consumed = 0;     // input bytes before T[t0]
    bool done = false;
    for (;;) {
        size_t need = static_cast<size_t>(t0 + carry + BLOCK + SPARE);
        if (buf.size() < need) buf.resize(std::max(need, 2 * buf.size()));
        long got;
        if (memory) {
            got = std::min<long>(BLOCK, srclen - srcpos);
            if (got > 0) std::memcpy(buf.data() + t0 + carry, src + srcpos, static_cast<size_t>(got));
            srcpos += std::max(got, 0L);
        } else {
            got = fill_buf(fd, buf.data() + t0 + carry, BLOCK);
        }
        if (got <= 0) break;
        long newstart = t0 + carry, end = newstart + got;
        long E = last_record_end(buf.data(), t0, newstart, end);
        if (E < t0) {  // no record ends here: carry the whole block and read on
            carry += got;
            continue;
        }
        const long real_start = t0 - static_cast<long>(std::min<long long>(consumed, CTX));
        if (scan(t, buf.data(), t0, E, base0 + consumed, end, real_start) < 0) return -1;
        if (report_file_name(&done) < 0) return -1;
        if (done || limit_reached()) {
            CurrentByteOffset = base0 + consumed + (E + 1 - t0);
            return 0;
        }
        // Keep the unfinished record, with the bytes before it as its context.
        long left = end - (E + 1);
        std::memmove(buf.data(), buf.data() + (E + 1 - CTX), static_cast<size_t>(CTX + left));
        consumed += E + 1 - t0;
        carry = left;
    }

    if (carry > 0) {
        // The last record has no terminator: give it one (a newline record is written with it).
        long E;
        if (line_records()) {
            buf[static_cast<size_t>(t0 + carry)] = '\n';
            E = t0 + carry;
        } else {
            E = t0 + carry - 1;
            size_t k = static_cast<size_t>(std::min<long>(D_length, SPARE));
            std::memcpy(buf.data() + t0 + carry, D_pattern, k);
        }
        const long real_start = t0 - static_cast<long>(std::min<long long>(consumed, CTX));
        if (scan(t, buf.data(), t0, E, base0 + consumed, t0 + carry, real_start) < 0) return -1;
        if (report_file_name(&done) < 0) return -1;
        consumed += carry;
    }
    CurrentByteOffset = base0 + consumed;
    return 0;
}
