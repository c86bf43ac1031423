// STUB: placeholder until the driver work lands; replace this whole file.
#include "driver/driver.h"
#include "driver/state.h"

int recursive(int, char **) { return not_available("-r"); }
