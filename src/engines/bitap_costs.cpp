// Approximate bit-parallel search with error costs: an insertion costs I, a deletion DD, a
// substitution S (options -I, -D, -S), and a match may cost at most D in total (1 to 8).
//
// The state is indexed by the budget spent. Two arrays of 2D + 1 words, the old (A) and the new
// (B): index D + j holds the positions reached with a total cost of at most j; indices 0 to D - 1
// are always 0 and stand for negative budgets, so a transition that costs more than what is left
// reads a 0 word without a test. For a byte with mask mb:
//   B[D] = (keep & A[D]) | ((A[D] >> 1) & mb)
//   B[x] = (keep & A[x]) | ((A[x] >> 1) & mb)      keep a position, or match the byte
//        | A[x - I]                                 the byte is inserted
//        | ((B[x - DD] | A[x - S]) >> 1) & noerr    delete a position, or substitute the byte
// for x = D + 1 to 2D in this order, so B[x - DD] is already the new word. A cost above D is used
// as D + 1 (never affordable), which keeps every index in range; that clamping is local to this
// search, so a later search with a larger D (the best-match passes) sees the costs the user gave.
// Everything else (buffer, block loop, records, output) is that of the unit-cost engine, through
// bitap_approx_scan.h; with all costs 1 the results are the same as there.
//
// Tested by tests/unit/bitap_approx_random_test.cpp against tests/reference/approx.h with random costs.
#include <array>
#include <cstdio>
#include <cstring>

#include "core/diagnostics.h"
#include "engines/bitap_approx.h"
#include "engines/bitap_approx_scan.h"

namespace {

template <int K>
struct Costed {
    static constexpr int errors = K;
    static constexpr int N = 2 * K + 1;
    std::array<uint32_t, N> s0, s1;
    uint32_t *cur, *nxt;   // the old and the new words; they swap after every byte
    uint32_t init, keep, noerr, dend, dmask;
    int ins, del, sub;

    explicit Costed(const approx::Words &w)
        : s0{}, s1{}, cur(s0.data()), nxt(s1.data()), init(w.init), keep(w.keep), noerr(w.noerr),
          dend(w.dend), dmask(w.dmask), ins(w.ins), del(w.del), sub(w.sub) {}
    Costed(const Costed &) = delete;
    Costed &operator=(const Costed &) = delete;

    void begin() {
        for (int x = K; x < N; ++x) s0[x] = s1[x] = init;
    }

    // The words of b from those of a; the order of x makes b[x - del] new.
    void advance(const uint32_t *a, uint32_t *b, uint32_t mb) const {
        b[K] = (keep & a[K]) | ((a[K] >> 1) & mb);
        for (int x = K + 1; x < N; ++x)
            b[x] = (keep & a[x]) | ((a[x] >> 1) & mb) | a[x - ins] |
                   (((b[x - del] | a[x - sub]) >> 1) & noerr);
    }

    bool step(uint32_t mb) {
        advance(cur, nxt, mb);
        std::swap(cur, nxt);
        return (cur[K] & dend) != 0;
    }

    uint32_t top() const { return cur[N - 1]; }

    void restart(uint32_t mb) {
        begin();
        nxt[K] = ((keep & init) | ((init >> 1) & mb)) & ~dmask;
        for (int x = K + 1; x < N; ++x)
            nxt[x] = (keep & init) | ((init >> 1) & mb) | cur[x - ins] |
                     (((nxt[x - del] | cur[x - sub]) >> 1) & noerr);
        std::swap(cur, nxt);
    }
};

// A cost above the budget is as good as D + 1: never affordable, and an index still in range.
int clamp_cost(int cost, int lowest, int d) {
    if (cost < lowest) return lowest;
    return cost > d ? d + 1 : cost;
}

template <int K>
int run(const char *delimiter, int fd) {
    approx::Words w = approx::load_words(static_cast<int>(std::strlen(delimiter)));
    w.ins = clamp_cost(I, 0, K);
    w.del = clamp_cost(DD, 1, K);
    w.sub = clamp_cost(S, 0, K);
    return approx::search_input<Costed<K>>(delimiter, fd, w);
}

}  // namespace

int bitap_costs(char *delimiter, int fd, int errors) {
    switch (errors) {
    case 1: return run<1>(delimiter, fd);
    case 2: return run<2>(delimiter, fd);
    case 3: return run<3>(delimiter, fd);
    case 4: return run<4>(delimiter, fd);
    case 5: return run<5>(delimiter, fd);
    case 6: return run<6>(delimiter, fd);
    case 7: return run<7>(delimiter, fd);
    case 8: return run<8>(delimiter, fd);
    default:
        if (errors == 0) return bitap_approx(delimiter, fd, 0);
        diagnostic("%s: the maximum number of errors is %d\n", Progname, MAXERRORS);
        return fatal_error();
    }
}
