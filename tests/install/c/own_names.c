/* A program in C with names of its own that the library uses inside: its search state (COUNT, D,
 * M, Pattern, table, Next, ...) and the Unicode library it carries (utf8proc_*). It must link
 * against the installed library without a clash, and neither side may write the other's
 * variables: the program's values are the same after the searches, and the searches find what
 * they would find in a program without these names. Exits 0 when all of that holds. */
#include <quarn.h>
#include <stdio.h>
#include <string.h>

int COUNT = 101, D = 102, M = 103, I = 104, S = 105, AND = 106, Init = 107, Mask = 108;
int REGEX = 109, TAIL = 110, HEAD = 111, VERBOSE = 112, INVERSE = 113, LINENUM = 114;
int SILENT = 115, DELIMITER = 116, CP = 117, Numfiles = 118, Textfiles = 119, table = 120;
int LUT = 121, UTF8_MODE = 122, SIMPLEPATTERN = 123;
char Pattern[10] = "mine", Progname[10] = "mine";
int utf8proc_version = 124, utf8proc_tolower = 125, utf8proc_toupper = 126;
int utf8proc_category = 127, utf8proc_decompose_char = 128, utf8proc_encode_char = 129;
static int next_calls;
void Next(void) { next_calls++; }

static int state_unchanged(void) {
    const int values[] = {COUNT, D, M, I, S, AND, Init, Mask, REGEX, TAIL, HEAD, VERBOSE, INVERSE,
                          LINENUM, SILENT, DELIMITER, CP, Numfiles, Textfiles, table, LUT,
                          UTF8_MODE, SIMPLEPATTERN, utf8proc_version, utf8proc_tolower,
                          utf8proc_toupper, utf8proc_category, utf8proc_decompose_char,
                          utf8proc_encode_char};
    for (int i = 0; i < (int)(sizeof values / sizeof values[0]); i++)
        if (values[i] != 101 + i) {
            fprintf(stderr, "own_names: variable %d changed to %d\n", i, values[i]);
            return 0;
        }
    return strcmp(Pattern, "mine") == 0 && strcmp(Progname, "mine") == 0 && next_calls == 0;
}

/* One memquarn search of lines with argv, the records into a buffer; the count of records. */
static int search(const char *lines, char **argv, int argc) {
    static char text[256 + QUARN_MEM_ROOM];
    char out[256];
    size_t length = strlen(lines);
    memcpy(text, lines, length);
    int matched = memquarn(argc, argv, (int)length, text, (int)sizeof out, out);
    fwrite(out, 1, (size_t)quarn_outpointer, stdout);
    return matched;
}

int main(void) {
    EXITONERROR = 0;
    char name[] = "quarn", quiet[] = "-V0", one_error[] = "-1", colour[] = "colour";
    char *approximate[] = {name, quiet, one_error, colour, NULL};
    int colours = search("the colour red\nno match here\nthe color blue\n", approximate, 4);
    /* Unicode case folding, through the library's own copy of the Unicode data. */
    char utf8[] = "-CPUTF8", fold[] = "-i", cafe[] = "CAF\xc3\x89";
    char *folded[] = {name, quiet, utf8, fold, cafe, NULL};
    int cafes = search("un caf\xc3\xa9\nun th\xc3\xa9\nCaf\xc3\xa9 noir\n", folded, 5);
    if (colours != 2 || cafes != 2) {
        fprintf(stderr, "own_names: found %d and %d records, not 2 and 2\n", colours, cafes);
        return 1;
    }
    return state_unchanged() ? 0 : 1;
}
