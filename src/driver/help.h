// The online help pager (help.cpp).
//
// Tested by tests/unit/help_test.cpp.
#pragma once

#include <cstdio>

// Shows the six help pages on standard error until the user leaves (or input ends), then ends
// the last page's status line.
void quarn_online_help();
// One key: an ordinary code, or scan code * 256 for an extended key; -1 at end of input.
int wait_for_key();
// Writes the one-line usage on standard error.
void one_line_help();
// Writes all six help pages to out at once, without waiting for keys (--help).
void quarn_full_help(FILE *out);
