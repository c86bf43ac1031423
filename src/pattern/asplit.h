// AND/OR pattern trees (asplit.cpp).
#pragma once
#include <cstdint>
#include "driver/state.h"

int asplit_pattern(char *pattern, int length, ParseTree *terminals, int *num_terminals, intptr_t *aparse);
int asplit_terminal(int first, int count, char *buffer, int *length);
// This and destroy_tree are also defined with the same signatures in andor_tree.cpp, so one
// program can link only one of the two sources.
int eval_tree(ParseTree *node, unsigned char *matched);
void destroy_tree(ParseTree *node);
