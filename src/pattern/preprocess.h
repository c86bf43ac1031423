// Pattern preprocessing into the coded pattern (preprocess.cpp).
//
// Tested by tests/unit/preprocess_test.cpp.
#pragma once
// Rewrites both global buffers in place (D_pattern, Pattern). 0, or -1 after an error.
int preprocess(char *delimiter, char *pattern);
