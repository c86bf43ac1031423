// STUB: placeholder until the bitap work lands; replace this whole file.
#include "pattern/delim.h"
#include "driver/state.h"

void preprocess_delimiter(char *, int, char *, int *) {}
unsigned char *forward_delimiter(unsigned char *, unsigned char *end, const char *, int, int) { return end + 1; }
unsigned char *backward_delimiter(unsigned char *, unsigned char *begin, const char *, int, int) { return begin; }
