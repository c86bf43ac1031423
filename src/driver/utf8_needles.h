// Finding the needles of a UTF-8 pattern in a chunk of text (utf8_run.cpp uses it).
//
// The needles of one length (the spellings of one piece of the pattern under -i mostly have one)
// are found in one pass. With SSE2 sixteen windows (with AVX2 thirty-two) are judged at once by
// two of their bytes, each compared with the few values that byte may have in a needle (the last
// byte and the position with the fewest values), the values standing in registers for the whole
// pass; without it, or when those positions have too many values, by Horspool's
// shift over the sets of bytes each position may hold. Either way a window whose bytes all fit
// the sets is looked up among the sorted needles. A single needle goes to the library's memmem.
//
// Tested by tests/unit/utf8_needles_test.cpp (the wide and narrow vector passes against the
// shift pass and a plain search, on random texts) and through tests/cli/utf8_random.py.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUARN_NEEDLES_AVX2 1
// Whether the processor runs the 32-window pass (checked once).
inline bool needles_avx2() {
    static const bool on = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return on;
}
#endif

struct NeedleGroup {
    std::vector<std::string> needles;   // sorted, all of one length
    size_t length = 0;
    uint64_t masks[256] = {};           // bit j: the byte stands at position j of some needle
    long shift[256] = {};
    // The two positions the vector pass compares, and the values each may hold (at most 4).
    size_t first = 0, last = 0;
    std::vector<unsigned char> first_values, last_values;
};

struct NeedleScan {
    std::vector<std::string> needles;
    std::vector<NeedleGroup> groups;
    bool vector = true;   // use the vector pass where it applies (tests turn it off)
    bool wide = true;     // and its 32-window form where the processor has it (tests turn it off)

    explicit NeedleScan(const std::vector<std::string> &all) : needles(all) {
        for (const auto &n : needles) {
            if (n.empty() || n.size() > 64) {
                groups.clear();   // no filter then
                needles.clear();
                return;
            }
            auto g = std::find_if(groups.begin(), groups.end(), [&](const NeedleGroup &x) { return x.length == n.size(); });
            if (g == groups.end()) {
                groups.emplace_back();
                g = std::prev(groups.end());
                g->length = n.size();
            }
            g->needles.push_back(n);
        }
        for (NeedleGroup &g : groups) {
            std::sort(g.needles.begin(), g.needles.end());
            for (const auto &n : g.needles)
                for (size_t j = 0; j < g.length; j++) g.masks[static_cast<unsigned char>(n[j])] |= uint64_t{1} << j;
            for (int b = 0; b < 256; b++) {
                g.shift[b] = static_cast<long>(g.length);
                for (size_t j = 0; j + 1 < g.length; j++)
                    if (g.masks[b] >> j & 1) g.shift[b] = static_cast<long>(g.length - 1 - j);
            }
            auto values_at = [&](size_t j) {
                std::vector<unsigned char> v;
                for (int b = 0; b < 256; b++)
                    if (g.masks[b] >> j & 1) v.push_back(static_cast<unsigned char>(b));
                return v;
            };
            g.last = g.length - 1;
            g.last_values = values_at(g.last);
            g.first = 0;
            g.first_values = values_at(0);
            for (size_t j = 1; j + 1 < g.length; j++) {
                auto v = values_at(j);
                if (v.size() < g.first_values.size()) {
                    g.first = j;
                    g.first_values = v;
                }
            }
        }
    }

    // Calls found(position) for needle occurrences; found returns the offset from which to
    // search on (the end of the line), and occurrences before it are not reported.
    template <class Found>
    void scan(const unsigned char *text, long n, Found found) const {
        for (const NeedleGroup &g : groups) {
            if (g.needles.size() == 1) {
                // One needle: the library's search is faster than any shift.
                for (long from = 0; from < n;) {
                    const void *hit = memmem(text + from, static_cast<size_t>(n - from), g.needles[0].data(), g.length);
                    if (hit == nullptr) break;
                    from = std::max(from + 1, found(static_cast<const unsigned char *>(hit) - text));
                }
                continue;
            }
#if defined(__SSE2__)
            if (vector && g.length >= 2 && g.first_values.size() <= 4 && g.last_values.size() <= 4) {
#if defined(QUARN_NEEDLES_AVX2)
                if (wide && needles_avx2()) {
                    scan_vector_wide(g, text, n, found);
                    continue;
                }
#endif
                scan_vector(g, text, n, found);
                continue;
            }
#endif
            scan_shift(g, text, n, found, static_cast<long>(g.length) - 1);
        }
    }

private:
    static bool is_needle(const NeedleGroup &g, const unsigned char *at) {
        long j = static_cast<long>(g.length) - 1;
        while (j >= 0 && (g.masks[at[j]] >> j & 1)) j--;
        return j < 0 && std::binary_search(g.needles.begin(), g.needles.end(),
                                           std::string_view(reinterpret_cast<const char *>(at), g.length),
                                           [](std::string_view x, std::string_view y) { return x < y; });
    }

