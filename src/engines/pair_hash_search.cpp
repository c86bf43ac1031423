// Exact search for long plain patterns (more than 20 bytes) by pair hashing.
//
// A right-to-left skip search like Boyer-Moore, but the shift is looked up for the last two bytes
// of the window: with long patterns a single byte ends a window too often to allow long skips,
// while a pair rarely does. The pair of translated bytes (x earlier, y later) hashes to 8*y + x
// (0 to 2295, not one-to-one); SHIFT_2 holds for each hash the smallest safe shift of all pairs
// sharing it: 0 for the pattern's last pair, the distance to the pattern's end for every other pair
// of the pattern, at most M-1 for a pair whose later byte occurs in the pattern, M otherwise. A
// pair of two bytes that translate to 0 always stops the skip.
//
// The scan needs no sentinel to stop: every shift is followed by a test against the text end, so
// the copies of the last byte that the dispatcher places behind the data only keep the reads in
// bounds. A window ending at the text's last byte is compared too, so an occurrence at the very
// end of a file without a final newline, or a text that is nothing but the pattern, is found.
// Records are found and written by the inline printer shared with Boyer-Moore (simple_search.cpp).
//
// Tested by tests/unit/simple_search_test.cpp (the table, edge cases) and tests/unit/simple_search_random_test.cpp
// (patterns of 21 bytes and more against tests/reference/exact.h).
//
// The shift table is the compiled pattern's (`pat.multi.SHIFT_2`, core/multi_pattern_state.h),
// built once by pair_hash_prepare; the scan reads it through a local pointer.
#include <cstring>

#include "driver/state.h"
#include "engines/literal_filter.h"
#include "engines/simple_search.h"
#include "engines/simple_search_text.h"

namespace {

inline int pair_hash(const unsigned char *TR, unsigned char earlier, unsigned char later) {
    return 8 * TR[later] + TR[earlier];
}

// Every pair whose later byte is c may be moved by at most m-1.
void fill_row(unsigned char *shift2, unsigned char c, int m) {
    const int base = 8 * default_search().pat.engines.TR[c];
    for (int i = base; i < base + 256; ++i)
        if (shift2[i] == m) shift2[i] = static_cast<unsigned char>(m - 1);
}

}  // namespace

void pair_hash_prepare(unsigned char *pattern) {
    unsigned char *const shift2 = default_search().pat.multi.SHIFT_2;
    constexpr size_t size = sizeof default_search().pat.multi.SHIFT_2;
    const int m = static_cast<int>(std::strlen(reinterpret_cast<char *>(pattern)));
    if (m < 2 || m > 255) {
        std::memset(shift2, 0, size);  // compare every window
        return;
    }
    std::memset(shift2, m, size);
    for (int j = m - 1; j >= 1; --j) {
        fill_row(shift2, pattern[j], m);
        const int h = pair_hash(default_search().pat.engines.TR, pattern[j - 1], pattern[j]);
        if (shift2[h] >= m - 1) shift2[h] = static_cast<unsigned char>(m - 1 - j);
    }
    fill_row(shift2, pattern[0], m);
    shift2[0] = 0;
}

int pair_hash_search(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, char *, int) {
    if (m < 2 || m > 255 || textend < text) return 0;
    const unsigned char *const TR = default_search().pat.engines.TR;
    const bool sg_span_check = default_search().pat.engines.sg_span_check;
    SgScan s;
    sg_scan_begin(s, text, textend);
    unsigned char tp[256];
    for (int i = 0; i < m; ++i) tp[i] = TR[pattern[i]];
    // A pattern that begins with a newline (-x) may take the record boundary in front of the text.
    const long lead = pattern[0] == '\n' ? 1 : 0;
    if (!lead && text + (m - 1) <= textend) {
        const LitFilter &f = lit_cached(tp, m, TR, text, textend - text + 1);
        if (f.usable) return sg_filtered(s, f, textend, false);
    }
    const unsigned char *const shift2 = default_search().pat.multi.SHIFT_2;
    const long n = textend - text;  // index of the last byte
    long r = m - 1 - lead;          // index of the window's last byte
    while (r <= n) {
        int sh;
        while ((sh = shift2[pair_hash(TR, text[r - 1], text[r])]) != 0) {
            r += sh;
            if (r > n) return sg_finish(s, false);
        }
        unsigned char *w = text + r - (m - 1);
        int i = m - 1;
        if (w >= text) {
            while (i >= 0 && tp[i] == TR[w[i]]) --i;
        } else {
            while (i >= 0 && tp[i] == TR[sg_byte(s, w + i)]) --i;
        }
        if (i < 0 && (!WORDBOUND || sg_whole_word(s, w, text + r)) &&
            !(sg_span_check && sg_crosses_record(s, w, text + r))) {
            unsigned char *next;
            const int rc = sg_take_match(s, text + r, false, &next);
            if (rc != 0) return rc < 0 ? -1 : 0;
            r = next - text;
            continue;
        }
        ++r;
    }
    return sg_finish(s, false);
}
