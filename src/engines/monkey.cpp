// STUB: placeholder until the sgrep work lands; replace this whole file.
#include "engines/sgrep.h"
#include "driver/state.h"

void m_preprocess(unsigned char *) {}
int monkey(unsigned char *, int, unsigned char *, unsigned char *, char *, int) { return not_available("long patterns"); }