    // The windows at + k whose bit k is set in bits, in order, up to the first needle: the window
    // to judge next (`end` when none is a needle).
    template <class Found>
    static long judge_windows(const NeedleGroup &g, const unsigned char *text, long at, unsigned bits, long end,
                              Found &found) {
        while (bits) {
            const long w = at + __builtin_ctz(bits);
            bits &= bits - 1;
            if (is_needle(g, text + w)) return std::max(w + 1, found(w));
        }
        return end;
    }

    // Horspool over byte sets, from the window that ends at p.
    template <class Found>
    static void scan_shift(const NeedleGroup &g, const unsigned char *text, long n, Found found, long p) {
        const long L = static_cast<long>(g.length);
        const uint64_t last = uint64_t{1} << (g.length - 1);
        while (p < n) {
            const unsigned char b = text[p];
            if ((g.masks[b] & last) && is_needle(g, text + p + 1 - L)) {
                const long next = found(p + 1 - L);
                p = std::max(p + 1, next + L - 1);
                continue;
            }
            p += g.shift[b];
        }
    }

#if defined(__SSE2__)
    // The values a position may hold, each in every lane; the last one repeated to four, so that
    // the loop compares four times without a count (a repeated compare changes nothing).
    struct Lanes {
        __m128i v[4];
        explicit Lanes(const std::vector<unsigned char> &values) {
            for (size_t k = 0; k < 4; k++)
                v[k] = _mm_set1_epi8(static_cast<char>(values[std::min(k, values.size() - 1)]));
        }
        __m128i any_of(__m128i block) const {
            return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, v[0]), _mm_cmpeq_epi8(block, v[1])),
                                _mm_or_si128(_mm_cmpeq_epi8(block, v[2]), _mm_cmpeq_epi8(block, v[3])));
        }
    };

    // Sixteen windows at a time: those whose two chosen bytes may stand in a needle are checked.
    template <class Found>
    static void scan_vector(const NeedleGroup &g, const unsigned char *text, long n, Found found) {
        const long L = static_cast<long>(g.length);
        const Lanes first(g.first_values), last(g.last_values);
        long at = 0;   // the first window not judged yet
        while (at + 16 + L - 1 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + g.first));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at + g.last));
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first.any_of(a), last.any_of(b))));
            at = judge_windows(g, text, at, bits, at + 16, found);
        }
        // The last windows one by one.
        scan_shift(g, text, n, found, at + L - 1);
    }
#endif

#if defined(QUARN_NEEDLES_AVX2)
    struct WideLanes {
        __m256i v[4];
        __attribute__((target("avx2"))) explicit WideLanes(const std::vector<unsigned char> &values) {
            for (size_t k = 0; k < 4; k++)
                v[k] = _mm256_set1_epi8(static_cast<char>(values[std::min(k, values.size() - 1)]));
        }
        __attribute__((target("avx2"))) __m256i any_of(__m256i block) const {
            return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, v[0]), _mm256_cmpeq_epi8(block, v[1])),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(block, v[2]), _mm256_cmpeq_epi8(block, v[3])));
        }
    };

    // The same as scan_vector, thirty-two windows at a time.
    template <class Found>
    __attribute__((target("avx2"))) static void scan_vector_wide(const NeedleGroup &g, const unsigned char *text,
                                                                 long n, Found found) {
        const long L = static_cast<long>(g.length);
        const WideLanes first(g.first_values), last(g.last_values);
        long at = 0;
        while (at + 32 + L - 1 <= n) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + at + g.first));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + at + g.last));
            unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(first.any_of(a), last.any_of(b))));
            at = judge_windows(g, text, at, bits, at + 32, found);
        }
        scan_shift(g, text, n, found, at + L - 1);
    }
#endif
};
