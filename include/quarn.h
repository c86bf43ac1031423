// quarn as a library: search named files or a block of memory for a pattern, with the records
// written to a stdio stream or into a caller's buffer.
//
// An output target is a pair (outlen, out): outlen <= 0 means out is an open FILE*; outlen > 0
// means out is a char buffer of outlen bytes, filled from its start (quarn_outpointer bytes are
// valid afterwards; nothing terminates the text; one byte always stays free).
//
// Memory mode (memquarn, memquarn_search): the text is inbuf[0, inlen). The engines place sentinel
// bytes right after the text and put the caller's bytes back before they return, so the caller's
// buffer must be at least inlen + QUARN_MEM_ROOM bytes long. Nothing before inbuf is read.
//
// The library searches in its caller's process and never forks: several files are searched one
// after the other (-jN is read and has effect in the programs only).
//
// The calls that keep their state between calls (filequarn ... quarn_search) are not reentrant:
// they share one search state per process. The handle calls below may be made from any thread.
//
// With EXITONERROR cleared (the default) a fatal error returns -1 with errno 123, its message on
// standard error and in quarn_error_message; a library call never shows the help pages.
//
// Tested by tests/unit/library_test.cpp (every engine family, memory mode against file mode) and
// tests/unit/run_test.cpp (a caller's output buffer, repeated searches, a caller's file list);
// fuzz/fuzz_memsearch.cpp drives memquarn with arbitrary input.
//
// The interface is plain C, so that a program in C or C++ includes this header and links with
// -lquarn (a static library in C++: a C program also needs the C++ runtime, which the pkg-config
// file names). See quarn(3).
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdio>
constexpr int QUARN_MEM_ROOM = 1024;
extern "C" {
#else
#include <stddef.h>
#include <stdio.h>
enum { QUARN_MEM_ROOM = 1024 };
#endif

// Search the files named on the command line argv (the program's own entry).
int filequarn(int argc, char **argv, int outlen, void *out);
// Search inbuf[0, inlen) with the options and pattern of argv.
int memquarn(int argc, char **argv, int inlen, char *inbuf, int outlen, void *out);

// The two halves: read the options and the pattern (returns the pattern length, 0 when there is
// none, -1 on error), then search, any number of times, with the same or another pattern.
int filequarn_init(int argc, char **argv, int patbuflen, char *patbuf);
int memquarn_init(int argc, char **argv, int patbuflen, char *patbuf);
// n, list: a count and an array of file names, or 0 and nullptr to keep the list of the init call.
int filequarn_search(int patlen, char *pat, int n, char **list, int outlen, void *out);
int memquarn_search(int patlen, char *pat, int inlen, char *inbuf, int outlen, void *out);

// The general forms: initialfd 3 searches named files, -1 the memory buffer given as (n, list).
int quarn_init(int argc, char **argv, int initialfd, int patbuflen, char *patbuf);
int quarn_search(int patlen, char *pat, int initialfd, int n, void *list, int outlen, void *out);

// What went wrong in the last call that failed. Every call starts afresh; a call that fails (it
// returns -1, or an init call that returns 0 because of a fault: a pattern that does not fit, no
// file to search) records the first failure that says what went wrong. The same codes serve
// every call of the library that reports a failure.
enum quarn_error_code {
    QUARN_ERROR_NONE = 0,     // the last call did not fail
    QUARN_ERROR_OPTION = 1,   // an option, its argument or a combination of options; no pattern
    QUARN_ERROR_PATTERN = 2,  // a pattern, pattern file or pattern buffer that cannot be searched
    QUARN_ERROR_INPUT = 3,    // nothing to search, or an input that could not be read
    QUARN_ERROR_OUTPUT = 4,   // no output target, a write that failed, a full buffer
    QUARN_ERROR_MEMORY = 5    // not enough memory
};
// The code of the last call's failure, QUARN_ERROR_NONE after a call that did not fail.
int quarn_error(void);
// Its message as written on standard error, without the program name in front and the newline
// ("illegal option  -Q"); for a failure of a part of the search that writes its message only on
// standard error, a description of its kind. "" after a call that did not fail. Valid until the
// next call.
const char *quarn_error_message(void);

// ---- The handle interface: a compiled pattern, searched by any number of calls ----
//
// quarn_compile reads the options and the pattern of argv as the command line has them (argv[0]
// the program's name, used in messages; no file names) and prints nothing: a refusal returns NULL
// with *error set to a quarn_error_code and its message in message[0, size) (when given). The
// pattern is not changed by the searches; it may be searched from several threads at once (today
// the calls take turns) and is released by quarn_free. A search hands each selected record to
// the caller's function, in order, with the spans of its matches (quarn(3) says which spans); a
// non-zero return stops the search. The search writes nothing: records go to the function only
// (with -c, -l or -s none do), and the result is the number of records selected, or -1 after a
// failure (quarn_error and quarn_error_message say which).
typedef struct quarn_pattern quarn_pattern;
typedef struct quarn_span {
    size_t start, end;   // in the record's text, end exclusive
    int errors;          // the fewest errors (or the least cost with -I, -D, -S) of the match
} quarn_span;
typedef struct quarn_record {
    const char *text;    // the record as written: its bytes with its newline
    size_t length;
    long long number;    // its number: the line on which it begins (from 1)
    long long offset;    // the byte offset of its first byte in the input
    const char *file;    // the input's name (quarn_scan_path), NULL for a buffer or a descriptor
    const quarn_span *spans;
    int nspans;
} quarn_record;
typedef int (*quarn_record_fn)(void *ctx, const quarn_record *record);

quarn_pattern *quarn_compile(int argc, char **argv, int *error, char *message, size_t size);
long long quarn_scan_buffer(const quarn_pattern *pattern, const char *text, size_t length,
                            quarn_record_fn fn, void *ctx);
long long quarn_scan_fd(const quarn_pattern *pattern, int fd, quarn_record_fn fn, void *ctx);
long long quarn_scan_path(const quarn_pattern *pattern, const char *path, quarn_record_fn fn, void *ctx);
void quarn_free(quarn_pattern *pattern);

// State a caller may set after quarn_init: with SetCurrentFileName (SetCurrentByteOffset) at 1 the
// driver leaves CurrentFileName (CurrentByteOffset) as the caller set them.
extern int SetCurrentFileName, SetCurrentByteOffset;
extern char CurrentFileName[65536];
extern long long CurrentByteOffset;
extern int EXITONERROR;

// The output buffer of the last search: its address, size and the bytes written.
extern char *quarn_outbuffer;
extern int quarn_outlen, quarn_outpointer;

#ifdef __cplusplus
}
#endif
