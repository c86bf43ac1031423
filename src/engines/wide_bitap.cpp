// The bit-parallel search of coded patterns of any length: exact, with 1 to 8 errors, and with
// error costs.
//
// The recurrences are those of the one-word engines (the shift-and step of bitap.cpp, the levels
// of bitap_approx.cpp, the budget-indexed words of bitap_costs.cpp), applied word for word to a
// state of W 64-bit words (wide_word.h): position p of M is bit M - p of the vector, a shift right
// by one carries from each word into the one below, and the bits M and above lie outside the
// pattern, set in Init. For a byte with masks mb, level by level:
//   R'_0 = (keep & R_0) | ((R_0 >> 1) & mb)
//   R'_k = (keep & R_k) | ((R_k >> 1) & mb) | R_(k-1) | (((R_(k-1) | R'_(k-1)) >> 1) & noerr)
// and with costs, index D + j of the budget-indexed words holding what a cost of at most j reaches:
//   B[x] = (keep & A[x]) | ((A[x] >> 1) & mb) | A[x - I] | (((B[x - DD] | A[x - S]) >> 1) & noerr)
// The number of words is a template parameter, so each width is its own loop with the state in
// registers (or close to them) and nothing called per byte until a record ends; the error count
// is read at run time, beside an exact kernel of its own, which keeps the copies of the scan few.
// The rows come from `coded_pattern` (core/engine_state.h), built by mask generation
// from the same positions as the one-word masks, and are turned into vectors once per pattern.
//
// The buffer, the block loop, the record judgement and the output are those of the one-word
// approximate engines (bitap_approx_scan.h); the kernel judges a finished record itself on its
// wide top level and hands the verdict on as a one-bit word, which the shared record end reads
// with an end mask of 1. The prefilter reads the pattern's positions while
// `wide_search_running` (the search's engine scratch) is set.
//
// The vectors of each width live in the compiled pattern's engine tables (`wide_patterns`, made
// by the first wide search); the error count the kernels are built with is in the scratch.
//
// A pattern of up to 31 positions goes to the one-word engines; `force_wide_engines` sends it
// here instead, which is how the tests hold the two against each other.
//
// Tested by tests/unit/wide_bitap_test.cpp (against tests/reference/approx.h at the word
// boundaries, block edges, every option that changes the coded pattern, and against the one-word
// engines on patterns that fit both) and tests/cli/wide_random.py (the programs against an
// independent matcher).
#include "core/diagnostics.h"
#include "engines/wide_bitap.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/state.h"
#include "engines/bitap_approx_scan.h"
#include "engines/wide_word.h"
#include "pattern/masks.h"

// Every typed byte makes one position at most; beside them come the delimiter (at most 8
// characters in the coded pattern) and its separator, and for every term a separator and the two
// positions of the -w or -x wrapping. One bit stays outside.
static_assert(64 * MAX_WIDE_WORDS > (MAXPATT - 1) + 8 + 1 + 3 * MAXTERM,
              "the wide engines cover every pattern the typed limit allows");

namespace {

// The pattern's words as vectors of W words, built once per compiled pattern.
template <int W>
struct WidePattern {
    using Word = WideWord<W>;
    unsigned generation = 0;
    bool built = false;
    std::array<Word, 256> mask{};
    Word init, keep, noerr, dend, endpos;
    Word dmask;        // all positions of the delimiter: D_endpos and the dlen - 1 above it
    int dlen = -1;
};

}  // namespace

// One set of vectors for each width the dispatch below instantiates.
struct WideBitapPatterns {
    WidePattern<1> one;
    WidePattern<2> two;
    WidePattern<MAX_WIDE_WORDS> most;
};

void WideBitapPatternsDeleter::operator()(WideBitapPatterns *p) const { delete p; }

