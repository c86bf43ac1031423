// Approximate search for short plain patterns (up to 23 characters, 1 to 8 errors).
//
// Three stages. A filter: the pattern is cut into D + 1 pieces of m = M / (D + 1) characters
// (its first M mod (D + 1) characters belong to none); a match with at most D errors holds at
// least one piece unchanged. A skip scan with a table of distances to the end of a piece stops
// only where a piece may end, and a hash of the last three characters there (`MEMBER`) decides
// whether a candidate window around that place is noted. Then a verification: the windows are
// run through the bit-parallel automaton of the pattern with one state word per error level,
// two characters per pass, alternating two arrays of state words instead of copying them.
// Last, each match is written as its whole record.
//
// Buffer layout relied on: the text is T[0..n], complete records, T[n] the last byte to search.
// Behind T[n] the caller has placed, at the latest right after its data, M copies of the
// pattern's last character; their skip distance is 0, so the skip loop needs no bound test. The
// verification never reads past T[n] and never before T[0].
//
// Invariants: a 0 bit in the state word of level k means "a prefix of the pattern ends here with
// at most k errors"; level k starts (at a window, after a newline, after a written record) with
// its top k bits clear, the first k pattern characters counted as deleted. The windows do not
// overlap and are verified in text order; the part of a window that lies in a record already
// written is skipped, so a record is counted once. The window list has a fixed size and is
// verified in batches when it fills.
//
// The tables (SHIFT, shift_1, MEMBER, the piece and hash lengths, the pattern they were built for)
// are engine tables of the compiled pattern, the window list is the search's engine scratch
// (core/engine_state.h); the scans take them into locals first.
//
// Tested by tests/unit/short_approx_search_random_test.cpp against tests/reference/edit_distance.h.
#include <cstdint>
#include <cstring>

#include "driver/state.h"
#include "engines/approx_output.h"
#include "engines/literal_filter.h"
#include "engines/mapped_input.h"
#include "engines/simple_search.h"

