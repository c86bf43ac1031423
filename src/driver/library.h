// What the library's entry points (run.cpp) need from option reading (options.cpp) beyond
// quarn_init itself.
//
// Tested by tests/unit/library_test.cpp and run_test.cpp (the entry points) and the empty-pattern
// cases of tests/cli/driver.cases.
#pragma once

// quarn_init, also telling the caller whether the words ended with an empty pattern where one was
// due (an empty pattern word, or -e ''): filequarn and memquarn refuse that pattern as the search
// refuses a pattern of length 0, while a caller of quarn_init may still search with a pattern of
// its own. pattern_empty may be null.
int read_command_line(int argc, char **argv, int initialfd, int patbuflen, char *patbuf, bool *pattern_empty);
