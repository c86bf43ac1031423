// The simple-pattern dispatcher and its sub-engines (sgrep.cpp, monkey.cpp, sgrep_approx.cpp).
#pragma once
#include <cstdint>

// Searches one input (fd, or -1 for the memory buffer) for a plain pattern with D errors.
int sgrep(char *pattern, int m, int fd, int D, int file_index);

// Pattern state of the sgrep unit, shared with its sub-engines (defined in sgrep.cpp).
extern unsigned char TR[256];
extern unsigned char SHIFT[256];
extern int shift_1;

// Boyer-Moore (sgrep.cpp).
void prep_bm(unsigned char *pattern, int m);
int bm(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, char *given,
       int given_len);
void initmask(unsigned char *pattern, uint32_t *mask, int m, int k, uint32_t *endmask);
char *mystrchr(char *s, int c);
// Builds TR from LUT and, with -x, frames the pattern by newlines (*m grows by 2; room needed).
void char_tr(unsigned char *pattern, int *m);

// Long exact patterns by pair hashing (monkey.cpp).
void m_preprocess(unsigned char *pattern);
int monkey(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, char *given,
           int given_len);

// Approximate plain patterns (sgrep_approx.cpp).
void prep(unsigned char *pattern, int m, int D);
int quarn(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, int D,
          char *given, int given_len);
void am_preprocess(unsigned char *pattern);
int a_monkey(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, int D,
             char *given, int given_len);
void prep4(unsigned char *pattern, int m);
int monkey4(unsigned char *pattern, int m, unsigned char *text, unsigned char *textend, int D,
            char *given, int given_len);
int blog(int base, int m);
int verify(int m, int n, int D, unsigned char *pattern, unsigned char *start);
