// Shared set-up for the tests of the pattern compiler and the bit-parallel search: the metasymbol
// codes of code page 850, an identity translation table, and a fresh pattern-level state, so a
// test can compile a typed pattern the way the driver does (preprocess, then build_masks).
#pragma once

#include <cstring>
#include <string>

#include "driver/state.h"
#include "pattern/masks.h"
#include "pattern/preprocess.h"

namespace coded {

inline const unsigned char CP850[MAXSYM] = {0xB0, 0xB1, 0xB2, 0xB4, 0xC0, 0xC1, 0xC2, 0xC3,
                                            0xC4, 0xC5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD};

inline char ms(int k) { return static_cast<char>(CP850[k]); }

// Resets what the driver's re-initialisation resets for a new pattern, and the options the tests
// vary. The delimiter is the default one, or the option form of `delim` when given.
inline void fresh(const std::string &delim = "") {
    std::memcpy(metasymb, CP850, MAXSYM);
    for (int b = 0; b < 256; b++) LUT[b] = static_cast<unsigned char>(b);
    std::strcpy(Progname, "quarn");
    EXITONERROR = 0;
    std::memset(Mask, 0, sizeof Mask);
    std::memset(Init, 0, sizeof Init);
    Init1 = NO_ERR_MASK = endposition = D_endpos = wildmask = 0;
    AND = REGEX = RE_ERR = 0;
    SIMPLE_ENGINE = DNA = SIMPLEPATTERN = 0;
    NOUPPER = WORDBOUND = WHOLELINE = INVERSE = FILENAMEONLY = LINENUM = CONSTANT = 0;
    SILENT = BESTMATCH = JUMP = PAT_FILE = PAT_BUFFER = 0;
    LIMITOUTPUT = LIMITPERFILE = 0;
    I = 1;
    AParse = 0;
    if (delim.empty()) {
        DELIMITER = 0;
        std::strcpy(D_pattern, "\n; ");
        D_length = 2;
    } else {
        DELIMITER = 1;
        std::string form = "<" + delim + ">; ";
        std::strcpy(D_pattern, form.c_str());
        D_length = static_cast<int>(delim.size()) + 1;
    }
}

// Compiles a typed pattern as the driver does for the bit-parallel engines; M, or -1.
inline int compile(const std::string &typed) {
    std::strcpy(Pattern, typed.c_str());
    if (preprocess(D_pattern, Pattern) != 0) return -1;
    std::strcpy(old_D_pat, D_pattern);
    M = build_masks(reinterpret_cast<unsigned char *>(Pattern), D);
    return M;
}

}  // namespace coded