namespace {

constexpr int MAXWINDOWS = engine_sizes::APPROX_WINDOWS;
constexpr int MAXLEVELS = 21;

// Of the tables: piece_len is m, 0 when the pattern is no longer than the number of errors;
// hash_len is h, 3 or m when m is 1 or 2. A search for a pattern other than prep_pattern cannot
// use the filter (its skip loop would not even stop in the sentinel copies of the new last
// character), so it verifies the whole text instead.
static_assert(engine_sizes::TYPED_PATTERN == MAXPATT, "room for a typed pattern");

using Window = ApproxWindow;

// The hash of the H characters that end at x.
template <int H>
inline unsigned hash_of(const unsigned char *x) {
    if (H == 3) return 16u * x[0] + 4u * x[-1] + x[-2];
    if (H == 2) return 4u * x[0] + x[-1];
    return x[0];
}

inline unsigned piece_hash(const unsigned char *x, int hash_len) {
    return hash_len == 3 ? hash_of<3>(x) : hash_len == 2 ? hash_of<2>(x) : hash_of<1>(x);
}

// The state of one call of short_approx_search.
struct PieceScan {
    unsigned char *text;
    unsigned char *textend;
    long n;
    int D;
    long long base;         // file offset of text[0]
    long last_out;          // index just past the last record written
    unsigned char *invptr;  // -v: the first byte not yet written
    uint32_t state[2][MAXLEVELS];
    int cur;
    Window *windows;        // the candidate windows of one batch (the search's scratch)
};

void restart(PieceScan &s) {
    for (int k = 0; k <= s.D; ++k) s.state[0][k] = s.state[1][k] = ~0u >> k;
}

// One text character through the automaton; true when a match ends at it.
// DL > 0 is the number of errors known when compiling, so the levels loop unrolls; 0: s.D.
template <int DL>
inline bool step(PieceScan &s, unsigned ch, uint32_t endpos) {
    const int D = DL > 0 ? DL : s.D;
    uint32_t *old = s.state[s.cur];
    uint32_t *nw = s.state[s.cur ^ 1];
    s.cur ^= 1;
    if (ch == '\n')
        for (int k = 0; k <= D; ++k) old[k] = ~0u;
    const uint32_t mk = Mask[ch];
    uint32_t prev_old = old[0];
    uint32_t prev_new = (prev_old >> 1) | mk;
    nw[0] = prev_new;
    for (int k = 1; k <= D; ++k) {
        const uint32_t ok = old[k];
        // Agree with the pattern, or an inserted text character (prev_old), or a substituted
        // text character / a deleted pattern character (the shifted term).
        const uint32_t nk = ((ok >> 1) | mk) & prev_old & ((prev_old & prev_new) >> 1);
        nw[k] = nk;
        prev_old = ok;
        prev_new = nk;
    }
    return (prev_new & endpos) == 0;
}

// Writes the record that holds a match; *index is the index just after the match on entry and
// just past the record on return. held: the record as on_match found it (its bytes copied where a
// mapped file gives them), or null for the record in the text.
int s_output(unsigned char *text, long *index, unsigned char *lower, unsigned char *textend,
             unsigned char **invptr, long long base, const ApproxRecord *held) {
    if (SILENT) return APPROX_GO_ON;
    unsigned char *p = text + *index;
    const ApproxRecord rec = approx_record(p, p, lower, textend);
    const long old = *index;
    *index = rec.end - text;
    if (INVERSE) {
        int r = approx_inverse_held(*invptr, rec.start, false, base + (*invptr - text));
        *invptr = rec.end;
        return r;
    }
    if (COUNT) return APPROX_GO_ON;
    return approx_write_record(held ? *held : rec, base + old, base + (rec.start - text)) < 0 ? APPROX_FAIL
                                                                                           : APPROX_GO_ON;
}

// A match ends just before j.
int on_match(PieceScan &s, long &j) {
    // A mapped file cut under the search ends with the record before the first one it lost; a
    // record written is written from a copy of its bytes.
    ApproxRecord copy{};
    const ApproxRecord *held = nullptr;
    if (!INVERSE && !SILENT && in_mapped_text(s.text, s.textend)) {
        unsigned char *p = s.text + j;
        const ApproxRecord rec = approx_record(p, p, s.text + s.last_out, s.textend);
        if (COUNT || FILENAMEONLY) {
            if (!mapped_text_intact(rec.start, rec.end - 1)) return APPROX_STOP;
        } else {
            unsigned char *bytes = mapped_record_copy(rec.start, rec.end - 1);
            if (bytes == nullptr) return APPROX_STOP;
            copy = {bytes, bytes + (rec.end - rec.start), rec.addnl};
            held = &copy;
        }
    }
    if (!INVERSE) {
        ++num_of_matched;
        if (FILENAMEONLY) return APPROX_STOP;
    }
    CurrentByteOffset = s.base + j;
    long index = j;
    int r = s_output(s.text, &index, s.text + s.last_out, s.textend, &s.invptr, s.base, held);
    if (r != APPROX_GO_ON) return r;
    if (!SILENT) {
        j = index;
        s.last_out = index;
    }
    // j now stands at the start of a record: the states begin as at a window's start.
    restart(s);
    if (!INVERSE && approx_limit_reached()) return APPROX_STOP;
    return APPROX_GO_ON;
}

template <int DL>
int verify_window(PieceScan &s, const Window &w) {
    long j = w.start < s.last_out ? s.last_out : w.start;
    if (j < 0) j = 0;
    const long end = w.end > s.n ? s.n : w.end;
    if (j > end) return APPROX_GO_ON;
    restart(s);
    const unsigned char *t = s.text;
    const uint32_t endpos = endposition;
    while (j <= end) {
        if (step<DL>(s, t[j++], endpos)) {
            int r = on_match(s, j);
            if (r != APPROX_GO_ON) return r;
            continue;
        }
        if (j > end) break;
        if (step<DL>(s, t[j++], endpos)) {
            int r = on_match(s, j);
            if (r != APPROX_GO_ON) return r;
        }
    }
    return APPROX_GO_ON;
}

template <int DL>
int verify_list(PieceScan &s, int count) {
    for (int i = 0; i < count; ++i) {
        int r = verify_window<DL>(s, s.windows[i]);
        if (r != APPROX_GO_ON) return r;
    }
    return APPROX_GO_ON;
}

int verify_windows(PieceScan &s, int count) {
    switch (s.D) {
    case 1: return verify_list<1>(s, count);
    case 2: return verify_list<2>(s, count);
    case 3: return verify_list<3>(s, count);
    case 4: return verify_list<4>(s, count);
    case 5: return verify_list<5>(s, count);
    case 6: return verify_list<6>(s, count);
    case 7: return verify_list<7>(s, count);
    case 8: return verify_list<8>(s, count);
    default: return verify_list<0>(s, count);
    }
}

// Records a candidate around the piece end r: a new window, or the last one widened when they
// overlap. A full list is verified first, so every window is kept. APPROX_GO_ON, or the result of
// that verification when it ends the search.
int add_window(PieceScan &s, int &last, long r, int M, int D) {
    Window *const windows = s.windows;
    if (windows[last].end < r - M - D - 10) {
        if (last + 1 == MAXWINDOWS) {
            const int rc = verify_windows(s, MAXWINDOWS);
            if (rc != APPROX_GO_ON) return rc;
            last = -1;
        }
        windows[++last] = {r - M - D - 2, r + M + D};
    } else {
        windows[last].end = r + M + D;
    }
    return APPROX_GO_ON;
}

// The filter scan over the whole text, verifying each batch of windows as the list fills. The
// hash length is a template argument, so the places where the skip loop stops cost no branch on it.
template <int H>
int scan_pieces(PieceScan &s, int M) {
    const EngineTables &tab = default_search().pat.engines;
    const unsigned char *const SHIFT = tab.SHIFT;
    const unsigned char *const MEMBER = tab.MEMBER;
    const PieceFilter &pieces = tab.pieces;
    const int shift_1 = tab.shift_1;
    const long n = s.n;
    const int D = s.D;
    const unsigned char *t = s.text;
    int last = 0;
    s.windows[0] = {0, 0};
    long r = tab.piece_len - 1;
    if (pieces.usable) {
        // The vector search for piece ends: the same windows but for those that only the hash
        // let through, which hold no match.
        for (; r <= n && (r = piece_next(pieces, t, r, n)) >= 0; ++r) {
            const int rc = add_window(s, last, r, M, D);
            if (rc != APPROX_GO_ON) return rc;
        }
        return verify_windows(s, last + 1);
    }
    for (;;) {
        unsigned sh = SHIFT[t[r]];
        while (sh) {
            r += sh;
            sh = SHIFT[t[r]];
            r += sh;
            sh = SHIFT[t[r]];
        }
        if (MEMBER[hash_of<H>(t + r)]) {
            const int rc = add_window(s, last, r, M, D);
            if (rc != APPROX_GO_ON) return rc;
        }
        if (r >= n) break;
        r += shift_1;
    }
    return verify_windows(s, last + 1);
}

int scan(PieceScan &s, const unsigned char *pattern, int M) {
    const EngineTables &tab = default_search().pat.engines;
    const bool same = M == tab.prep_len && std::memcmp(pattern, tab.prep_pattern, static_cast<size_t>(M)) == 0;
    if (tab.piece_len == 0 || !same) {
        // No piece to look for, or tables of another pattern: every place is a candidate.
        s.windows[0] = {0, s.n};
        return verify_windows(s, 1);
    }
    switch (tab.hash_len) {
    case 3: return scan_pieces<3>(s, M);
    case 2: return scan_pieces<2>(s, M);
    default: return scan_pieces<1>(s, M);
    }
}

}  // namespace

