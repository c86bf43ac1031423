// Test support for the regular-expression engines: sets up the tables as the pattern compiler
// would for a small expression, and runs an engine over a text held in a temporary file.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "driver/state.h"
#include "engines/regex_search.h"
#include "pattern/regex_follow.h"

namespace re_support {

// The search state a new pattern starts from, with records written to a stream.
inline void reset_pattern_state() {
    std::memset(Mask, 0, sizeof Mask);
    std::memset(table, 0, sizeof table);
    std::memset(Next, 0, sizeof Next);
    std::memset(Next1, 0, sizeof Next1);
    std::memset(Init, 0, sizeof Init);
    Init1 = 0;
    pos_cnt = 0;
    FIRST_IN_RE = 1;
    NO_ERR_MASK = ~0u;
    num_of_matched = prev_num_of_matched = 0;
}

inline void reset_options() {
    INVERSE = COUNT = SILENT = FILENAMEONLY = FNAME = POST_FILTER = 0;
    LINENUM = BYTECOUNT = PRINTOFFSET = 0;
    PRINTRECORD = 1;
    LIMITOUTPUT = LIMITPERFILE = 0;
    NEW_FILE = 1;
    std::strcpy(CurrentFileName, "f.txt");
}

// The masks of one skeleton: one class of bytes per position, in text order. `^` and `$` stand
// for a newline and, as the compiler makes every newline position, admit no errors; the two outer
// `.` admit every byte.
inline void set_masks(const std::string &skel, int M) {
    int p = 0;
    auto admit = [&](int lo, int hi) {
        for (int b = lo; b <= hi; ++b) Mask[b] |= 1u << (M - p);
    };
    for (std::size_t i = 0; i < skel.size(); ++i) {
        char c = skel[i];
        if (c == '(' || c == ')' || c == '|' || c == '*' || c == '?') continue;
        ++p;
        if (c == '.') {
            admit(0, 255);
        } else if (c == '^' || c == '$') {
            admit('\n', '\n');
            NO_ERR_MASK &= ~(1u << (M - p));
        } else if (c == '\\') {
            ++i;
            admit(static_cast<unsigned char>(skel[i]), static_cast<unsigned char>(skel[i]));
        } else if (c == '[') {
            for (++i; skel[i] != ']'; ++i) {
                int lo = static_cast<unsigned char>(skel[i]), hi = lo;
                if (skel[i + 1] == '-') {
                    hi = static_cast<unsigned char>(skel[i + 2]);
                    i += 2;
                }
                admit(lo, hi);
            }
        } else {
            admit(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
        }
    }
}

// Compiles the expression body; returns M (the engines' position count), or -1.
inline int compile(const std::string &body) {
    reset_pattern_state();
    std::string skel = ".(" + body + ").";
    std::string copy = skel;
    int n = build_follow_table(&copy[0], table);
    if (n <= 0 || n > 31) return -1;
    set_masks(skel, n - 1);
    return n - 1;
}

struct Run {
    int result;
    std::string out;
};

// Runs re (M <= 15) or regex_long_search over the text as one file; the output written is returned.
inline Run search(const std::string &text, int M, int D) {
    FILE *in = std::tmpfile();
    FILE *out = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), in);
    std::fflush(in);
    std::rewind(in);
    quarn_finalfp = out;
    CurrentByteOffset = 0;
    prev_num_of_matched = num_of_matched;
    NEW_FILE = 1;
    int fd = fileno(in);
    lseek(fd, 0, SEEK_SET);
    int r = M <= 15 ? regex_search(fd, M, D) : regex_long_search(fd, M, D);
    std::fflush(out);
    std::string got;
    std::rewind(out);
    char chunk[4096];
    std::size_t k;
    while ((k = std::fread(chunk, 1, sizeof chunk, out)) > 0) got.append(chunk, k);
    std::fclose(in);
    std::fclose(out);
    quarn_finalfp = nullptr;
    return {r, got};
}

}  // namespace re_support
