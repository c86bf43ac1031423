// Regular-expression search for expressions of up to 15 positions, exactly or with up to 8 errors.
//
// A bit-parallel simulation of the expression's position automaton: the state is one word with a
// bit per position, and `Next`[R], built once per pattern from the follow-position table, is the
// union of the follow sets of all positions of R (plus position 1), so one byte costs one look-up
// and a few word operations. The scan itself, its buffer layout and record handling are shared
// with the long-expression engine (regex_long.cpp) and described in regex_scan.h.
//
// This unit also holds what both engines share: the transition tables (`compute_next`, one table
// for up to 15 positions, two split tables for 16 to 30), `power_of_two` and the record writer
// `regex_output`.
//
// Tested by tests/unit/regex_search_test.cpp and tests/unit/regex_search_random_test.cpp.
#include "engines/regex_search.h"

#include <cstdio>

#include "driver/state.h"
#include "engines/regex_scan.h"
#include "output/output.h"
#include "output/record.h"

int power_of_two(int n) {
    if (n <= 0) return 1;
    return static_cast<int>(1u << n);
}

namespace {
// V[i]: the follow set of position i as state bits, from every entry of row i of `table`.
void follow_bits(int M, uint32_t *V) {
    for (int i = 0; i <= M; ++i) V[i] = 0;
    for (int i = 1; i < M && i < MAXREG; ++i) {
        for (int k = 0; k < MAXREG; ++k) {
            int p = table[i][k];
            if (p <= 0) break;
            if (p <= M) V[i] |= 1u << (M - p);
        }
    }
}
}  // namespace

void compute_next(int positions, uint32_t *next, uint32_t *next1) {
    next_tables_written = true;
    if (positions < 1 || positions > 30) return;
    uint32_t V[32];
    follow_bits(positions, V);
    if (positions <= 15) {
        uint32_t k = static_cast<uint32_t>(power_of_two(positions));
        for (uint32_t r = k; r < 2 * k; ++r) {
            uint32_t v = k / 2;
            for (int b = 0; b < positions; ++b)
                if (r & (1u << b)) v |= V[positions - b];
            next[r] = v;
        }
        return;
    }
    int mid = positions / 2;
    int half = positions - mid;
    uint32_t k = static_cast<uint32_t>(power_of_two(half));
    for (uint32_t r = k; r < 2 * k; ++r) {
        uint32_t v = 1u << (positions - 1);
        for (int b = 0; b < half; ++b)
            if (r & (1u << b)) v |= V[positions - mid - b];
        next[r] = v;
        uint32_t w = 0;
        for (int b = 0; b < mid; ++b)
            if ((r - k) & (1u << b)) w |= V[positions - b];
        next1[r - k] = w;
    }
}

int regex_output(unsigned char *buffer, int i, int end, int j) {
    if (CurrentByteOffset < 0) return 0;
    ++num_of_matched;
    if (COUNT || SILENT) return 0;
    int start = i - 1;
    while (start >= 0 && buffer[start] != '\n') --start;
    start = start >= 0 ? start + 1 : default_search().run.engines.regex_text_start;
    if (start > i) start = i;
    const long long len = i - start;   // the record's bytes before its newline
    // CurrentByteOffset is the input offset of the newline at i.
    Record r;
    r.form = PrefixForm::Regex;
    r.text = buffer + start;
    r.add_newline = i >= end;   // the closing newline is not in the text (memory's last line)
    r.length = static_cast<long>(len) + (r.add_newline ? 0 : 1);
    r.input_offset = CurrentByteOffset - len;
    r.number = j - 1;
    r.byte_offset = CurrentByteOffset;
    r.range_offset = CurrentByteOffset - len;
    r.range_length = len;
    return record_sink(default_search()).record(default_search(), r);
}

int regex_search(int fd, int positions, int errors) {
    if (positions < 1 || positions > 15 || errors < 0 || errors > MAXERRORS) return -1;
    if (FIRST_IN_RE) {
        compute_next(positions, Next, Next1);
        FIRST_IN_RE = 0;
    }
    uint32_t init[MAXERRORS + 1];
    init[0] = Init[0] = (1u << positions) | (1u << (positions - 1));
    // With d errors up to d positions may be deleted before the first byte, but not one that
    // must match exactly: else a `$` reached that way would match the newline opening a record.
    for (int d = 1; d <= errors; ++d) init[d] = init[d - 1] | (Next[init[d - 1]] & NO_ERR_MASK);
    uint32_t sticky = init[0] | 1;
    const re_scan::Expression<uint32_t> e{Mask, NO_ERR_MASK, init};
    return re_scan::search<re_scan::Follow1, false>(re_scan::Follow1{Next}, sticky, e, fd, errors, positions);
}
