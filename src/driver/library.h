// What the library's entry points (run.cpp) need from quarn_init (command_line.cpp) beyond
// quarn_init itself, and the record of a call's failure that quarn_error and quarn_error_message
// (include/quarn.h) read back.
//
// The record keeps the first failure of a call that says what went wrong, with its kind and its
// message as written on standard error (without the program name and the newline); a failure
// that wrote no message through report_error (a unit that writes its own and calls fatal_error)
// is kept with the kind of what the call was doing, and is replaced by the first one that does.
// Every entry point starts with an empty record.
//
// Tested by tests/unit/library_test.cpp and run_test.cpp (the entry points, the error record) and
// the empty-pattern cases of tests/cli/driver.cases.
#pragma once

#include <cstdarg>

// quarn_init, also telling the caller whether the words ended with an empty pattern where one was
// due (an empty pattern word, or -e ''): filequarn and memquarn refuse that pattern as the search
// refuses a pattern of length 0, while a caller of quarn_init may still search with a pattern of
// its own. pattern_empty may be null.
int read_command_line(int argc, char **argv, int initialfd, int patbuflen, char *patbuf, bool *pattern_empty);

// A new call begins: no failure is recorded, and fatal errors are of the kind `phase`.
void begin_library_call(int phase);
// What the call is doing now, for a fatal error whose unit gives no kind (QUARN_ERROR_OPTION
// while options are read, QUARN_ERROR_PATTERN while the pattern is prepared and searched).
void set_library_call_phase(int phase);
// Records a failure of the given kind (message may be null: a description of the kind is shown).
void keep_library_error(int kind, const char *message);
// Whether the call has recorded a failure.
bool library_error_kept();
// Writes "PROGNAME: message\n" on standard error and records it: a message of the option
// reader's, the run driver's or the option checks'. Returns -1.
int report_error(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
// report_error, then the fatal-error convention (exit status 2, or errno 123 and -1).
int report_fatal(int kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
