// Best match (-B): when the main pass found nothing, count the matches with 1, 2, 3, ... errors
// until a pass finds some, tell the user how many and with how many errors, ask whether to print
// them (not with -y), and print them in a final pass.
//
// The passes search the file list of the main pass with the engine chosen for the run and the
// pattern as it was compiled: a -B pattern is always coded for the bit-parallel engines, and the
// masks do not depend on the error count, so only D changes from pass to pass. The costs of -I,
// -D and -S are left as the user gave them (the costed engine clamps them for one search only).
//
// Counts: after the answer "y" (or with -y) the final pass counts again from the count before the
// counting pass, so the grand total and the exit status are the records the final pass selected,
// not those of the counting pass as well. After any other answer the counting pass's count stays.
//
// Tested by tests/cli/bestmatch.cases, tests/cli/standard_input.cases (passes over standard input)
// and tests/cli/terminal.py (the answer read from the terminal).
#include "core/diagnostics.h"
#include "driver/bestmatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "driver/driver.h"
#include "driver/state.h"
#include "output/output.h"
#include "platform/common/standard_input.h"

namespace {

// The limit test of the file loop: the whole run's output limit or the limit of files with a match.
bool run_limit_reached() {
    return (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
           (LIMITTOTALFILE > 0 && files_matched >= LIMITTOTALFILE);
}

// One pass over the files with the current D. Returns 0, or -1 when the engine failed. A file that
// cannot be opened is skipped without a message (the main pass has already reported it).
// counting: the pass stops at a limit only once the current file had a match.
int one_pass(char **files, bool counting) {
    for (int i = 0; i < Numfiles; ++i) {
        begin_file(files, i);
        // A FIFO, already read by the first search, reads as empty instead of blocking the passes.
        const int fd = open_input(files[i], true);
        if (fd < 0) continue;
        const int rc = search_input(fd, i);
        ::close(fd);
        if (rc < 0 || emit_flush(default_search()) < 0) return -1;
        const bool had_match = num_of_matched > prev_num_of_matched;
        if (run_limit_reached() && (had_match || !counting)) break;
    }
    return 0;
}

// The pattern's length in characters as typed, counted as the pattern check counts it when it
// refuses an error count: an escaped character counts once.
int typed_length(const char *p) {
    int n = 0;
    for (; *p; p++, n++)
        if (*p == '\\' && p[1]) p++;
    return n;
}

// Reads the answer: one line of at most 3 characters; only an answer beginning with y says yes.
// When the text came from standard input, the answer cannot: it is read from the terminal, and
// without one it counts as no answer.
bool answer_is_yes() {
    char line[4] = {0};
    FILE *answers = stdin;
    if (standard_input_was_read()) answers = std::fopen("/dev/tty", "r");
    if (answers == nullptr) return false;
    const bool got = std::fgets(line, sizeof line, answers) != nullptr;
    if (answers != stdin) std::fclose(answers);
    return got && line[0] == 'y';
}

}  // namespace

int best_match(char **files) {
    const int saved_count = COUNT, saved_d = D;
    // The bound is the pattern's length in characters, not its coded positions (which hold the
    // delimiter term and a separator): with one character no pass is run, and no pass uses an
    // error count that the pattern check would refuse.
    const int chars = typed_length(OldPattern);

    // Every kind of pattern, full regular expressions included, is searched with up to
    // MAXERRORS errors.
    const int most = MAXERRORS;

    COUNT = 1;
    D = 1;
    int before = num_of_matched;
    bool found = false;
    while (chars > D && D <= most) {
        before = num_of_matched;
        if (one_pass(files, true) < 0) return -1;
        ++D;
        if (num_of_matched > before) {
            found = true;
            break;
        }
    }
    if (!found) {
        COUNT = saved_count;
        D = saved_d;
        return 0;
    }

    D -= 1;
    errno = D;
    COUNT = 0;
    const int count = num_of_matched - before;
    if (count == 1)
        diagnostic("%s: 1 word matches ", Progname);
    else
        diagnostic("%s: %d words match ", Progname, count);
    if (D == 1)
        diagnostic("within 1 error");
    else
        diagnostic("within %d errors", D);
    std::fflush(stderr);

    if (NOPROMPT) {
        std::fputc('\n', stderr);
    } else {
        std::fputs(count == 1 ? "; search for it? (y/n)" : "; search for them? (y/n)", stderr);
        std::fflush(stderr);
        if (!answer_is_yes()) {
            errno = D;
            return 0;
        }
    }

    num_of_matched = before;
    if (one_pass(files, false) < 0) return -1;
    NOMATCH = 0;
    errno = D;
    return 0;
}
