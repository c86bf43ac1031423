// Definitions and static initial values of the search state declared in state.h.
//
// The fatal-error convention (exit status 2, or errno 123 and -1 for a library caller) and the
// record of a library call's failure (quarn_error, quarn_error_message) are tested by
// tests/unit/options_test.cpp, option_conflicts_test.cpp and library_test.cpp and the status-2
// cases of tests/cli/driver.cases; the resets by tests/unit/run_test.cpp (repeated searches).
#include "core/diagnostics.h"
#include "driver/state.h"

int VERBOSE = 1, EXITONERROR = 0;
MatchDisplay MATCH_DISPLAY;
int COUNT = 0, FILEOUT = 0, FILENAMEONLY = 0, NOFILENAME = 0, ALWAYSFILENAME = 0, FNAME = 0;
int POST_FILTER = 0, MULTI_OUTPUT = 0, PRINTPATTERN = 0, PRINTFILENUMBER = 0, LINENUM = 0;
int BYTECOUNT = 0, PRINTOFFSET = 0, PRINTRECORD = 1, INVERSE = 0, SILENT = 0, NOOUTPUTZERO = 0;
int WORDBOUND = 0, WHOLELINE = 0, DELIMITER = 0, OUTTAIL = 0, RECURSIVE = 0, BESTMATCH = 0;
int NOPROMPT = 0, CONSTANT = 0, APPROX = 0;
int D = 0;
int I = 1, S = 1, DD = 1;
int JUMP = 0, NOUPPER = 0, PAT_FILE = 0, PAT_BUFFER = 0;
char PAT_FILE_NAME[MAXNAME];
int multifd = -1;
char *multibuf = nullptr;
int multilen = 0;
int LIMITOUTPUT = 0, LIMITTOTALFILE = 0, LIMITPERFILE = 0;
char Progname[MAXPATT];
char QUARNOPT_STR[MAXNAME];

int num_of_matched = 0, prev_num_of_matched = 0, files_matched = 0;
int NOMATCH = 1, NEW_FILE = 0;
char CurrentFileName[MAXPATHNAME];
long long CurrentByteOffset = 0;
int SetCurrentFileName = 0, SetCurrentByteOffset = 0;
int FIRSTOUTPUT = 1, EATFIRST = 0;
int RUN_FAILED = 0;

char Pattern[MAXCODED];
char OldPattern[MAXCODED];
int M = 0;
char *quarn_saved_pattern = nullptr;
char D_pattern[MAXDELIM] = "\n; ";
int D_length = 2;
char original_D_pattern[MAXDELIM] = "\n; ";
int original_D_length = 2;
char old_D_pat[MAXDELIM] = "\n";
char original_old_D_pat[MAXDELIM] = "\n";

FILE *quarn_finalfp = nullptr;
char *quarn_outbuffer = nullptr;
int quarn_outlen = 0, quarn_outpointer = 0;
char *quarn_inbuffer = nullptr;
int quarn_inlen = 0;
int quarn_initialfd = 3, execfd = 3;
char **Textfiles = nullptr;
int Numfiles = 0;
int copied_from_argv = 0;

int CODEPAGE = -1;
char CODEPAGE_STR[MAXNAME];
char CP_MAPPING = 0;
unsigned char LUT[256];
unsigned char metasymb[MAXSYM];
int UTF8_MODE = 0;
int UTF8_CODES = 0;

int SIMPLE_ENGINE = 0, SIMPLEPATTERN = 0, DNA = 0;
int REGEX = 0, RE_ERR = 0;
int AND = 0;
int FIRST_IN_RE = 1;
int pos_cnt = 0;
uint32_t Init[8];
uint32_t Init1;
uint32_t Mask[256];
uint32_t Next[MAXNEXT];
uint32_t Next1[MAXNEXT];
bool next_tables_written = false;
int table[MAXREG][MAXREG];
uint32_t NO_ERR_MASK, endposition, D_endpos, wildmask;

ParseTree aterminals[MAXTERM];
int anum_terminals = 0;
intptr_t AParse = 0;
int AComplexBoolean = 0;
unsigned char amatched_terminals[MAXTERM];

#include <cerrno>
#include <cstdlib>
#include <string>

#include "driver/library.h"

void note_run_failure() { RUN_FAILED = 1; }

namespace {

// The failure of the current (or last) library call; see driver/library.h.
int error_kind = QUARN_ERROR_NONE;
std::string error_message;
bool error_has_message = false;
int call_phase = QUARN_ERROR_OPTION;

const char *describe(int kind) {
    switch (kind) {
    case QUARN_ERROR_OPTION: return "bad option or argument";
    case QUARN_ERROR_PATTERN: return "the pattern cannot be searched";
    case QUARN_ERROR_INPUT: return "an input could not be read";
    case QUARN_ERROR_OUTPUT: return "the output could not be written";
    case QUARN_ERROR_MEMORY: return "out of memory";
    }
    return "";
}

std::string format_message(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

void begin_library_call(int phase) {
    error_kind = QUARN_ERROR_NONE;
    error_message.clear();
    error_has_message = false;
    call_phase = phase;
}

void set_library_call_phase(int phase) { call_phase = phase; }

void keep_library_error(int kind, const char *message) {
    // The first failure that says what went wrong is the cause; a later one is its consequence.
    if (error_kind != QUARN_ERROR_NONE && (error_has_message || message == nullptr)) return;
    error_kind = kind;
    error_has_message = message != nullptr;
    error_message = message ? message : describe(kind);
}

bool library_error_kept() { return error_kind != QUARN_ERROR_NONE; }

int report_error(int kind, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = format_message(format, ap);
    va_end(ap);
    diagnostic("%s: %s\n", Progname, text.c_str());
    keep_library_error(kind, text.c_str());
    return -1;
}

int report_fatal(int kind, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const std::string text = format_message(format, ap);
    va_end(ap);
    diagnostic("%s: %s\n", Progname, text.c_str());
    keep_library_error(kind, text.c_str());
    return fatal_error();
}

int fatal_error() {
    if (EXITONERROR) {
        std::fflush(stdout);
        std::exit(2);
    }
    errno = 123;
    keep_library_error(call_phase, nullptr);
    return -1;
}

int quarn_error(void) { return error_kind; }

const char *quarn_error_message(void) { return error_message.c_str(); }

