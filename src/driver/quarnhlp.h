// The online help pager (quarnhlp.cpp).
#pragma once

// Shows the six help pages on standard error until the user leaves (or input ends).
void quarn_online_help();
// One key: an ordinary code, or scan code * 256 for an extended key; -1 at end of input.
int wf_user();
// Writes the one-line usage on standard error.
void one_line_help();