namespace {

template <int W>
WidePattern<W> &wide_pattern() {
    auto &held = default_search().pat.engines.wide_patterns;
    if (!held) held.reset(new WideBitapPatterns);
    if constexpr (W == 1) return held->one;
    else if constexpr (W == 2) return held->two;
    else {
        static_assert(W == MAX_WIDE_WORDS, "a width the dispatch instantiates");
        return held->most;
    }
}

// Builds the vectors of the compiled pattern for a delimiter of dlen bytes, unless they are built.
template <int W>
void prepare_pattern(int dlen) {
    WidePattern<W> &p = wide_pattern<W>();
    const CodedPattern &c = default_search().pat.engines.coded_pattern();
    if (p.built && p.generation == c.generation && p.dlen == dlen) return;
    using Word = WideWord<W>;
    // W may exceed the rows' words: the words above them lie outside the pattern, set in Init,
    // in the keep word and in the exactness word, clear in the others.
    const int have = c.words;
    for (int b = 0; b < 256; ++b)
        p.mask[static_cast<size_t>(b)] = Word::load_row(&c.mask[static_cast<size_t>(b * have)], have, false);
    p.init = Word::load_row(c.init.data(), have, true);
    p.keep = Word::load_row(c.keep.data(), have, true);
    p.noerr = Word::load_row(c.noerr.data(), have, true);
    p.dend = Word::load_row(c.dend.data(), have, false);
    p.endpos = Word::load_row(c.endpos.data(), have, false);
    // The delimiter's positions: D_endpos and the dlen - 1 positions before it (the bits above).
    Word dmask, shifted = p.dend;
    for (int j = 0; j < dlen; ++j) {
        dmask |= shifted;
        Word up;
        for (int k = W - 1; k >= 0; --k) up.w[k] = (shifted.w[k] << 1) | (k > 0 ? shifted.w[k - 1] >> 63 : 0);
        shifted = up;
    }
    p.dmask = dmask;
    p.dlen = dlen;
    p.generation = c.generation;
    p.built = true;
}

// What every kernel holds: the words of the pattern for this search.
template <int W>
struct KernelWords {
    using Word = WideWord<W>;
    const Word *mask;
    Word init, keep, noerr, dend, dmask, endpos;
    bool all_terms;

    KernelWords(const WidePattern<W> &p)
        : mask(p.mask.data()), init(p.init), noerr(p.noerr), dend(p.dend), dmask(p.dmask), endpos(p.endpos),
          all_terms(AND != 0) {
        // -p: every position once reached stays reached until the record ends; the delimiter's
        // own positions keep their rule, so a delimiter is still found only as a whole.
        keep = I == 0 ? (~p.dmask | (p.keep & p.dmask)) : p.keep;
    }

    // The verdict on a finished record's top level, as the one-bit word the record end reads.
    uint32_t verdict(const Word &top) const {
        const Word got = top & endpos;
        return (all_terms ? got == endpos : any(got)) ? 1u : 0u;
    }
};

// The exact search: the error-free level alone.
template <int W>
struct WideExact {
    using Word = WideWord<W>;
    static constexpr int errors = 0;
    KernelWords<W> p;
    Word R;

    explicit WideExact(const approx::Words &) : p(wide_pattern<W>()) {}

    const Word *masks() const { return p.mask; }
    void begin() { R = p.init; }

    bool step(const Word &mb) {
        R = (p.keep & R) | (shift_down(R) & mb);
        return any(R & p.dend);
    }

    uint32_t top() const { return p.verdict(R); }

    void restart(const Word &mb) { R = ((p.keep & p.init) | (shift_down(p.init) & mb)) & ~p.dmask; }
};

// Unit costs, 1 to 8 errors. The error count is read at run time (set in the scratch's
// `wide_errors` before the search): with several words a level does not stay in registers anyway, and one copy of the
// scan serves every count.
template <int W>
struct WideUnitCost {
    using Word = WideWord<W>;
    KernelWords<W> p;
    int errors;   // what the shared scan rates the prefilter's pieces for
    int K;
    std::array<Word, MAXERRORS + 1> R;

    explicit WideUnitCost(const approx::Words &)
        : p(wide_pattern<W>()), errors(default_search().run.engines.wide_errors), K(errors), R{} {}

    const Word *masks() const { return p.mask; }
    void begin() { R.fill(p.init); }

    bool step(const Word &mb) {
        Word below_old = R[0];
        Word below_new = (p.keep & below_old) | (shift_down(below_old) & mb);
        R[0] = below_new;
        for (int k = 1; k <= K; ++k) {
            const Word old = R[k];
            const Word now = (p.keep & old) | (shift_down(old) & mb) | below_old |
                             (shift_down(below_old | below_new) & p.noerr);
            R[k] = now;
            below_old = old;
            below_new = now;
        }
        return any(R[0] & p.dend);
    }

    uint32_t top() const { return p.verdict(R[K]); }

