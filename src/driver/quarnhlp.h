// The online help pager (quarnhlp.cpp).
#pragma once

void quarn_online_help();
int wf_user();          // one key: an ordinary code, or scan code * 256 for an extended key
void one_line_help();
