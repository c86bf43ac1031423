// Whether a name on the command line exists: only a name that does not exist is dropped from the
// file list; one whose status cannot be read for another reason stays and fails when opened.
//
// Tested by the missing-file cases of tests/cli/driver.cases and search.cases, and the unreadable
// and vanished files of tests/cli/robustness.cases.
#include <sys/stat.h>

#include <cerrno>

#include "driver/driver.h"
#include "driver/long_path.h"
#include "driver/state.h"

int check_file(const char *name) {
    struct stat st;
    if (stat_path(name, &st, true) == 0) return 0;
    if (errno == ENOENT || errno == ENOTDIR) return -3;
    return -1;
}
