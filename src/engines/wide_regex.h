// Regular-expression search for expressions longer than one word (wide_regex.cpp).
//
// Tested by tests/unit/wide_regex_test.cpp.
#pragma once

// Searches one input (an open descriptor, or -1 for the text in memory) for the compiled full
// regular expression of M positions with D errors (0 to 8): the masks of `coded_pattern` and the
// follow lists of `follow_lists` (the compiled pattern's engine tables, core/engine_state.h). 0,
// or -1 after a failure.
int wide_regex_search(int fd, int positions, int errors);
