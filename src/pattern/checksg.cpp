// STUB: placeholder until the bitap work lands; replace this whole file.
#include "pattern/checksg.h"
#include "driver/state.h"

int checksg(char *, int, int init) {
    if (init) SGREP = 1;
    return 1;
}
