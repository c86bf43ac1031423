// Definitions and static initial values of the search state declared in state.h.
//
// The fatal-error convention (exit status 2, or errno 123 and -1 for a library caller) and the
// record of a library call's failure (quarn_error, quarn_error_message) are tested by
// tests/unit/options_test.cpp, option_conflicts_test.cpp and library_test.cpp and the status-2
// cases of tests/cli/driver.cases; the resets by tests/unit/run_test.cpp (repeated searches).
#include "core/diagnostics.h"
#include "driver/state.h"

namespace {
// The default search: its three values live for the whole process.
Settings default_settings;
CompiledPattern default_pattern;
SearchState default_state;
}  // namespace

Search default_search_values{default_settings, default_pattern, default_state};

int EXITONERROR = 0;
char CurrentFileName[MAXPATHNAME];
long long CurrentByteOffset = 0;
int SetCurrentFileName = 0, SetCurrentByteOffset = 0;
char *quarn_outbuffer = nullptr;
int quarn_outlen = 0, quarn_outpointer = 0;

// The names of state.h, each bound to its field of the default search.
#define SETTING(name) decltype(Settings::name) &name = default_settings.name
#define PATTERN(name) decltype(CompiledPattern::name) &name = default_pattern.name
#define STATE(name) decltype(SearchState::name) &name = default_state.name
SETTING(VERBOSE);
SETTING(MATCH_DISPLAY);
SETTING(COUNT);
SETTING(FILEOUT);
SETTING(FILENAMEONLY);
SETTING(NOFILENAME);
SETTING(ALWAYSFILENAME);
SETTING(POST_FILTER);
SETTING(MULTI_OUTPUT);
SETTING(PRINTPATTERN);
SETTING(PRINTFILENUMBER);
SETTING(LINENUM);
SETTING(BYTECOUNT);
SETTING(PRINTOFFSET);
SETTING(PRINTRECORD);
SETTING(INVERSE);
SETTING(SILENT);
SETTING(NOOUTPUTZERO);
SETTING(WORDBOUND);
SETTING(WHOLELINE);
SETTING(DELIMITER);
SETTING(OUTTAIL);
SETTING(RECURSIVE);
SETTING(BESTMATCH);
SETTING(NOPROMPT);
SETTING(CONSTANT);
SETTING(APPROX);
SETTING(D);
SETTING(I);
SETTING(S);
SETTING(DD);
SETTING(JUMP);
SETTING(NOUPPER);
SETTING(PAT_FILE);
SETTING(PAT_BUFFER);
SETTING(PAT_FILE_NAME);
SETTING(LIMITOUTPUT);
SETTING(LIMITTOTALFILE);
SETTING(LIMITPERFILE);
SETTING(Progname);
SETTING(QUARNOPT_STR);

STATE(num_of_matched);
STATE(prev_num_of_matched);
STATE(files_matched);
STATE(NOMATCH);
STATE(NEW_FILE);
STATE(FNAME);
STATE(FIRSTOUTPUT);
STATE(EATFIRST);
STATE(RUN_FAILED);
STATE(quarn_finalfp);
STATE(quarn_inbuffer);
STATE(quarn_inlen);
STATE(quarn_initialfd);
STATE(execfd);
STATE(Textfiles);
STATE(Numfiles);
STATE(copied_from_argv);
STATE(amatched_terminals);

PATTERN(Pattern);
PATTERN(OldPattern);
PATTERN(M);
PATTERN(quarn_saved_pattern);
PATTERN(D_pattern);
PATTERN(D_length);
PATTERN(original_D_pattern);
PATTERN(original_D_length);
PATTERN(old_D_pat);
PATTERN(original_old_D_pat);
PATTERN(multifd);
PATTERN(multibuf);
PATTERN(multilen);
PATTERN(CODEPAGE);
PATTERN(CODEPAGE_STR);
PATTERN(CP_MAPPING);
PATTERN(LUT);
PATTERN(metasymb);
PATTERN(UTF8_MODE);
PATTERN(UTF8_CODES);
PATTERN(SIMPLE_ENGINE);
PATTERN(SIMPLEPATTERN);
PATTERN(DNA);
PATTERN(REGEX);
PATTERN(RE_ERR);
PATTERN(AND);
PATTERN(FIRST_IN_RE);
PATTERN(pos_cnt);
PATTERN(Init);
PATTERN(Init1);
PATTERN(Mask);
PATTERN(Next);
PATTERN(Next1);
PATTERN(next_tables_written);
PATTERN(table);
PATTERN(NO_ERR_MASK);
PATTERN(endposition);
PATTERN(D_endpos);
PATTERN(wildmask);
PATTERN(aterminals);
PATTERN(anum_terminals);
PATTERN(AParse);
PATTERN(AComplexBoolean);
#undef SETTING
#undef PATTERN
#undef STATE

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

