// STUB: placeholder until the asearch work lands; replace this whole file.
#include "driver/bestmatch.h"
#include "driver/state.h"

int best_match(char **) { return not_available("-B"); }
