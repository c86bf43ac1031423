// STUB: placeholder until the bitap work lands; replace this whole file.
#include "pattern/preproce.h"
#include "driver/state.h"

int preprocess(char *, char *) { return not_available("this pattern"); }
