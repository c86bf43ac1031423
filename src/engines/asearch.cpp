// STUB: placeholder until the asearch work lands; replace this whole file.
#include "engines/asearch.h"
#include "driver/state.h"

int asearch(char *, int, int) { return not_available("approximate search of this pattern"); }
