// STUB: placeholder until the driver work lands; replace this whole file.
#include "driver/driver.h"
#include "driver/state.h"

int check_file(const char *) { return 0; }
