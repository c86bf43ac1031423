// The bit-parallel search of coded patterns longer than one word: exact, with errors and with
// error costs (wide_bitap.cpp).
//
// Tested by tests/unit/wide_bitap_test.cpp and tests/cli/wide_random.py.
#pragma once

// Searches one input (an open descriptor, or -1 for the text in memory) for the compiled coded
// pattern of `coded_pattern` (core/engine_state.h) with D errors (0 to 8), with the costs of -I,
// -D and -S when JUMP is set. 0, or -1 after a failure. While it runs, the scratch's
// `wide_search_running` is set: the prefilter then reads the pattern's positions from
// `coded_pattern` rather than from the one-word masks.
int wide_bitap(char *delimiter, int fd, int D);
