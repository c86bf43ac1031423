// The DOS program's name for its platform, shown by the version line and the help banner.
#include "driver/state.h"

const char *quarn_platform_name() { return "DOS"; }
