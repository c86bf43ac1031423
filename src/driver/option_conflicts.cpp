// The option combinations that cannot work together, settled before every search. The order of
// the tests matters: an earlier one may switch an option off before a later one looks at it.
//
// This is the one place where -B, -n and the costs are switched off. It runs at search time, not
// when the options are applied (driver/options_apply.cpp), because the simple-pattern check and
// the UTF-8 coding choose the engine with those options still on, the costs are ignored only for
// a pattern compiled as a regular expression, and the checks of -f and -m also take the pattern set
// that the AND/OR split may have made.
//
// Tested by tests/unit/option_conflicts_test.cpp and the option cases of tests/cli/driver.cases.
#include <cstdio>

#include "core/diagnostics.h"
#include "driver/driver.h"
#include "driver/library.h"
#include "driver/state.h"

int check_option_conflicts() {
    if (BESTMATCH && (COUNT || FILENAMEONLY || APPROX || PAT_FILE)) {
        BESTMATCH = 0;
        diagnostic("%s: -B option ignored when -c, -l, -f, or -# is on\n", Progname);
    }
    if (COUNT && LINENUM) {
        LINENUM = 0;
        diagnostic("%s: -n option ignored with -c\n", Progname);
    }
    if (PAT_FILE || PAT_BUFFER) {
        if (APPROX && D > 0)
            diagnostic("%s: approximate matching is not supported with -f option\n", Progname);
        if (LINENUM)
            return report_fatal(QUARN_ERROR_OPTION, "-f and -n are not compatible");
    }
    if (MULTI_OUTPUT && LINENUM)
        return report_fatal(QUARN_ERROR_OPTION, "-M and -n are not compatible");
    if (JUMP) {
        if (REGEX) {
            diagnostic("%s: -D#, -I#, or -S# option is ignored for regular expression pattern\n",
                         Progname);
            JUMP = 0;
        }
        if (I == 0 || S == 0 || DD == 0)
            return report_fatal(QUARN_ERROR_OPTION, "the error cost cannot be 0");
    }
    if (DELIMITER && WHOLELINE)
        return report_fatal(QUARN_ERROR_OPTION, "-d and -x are not compatible");
    if (INVERSE && (PAT_FILE || PAT_BUFFER) && MULTI_OUTPUT)
        return report_fatal(QUARN_ERROR_OPTION, "-v and -M are not compatible");
    return 0;
}
