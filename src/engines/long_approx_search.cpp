// Approximate search for long plain patterns (24 characters and more) and for DNA patterns.
//
// A window that may hold the start of an occurrence is first read from its right end towards its
// left end in maximal runs that could belong to the pattern without an error. A run that breaks
// off is a stretch of text that does not occur in the pattern, so an occurrence covering it has
// an error inside it. D + 1 such disjoint stretches within the first M - D characters of every
// occurrence that could start between the window start p and the left end q of the last stretch
// rule out all those starts, and the window moves to q + 1. Only where that fails does the
// dynamic-programming check `verify` (with the cut-off at the last active row) look for an
// occurrence starting at p, over at most 2M + D characters. When the check before found nothing
// and reached far enough that no occurrence starting before p can end behind it, its columns
// carry on where they stopped instead of starting again at p, so no character is checked twice.
//
// What a run is: for `long_approx_search`, single characters and adjacent pairs of the pattern, in a table
// of 65536 flags; for `dna_approx_search`, substrings of up to `BSize` characters of the DNA alphabet,
// coded 3 bits a character, in a heap table of 2^(3 BSize) flags. Both are engine tables of the
// compiled pattern (core/engine_state.h), built by the preparations at each input's first block.
//
// Buffer layout relied on: the text is T[0..n], complete records. The probes read up to
// M - D - 2 bytes past T[n], into the rest of the caller's buffer or the M copies of the pattern's
// last character that it has placed there; `verify` never reads past T[n], nothing reads before
// T[0]. A record found is written whole by the shared record output, and the next window starts
// at the first character of the following record.
//
// Tested by tests/unit/short_approx_search_random_test.cpp against tests/reference/edit_distance.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/diagnostics.h"
#include "driver/state.h"
#include "engines/approx_output.h"
#include "engines/mapped_input.h"
#include "engines/simple_search.h"

