// Pattern-file preparation and the multi-pattern search (multi_pattern.cpp).
//
// Tested by tests/unit/multi_pattern_test.cpp and tests/unit/multi_pattern_random_test.cpp.
#pragma once
#include <cstdint>

#include "driver/state.h"

// Prepares the pattern set from an open file (fd >= 0) or from buf[0, len). 0, or -1.
int prepare_pattern_set(int fd, char *buf, int len);
// Searches one input (fd, or -1 for memory) for the prepared set; aparse is AParse.
int multi_search(int fd, intptr_t aparse);
// Frees the pattern spool of the last set (initial_value calls it).
void free_pattern_spool();

// The two scanners: the text is buf[start, end], end is the last byte of a record, and the bytes
// before start hold the record separator (or the text that came before). 0, or -1.
int multi_shift_search(unsigned char *buf, long start, long end);
int multi_short_search(unsigned char *buf, long start, long end);

// The tables of the prepared set, read by the scanners and by the tests.
namespace multi_pattern {
constexpr int MAXSPOOLFILE = 340000;   // largest pattern file or buffer, in bytes
constexpr int MAXREADFILE = 600000;    // most bytes read from a pattern file that grew meanwhile
constexpr int HASHSIZE = 32768;        // block hashes of three 5-bit codes
extern char *pat_spool;
extern char *patt[MAXPATFILE];
extern int pat_len[MAXPATFILE];
extern int num_pat, p_size, LONG, SHORT;
extern unsigned char tr[256], tr1[256];
extern unsigned char SHIFT1[HASHSIZE];
extern int HASH[HASHSIZE + 1];
extern char *PatPtr[MAXPATFILE];
extern int pat_indices[MAXPATFILE];
extern int Hash2[MAXPATFILE];
}  // namespace multi_pattern
