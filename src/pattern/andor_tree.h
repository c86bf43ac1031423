// AND/OR pattern trees (andor_tree.cpp).
//
// Tested by tests/unit/andor_tree_test.cpp.
#pragma once
#include <cstdint>
#include "driver/state.h"

// Whether every unescaped "{" outside a class has its "}" after it and no "}" comes first. The
// split itself reads an unbalanced pattern without complaint (the flat form drops the braces, the
// tree form ends at a "}" too many), so the caller refuses it first.
bool braces_balanced(const char *pattern, int length);
int split_andor_pattern(char *pattern, int length, ParseTree *terminals, int *num_terminals, intptr_t *aparse);
int terms_as_pattern_set(int first, int count, char *buffer, int *length);
int eval_tree(ParseTree *node, unsigned char *matched);
void destroy_tree(ParseTree *node);

// The pieces of the split, for their tests.
int split_flat_pattern(char *pattern, int length, ParseTree *terminals, int *num_terminals,
                        intptr_t *flags);
ParseTree *parse_andor_tree(const char *pattern, int length, int *pos, ParseTree *terminals,
                       int *num_terminals);
// Token kinds of get_token_bool besides the operator characters themselves (',' ';' '~' '{' '}').
constexpr int TOKEN_END = 0, TOKEN_TERM = 1;
constexpr int TOKEN_MAX = 256;  // the token buffer: a term holds at most TOKEN_MAX - 1 bytes
int get_token_bool(const char *pattern, int length, int *pos, char *token, int *toklen);

// Flag words of the flat form (AParse when AComplexBoolean is 0).
constexpr intptr_t FLAT_AND = 0x19, FLAT_OR = 0x1A;

// Frees the texts of the first *num_terminals leaves and clears them (re-initialisation).
void free_terminals(ParseTree *terminals, int *num_terminals);
