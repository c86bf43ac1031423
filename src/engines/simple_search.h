// The simple-pattern dispatcher and its sub-engines (simple_search.cpp, pair_hash_search.cpp,
// short_approx_search.cpp, long_approx_search.cpp).
//
// Tested by tests/unit/simple_search_test.cpp, simple_search_random_test.cpp and
// short_approx_search_random_test.cpp, and by tests/cli/simple_search.cases and approx.cases.
#pragma once
#include <cstdint>

// Searches one input (fd, or -1 for the memory buffer) for a plain pattern with D errors.
int simple_search(char *pattern, int m, int fd, int D, int file_index);

// The tables of the unit and its sub-engines (TR, SHIFT, shift_1, the prepared pattern) are
// engine tables of the compiled pattern (core/engine_state.h), built by the preparations below at
// the first block of every input.

// Boyer-Moore (simple_search.cpp).
void prep_bm(unsigned char *pattern, int m);
int bm(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, char *given,
       int given_len);
void build_short_approx_masks(unsigned char *pattern, uint32_t *mask, int m, int k, uint32_t *endmask);
char *find_unescaped(char *s, int c);
// Builds TR from LUT and, with -x, frames the pattern by newlines (*m grows by 2; room needed).
void char_tr(unsigned char *pattern, int *m);

// Long exact patterns by pair hashing (pair_hash_search.cpp).
void pair_hash_prepare(unsigned char *pattern);
int pair_hash_search(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, char *given,
           int given_len);

// Approximate plain patterns: short ones (short_approx_search.cpp); long and DNA ones, and the
// dynamic-programming check `verify` (long_approx_search.cpp).
void short_approx_prepare(unsigned char *pattern, int m, int errors);
int short_approx_search(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, int D,
          char *given, int given_len);
void long_approx_prepare(unsigned char *pattern);
int long_approx_search(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, int D,
             char *given, int given_len);
void dna_approx_prepare(unsigned char *pattern, int m);
int dna_approx_search(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, int D,
            char *given, int given_len);
int ceil_log_of_length(int base, int m);

// -v in the approximate engines (simple_search.cpp): selects the records of [from, to) as
// approx_inverse does, in a mapped file each only while the file still holds it; a file cut under
// the search ends there, with APPROX_STOP. The result of approx_inverse otherwise.
int approx_inverse_held(unsigned char *from, unsigned char *to, bool text_end_is_to, long long from_offset);
int verify(int m, int n, int D, unsigned char *pattern, unsigned char *start);
