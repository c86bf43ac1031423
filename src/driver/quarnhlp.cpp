// STUB: placeholder until the codepage work lands; replace this whole file.
#include "driver/quarnhlp.h"
#include "driver/state.h"

void quarn_online_help() {}
int wf_user() { return 0; }
void one_line_help() {}
