// Record output and the output target (stream or caller's buffer).
#pragma once

#include <cstdarg>

// Writes the record buffer[start..end] with its prefixes (output.cpp). 0, or -1 after an overflow.
int output(unsigned char *buffer, int start, int end, int recno);
// Writes the record buffer[first..last], its own bytes without any delimiter, with its prefixes:
// for a -d record with the delimiter at its tail whose closing delimiter is not in the text.
int output_text_tail(unsigned char *buffer, int first, int last, int recno);
// Writes the whole file for -G (output.cpp). 0, or -1 after an overflow.
int file_out(const char *name);

// Primitives shared by every printer (emit.cpp). Each writes to quarn_finalfp or appends to the
// caller's buffer; in buffer mode a piece of n bytes needs quarn_outpointer + n < quarn_outlen (one
// byte always stays free), else the overflow message naming unit and line is written on standard
// error and -1 returned. Use the macros, which fill in the place.
int emit_bytes(const void *p, long n, const char *unit, int line);
int emit_char(int c, const char *unit, int line);
int emit_printf(const char *unit, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Writes "Output buffer overflow after %d bytes @ %s:%d !!\n" and returns -1.
int emit_overflow(const char *unit, int line);
// The file-name prefix of a record: with file names shown, before every record, or with -O once
// per file on a line of its own; clears NEW_FILE. 1 when written, 0 when not due, -1 on overflow.
int emit_file_prefix(const char *unit, int line);

// True when the target is the caller's buffer.
bool emit_to_buffer();
// Forget what was written: a new search starts (quarn_search calls it).
void emit_reset();
// True when the last byte written in this search was not a newline: a record that the text's
// bounds left without one (a -d record that ends before the next delimiter's newline).
bool emit_line_open();

// A diversion of everything the printers write: while one is set, the pieces of each record go to
// it instead of the output (the UTF-8 search collects the records it then writes from the text's
// own bytes). A file-name prefix that is due reaches it as file_prefix().
struct EmitSink {
    virtual ~EmitSink() = default;
    virtual int bytes(const unsigned char *p, long n) = 0;
    virtual int character(int c) = 0;
    virtual int formatted(const char *fmt, va_list ap) = 0;
    virtual int file_prefix() = 0;
};
void emit_divert(EmitSink *sink);
// Writes the file-name prefix as emit_file_prefix does when it is due; clears NEW_FILE.
int emit_file_prefix_text(const char *unit, int line);

#define QUARN_UNIT (__builtin_strrchr(__FILE__, '/') ? __builtin_strrchr(__FILE__, '/') + 1 : __FILE__)
#define EMIT_BYTES(p, n) emit_bytes((p), (n), QUARN_UNIT, __LINE__)
#define EMIT_CHAR(c) emit_char((c), QUARN_UNIT, __LINE__)
#define EMIT_PRINTF(...) emit_printf(QUARN_UNIT, __LINE__, __VA_ARGS__)
#define EMIT_FILE_PREFIX() emit_file_prefix(QUARN_UNIT, __LINE__)
