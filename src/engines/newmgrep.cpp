// STUB: placeholder until the multi work lands; replace this whole file.
#include "engines/newmgrep.h"
#include "driver/state.h"

int prepf(int, char *, int) { return not_available("pattern files"); }
int mgrep(int, intptr_t) { return not_available("pattern files"); }
void free_pattern_spool() {}
