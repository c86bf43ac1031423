// The bit-parallel dispatcher and exact search (bitap.cpp).
//
// Tested by tests/unit/bitap_test.cpp, tests/unit/bitap_random_test.cpp and tests/cli/bitap.cases.
#pragma once
int bitap(char *delimiter, char *pattern, int fd, int positions, int errors);