    void restart(const Word &mb) {
        const Word base = (p.keep & p.init) | (shift_down(p.init) & mb);
        R[0] = base & ~p.dmask;
        for (int k = 1; k <= K; ++k) R[k] = base | p.init | (shift_down(p.init | R[k - 1]) & p.noerr);
    }
};

// Error costs, a total of 1 to 8, the count read at run time as for unit costs.
template <int W>
struct WideCosted {
    using Word = WideWord<W>;
    static constexpr int MOST = 2 * MAXERRORS + 1;
    KernelWords<W> p;
    int errors;   // what the shared scan rates the prefilter's pieces for
    int K, N;
    std::array<Word, MOST> s0, s1;
    Word *cur, *nxt;   // the old and the new words; they swap after every byte
    int ins, del, sub;

    explicit WideCosted(const approx::Words &w)
        : p(wide_pattern<W>()), errors(default_search().run.engines.wide_errors), K(errors), N(2 * K + 1), s0{}, s1{}, cur(s0.data()), nxt(s1.data()),
          ins(w.ins), del(w.del), sub(w.sub) {}
    WideCosted(const WideCosted &) = delete;
    WideCosted &operator=(const WideCosted &) = delete;

    const Word *masks() const { return p.mask; }

    void begin() {
        for (int x = K; x < N; ++x) s0[x] = s1[x] = p.init;
    }

    // The words of b from those of a; the order of x makes b[x - del] new.
    void advance(const Word *a, Word *b, const Word &mb) const {
        b[K] = (p.keep & a[K]) | (shift_down(a[K]) & mb);
        for (int x = K + 1; x < N; ++x)
            b[x] = (p.keep & a[x]) | (shift_down(a[x]) & mb) | a[x - ins] |
                   (shift_down(b[x - del] | a[x - sub]) & p.noerr);
    }

    bool step(const Word &mb) {
        advance(cur, nxt, mb);
        std::swap(cur, nxt);
        return any(cur[K] & p.dend);
    }

    uint32_t top() const { return p.verdict(cur[N - 1]); }

    void restart(const Word &mb) {
        begin();
        const Word base = (p.keep & p.init) | (shift_down(p.init) & mb);
        nxt[K] = base & ~p.dmask;
        for (int x = K + 1; x < N; ++x)
            nxt[x] = base | cur[x - ins] | (shift_down(nxt[x - del] | cur[x - sub]) & p.noerr);
        std::swap(cur, nxt);
    }
};

// A cost above the budget is as good as D + 1: never affordable, and an index still in range.
int clamp_cost(int cost, int lowest, int d) {
    if (cost < lowest) return lowest;
    return cost > d ? d + 1 : cost;
}

// The words handed to the shared scan: the record end reads only the verdict bit.
approx::Words verdict_words() {
    approx::Words w{};
    w.endpos = 1;
    w.all_terms = false;
    return w;
}

template <int W>
int run_words(const char *delimiter, int fd, int D) {
    prepare_pattern<W>(static_cast<int>(std::strlen(delimiter)));
    approx::Words w = verdict_words();
    if (D == 0) return approx::search_input<WideExact<W>>(delimiter, fd, w);
    if (JUMP == 1) {
        w.ins = clamp_cost(I, 0, D);
        w.del = clamp_cost(DD, 1, D);
        w.sub = clamp_cost(S, 0, D);
        default_search().run.engines.wide_errors = D;
        return approx::search_input<WideCosted<W>>(delimiter, fd, w);
    }
    default_search().run.engines.wide_errors = D;
    return approx::search_input<WideUnitCost<W>>(delimiter, fd, w);
}

}  // namespace

int wide_bitap(char *delimiter, int fd, int errors) {
    if (errors < 0 || errors > MAXERRORS) {
        diagnostic("%s: the maximum number of errors is %d\n", Progname, MAXERRORS);
        return fatal_error();
    }
    struct Running {
        bool &running = default_search().run.engines.wide_search_running;
        Running() { running = true; }
        ~Running() { running = false; }
    } running;
    switch (wide_words_built(default_search().pat.engines.coded_pattern().words)) {
    case 1: return run_words<1>(delimiter, fd, errors);
    case 2: return run_words<2>(delimiter, fd, errors);
    case MAX_WIDE_WORDS: return run_words<MAX_WIDE_WORDS>(delimiter, fd, errors);
    default:
        diagnostic("%s: pattern too long (has > %d chars)\n", Progname, 64 * MAX_WIDE_WORDS - 1);
        return fatal_error();
    }
}
