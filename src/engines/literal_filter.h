// A vector filter for the exact simple engines (Boyer-Moore and pair hashing): finds the windows
// where the pattern stands, in text order, by testing four of its positions thirty-two windows at
// a time, or three sixteen at a time (literal_filter.cpp). Private to src/engines. The filter
// lit_cached keeps is the search's (InputScratch, core/input_state.h).
//
// Tested by tests/unit/literal_filter_test.cpp.
#pragma once

// A switch for the tests only: they clear it to reach the narrower loops that processors without
// 32-byte vectors take. Nothing else changes it.
extern bool lit_wide;

// Whether the 32-byte vector loops run: the processor has them and the tests have not switched
// them off. The processor's answer is the runtime's record of its features (one load), asked
// where needed rather than kept; the prepare functions make sure that record is filled in, for a
// caller that searches before the runtime's own initialisation has run.
inline bool wide_vectors() {
#if defined(__x86_64__) && defined(__GNUC__)
    return lit_wide && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
inline void wide_vectors_detect() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
#endif
}

struct LitFilter {
    int m = 0;                    // pattern length
    bool usable = false;          // false: some chosen position folds too many bytes; skip search
    bool rare = false;            // the rarest tested byte is uncommon in text
    bool two = false;             // some tested position stands for two raw bytes
    int pos[4] = {0, 0, 0, 0};    // the tested positions, rarest byte first (repeats when m < 4)
    unsigned char byte[4][2] = {};  // the raw bytes that translate to the pattern byte there
    const unsigned char *tp = nullptr;  // the pattern, translated through TR
    const unsigned char *tr = nullptr;  // the translation table the pattern was made with
};

// Prepares f for the translated pattern tp of m bytes under the table tr (tr[raw] = folded).
// The filter is usable when each of its positions stands for at most two raw bytes. The rarest
// bytes are judged by their counts in sample (some of the text to search) when it is given and
// at least 4096 bytes long, else by a fixed ranking of bytes in prose.
void lit_prepare(LitFilter &f, const unsigned char *tp, int m, const unsigned char *tr,
                 const unsigned char *sample = nullptr, long sample_len = 0);

// The filter for tp under tr, prepared once (from the sample the first call brings) and kept
// while the pattern and the table stay the same: the engines call this for every block.
const LitFilter &lit_cached(const unsigned char *tp, int m, const unsigned char *tr,
                            const unsigned char *sample, long sample_len);

// The first window start w in [from, last] whose m bytes translate to the pattern, or null. Reads
// only bytes in [from, last + m - 1].
unsigned char *lit_next(const LitFilter &f, unsigned char *from, unsigned char *last);

// The ends of short pieces, for the piece filter of the approximate search: every place r where
// the h bytes ending at r equal the last h bytes of one of the pieces (h at most 3, at most 9
// pieces). Tested thirty-two places at a time where the processor has the wide vectors; usable
// is false where it has not, and the caller keeps its own skip loop.
struct PieceFilter {
    bool usable = false;
    int count = 0;                  // pieces
    int h = 0;                      // bytes compared per piece, each ending at r
    unsigned char tail[9][3] = {};  // tail[k][i]: the byte i places before piece k's end
};

// Prepares f for count pieces whose ends are ends[0..count) (each end pointing at the piece's
// last byte, with at least h - 1 bytes of the piece before it).
void piece_prepare(PieceFilter &f, const unsigned char *const *ends, int count, int h);

// The first place r in [from, to] where a piece may end, or -1. Reads t[from - h + 1 .. to] only;
// from must be at least h - 1.
long piece_next(const PieceFilter &f, const unsigned char *t, long from, long to);
