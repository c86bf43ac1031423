// The coded pattern of any length as mask generation (masks.cpp) leaves it: its positions and
// the masks of the bit-parallel engines over as many 64-bit words as it needs. It lives in the
// compiled pattern's engine tables (core/engine_state.h, `coded_pattern`), so this header holds
// the types only.
//
// Tested by tests/unit/masks_test.cpp and tests/unit/wide_bitap_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "pattern/byte_set.h"

// One position of the coded pattern, as the pattern syntax defines it.
struct CodedPosition {
    ByteSet bytes;            // the text bytes that may stand here (folded with -i); none for a separator
    bool separator = false;   // the AND or OR code between two terms
    bool exact = false;       // no substitution or deletion may enter it
    bool wild = false;        // a wildcard follows it: any bytes may come after it
};

// The compiled pattern of any length: its positions, and the masks of the bit-parallel engines
// over as many 64-bit words as it needs. Position p of m owns bit m - p of a row (word k holds the
// bits 64k to 64k + 63), as in the one-word layout; the bits m and above lie outside the pattern,
// and there is always at least one of them, so a row has m / 64 + 1 words. For m of 31 or fewer
// the low 32 bits of each row are the one-word word of the same name.
struct CodedPattern {
    std::vector<CodedPosition> positions;   // position p at index p - 1
    int m = 0;
    int words = 1;                          // 64-bit words of each row
    unsigned generation = 0;                // another value after every build_masks
    std::vector<uint64_t> mask;             // 256 rows, byte b's at b * words
    std::vector<uint64_t> init;             // Init: the outside bits and the separators
    std::vector<uint64_t> keep;             // Init1: Init, the wildcard positions, every term end
    std::vector<uint64_t> endpos;           // endposition: the last position of each term of the body
    std::vector<uint64_t> dend;             // D_endpos: the delimiter's last position
    std::vector<uint64_t> noerr;            // NO_ERR_MASK: 0 at the exact positions
    std::vector<uint64_t> wild;             // wildmask
};
