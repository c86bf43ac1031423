// Finding an exact plain pattern many windows at a time.
//
// The skip searches move by one table look-up per step, and with short patterns or small alphabets
// (DNA) the steps are short. This filter instead tests four chosen positions of the pattern for
// thirty-two consecutive windows with four vector loads and compares (three positions for sixteen
// windows where the processor lacks 32-byte vectors, as wide_vectors() says), and compares a window
// in full only where all agree. The positions are those with the bytes least common in the text
// (counted in the first block the pattern meets, or, for a short text, by a fixed ranking of
// letters by their frequency in prose; ties go to positions far apart), so a full comparison is
// rare even in DNA. The filter is prepared once per pattern and table, not per block, and kept in
// the search's scratch (InputScratch::literal_filter) with what it was prepared for. Case
// folding costs nothing extra as long as each tested position stands for at most two raw bytes (a
// letter and its other case): each load is compared with both.
//
// The filter reports every window where the pattern stands, in order, so an engine that moves on
// from a reported window exactly as it moves on from an occurrence its skip loop found gives the
// same answers. Bounds: a vector load at a window start plus a position reads no further than the
// last window's last byte; the last windows, fewer than a vector's width, are tested one by one.
//
// Tested by tests/unit/literal_filter_test.cpp (both filters against a plain scan, with the wide
// loops and the narrower ones) and through the engines by tests/unit/simple_search_test.cpp and
// tests/unit/simple_search_random_test.cpp (exact, -i and -w searches against tests/reference/exact.h).
#include "engines/literal_filter.h"

#include <cstdint>
#include <cstring>

#include "core/search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// How common a byte is in running text: higher is more common.
int commonness(unsigned char c) {
    static const char kByFrequency[] = " etaoinshrdlcumwfgypbvkjxqz";
    for (int k = 0; kByFrequency[k]; ++k)
        if (kByFrequency[k] == c) return 100 - k;
    if (c == '\n') return 80;
    if (c >= 'A' && c <= 'Z') return 40;
    if (c == ',' || c == '.') return 60;
    return 10;
}

constexpr int kRareCommonness = 80;  // v, k, j, x, q, z, capitals, digits, most punctuation

bool window_matches(const LitFilter &f, const unsigned char *w) {
    const unsigned char *tp = f.tp;
    const unsigned char *tr = f.tr;
    for (int i = 0; i < f.m; ++i)
        if (tr[w[i]] != tp[i]) return false;
    return true;
}

}  // namespace

void lit_prepare(LitFilter &f, const unsigned char *tp, int m, const unsigned char *tr,
                 const unsigned char *sample, long sample_len) {
    wide_vectors_detect();
    f = LitFilter{};
    f.m = m;
    f.tp = tp;
    f.tr = tr;
    if (m <= 0) return;
    // How common each raw byte is: counted in the sample when there is one, else by the ranking.
    long freq[256];
    long total = 0;
    if (sample != nullptr && sample_len >= 4096) {
        for (long &x : freq) x = 0;
        for (long i = 0; i < sample_len; ++i) ++freq[sample[i]];
        total = sample_len;
    } else {
        for (int b = 0; b < 256; ++b) freq[b] = commonness(static_cast<unsigned char>(b));
    }
    // For every translated byte: how many raw bytes translate to it, and the first two of them.
    int count[256] = {};
    unsigned char first[256][2] = {};
    for (int b = 0; b < 256; ++b) {
        const unsigned char v = tr[b];
        if (count[v] < 2) first[v][count[v]] = static_cast<unsigned char>(b);
        ++count[v];
    }
    long score[256];  // per position, for m up to 255; -1: the position cannot be tested
    const int n = m < 256 ? m : 256;
    for (int i = 0; i < n; ++i) {
        const int c = count[tp[i]];
        if (c == 0 || c > 2) {
            score[i] = -1;
            continue;
        }
        score[i] = freq[first[tp[i]][0]] + (c == 2 ? freq[first[tp[i]][1]] : 0);
    }
    // Greedy picks: the rarest byte first; among equally rare ones the position farthest from those
    // already picked (the first pick: the last position), so that the tests are independent.
    int picked = 0;
    for (; picked < 4; ++picked) {
        int best = -1, best_spread = -1;
        for (int i = n - 1; i >= 0; --i) {
            if (score[i] < 0) continue;
            int spread = n;
            for (int k = 0; k < picked; ++k) {
                const int d = f.pos[k] > i ? f.pos[k] - i : i - f.pos[k];
                if (d < spread) spread = d;
            }
            if (spread == 0) continue;  // already picked
            if (best < 0 || score[i] < score[best] || (score[i] == score[best] && spread > best_spread)) {
                best = i;
                best_spread = spread;
            }
        }
        if (best < 0) break;
        f.pos[picked] = best;
        const int c = count[tp[best]];
        f.byte[picked][0] = first[tp[best]][0];
        f.byte[picked][1] = first[tp[best]][c == 2 ? 1 : 0];
        if (picked == 0) {
            // A byte missing from most stretches of 32 bytes (fewer than one in four holding it)
            // is tested alone first, which saves the other two loads; for a commoner byte that
            // test would be a branch mispredicted too often.
            f.rare = total > 0 ? score[best] * 32 * 4 < total
                               : commonness(f.byte[0][0]) <= kRareCommonness &&
                                     commonness(f.byte[0][1]) <= kRareCommonness;
        }
    }
    if (picked == 0) return;  // no position can be tested: the caller keeps its skip search
    for (int k = picked; k < 4; ++k) {
        f.pos[k] = f.pos[0];
        f.byte[k][0] = f.byte[0][0];
        f.byte[k][1] = f.byte[0][1];
    }
    f.two = false;
    for (int k = 0; k < 4; ++k)
        if (f.byte[k][0] != f.byte[k][1]) f.two = true;
    f.usable = true;
}

