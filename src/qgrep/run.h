// One run of qgrep after its options are read: the matcher is built, the inputs are searched in
// the order named (directories walked under -r), the -c and -l/-L lines are written, and the exit
// status is grep's: 0 when a record was selected, 1 when none was, 2 after an error (unless -q
// selected one).
//
// Tested by tests/qgrep/grep_differential.py and tests/qgrep/qgrep_cases.py.
#ifndef QGREP_RUN_H
#define QGREP_RUN_H

#include <cstdio>

#include "qgrep/options.h"

namespace qgrep {

struct RunEnvironment {
    bool utf8 = false;  // the locale's text is UTF-8
    bool stdout_is_terminal = false;
    const char *term = nullptr;  // TERM
    const char *grep_color = nullptr;  // GREP_COLOR
    const char *grep_colors = nullptr;  // GREP_COLORS
    int out_fd = 1;
    int in_fd = 0;
    FILE *out = stdout;  // --help and --version only; records go through out_fd
    FILE *err = stderr;
};

int run(Options &options, const RunEnvironment &env);

}  // namespace qgrep

#endif
