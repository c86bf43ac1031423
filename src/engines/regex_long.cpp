// Regular-expression search for expressions of 16 to 30 positions, exactly or with up to 8 errors.
//
// The automaton and the scan are those of regex_search.cpp (see regex_scan.h); only the follow function
// differs. A table indexed by the whole state would need 2^(M + 1) entries, so the state is split
// into its upper part R >> mid (positions 0 to M - mid) and its lower part R & (2^mid - 1), and
// F(R) = Next[R >> mid] | Next1[R & (2^mid - 1)], two look-ups into tables of at most 2^15
// entries. A byte that no position admits skips the match term.
//
// Tested by tests/unit/regex_search_test.cpp (split tables) and tests/unit/regex_search_random_test.cpp.
#include <cstdio>

#include "core/diagnostics.h"
#include "driver/state.h"
#include "engines/regex_search.h"
#include "engines/regex_scan.h"

int regex_long_search(int fd, int positions, int errors) {
    if (positions > 30) {
        diagnostic("%s: regular expression too long\n", Progname);
        return fatal_error();
    }
    if (positions < 16 || errors < 0 || errors > MAXERRORS) return -1;
    int mid = positions / 2;
    uint32_t low = (1u << mid) - 1;
    if (FIRST_IN_RE) {
        compute_next(positions, Next, Next1);
        FIRST_IN_RE = 0;
    }
    re_scan::Follow2 f{Next, Next1, mid, low};
    uint32_t init[MAXERRORS + 1];
    init[0] = Init[0] = (1u << positions) | (1u << (positions - 1));
    for (int d = 1; d <= errors; ++d) init[d] = init[d - 1] | (f(init[d - 1]) & NO_ERR_MASK);
    Init1 = init[0] | 1;
    const re_scan::Expression<uint32_t> e{Mask, NO_ERR_MASK, init};
    return re_scan::search<re_scan::Follow2, true>(f, Init1, e, fd, errors, positions);
}