// The filter lit_cached prepared last, with the pattern and the table it was prepared for (its
// own copies, which the filter points into).
struct LitFilterCache {
    bool valid = false;
    int m = 0;
    unsigned char pat[256];
    unsigned char tr[256];
    LitFilter f;
};

const LitFilter &lit_cached(const unsigned char *tp, int m, const unsigned char *tr,
                            const unsigned char *sample, long sample_len) {
    auto &kept = default_search().run.input.literal_filter;
    if (!kept) kept = {new LitFilterCache, {[](LitFilterCache *cache) { delete cache; }}};
    LitFilterCache &cache = *kept;
    const int n = m < 0 ? 0 : m > 256 ? 256 : m;
    if (cache.valid && cache.m == m && std::memcmp(cache.pat, tp, static_cast<size_t>(n)) == 0 &&
        std::memcmp(cache.tr, tr, 256) == 0)
        return cache.f;
    cache.valid = n == m;  // a longer pattern is prepared every time, not kept
    cache.m = m;
    std::memcpy(cache.pat, tp, static_cast<size_t>(n));
    std::memcpy(cache.tr, tr, 256);
    lit_prepare(cache.f, cache.valid ? cache.pat : tp, m, cache.tr, sample, sample_len);
    return cache.f;
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two windows at a time, where the processor has the wide vectors. Moves *w on to the first
// window it has not tested; returns a match, or null.
// With Rare, a block of windows is given up as soon as the rarest byte is missing from it; with
// Two, each position is compared with two raw bytes (case folding), else with one.
template <bool Rare, bool Two>
__attribute__((target("avx2"))) unsigned char *next_wide(const LitFilter &f, unsigned char **at,
                                                         unsigned char *last) {
    unsigned char *w = *at;
    const __m256i a0 = _mm256_set1_epi8(static_cast<char>(f.byte[0][0]));
    const __m256i b0 = _mm256_set1_epi8(static_cast<char>(f.byte[0][1]));
    const __m256i a1 = _mm256_set1_epi8(static_cast<char>(f.byte[1][0]));
    const __m256i b1 = _mm256_set1_epi8(static_cast<char>(f.byte[1][1]));
    const __m256i a2 = _mm256_set1_epi8(static_cast<char>(f.byte[2][0]));
    const __m256i b2 = _mm256_set1_epi8(static_cast<char>(f.byte[2][1]));
    const __m256i a3 = _mm256_set1_epi8(static_cast<char>(f.byte[3][0]));
    const __m256i b3 = _mm256_set1_epi8(static_cast<char>(f.byte[3][1]));
    const int p0 = f.pos[0], p1 = f.pos[1], p2 = f.pos[2], p3 = f.pos[3];
    while (last - w >= 31) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + p0));
        const __m256i e0 = (Two ? _mm256_or_si256(_mm256_cmpeq_epi8(v0, a0), _mm256_cmpeq_epi8(v0, b0))
                                 : _mm256_cmpeq_epi8(v0, a0));
        if (Rare && _mm256_testz_si256(e0, e0)) {
            w += 32;
            continue;
        }
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + p1));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + p2));
        const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + p3));
        const __m256i e1 = (Two ? _mm256_or_si256(_mm256_cmpeq_epi8(v1, a1), _mm256_cmpeq_epi8(v1, b1))
                                 : _mm256_cmpeq_epi8(v1, a1));
        const __m256i e2 = (Two ? _mm256_or_si256(_mm256_cmpeq_epi8(v2, a2), _mm256_cmpeq_epi8(v2, b2))
                                 : _mm256_cmpeq_epi8(v2, a2));
        const __m256i e3 = (Two ? _mm256_or_si256(_mm256_cmpeq_epi8(v3, a3), _mm256_cmpeq_epi8(v3, b3))
                                 : _mm256_cmpeq_epi8(v3, a3));
        auto hits = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(e0, e1), _mm256_and_si256(e2, e3))));
        while (hits) {
            unsigned char *c = w + __builtin_ctz(hits);
            if (window_matches(f, c)) {
                *at = c;
                return c;
            }
            hits &= hits - 1;
        }
        w += 32;
    }
    *at = w;
    return nullptr;
}

