// STUB: placeholder until the regex work lands; replace this whole file.
#include "engines/re.h"
#include "driver/state.h"

int re(int, int, int) { return not_available("regular expressions"); }
int re1(int, int, int) { return not_available("regular expressions"); }
void compute_next(int, uint32_t *, uint32_t *) {}
int exponen(int n) { return n <= 0 ? 1 : (1 << n); }
int r_output(unsigned char *, int, int, int) { return -1; }
