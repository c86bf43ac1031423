// The command-line program: one run of the library over the command line, with its exit status.
#include <clocale>
#include <cstdio>

#include "quarn.h"

int main(int argc, char **argv) {
    EXITONERROR = 1;
    int result = filequarn(argc, argv, 0, stdout);
    std::setlocale(LC_ALL, "");
    std::fflush(stdout);
    // The status is the number of selected records. POSIX keeps 8 bits: a run with matches must
    // never look like a run without, and 255 stays for a failed run.
    if (result < 0) return 255;
    return result > 254 ? 254 : result;
}
