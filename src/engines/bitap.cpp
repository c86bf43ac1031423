// STUB: placeholder until the bitap work lands; replace this whole file.
#include "engines/bitap.h"
#include "driver/state.h"

int bitap(char *, char *, int, int, int) { return not_available("this pattern"); }
