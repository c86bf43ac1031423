// Pattern-file preparation and the multi-pattern search (newmgrep.cpp).
#pragma once
#include <cstdint>
// Prepares the pattern set from an open file (fd >= 0) or from buf[0, len). 0, or -1.
int prepf(int fd, char *buf, int len);
// Searches one input (fd, or -1 for memory) for the prepared set; aparse is AParse.
int mgrep(int fd, intptr_t aparse);
// Frees the pattern spool of the last set (initial_value calls it).
void free_pattern_spool();
