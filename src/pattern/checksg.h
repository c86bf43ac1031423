// The simple-pattern check (checksg.cpp).
#pragma once
// -1 after an error, 0 when the simple engines cannot take the pattern, 1 when they can. With
// init = 1 (the whole pattern) it sets SGREP and DNA; init = 0 checks one AND/OR term.
int checksg(char *pattern, int D, int init);
