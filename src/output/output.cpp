// STUB: placeholder until the driver work lands; replace this whole file.
#include "output/output.h"
#include "driver/state.h"

int output(unsigned char *, int, int, int) { return not_available("record output"); }
int file_out(const char *) { return not_available("-G"); }
