// STUB: placeholder until the regex work lands; replace this whole file.
#include "pattern/follow.h"
#include "driver/state.h"

int init(char *, int[][MAXREG]) { return -1; }
