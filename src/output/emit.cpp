// Output primitives: one place that knows whether bytes go to the stream or the caller's buffer,
// how a full buffer is reported, what a terminal gets instead of a binary record, and whether the
// run's output is coloured. While a capture is set, every piece is appended to it instead: the
// records of a run sorted by their errors wait there for the end of the run.
//
// Tested by tests/unit/output_test.cpp (buffer mode, the overflow message),
// tests/unit/library_test.cpp (a caller's buffer with every engine family) and tests/cli/terminal.py
// (binary records on a terminal).
#include "core/diagnostics.h"
#include "output/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <string>

#include "driver/state.h"
#include "core/match_display.h"
#include "platform/common/standard_input.h"

bool emit_to_buffer() { return quarn_finalfp == nullptr; }

namespace {
// The last byte written in this search, or -1 before the first; tells whether the output ends in
// the middle of a line.
int last_byte_written = -1;
// Whether the output stream is a terminal: -1 until the first record of a search asks.
int output_is_terminal = -1;
// The current input's "Binary file" line has been written: its other records are left out.
bool binary_reported = false;
std::string *capture = nullptr;
// The colours of this search, when colour is on (settled by emit_settle_display).
bool colour_on = false;
ColourTable colours;
// A write of this search failed: nothing more is written.
bool write_failed = false;
}  // namespace

int emit_write_error(int err) {
    if (!write_failed) {
        write_failed = true;
        diagnostic("%s: write error: %s\n", Progname, std::strerror(err));
        note_run_failure();
    }
    return -1;
}

bool emit_write_failed() { return write_failed; }

int emit_flush() {
    if (write_failed) return -1;
    if (quarn_finalfp && std::fflush(quarn_finalfp) == EOF) return emit_write_error(errno);
    return 0;
}

void emit_capture(std::string *into) { capture = into; }

void emit_settle_display(const MatchDisplay &display) {
    colour_on = colour_wanted(display.colour, quarn_finalfp ? fileno(quarn_finalfp) : -1);
    colours = ColourTable();
    if (colour_on) read_colour_table(std::getenv("QUARN_COLORS"), colours);
}

const ColourTable *emit_colours() { return colour_on ? &colours : nullptr; }

int emit_coloured(const std::string &codes, const void *p, long n, const char *unit, int line) {
    if (!colour_on || codes.empty()) return emit_bytes(p, n, unit, line);
    const std::string start = colour_start(colours, codes), end = colour_end(colours);
    if (emit_bytes(start.data(), static_cast<long>(start.size()), unit, line) < 0) return -1;
    if (emit_bytes(p, n, unit, line) < 0) return -1;
    return emit_bytes(end.data(), static_cast<long>(end.size()), unit, line);
}

int emit_coloured_text(const std::string &codes, const std::string &text, const char *unit, int line) {
    return emit_coloured(codes, text.data(), static_cast<long>(text.size()), unit, line);
}

void emit_reset(bool keep_terminal) {
    last_byte_written = -1;
    write_failed = false;
    if (!keep_terminal) output_is_terminal = -1;
    binary_reported = false;
}

void emit_begin_input() { binary_reported = false; }

void emit_settle_terminal() {
    if (output_is_terminal < 0 && quarn_finalfp != nullptr)
        output_is_terminal = is_terminal(fileno(quarn_finalfp)) ? 1 : 0;
}

int emit_binary_record(const void *record, long n, const char *unit, int line) {
    if (!PRINTRECORD || quarn_finalfp == nullptr) return 0;
    emit_settle_terminal();
    if (!output_is_terminal) return 0;
    if (binary_reported) return 1;
    if (n <= 0 || std::memchr(record, '\0', static_cast<size_t>(n)) == nullptr) return 0;
    binary_reported = true;
    if (emit_line_open() && emit_char('\n', unit, line) < 0) return -1;
    return emit_printf(unit, line, "Binary file %s matches\n", CurrentFileName) < 0 ? -1 : 1;
}

bool emit_line_open() { return last_byte_written != -1 && last_byte_written != '\n'; }

int emit_last_byte() { return last_byte_written; }

void emit_set_last_byte(int byte) { last_byte_written = byte; }

void (*emit_first_record_trimmed_hook)() = nullptr;

void emit_first_record_trimmed() {
    if (emit_first_record_trimmed_hook) emit_first_record_trimmed_hook();
}

int emit_overflow(const char *unit, int line) {
    diagnostic("Output buffer overflow after %d bytes @ %s:%d !!\n", quarn_outpointer, unit,
                 line);
    return -1;
}

int emit_bytes(const void *p, long n, const char *unit, int line) {
    if (n <= 0) return 0;
    if (write_failed) return -1;
    if (capture) {
        capture->append(static_cast<const char *>(p), static_cast<size_t>(n));
        return 0;
    }
    if (quarn_finalfp) {
        if (std::fwrite(p, 1, static_cast<size_t>(n), quarn_finalfp) != static_cast<size_t>(n))
            return emit_write_error(errno);
    } else {
        if (quarn_outbuffer == nullptr || static_cast<long>(quarn_outpointer) + n >= quarn_outlen)
            return emit_overflow(unit, line);
        std::memcpy(quarn_outbuffer + quarn_outpointer, p, static_cast<size_t>(n));
        quarn_outpointer += static_cast<int>(n);
    }
    last_byte_written = static_cast<const unsigned char *>(p)[n - 1];
    return 0;
}

int emit_char(int c, const char *unit, int line) {
    if (write_failed) return -1;
    if (quarn_finalfp && !capture) {
        if (std::putc(c, quarn_finalfp) == EOF) return emit_write_error(errno);
        last_byte_written = static_cast<unsigned char>(c);
        return 0;
    }
    char ch = static_cast<char>(c);
    return emit_bytes(&ch, 1, unit, line);
}

int emit_printf(const char *unit, int line, const char *fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < sizeof small) return emit_bytes(small, n, unit, line);
    // Rare: a long file name. Format again into a buffer of the right size.
    char *big = new char[static_cast<size_t>(n) + 1];
    va_start(ap, fmt);
    std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    int r = emit_bytes(big, n, unit, line);
    delete[] big;
    return r;
}

int emit_file_prefix(const char *unit, int line) {
    if (!FNAME || !(NEW_FILE || !POST_FILTER)) return 0;
    int rc = 0;
    if (!colour_on) {
        rc = emit_printf(unit, line, "%s%s:%c", POST_FILTER ? "\n" : "", CurrentFileName, POST_FILTER ? '\n' : ' ');
    } else {
        if ((POST_FILTER && emit_char('\n', unit, line) < 0) || emit_file_name(unit, line) < 0 ||
            emit_coloured(colours.separator, ":", 1, unit, line) < 0 ||
            emit_char(POST_FILTER ? '\n' : ' ', unit, line) < 0)
            rc = -1;
    }
    if (rc < 0) return -1;
    NEW_FILE = 0;
    return 1;
}

int emit_file_name(const char *unit, int line) {
    return emit_coloured(colours.file_name, CurrentFileName, static_cast<long>(std::strlen(CurrentFileName)), unit, line);
}
