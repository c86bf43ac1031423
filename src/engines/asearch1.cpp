// STUB: placeholder until the asearch work lands; replace this whole file.
#include "engines/asearch.h"
#include "driver/state.h"

int asearch1(char *, int, int) { return not_available("error costs"); }
