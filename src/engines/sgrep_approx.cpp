// STUB: placeholder until the approx work lands; replace this whole file.
#include "engines/sgrep.h"
#include "driver/state.h"

// The three searches touch neither text nor tables and return whatever not_available gives for one
// shared message, so calling the empty preparation functions first, or not at all, changes
// nothing.
void prep(unsigned char *, int, int) {}
int quarn(unsigned char *, int, unsigned char *, unsigned char *, int, char *, int) { return not_available("approximate search"); }
void am_preprocess(unsigned char *) {}
int a_monkey(unsigned char *, int, unsigned char *, unsigned char *, int, char *, int) { return not_available("approximate search"); }
void prep4(unsigned char *, int) {}
int monkey4(unsigned char *, int, unsigned char *, unsigned char *, int, char *, int) { return not_available("approximate search"); }
// The result is 1 even for a zero base or length.
int blog(int, int) { return 1; }
int verify(int, int, int, unsigned char *, unsigned char *) { return 0; }