#endif

}  // namespace

bool lit_wide = true;

unsigned char *lit_next(const LitFilter &f, unsigned char *from, unsigned char *last) {
    unsigned char *w = from;
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide_vectors()) {
        unsigned char *c = f.rare ? (f.two ? next_wide<true, true>(f, &w, last) : next_wide<true, false>(f, &w, last))
                                  : (f.two ? next_wide<false, true>(f, &w, last) : next_wide<false, false>(f, &w, last));
        if (c) return c;
    }
#endif
#if defined(__SSE2__)
    const __m128i a0 = _mm_set1_epi8(static_cast<char>(f.byte[0][0]));
    const __m128i b0 = _mm_set1_epi8(static_cast<char>(f.byte[0][1]));
    const __m128i a1 = _mm_set1_epi8(static_cast<char>(f.byte[1][0]));
    const __m128i b1 = _mm_set1_epi8(static_cast<char>(f.byte[1][1]));
    const __m128i a2 = _mm_set1_epi8(static_cast<char>(f.byte[2][0]));
    const __m128i b2 = _mm_set1_epi8(static_cast<char>(f.byte[2][1]));
    const int p0 = f.pos[0], p1 = f.pos[1], p2 = f.pos[2];
    // Sixteen windows [w, w + 15] at a time while the last of them is a window to test.
    while (last - w >= 15) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + p0));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + p1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + p2));
        const __m128i e0 = _mm_or_si128(_mm_cmpeq_epi8(v0, a0), _mm_cmpeq_epi8(v0, b0));
        const __m128i e1 = _mm_or_si128(_mm_cmpeq_epi8(v1, a1), _mm_cmpeq_epi8(v1, b1));
        const __m128i e2 = _mm_or_si128(_mm_cmpeq_epi8(v2, a2), _mm_cmpeq_epi8(v2, b2));
        auto hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), e2)));
        while (hits) {
            unsigned char *c = w + __builtin_ctz(hits);
            if (window_matches(f, c)) return c;
            hits &= hits - 1;
        }
        w += 16;
    }
#endif
    for (; w <= last; ++w) {
        const unsigned char x0 = w[f.pos[0]];
        if (x0 != f.byte[0][0] && x0 != f.byte[0][1]) continue;
        if (window_matches(f, w)) return w;
    }
    return nullptr;
}

// ---- the ends of pieces ----
//
// For the places r to r + 31 the bytes at r, r - 1 and r - 2 are loaded once as three vectors;
// each piece then costs one compare per byte and an AND, the pieces an OR. Places are reported in
// increasing order, each one that holds a piece end; others may be reported as well only where
// they agree with a piece in its last h bytes, which is all the caller's filter asks for.

namespace {

bool piece_at(const PieceFilter &f, const unsigned char *t, long r) {
    for (int k = 0; k < f.count; ++k) {
        int i = 0;
        while (i < f.h && t[r - i] == f.tail[k][i]) ++i;
        if (i == f.h) return true;
    }
    return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) long piece_next_wide(const PieceFilter &f, const unsigned char *t, long r,
                                                     long to) {
    __m256i want[9][3];
    for (int k = 0; k < f.count; ++k)
        for (int i = 0; i < f.h; ++i) want[k][i] = _mm256_set1_epi8(static_cast<char>(f.tail[k][i]));
    for (; to - r >= 31; r += 32) {
        __m256i v[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int i = 0; i < f.h; ++i) v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + r - i));
        __m256i any = _mm256_setzero_si256();
        for (int k = 0; k < f.count; ++k) {
            __m256i all = _mm256_cmpeq_epi8(v[0], want[k][0]);
            for (int i = 1; i < f.h; ++i) all = _mm256_and_si256(all, _mm256_cmpeq_epi8(v[i], want[k][i]));
            any = _mm256_or_si256(any, all);
        }
        const auto hits = static_cast<uint32_t>(_mm256_movemask_epi8(any));
        if (hits) return r + __builtin_ctz(hits);
    }
    for (; r <= to; ++r)
        if (piece_at(f, t, r)) return r;
    return -1;
}
#endif

}  // namespace

void piece_prepare(PieceFilter &f, const unsigned char *const *ends, int count, int h) {
    wide_vectors_detect();
    f = PieceFilter{};
    if (count < 1 || count > 9 || h < 1 || h > 3) return;
    f.count = count;
    f.h = h;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < h; ++i) f.tail[k][i] = ends[k][-i];
#if defined(__x86_64__) && defined(__GNUC__)
    f.usable = wide_vectors();
#endif
}

long piece_next(const PieceFilter &f, const unsigned char *t, long from, long to) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide_vectors()) return piece_next_wide(f, t, from, to);
#endif
    for (long r = from; r <= to; ++r)
        if (piece_at(f, t, r)) return r;
    return -1;
}
