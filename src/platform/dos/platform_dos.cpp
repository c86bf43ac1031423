// The DOS program's name for its platform, shown by the version line and the help banner.
//
// Tested by the version-line case of tests/cli/driver.cases and the help banner of
// tests/cli/codepage.cases, run against quarndos.
#include "driver/state.h"

const char *quarn_platform_name() { return "DOS"; }
