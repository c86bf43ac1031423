// The simple-pattern check (simple_check.cpp).
//
// Tested by tests/unit/simple_check_test.cpp.
#pragma once
// -1 after an error, 0 when the simple engines cannot take the pattern, 1 when they can. With
// init = 1 (the whole pattern) it sets SIMPLE_ENGINE and DNA; init = 0 checks one AND/OR term.
int check_simple_pattern(char *pattern, int D, int init);