namespace {

constexpr int MAXPAT = 255;

// The state of one call of an engine.
struct WindowScan {
    unsigned char *text;
    unsigned char *textend;
    long long base;
    unsigned char *lower;   // records start no earlier than here
    unsigned char *invptr;  // -v: the first byte not yet written
};

// Writes the record that holds T[e]; *p becomes the index just past it.
int record_out(WindowScan &s, long e, long *p) {
    unsigned char *t = s.text;
    const ApproxRecord rec = approx_record(t + e, t + e + 1, s.lower, s.textend);
    // A mapped file cut under the search ends with the record before the first one it lost; a
    // record written is written from a copy of its bytes.
    ApproxRecord held = rec;
    if (!INVERSE) {
        if (COUNT || FILENAMEONLY) {
            if (!mapped_text_intact(rec.start, rec.end - 1)) return APPROX_STOP;
        } else if (unsigned char *bytes = mapped_record_copy(rec.start, rec.end - 1)) {
            held = {bytes, bytes + (rec.end - rec.start), rec.addnl};
        } else {
            return APPROX_STOP;
        }
    }
    s.lower = rec.end;
    *p = rec.end - t;
    if (INVERSE) {
        int r = approx_inverse_held(s.invptr, rec.start, false, s.base + (s.invptr - t));
        s.invptr = rec.end;
        return r;
    }
    ++num_of_matched;
    if (FILENAMEONLY) return APPROX_STOP;
    CurrentByteOffset = s.base + e;
    if (!COUNT && approx_write_record(held, s.base + e, s.base + (rec.start - t)) < 0)
        return APPROX_FAIL;
    return approx_limit_reached() ? APPROX_STOP : APPROX_GO_ON;
}

// long_approx_search's probe from s leftwards: the left end of the stretch where it broke off, or -1 when it
// reached p without breaking off beyond p. member: the table of bytes and pairs (MEMBER_1).
inline long pair_probe(const unsigned char *member, const unsigned char *t, long s, long p) {
    if (!member[t[s]]) return s;
    for (long x = s; x - 1 > p; --x)
        if (!member[(static_cast<unsigned>(t[x]) << 8) | t[x - 1]]) return x - 1;
    return -1;
}

// The tables of a DNA pattern, as the probe reads them.
struct DnaRuns {
    const unsigned char *char_map;
    const unsigned char *member;   // MEMBER_D
    unsigned hashmask;
};

// dna_approx_search's probe: two characters first, then one more at a time, the code covering the last
// BSize characters read.
inline long dna_probe(const DnaRuns &d, const unsigned char *t, long s, long p) {
    if (s - 1 <= p) return -1;
    unsigned code = (static_cast<unsigned>(d.char_map[t[s]]) << 3) | d.char_map[t[s - 1]];
    if (!d.member[code]) return s - 1;
    for (long x = s - 2; x > p; --x) {
        code = ((code << 3) | d.char_map[t[x]]) & d.hashmask;
        if (!d.member[code]) return x;
    }
    return -1;
}

// The two columns of the dynamic program over pattern prefixes 0 to M + 1, and the last active
// row: rows beyond it hold more than D errors and are not computed (the cut-off).
struct Columns {
    int cols[2][MAXPAT + 2];
    int *C = cols[0];
    int *Cn = cols[1];
    int a = 0;
};

void dp_reset(Columns &dp, int m, int D) {
    for (int i = 0; i <= m + 1; ++i) dp.C[i] = dp.Cn[i] = i;
    dp.a = D;
}

// Runs the columns over t[from, to): the index of the first character at which an occurrence
// with at most D errors ends, or -1. Row 0 stays 0, so an occurrence may start anywhere.
long dp_run(Columns &dp, int m, int D, const unsigned char *pattern, const unsigned char *t, long from,
            long to) {
    int *C = dp.C;
    int *Cn = dp.Cn;
    int a = dp.a;
    long found = -1;
    for (long idx = from; idx < to; ++idx) {
        const unsigned char ch = t[idx];
        // An occurrence holds a newline only as its first character.
        if (ch == '\n') {
            for (int i = 0; i <= m + 1; ++i) C[i] = Cn[i] = i;
            a = D;
        }
        Cn[0] = 0;
        for (int i = 1; i <= a; ++i) {
            if (pattern[i - 1] == ch) {
                Cn[i] = C[i - 1];
            } else {
                int v = C[i - 1] < C[i] ? C[i - 1] : C[i];
                if (Cn[i - 1] < v) v = Cn[i - 1];
                Cn[i] = v + 1;
            }
        }
        if (a < m && pattern[a] == ch) {
            Cn[a + 1] = C[a];
            ++a;
        }
        if (Cn[a] < D) {
            Cn[a + 1] = Cn[a] + 1;
            ++a;
        }
        while (Cn[a] > D) --a;
        std::swap(C, Cn);
        if (a >= m) {
            found = idx;
            break;
        }
    }
    dp.C = C;
    dp.Cn = Cn;
    dp.a = a;
    return found;
}

template <typename Probe>
int window_search(unsigned char *pattern, int M, unsigned char *text, unsigned char *textend, int D,
                  Probe probe) {
    if (textend < text) return 0;
    WindowScan s{text, textend, CurrentByteOffset, text, text};
    const long n = textend - text;
    const long w = M - D - 1;
    const long span = 2L * M + D;
    int rc = APPROX_GO_ON;
    Columns dp;
    long dp_until = -1;  // the columns hold a fruitless check of the text before this index
    long p = 0;
    while (p < n) {
        long pos = p + w;
        int broken = 0;
        bool moved = false;
        while (pos > p) {
            const long q = probe(text, pos, p);
            if (q < 0) break;
            if (++broken > D) {
                p = q + 1;
                moved = true;
                break;
            }
            pos = q - 1;
        }
        if (moved) continue;
        // The check covers the 2M + D characters from p. When the last check found nothing up
        // to dp_until and every occurrence starting before p would have ended before that, its
        // columns go on from there: they then report exactly what a fresh check from p would.
        const long stop = p + std::min(span, n - p + 1);
        long e;
        if (dp_until >= 0 && p + M + D - 1 <= dp_until) {
            e = dp_run(dp, M, D, pattern, text, dp_until, stop);
        } else {
            dp_reset(dp, M, D);
            e = dp_run(dp, M, D, pattern, text, p, stop);
        }
        if (e < 0) {
            dp_until = stop;
            p += M;
            continue;
        }
        dp_until = -1;
        rc = record_out(s, e, &p);
        if (rc != APPROX_GO_ON) break;
    }
    CurrentByteOffset = s.base + n + 1;
    if (rc == APPROX_FAIL) return -1;
    if (rc == APPROX_STOP) return 0;
    if (INVERSE && approx_inverse_held(s.invptr, textend + 1, true, s.base + (s.invptr - text)) == APPROX_FAIL)
        return -1;
    return 0;
}

}  // namespace