void short_approx_prepare(unsigned char *pattern, int positions, int errors) {
    EngineTables &tab = default_search().pat.engines;
    unsigned char *const SHIFT = tab.SHIFT;
    unsigned char *const MEMBER = tab.MEMBER;
    int &shift_1 = tab.shift_1;
    tab.prep_len = positions < MAXPATT ? positions : MAXPATT;
    std::memcpy(tab.prep_pattern, pattern, static_cast<size_t>(tab.prep_len));
    const int m = positions / (errors + 1);
    tab.piece_len = m;
    if (m == 0) {
        tab.hash_len = 0;
        return;
    }
    const int s = positions - (errors + 1) * m;
    const int hash_len = tab.hash_len = m >= 3 ? 3 : m;
    std::memset(SHIFT, m, sizeof tab.SHIFT);
    for (int i = positions - 1; i >= s; --i) {
        const int d = (positions - 1 - i) % m;
        if (SHIFT[pattern[i]] > d) SHIFT[pattern[i]] = static_cast<unsigned char>(d);
    }
    // The skip after a checked place: no piece can end closer than this, since the character
    // there ends a piece and the one j places before a piece end differs from every piece end.
    shift_1 = m;
    for (int a = 0; a <= errors; ++a)
        for (int b = 0; b <= errors; ++b)
            for (int j = 1; j < m; ++j)
                if (pattern[positions - 1 - a * m - j] == pattern[positions - 1 - b * m] && j < shift_1) shift_1 = j;
    if (shift_1 == 0) shift_1 = 1;
    std::memset(MEMBER, 0, sizeof tab.MEMBER);
    for (int k = 0; k <= errors; ++k) MEMBER[piece_hash(pattern + positions - 1 - k * m, hash_len)] = 1;
    const unsigned char *ends[MAXLEVELS];
    for (int k = 0; k <= errors && k < MAXLEVELS; ++k) ends[k] = pattern + positions - 1 - k * m;
    piece_prepare(tab.pieces, ends, errors + 1, hash_len);
}

int short_approx_search(unsigned char *pattern, int positions, unsigned char *text, unsigned char *textend, int errors, char *, int) {
    if (textend < text) return 0;
    PieceScan s;
    s.text = text;
    s.textend = textend;
    s.n = textend - text;
    s.D = errors < MAXLEVELS - 1 ? errors : MAXLEVELS - 1;
    s.base = CurrentByteOffset;
    s.last_out = 0;
    s.invptr = text;
    s.cur = 0;
    s.windows = default_search().run.engines.approx_windows;
    int rc = scan(s, pattern, positions);
    CurrentByteOffset = s.base + s.n + 1;
    if (rc == APPROX_FAIL) return -1;
    if (rc == APPROX_STOP) return 0;
    if (INVERSE && approx_inverse_held(s.invptr, textend + 1, true, s.base + (s.invptr - text)) == APPROX_FAIL)
        return -1;
    return 0;
}
