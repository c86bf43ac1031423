// The simple-pattern check: may the plain-pattern engines take this pattern as typed?
//
// A pattern is simple when it holds no metacharacter before its first anchor, and no option asks
// for something only the bit-parallel engines do (line numbers, word or line anchors with errors,
// costs, subsequences, best match, case folding with errors). An anchored pattern passes the check
// but is still coded, unless -k makes it literal.
//
// Tested by tests/unit/simple_check_test.cpp (routing table, refusal, DNA).
#include "core/diagnostics.h"
#include "pattern/simple_check.h"

#include <cstdio>
#include <cstring>

#include "driver/state.h"
#include "pattern/pattern_quote.h"

namespace {

// The characters that stop the scan and make the pattern need coding.
bool is_meta(unsigned char c) {
    switch (c) {
    case '#': case '(': case ')': case '*': case ',': case '-': case '.': case ';':
    case '<': case '>': case '[': case ']': case '{': case '|': case '}': case '~':
        return true;
    default:
        return false;
    }
}

// The length of the pattern as searched: an escaped character counts once, a trailing lone
// backslash stands for itself.
int unescaped_length(const char *p) {
    int n = 0;
    for (; *p; p++, n++)
        if (*p == '\\' && p[1]) p++;
    return n;
}

}  // namespace

int check_simple_pattern(char *pattern, int errors, int init) {
    if (init == 1) SIMPLE_ENGINE = 0;
    int m = static_cast<int>(std::strlen(pattern));
    // A pattern must keep at least one character that is matched: with as many errors as
    // characters every record would match. A term offered by the AND/OR split is only not
    // simple then (no term is simple with errors allowed): the split declines and the whole
    // pattern is judged by the coding steps, which refuse an AND mixed with an OR.
    if (!PAT_FILE && !PAT_BUFFER && unescaped_length(pattern) <= errors) {
        if (init == 0) return 0;
        diagnostic("%s: size of pattern '%s' must be > #of errors %d\n", Progname,
                     pattern_for_message(pattern).c_str(), errors);
        return fatal_error();
    }

    bool anchor = false;
    SIMPLEPATTERN = 1;
    for (const char *p = pattern; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            if (p[1]) p++;
            continue;
        }
        if (c == '^' || c == '$') {
            anchor = true;
            // Exact anchored patterns may still go to the simple engines with -k; with errors the
            // anchor must be coded.
            if (errors != 0) SIMPLEPATTERN = 0;
            break;
        }
        if (is_meta(c)) {
            SIMPLEPATTERN = 0;
            break;
        }
    }
    if (CONSTANT) SIMPLEPATTERN = 1;

    // JSON numbers every record, as -n does: only the bit-parallel engines count them (the terms
    // of an AND/OR pattern stay with the pattern-set engine, which numbers none).
    if (!SIMPLEPATTERN || BESTMATCH || (init == 0 && errors > 0) || (NOUPPER && errors > 0) || JUMP == 1 ||
        I == 0 || LINENUM || (MATCH_DISPLAY.json && init == 1) || (WORDBOUND && errors > 0) || (WHOLELINE && errors > 0))
        return 0;

    if (!SILENT && init == 1) {
        if (!anchor || CONSTANT) SIMPLE_ENGINE = 1;
        if (m > 15) {
            DNA = 1;
            for (const char *p = pattern; *p; p++)
                if (*p != 'a' && *p != 'c' && *p != 'g' && *p != 't') {
                    DNA = 0;
                    break;
                }
        }
    }
    return 1;
}
