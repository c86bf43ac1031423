// STUB: placeholder until the sgrep work lands; replace this whole file.
#include "engines/sgrep.h"
#include "driver/state.h"

unsigned char TR[256];
unsigned char SHIFT[256];
int shift_1;
int sgrep(char *, int, int, int, int) { return not_available("plain search"); }
void prep_bm(unsigned char *, int) {}
int bm(unsigned char *, int, unsigned char *, unsigned char *, char *, int) { return -1; }
void initmask(unsigned char *, uint32_t *, int, int, uint32_t *) {}
char *mystrchr(char *, int) { return nullptr; }
