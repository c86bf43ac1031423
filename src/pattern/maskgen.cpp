// STUB: placeholder until the bitap work lands; replace this whole file.
#include "pattern/maskgen.h"
#include "driver/state.h"

int maskgen(unsigned char *, int) { return not_available("this pattern"); }
