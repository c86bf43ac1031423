// Regular-expression search for expressions of any length, exactly or with up to 8 errors.
//
// The automaton, the steps and the records are those of the one-word engines (regex_scan.h): a
// state is a set of positions, position p of M at bit M - p and position 0 (the unanchoring loop)
// at bit M, here in a vector of W 64-bit words (wide_word.h) with W a template parameter, and the
// scan is the same template instantiated over that word. What a table indexed by the whole state
// does for one word, the follow function F does here by parts: the state is cut into chunks of 8
// bits, and for each chunk a table of 256 vectors gives the union of the follow sets of the
// positions that a value of the chunk holds, so F(R) is the union of one look-up per chunk that
// holds a bit (plus position 1, as in the one-word tables). The tables come from the follow lists
// of the expression (`follow_lists`, every entry of each list) and are built once per pattern, on
// the first input after it was compiled (`FIRST_IN_RE`), into the compiled pattern's engine
// tables (`wide_expressions`, core/engine_state.h). A byte that no position admits skips the
// match term, as in the long one-word engine.
//
// An expression of up to 30 positions goes to the one-word engines; `force_wide_engines` sends it
// here instead, which is how the tests hold the two against each other.
//
// Tested by tests/unit/wide_regex_test.cpp (against tests/reference/regex.h at the word
// boundaries and block edges, and against the one-word engines on expressions that fit both).
#include "core/diagnostics.h"
#include "engines/wide_regex.h"

#include <cstdio>
#include <vector>

#include "driver/state.h"
#include "engines/regex_scan.h"
#include "engines/wide_word.h"
#include "pattern/masks.h"
#include "pattern/regex_follow.h"

namespace {

constexpr int CHUNK = 8;

template <int W>
struct WideFollow {
    using Word = WideWord<W>;
    const Word *table;   // chunk c's vector for value v at c * 256 + v
    Word first;          // position 1, in every follow set

    Word operator()(const Word &r) const {
        Word v = first;
        for (int k = 0; k < W; ++k) {
            for (uint64_t x = r.w[k]; x != 0;) {
                const int c = __builtin_ctzll(x) / CHUNK;
                const uint64_t bits = (x >> (c * CHUNK)) & 0xFF;
                v |= table[(k * (64 / CHUNK) + c) * 256 + static_cast<int>(bits)];
                x &= ~(uint64_t{0xFF} << (c * CHUNK));
            }
        }
        return v;
    }
};

// The tables and words of the compiled expression, built once per pattern.
template <int W>
struct WideExpression {
    using Word = WideWord<W>;
    std::vector<Word> follow;   // 8 W chunks of 256 vectors
    std::vector<Word> mask;     // 256
    Word noerr, first;
};

}  // namespace

// One expression's tables for each width the dispatch below instantiates.
struct WideRegexExpressions {
    WideExpression<1> one;
    WideExpression<2> two;
    WideExpression<MAX_WIDE_WORDS> most;
};

void WideRegexExpressionsDeleter::operator()(WideRegexExpressions *p) const { delete p; }

namespace {

template <int W>
WideExpression<W> &expression() {
    auto &held = default_search().pat.engines.wide_expressions;
    if (!held) held.reset(new WideRegexExpressions);
    if constexpr (W == 1) return held->one;
    else if constexpr (W == 2) return held->two;
    else {
        static_assert(W == MAX_WIDE_WORDS, "a width the dispatch instantiates");
        return held->most;
    }
}

template <int W>
void set_bit(WideWord<W> &v, int x) {
    v.w[static_cast<size_t>(x / 64)] |= uint64_t{1} << (x % 64);
}

template <int W>
void build(int M) {
    using Word = WideWord<W>;
    WideExpression<W> &e = expression<W>();
    const CodedPattern &c = default_search().pat.engines.coded_pattern();
    const std::vector<std::vector<int>> &follow_lists = default_search().pat.engines.follow_lists();
    // V[p]: the follow set of position p (1 to M - 1) as state bits.
    std::vector<Word> V(static_cast<size_t>(M) + 1);
    for (int p = 1; p < M && p < static_cast<int>(follow_lists.size()); ++p)
        for (int q : follow_lists[static_cast<size_t>(p)])
            if (q >= 1 && q <= M) set_bit(V[static_cast<size_t>(p)], M - q);
    const int chunks = W * 64 / CHUNK;
    e.follow.assign(static_cast<size_t>(chunks) * 256, Word{});
    for (int ch = 0; ch < chunks; ++ch) {
        for (int v = 1; v < 256; ++v) {
            Word u;
            for (int b = 0; b < CHUNK; ++b) {
                const int x = ch * CHUNK + b;   // the state bit, position M - x
                if ((v >> b) & 1 && x >= 1 && x <= M - 1) u |= V[static_cast<size_t>(M - x)];
            }
            e.follow[static_cast<size_t>(ch) * 256 + static_cast<size_t>(v)] = u;
        }
    }
    const int have = c.words;   // W may exceed them: the words above lie outside the expression
    e.mask.assign(256, Word{});
    for (int b = 0; b < 256; ++b)
        e.mask[static_cast<size_t>(b)] = Word::load_row(&c.mask[static_cast<size_t>(b * have)], have, false);
    e.noerr = Word::load_row(c.noerr.data(), have, true);
    e.first = Word{};
    set_bit(e.first, M - 1);
}

template <int W>
int run(int fd, int M, int D) {
    using Word = WideWord<W>;
    if (FIRST_IN_RE) {
        build<W>(M);
        FIRST_IN_RE = 0;
    }
    const WideExpression<W> &e = expression<W>();
    const WideFollow<W> f{e.follow.data(), e.first};
    Word init[MAXERRORS + 1];
    init[0] = Word{};
    set_bit(init[0], M);
    set_bit(init[0], M - 1);
    // With d errors up to d positions may be deleted before the first byte, but not one that
    // must match exactly.
    for (int d = 1; d <= D; ++d) init[d] = init[d - 1] | (f(init[d - 1]) & e.noerr);
    Word sticky = init[0];
    set_bit(sticky, 0);
    const re_scan::Expression<Word> x{e.mask.data(), e.noerr, init};
    return re_scan::search_any<WideFollow<W>, true, Word>(f, sticky, x, fd, D, M);
}

}  // namespace

int wide_regex_search(int fd, int positions, int errors) {
    const CodedPattern &coded = default_search().pat.engines.coded_pattern();
    if (positions < 2 || errors < 0 || errors > MAXERRORS || coded.m != positions) return -1;
    switch (wide_words_built(coded.words)) {
    case 1: return run<1>(fd, positions, errors);
    case 2: return run<2>(fd, positions, errors);
    case MAX_WIDE_WORDS: return run<MAX_WIDE_WORDS>(fd, positions, errors);
    default:
        diagnostic("%s: regular expression too long\n", Progname);
        return fatal_error();
    }
}
