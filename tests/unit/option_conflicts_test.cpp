// The option combinations settled before a search: what is switched off, what is refused, and the
// order in which the tests look at the options.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "driver/driver.h"
#include "driver/state.h"

namespace {

// Runs check_option_conflicts over a table of option settings and compares its return value, its
// exact standard error and the options it leaves behind. The function under test reads and changes
// global options, so each case starts from the defaults set here, applies its own settings and is
// examined before the next one begins. JUMP is off and the three costs are 1 by default, so a case
// has to ask for a zero cost itself.
void defaults() {
    EXITONERROR = 0;
    BESTMATCH = COUNT = FILENAMEONLY = APPROX = PAT_FILE = PAT_BUFFER = LINENUM = MULTI_OUTPUT = 0;
    JUMP = REGEX = DELIMITER = WHOLELINE = INVERSE = 0;
    D = 0;
    I = S = DD = 1;
    std::snprintf(Progname, sizeof Progname, "quarn");
}

}  // namespace

TEST(Compat, TableOfCombinations) {
    // The lambdas capture nothing, so they convert to plain function pointers and work on the
    // globals alone. Cases that set several options pin the order of the tests: with -c, -n and a
    // pattern buffer, -n is dropped first, so the refusal of patterns with -n no longer applies
    // and the result is 0.
    struct Case {
        const char *name;
        void (*set)();
        int result;
        const char *message;  // standard error, exactly
        void (*check)();
    } cases[] = {
        {"nothing to settle", [] {}, 0, "", [] {}},
        {"-B with -c is dropped", [] { BESTMATCH = COUNT = 1; }, 0,
         "quarn: -B option ignored when -c, -l, -f, or -# is on\n", [] { EXPECT_EQ(BESTMATCH, 0); }},
        {"-B with an error count", [] { BESTMATCH = APPROX = 1; }, 0,
         "quarn: -B option ignored when -c, -l, -f, or -# is on\n", [] { EXPECT_EQ(BESTMATCH, 0); }},
        {"-n with -c is dropped", [] { COUNT = LINENUM = 1; }, 0, "quarn: -n option ignored with -c\n",
         [] { EXPECT_EQ(LINENUM, 0); }},
        {"-f with errors warns only", [] { PAT_FILE = APPROX = 1; D = 2; }, 0,
         "quarn: approximate matching is not supported with -f option\n", [] {}},
        {"-f with -n", [] { PAT_FILE = LINENUM = 1; }, -1, "quarn: -f and -n are not compatible\n", [] {}},
        {"-c drops -n before the -f test", [] { PAT_BUFFER = LINENUM = COUNT = 1; }, 0,
         "quarn: -n option ignored with -c\n", [] {}},
        {"-M with -n", [] { MULTI_OUTPUT = LINENUM = 1; }, -1, "quarn: -M and -n are not compatible\n", [] {}},
        {"costs ignored for a regular expression", [] { JUMP = REGEX = 1; }, 0,
         "quarn: -D#, -I#, or -S# option is ignored for regular expression pattern\n",
         [] { EXPECT_EQ(JUMP, 0); }},
        {"a zero cost", [] { JUMP = 1; DD = 0; }, -1, "quarn: the error cost cannot be 0\n", [] {}},
        {"-p alone passes", [] { I = 0; }, 0, "", [] {}},
        {"-d with -x", [] { DELIMITER = WHOLELINE = 1; }, -1, "quarn: -d and -x are not compatible\n", [] {}},
        {"-v -M with a pattern buffer", [] { INVERSE = MULTI_OUTPUT = PAT_BUFFER = 1; }, -1,
         "quarn: -v and -M are not compatible\n", [] {}},
        {"-v -M without patterns passes", [] { INVERSE = MULTI_OUTPUT = 1; }, 0, "", [] {}},
    };
    for (const Case &c : cases) {
        defaults();
        c.set();
        // Cleared so that a value of 123 can only come from this call; it is examined for refusals
        // only.
        errno = 0;
        testing::internal::CaptureStderr();
        int r = check_option_conflicts();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(err, c.message) << c.name;
        if (r == -1) {
            EXPECT_EQ(errno, 123) << c.name;
        }
        c.check();
    }
}
