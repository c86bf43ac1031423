// A vector filter for the exact simple engines (Boyer-Moore and pair hashing): finds the windows
// where the pattern stands, in text order, by testing three of its positions sixteen windows at
// a time (litscan.cpp). Private to src/engines.
#pragma once

struct LitFilter {
    int m = 0;                    // pattern length
    bool usable = false;          // false: some chosen position folds too many bytes; skip search
    bool rare = false;            // the rarest tested byte is uncommon in text
    int pos[3] = {0, 0, 0};       // the tested positions, rarest byte first (repeats when m < 3)
    unsigned char byte[3][2] = {};  // the raw bytes that translate to the pattern byte there
    const unsigned char *tp = nullptr;  // the pattern, translated through TR
    const unsigned char *tr = nullptr;  // the translation table the pattern was made with
};

// Prepares f for the translated pattern tp of m bytes under the table tr (tr[raw] = folded).
// The filter is usable when each of its positions stands for at most two raw bytes.
void lit_prepare(LitFilter &f, const unsigned char *tp, int m, const unsigned char *tr);

// The first window start w in [from, last] whose m bytes translate to the pattern, or null. Reads
// only bytes in [from, last + m - 1].
unsigned char *lit_next(const LitFilter &f, unsigned char *from, unsigned char *last);
