/* A program in C built against the installed library: one memquarn search of a block of memory,
 * the records written into a buffer of its own. Prints them and exits 0 when two records matched. */
#include <quarn.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const char lines[] = "the colour red\nno match here\nthe color blue\n";
    static char text[sizeof lines + QUARN_MEM_ROOM];
    char out[256];
    char name[] = "quarn", quiet[] = "-V0", errors[] = "-1", pattern[] = "colour";
    char *argv[] = {name, quiet, errors, pattern, NULL};
    memcpy(text, lines, sizeof lines);
    EXITONERROR = 0;
    int matched = memquarn(4, argv, (int)strlen(lines), text, (int)sizeof out, out);
    fwrite(out, 1, (size_t)quarn_outpointer, stdout);
    return matched == 2 ? 0 : 1;
}
