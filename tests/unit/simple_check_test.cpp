// The simple-pattern check: which patterns and options go to the simple engines.
#include <gtest/gtest.h>

#include <string>

#include "pattern/simple_check.h"
#include "unit/coded_setup.h"

namespace {

// Each option is its own bit, so a row can combine several with | and set_options can test them
// one at a time.
enum Opt { NONE = 0, NOUP = 1, WORD = 2, LINE = 4, NUM = 8, SUBSEQ = 16, COSTS = 32, BEST = 64, SIL = 128, CONST = 256 };

// Assigns all nine globals, on or off, so a row never inherits an option from the row before it.
void set_options(int o) {
    NOUPPER = (o & NOUP) != 0;
    WORDBOUND = (o & WORD) != 0;
    WHOLELINE = (o & LINE) != 0;
    LINENUM = (o & NUM) != 0;
    // This one runs the other way round: SUBSEQ clears I, and every other row leaves it at 1.
    I = (o & SUBSEQ) ? 0 : 1;
    JUMP = (o & COSTS) != 0;
    BESTMATCH = (o & BEST) != 0;
    SILENT = (o & SIL) != 0;
    CONSTANT = (o & CONST) != 0;
}

}  // namespace

TEST(Checksg, Routing) {
    struct Case {
        const char *pattern;
        int d;
        int options;
        int init;
        int result;
        // Expected SIMPLE_ENGINE, kept apart from the result because the two can differ: "^abc"
        // without options returns 1 but leaves 0 here.
        int simple_search;
    } cases[] = {
        {"abc", 0, NONE, 1, 1, 1},
        {"ab#c", 0, NONE, 1, 0, 0},
        {"a\\#c", 0, NONE, 1, 1, 1},          // escaped metacharacter
        {"^abc", 0, NONE, 1, 1, 0},           // anchor: passes, but coded
        {"a^b#c", 0, NONE, 1, 1, 0},          // the scan stops at the anchor
        {"abc$", 1, NONE, 1, 0, 0},           // anchor with errors
        {"^abc", 0, CONST, 1, 1, 1},          // -k takes anchors literally
        {"a[b]c", 0, CONST, 1, 1, 1},
        {"a-b", 0, NONE, 1, 0, 0},
        {"a?b", 0, NONE, 1, 1, 1},
        {"abc", 1, NONE, 1, 1, 1},
        {"abc", 0, SIL, 1, 1, 0},             // -s never uses the simple engines
        {"abc", 0, NUM, 1, 0, 0},
        {"abc", 0, SUBSEQ, 1, 0, 0},
        {"abc", 1, COSTS, 1, 0, 0},
        {"abc", 0, BEST, 1, 0, 0},
        {"abc", 0, NOUP, 1, 1, 1},
        {"abc", 1, NOUP, 1, 0, 0},
        {"abc", 0, WORD, 1, 1, 1},
        {"abc", 1, WORD, 1, 0, 0},
        {"abc", 1, LINE, 1, 0, 0},
        {"abc", 0, NONE, 0, 1, 0},            // a term: SIMPLE_ENGINE untouched
        {"abc", 1, NONE, 0, 0, 0},            // a term with errors
    };
    for (const Case &c : cases) {
        coded::fresh();
        set_options(c.options);
        // 7 is neither 0 nor 1, so a leftover value fails whichever of the two the row expects.
        SIMPLE_ENGINE = c.init ? 7 : 0;   // init 1 must clear it first
        SCOPED_TRACE(testing::Message() << "'" << c.pattern << "' D=" << c.d << " options " << c.options);
        char p[64];
        std::strcpy(p, c.pattern);
        EXPECT_EQ(check_simple_pattern(p, c.d, c.init), c.result);
        EXPECT_EQ(SIMPLE_ENGINE, c.simple_search);
        // The check gets a writable copy and must hand it back unchanged, escapes included.
        EXPECT_STREQ(p, c.pattern);
    }
}

// The replacement swaps four letters for four, so the first two patterns stay 17 long and differ
// only in the case of one g.
TEST(Checksg, Dna) {
    struct Case {
        std::string pattern;
        int dna;
    } cases[] = {
        {std::string(17, 'a').replace(3, 4, "cgtc"), 1},
        {std::string(17, 'a').replace(3, 4, "cGtc"), 0},
        {std::string(15, 'g'), 5},   // short: unchanged
    };
    for (const Case &c : cases) {
        coded::fresh();
        // 5 is a marker: a result of 0 or 1 proves DNA was written, and 5 proves it was left
        // alone.
        DNA = 5;
        char p[64];
        std::strcpy(p, c.pattern.c_str());
        EXPECT_EQ(check_simple_pattern(p, 0, 1), 1);
        EXPECT_EQ(DNA, c.dna) << c.pattern;
    }
}

// A pattern is refused when its characters, not its bytes, number no more than the errors:
// "\\a\\b" holds four bytes but two characters, so 2 errors are refused and 1 is accepted.
TEST(Checksg, RefusesPatternsNoLongerThanTheErrors) {
    struct Case {
        const char *pattern;
        int d;
        int refused;
    } cases[] = {
        {"ab", 2, 1},
        {"ab", 1, 0},
        {"\\a\\b", 2, 1},   // escapes are not characters of their own
        {"\\a\\b", 1, 0},
    };
    for (const Case &c : cases) {
        coded::fresh();
        char p[64];
        std::strcpy(p, c.pattern);
        testing::internal::CaptureStderr();
        int r = check_simple_pattern(p, c.d, 1);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_EQ(r, -1) << c.pattern;
            // The message quotes the pattern as given, backslashes included.
            EXPECT_EQ(err, std::string("quarn: size of pattern '") + c.pattern + "' must be > #of errors " +
                               std::to_string(c.d) + "\n");
        } else {
            EXPECT_EQ(r, 1) << c.pattern;
            // An accepted pattern must also print nothing.
            EXPECT_EQ(err, "");
        }
    }
    // A pattern file lifts the check.
    coded::fresh();
    PAT_FILE = 1;
    char p[] = "ab";
    // The table refuses this same pair, "ab" with 2 errors; only the absence of -1 is required
    // here.
    EXPECT_NE(check_simple_pattern(p, 2, 1), -1);
}
