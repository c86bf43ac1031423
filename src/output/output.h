// Record output and the output target (stream or caller's buffer).
//
// Tested by tests/unit/output_test.cpp (also a second search beside the default), the prefix cases
// of tests/cli/driver.cases and the delimiter-tail cases of tests/cli/audit_coded.cases;
// tests/objects/mutable_statics.py fails when a unit of src/output keeps a variable of its own.
#pragma once

#include <cstdarg>
#include <string>

#include "core/match_display.h"
#include "core/search.h"

// Every function here writes through the output state of the search q (q.run.output) and reads
// its settings; none keeps state of its own.

// Hands the record buffer[start..end] to the record sink (record.h), counted in num_of_matched:
// the bounds are the engine's, delimiter included on the side where its scan keeps it (behind
// the record when the delimiter ends records, q.set.OUTTAIL as with -t; else in front), trimmed
// here to the record's own bytes; base is the input offset of buffer[0]. 0, or -1 when the run
// must end. No more than six parameters, so that they all travel in registers: the engines call
// it from their hot loops, whose code a seventh, on the stack, makes slower.
int output(Search &q, unsigned char *buffer, int start, int end, int recno, long long base);
// The record buffer[first..last], its own bytes without any delimiter: for a -d record with the
// delimiter at its tail whose closing delimiter is not in the text.
int output_text_tail(Search &q, unsigned char *buffer, int first, int last, int recno, long long base);
// Writes the whole file for -G (output.cpp). 0, or -1 after an overflow.
int file_out(Search &q, const char *name);

// Primitives shared by every printer (emit.cpp). Each writes to quarn_finalfp or appends to the
// caller's buffer; in buffer mode a piece of n bytes needs quarn_outpointer + n < quarn_outlen (one
// byte always stays free), else the overflow message naming unit and line is written on standard
// error and -1 returned. Use the macros, which fill in the place.
int emit_bytes(Search &q, const void *p, long n, const char *unit, int line);
int emit_char(Search &q, int c, const char *unit, int line);
int emit_printf(Search &q, const char *unit, int line, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Writes "Output buffer overflow after %d bytes @ %s:%d !!\n" and returns -1.
int emit_overflow(Search &q, const char *unit, int line);
// The file-name prefix of a record: with file names shown, before every record, or with -O once
// per file on a line of its own; clears NEW_FILE. 1 when written, 0 when not due, -1 on overflow.
int emit_file_prefix(Search &q, const char *unit, int line);

// Binary records on a terminal. When the output stream is a terminal and a record about to be
// written, record[0, n), holds a NUL byte, "Binary file NAME matches" is written once for the
// input instead, and none of its later records are written; they are still counted. Into a pipe,
// a file or a caller's buffer every record is written as it is. 1 when the caller must leave the
// record out, 0 when it writes it, -1 on overflow. A printer calls it before its prefixes.
int emit_binary_record(Search &q, const void *record, long n, const char *unit, int line);
// Asks now whether the output stream is a terminal: a worker process, whose stream is a pipe to
// the parent, must answer for the stream the parent writes to.
void emit_settle_terminal(Search &q);
// A new input begins: its records are judged afresh (the run driver calls it for every file).
void emit_begin_input(Search &q);

// A write to the output failed with errno err: the first failure of a run writes
// "%s: write error: %s\n" (the program name, strerror) on standard error and notes the run's
// failure; from then on every piece fails at once, so the run ends without writing more. -1.
int emit_write_error(Search &q, int err);
// A write of this run has failed (emit_write_error).
bool emit_write_failed(Search &q);
// Flushes the output stream (nothing in buffer mode). 0, or -1 after a failed write.
int emit_flush(Search &q);

// True when the target is the caller's buffer.
bool emit_to_buffer(Search &q);
// Forget what was written: a new search starts (quarn_search calls it). A worker process that
// starts a file keeps what it was told about the terminal (keep_terminal).
void emit_reset(Search &q, bool keep_terminal = false);
// True when the last byte written in this search was not a newline: a record that the text's
// bounds left without one (a -d record that ends before the next delimiter's newline).
bool emit_line_open(Search &q);
// The last byte written in this search (-1 before the first), and setting it: a parallel run
// writes bytes that other processes formatted and carries this state from file to file.
int emit_last_byte(Search &q);
void emit_set_last_byte(Search &q, int byte);
// Called by `output` when it drops the newline that opens the run's first record (and owes it at
// the end of the search): calls the search's first_record_trimmed_hook, which a search worker
// sets to tell its parent where that happened.
void emit_first_record_trimmed(Search &q);

// Appends every piece written from now on to `into` instead of the target (nullptr: the target
// again): the records of a run sorted by their errors wait there for the end of the run.
void emit_capture(Search &q, std::string *into);
// Whether this search's output is coloured (match_display.h), decided for the target set now; a
// worker process keeps what its parent settled. The colours, or null when colour is off.
void emit_settle_display(Search &q, const MatchDisplay &display);
const ColourTable *emit_colours(Search &q);
// Writes p[0, n) in the colour of the SGR codes when colour is on (as it is when off).
int emit_coloured(Search &q, const std::string &codes, const void *p, long n, const char *unit, int line);
int emit_coloured_text(Search &q, const std::string &codes, const std::string &text, const char *unit, int line);
// The current file's name, in the file-name colour.
int emit_file_name(Search &q, const char *unit, int line);

#define QUARN_UNIT (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
#define EMIT_BYTES(q, p, n) emit_bytes((q), (p), (n), QUARN_UNIT, __LINE__)
#define EMIT_CHAR(q, c) emit_char((q), (c), QUARN_UNIT, __LINE__)
#define EMIT_PRINTF(q, ...) emit_printf((q), QUARN_UNIT, __LINE__, __VA_ARGS__)
#define EMIT_FILE_PREFIX(q) emit_file_prefix((q), QUARN_UNIT, __LINE__)
#define EMIT_BINARY_RECORD(q, p, n) emit_binary_record((q), (p), (n), QUARN_UNIT, __LINE__)
