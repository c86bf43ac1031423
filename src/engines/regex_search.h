// Regular-expression search (regex_search.cpp: up to 15 positions; regex_long.cpp: 16 to 30).
//
// Tested by tests/unit/regex_search_test.cpp and tests/unit/regex_search_random_test.cpp.
#pragma once
#include <cstdint>
int regex_search(int fd, int positions, int errors);
int regex_long_search(int fd, int positions, int errors);
void compute_next(int M, uint32_t *next, uint32_t *next1);
int power_of_two(int n);
int regex_output(unsigned char *buffer, int i, int end, int j);
