// The command-line program: one run of the library over the command line, with its exit status.
//
// Tested through both programs by every tests/cli/*.cases file (each case checks the exit status,
// the cap at 254 in tests/cli/bitap.cases, 255 in tests/cli/driver.cases) and tests/cli/coded_random.py.
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "driver/parallel_search.h"
#include "output/output.h"
#include "quarn.h"

int main(int argc, char **argv) {
    EXITONERROR = 1;
    // Several files may be searched by worker processes: this process is the program's own.
    allow_worker_processes();
    // Into a pipe or a file the records go out in blocks of 64 KiB rather than of one page, so a
    // reader is woken sixteen times less often. A terminal keeps its line buffering.
    static char outbuf[65536];
    if (!isatty(fileno(stdout))) std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    int result = filequarn(argc, argv, 0, stdout);
    std::setlocale(LC_ALL, "");
    // What is still buffered must reach its target too: a failed write fails the run.
    if (emit_flush(default_search()) < 0) return 255;
    // The status is the number of selected records. POSIX keeps 8 bits: a run with matches must
    // never look like a run without, and 255 stays for a failed run.
    if (result < 0) return 255;
    return result > 254 ? 254 : result;
}
