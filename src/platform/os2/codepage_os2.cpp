// Code page query of the OS/2 program: the first entry of the process code-page list is the
// page in use. On the host the list comes from the locale (platform/common/locale_codepage.cpp).
//
// Tested by tests/unit/codepage_test.cpp (the unit tests link this layer) and tests/cli/codepage.cases.
#include "platform/os2/codepage_os2.h"

#include <cstdio>

#include "driver/codepage.h"
#include "platform/common/locale_codepage.h"

APIRET DosQueryCp(ULONG cb, ULONG *arCP, ULONG *pcCP) {
    *pcCP = 0;
    if (cb < sizeof(ULONG)) return ERROR_CPLIST_TOO_SMALL;
    int current = codepage_from_locale();
    if (current == 0) return NO_ERROR;
    // The current page, then the pages the system has prepared (both that quarn knows).
    const ULONG list[] = {static_cast<ULONG>(current), 437, 850};
    ULONG n = 0;
    for (ULONG cp : list) {
        if ((n + 1) * sizeof(ULONG) > cb) break;
        arCP[n++] = cp;
    }
    *pcCP = n * sizeof(ULONG);
    return NO_ERROR;
}

int get_current_codepage() {
    ULONG codepages[8];
    ULONG returned = 0;
    APIRET rc = DosQueryCp(sizeof codepages, codepages, &returned);
    if (rc != NO_ERROR) {
        std::printf("DosQueryCp error: return code = %lu\n", rc);
        return -1;
    }
    if (returned < sizeof(ULONG)) return -1;
    return static_cast<int>(codepages[0]);
}
