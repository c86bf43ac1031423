// Record delimiters: conversion of the option form into the plain form, and the forward and
// backward searches that the simple and multi-pattern engines use to find record bounds.
//
// The searches compare bytes as they are (no case folding) and never read before `begin`; the
// forward search reads the byte at `end` only in the one-newline fast path's final test, so the
// engines keep one byte (their sentinel) readable there.
//
// Tested by tests/unit/delimiter_test.cpp.
#include "pattern/delimiter.h"

#include <cstring>

#include "driver/state.h"

void preprocess_delimiter(char *src, int n, char *dest, int *len) {
    // Source and destination may be the same buffer (the driver converts D_pattern in place), so
    // work from a copy.
    char work[MAXDELIM];
    if (n < 0) n = 0;
    if (n > MAXDELIM - 1) n = MAXDELIM - 1;
    std::memcpy(work, src, static_cast<size_t>(n));
    work[n] = '\0';
    int k = 0;
    for (int j = 0; j < n; j++) {
        char c = work[j];
        if (c == '\\' && j + 1 < n) {
            dest[k++] = work[++j];
        } else if (c == '^' || c == '$') {
            dest[k++] = '\n';
        } else {
            dest[k++] = c;
        }
    }
    dest[k] = '\0';
    *len = k;
}

unsigned char *forward_delimiter(unsigned char *start, unsigned char *end, const char *delim, int len,
                                 int outtail) {
    if (len <= 0 || end - start < len) return end + 1;
    if (len == 1 && delim[0] == '\n') {
        unsigned char *p = start + 1;
        while (p < end && *p != '\n') p++;
        return (outtail && *p == '\n') ? p + 1 : p;
    }
    const unsigned char *d = reinterpret_cast<const unsigned char *>(delim);
    for (unsigned char *s = start; s + len <= end; s++) {
        if (*s == d[0] && std::memcmp(s, d, static_cast<size_t>(len)) == 0) return outtail ? s + len : s;
    }
    return end + 1;
}

unsigned char *backward_delimiter(unsigned char *position, unsigned char *begin, const char *delim,
                                  int len, int outtail) {
    if (len <= 0 || position - begin < len) return begin;
    if (len == 1 && delim[0] == '\n') {
        unsigned char *p = position - 1;
        while (p > begin && *p != '\n') p--;
        return (outtail && *p == '\n') ? p + 1 : p;
    }
    const unsigned char *d = reinterpret_cast<const unsigned char *>(delim);
    for (unsigned char *s = position - len;; s--) {
        if (*s == d[0] && std::memcmp(s, d, static_cast<size_t>(len)) == 0) return outtail ? s + len : s;
        if (s == begin) break;
    }
    return begin;
}
