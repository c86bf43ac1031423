// Approximate bit-parallel search (bitap_approx.cpp) and with error costs (bitap_costs.cpp).
//
// Tested by tests/unit/bitap_approx_random_test.cpp and tests/cli/bitap_approx.cases.
#pragma once
int bitap_approx(char *delimiter, int fd, int errors);
int bitap_costs(char *delimiter, int fd, int errors);
