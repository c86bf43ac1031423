// STUB: placeholder until the multi work lands; replace this whole file.
#include "pattern/asplit.h"
#include "driver/state.h"

int asplit_pattern(char *, int, ParseTree *, int *, intptr_t *) { return -1; }
int asplit_terminal(int, int, char *, int *) { return -1; }
int eval_tree(ParseTree *, unsigned char *) { return 0; }
void destroy_tree(ParseTree *) {}
