// Follow-position tables of full regular expressions (regex_follow.cpp).
//
// Tested by tests/unit/regex_follow_test.cpp.
#pragma once
#include <vector>

#include "driver/state.h"
// Parses the skeleton and fills the follow-position table; returns the end marker's number, -1
// for an illegal expression, or FOLLOW_OUT_OF_MEMORY when an allocation failed (the message is
// written and the fatal path taken already).
constexpr int FOLLOW_OUT_OF_MEMORY = -2;
int build_follow_table(char *skeleton, int table[][MAXREG]);

// Besides the table, the follow lists of any length go to the compiled pattern's engine tables
// (`follow_lists`, core/engine_state.h): list p holds the positions that may follow position p,
// in the order of a row of `table` (which holds the same lists while the expression has fewer
// than MAXREG positions). The engines of long expressions read these.

// The steps of `build_follow_table`, for the tests.
struct re_tree;
struct pset_cell;
// ".*(" + s + ")" in a new heap string (from the parser's allocation), or none.
char *extend_re(const char *s);
// An array of n + 1 follow sets filled from the tree, or none (n negative, no memory).
pset_cell **mk_followpos(re_tree *tree, int n);
void mk_followpos_1(re_tree *node, pset_cell **follow);
void free_pos(pset_cell **follow, int n);
