// STUB: placeholder until the codepage work lands; replace this whole file.
#include "driver/codepage.h"
#include "driver/state.h"

int get_current_codepage() { return -1; }