int ceil_log_of_length(int base, int m) {
    const long target = m + m / 2;
    long power = base;
    int k = 1;
    while (power < target) {
        power *= base;
        ++k;
    }
    return k;
}

int verify(int m, int n, int errors, unsigned char *pattern, unsigned char *start) {
    if (m < 1 || m > MAXPAT || errors >= m || n <= 0) return 0;
    Columns dp;
    dp_reset(dp, m, errors);
    const long e = dp_run(dp, m, errors, pattern, start, 0, n);
    return e < 0 ? 0 : static_cast<int>(e);
}

void long_approx_prepare(unsigned char *pattern) {
    EngineTables &tab = default_search().pat.engines;
    unsigned char *const MEMBER_1 = tab.MEMBER_1;
    const int positions = static_cast<int>(std::strlen(reinterpret_cast<char *>(pattern)));
    tab.Hashmask = 65535;
    std::memset(MEMBER_1, 0, sizeof tab.MEMBER_1);
    for (int i = 0; i < positions; ++i) MEMBER_1[pattern[i]] = 1;
    for (int i = positions - 1; i >= 1; --i) MEMBER_1[(static_cast<unsigned>(pattern[i]) << 8) | pattern[i - 1]] = 1;
}

int long_approx_search(unsigned char *pattern, int positions, unsigned char *text, unsigned char *textend, int errors,
             char *, int) {
    const unsigned char *const member = default_search().pat.engines.MEMBER_1;
    return window_search(pattern, positions, text, textend, errors,
                         [member](const unsigned char *t, long s, long p) { return pair_probe(member, t, s, p); });
}

void dna_approx_prepare(unsigned char *pattern, int positions) {
    EngineTables &tab = default_search().pat.engines;
    unsigned char *const char_map = tab.char_map;
    std::memset(char_map, 0, sizeof tab.char_map);
    char_map['g'] = 1;
    char_map['t'] = 2;
    char_map['c'] = 3;
    char_map['a'] = 4;
    char_map['A'] = 4;
    char_map['n'] = 5;
    const unsigned char BSize = tab.BSize = static_cast<unsigned char>(ceil_log_of_length(4, positions));
    const unsigned Hashmask = tab.Hashmask = (1u << (3 * BSize)) - 1;
    tab.MEMBER_D.reset();
    tab.MEMBER_D.reset(new (std::nothrow) unsigned char[Hashmask + 1]());
    unsigned char *const MEMBER_D = tab.MEMBER_D.get();
    if (MEMBER_D == nullptr) {
        diagnostic("%s: out of memory for the table of the DNA pattern\n", Progname);
        fatal_error();
        return;
    }
    for (int L = 1; L <= BSize; ++L)
        for (int j = positions - 1; j >= L - 1; --j) {
            unsigned code = 0;
            for (int x = j; x > j - L; --x) code = ((code << 3) | char_map[pattern[x]]) & Hashmask;
            MEMBER_D[code] = 1;
        }
}

int dna_approx_search(unsigned char *pattern, int positions, unsigned char *text, unsigned char *textend, int errors,
            char *, int) {
    const EngineTables &tab = default_search().pat.engines;
    if (tab.MEMBER_D == nullptr) return -1;  // its preparation failed and said so
    const DnaRuns runs{tab.char_map, tab.MEMBER_D.get(), tab.Hashmask};
    return window_search(pattern, positions, text, textend, errors,
                         [runs](const unsigned char *t, long s, long p) { return dna_probe(runs, t, s, p); });
}
