// Pattern-file preparation and the multi-pattern search (multi_pattern.cpp).
//
// Tested by tests/unit/multi_pattern_test.cpp and tests/unit/multi_pattern_random_test.cpp.
#pragma once
#include <cstdint>

#include "core/multi_pattern_state.h"
#include "driver/state.h"

// Prepares the pattern set from an open file (fd >= 0) or from buf[0, len). 0, or -1.
int prepare_pattern_set(int fd, char *buf, int len);
// Searches one input (fd, or -1 for memory) for the prepared set; aparse is AParse.
int multi_search(int fd, intptr_t aparse);
// Frees the pattern spool of the last set (initial_value calls it).
void free_pattern_spool();

// The limits of a set's source. The tables of the prepared set are the compiled pattern's
// (`pat.multi`, core/multi_pattern_state.h), read by the scan and by the tests.
namespace multi_pattern {
constexpr int MAXSPOOLFILE = 340000;   // largest pattern file or buffer, in bytes
constexpr int MAXREADFILE = 600000;    // most bytes read from a pattern file that grew meanwhile
}  // namespace multi_pattern
