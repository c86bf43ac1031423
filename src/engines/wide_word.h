// A bit vector of W 64-bit words with the operators of an unsigned word, for the bit-parallel
// engines of patterns longer than one word (wide_bitap.cpp, wide_regex.cpp).
//
// Word k holds the bits 64k to 64k + 63, the layout of the rows of `coded_pattern`
// (pattern/masks.h): position p of m is bit m - p, so a right shift by one moves every position
// to the next one, carrying the low bit of each word into the high bit of the word below. With W
// a template parameter the words are arrays of fixed size that the compiler keeps in registers
// and unrolls; nothing is allocated.
//
// `any`, `low_bit` and `load_row` have overloads for uint32_t, so a kernel written over its word
// type serves one word and many alike.
//
// Tested by tests/unit/wide_bitap_test.cpp (shifts across words, through every wide engine).
#pragma once

#include <array>
#include <cstdint>

template <int W>
struct WideWord {
    static_assert(W >= 1, "a wide word has at least one word");
    std::array<uint64_t, W> w{};

    friend WideWord operator&(const WideWord &a, const WideWord &b) {
        WideWord r;
        for (int k = 0; k < W; ++k) r.w[k] = a.w[k] & b.w[k];
        return r;
    }
    friend WideWord operator|(const WideWord &a, const WideWord &b) {
        WideWord r;
        for (int k = 0; k < W; ++k) r.w[k] = a.w[k] | b.w[k];
        return r;
    }
    friend WideWord operator~(const WideWord &a) {
        WideWord r;
        for (int k = 0; k < W; ++k) r.w[k] = ~a.w[k];
        return r;
    }
    WideWord &operator&=(const WideWord &b) { return *this = *this & b; }
    WideWord &operator|=(const WideWord &b) { return *this = *this | b; }
    // Logical shift right by one bit (the only shift the kernels make).
    friend WideWord shift_down(const WideWord &a) {
        WideWord r;
        for (int k = 0; k + 1 < W; ++k) r.w[k] = (a.w[k] >> 1) | (a.w[k + 1] << 63);
        r.w[W - 1] = a.w[W - 1] >> 1;
        return r;
    }
    friend bool operator==(const WideWord &a, const WideWord &b) { return a.w == b.w; }
    friend bool operator!=(const WideWord &a, const WideWord &b) { return a.w != b.w; }
    friend bool any(const WideWord &a) {
        uint64_t v = 0;
        for (int k = 0; k < W; ++k) v |= a.w[k];
        return v != 0;
    }
    friend bool low_bit(const WideWord &a) { return a.w[0] & 1u; }
    // The word from a row of `have` words (at most W); the words above it are all `outside`,
    // the value of the bits beyond the pattern in that row.
    static WideWord load_row(const uint64_t *row, int have, bool outside) {
        WideWord r;
        for (int k = 0; k < W; ++k) r.w[k] = k < have ? row[k] : outside ? ~uint64_t{0} : 0;
        return r;
    }
};

inline uint32_t shift_down(uint32_t a) { return a >> 1; }
inline bool any(uint32_t a) { return a != 0; }
inline bool low_bit(uint32_t a) { return a & 1u; }

// The most words a wide engine is built for (wide_bitap.cpp checks it against the typed limit).
// The engines are built for 1, 2 and 5 words: a pattern of 3 or 4 takes the 5-word one, its rows
// widened with outside bits, so that the programs hold few copies of the scans.
constexpr int MAX_WIDE_WORDS = 5;
constexpr int wide_words_built(int words) { return words <= 2 ? words : words <= MAX_WIDE_WORDS ? MAX_WIDE_WORDS : 0; }
