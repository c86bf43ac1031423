// Output primitives: one place that knows whether bytes go to the stream or the caller's buffer,
// how a full buffer is reported, what a terminal gets instead of a binary record, and whether the
// run's output is coloured. While a capture is set, every piece is appended to it instead: the
// records of a run sorted by their errors wait there for the end of the run.
//
// What they remember (the last byte written, the terminal answer, a failed write, the colours, the
// capture) is the search's output state (q.run.output, core/search.h), never a variable of this
// file.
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
#include <memory>
#include <string>

#include "core/match_display.h"
#include "platform/common/standard_input.h"

bool emit_to_buffer(Search &q) { return q.run.quarn_finalfp == nullptr; }

int emit_write_error(Search &q, int err) {
    OutputState &o = q.run.output;
    if (!o.write_failed) {
        o.write_failed = true;
        diagnostic("%s: write error: %s\n", q.set.Progname, std::strerror(err));
        q.run.RUN_FAILED = 1;
    }
    return -1;
}

bool emit_write_failed(Search &q) { return q.run.output.write_failed; }

int emit_flush(Search &q) {
    if (q.run.output.write_failed) return -1;
    if (q.run.quarn_finalfp && std::fflush(q.run.quarn_finalfp) == EOF) return emit_write_error(q, errno);
    return 0;
}

void emit_capture(Search &q, std::string *into) { q.run.output.capture = into; }

void emit_settle_display(Search &q, const MatchDisplay &display) {
    OutputState &o = q.run.output;
    o.colours.reset();
    if (!colour_wanted(display.colour, q.run.quarn_finalfp ? fileno(q.run.quarn_finalfp) : -1)) return;
    o.colours = std::make_unique<ColourTable>();
    read_colour_table(std::getenv("QUARN_COLORS"), *o.colours);
}

const ColourTable *emit_colours(Search &q) { return q.run.output.colours.get(); }

int emit_coloured(Search &q, const std::string &codes, const void *p, long n, const char *unit, int line) {
    const ColourTable *const colours = q.run.output.colours.get();
    if (colours == nullptr || codes.empty()) return emit_bytes(q, p, n, unit, line);
    const std::string start = colour_start(*colours, codes), end = colour_end(*colours);
    if (emit_bytes(q, start.data(), static_cast<long>(start.size()), unit, line) < 0) return -1;
    if (emit_bytes(q, p, n, unit, line) < 0) return -1;
    return emit_bytes(q, end.data(), static_cast<long>(end.size()), unit, line);
}

int emit_coloured_text(Search &q, const std::string &codes, const std::string &text, const char *unit, int line) {
    return emit_coloured(q, codes, text.data(), static_cast<long>(text.size()), unit, line);
}

void emit_reset(Search &q, bool keep_terminal) {
    OutputState &o = q.run.output;
    o.last_byte_written = -1;
    o.write_failed = false;
    if (!keep_terminal) o.output_is_terminal = -1;
    o.binary_reported = false;
}

void emit_begin_input(Search &q) { q.run.output.binary_reported = false; }

void emit_settle_terminal(Search &q) {
    if (q.run.output.output_is_terminal < 0 && q.run.quarn_finalfp != nullptr)
        q.run.output.output_is_terminal = is_terminal(fileno(q.run.quarn_finalfp)) ? 1 : 0;
}

int emit_binary_record(Search &q, const void *record, long n, const char *unit, int line) {
    if (!q.set.PRINTRECORD || q.run.quarn_finalfp == nullptr) return 0;
    emit_settle_terminal(q);
    OutputState &o = q.run.output;
    if (!o.output_is_terminal) return 0;
    if (o.binary_reported) return 1;
    if (n <= 0 || std::memchr(record, '\0', static_cast<size_t>(n)) == nullptr) return 0;
    o.binary_reported = true;
    if (emit_line_open(q) && emit_char(q, '\n', unit, line) < 0) return -1;
    return emit_printf(q, unit, line, "Binary file %s matches\n", q.run.CurrentFileName) < 0 ? -1 : 1;
}

bool emit_line_open(Search &q) {
    const int last = q.run.output.last_byte_written;
    return last != -1 && last != '\n';
}

int emit_last_byte(Search &q) { return q.run.output.last_byte_written; }

void emit_set_last_byte(Search &q, int byte) { q.run.output.last_byte_written = byte; }

void emit_first_record_trimmed(Search &q) {
    if (q.run.output.first_record_trimmed_hook) q.run.output.first_record_trimmed_hook();
}

int emit_overflow(Search &q, const char *unit, int line) {
    diagnostic("Output buffer overflow after %d bytes @ %s:%d !!\n", *q.run.quarn_outpointer, unit, line);
    return -1;
}

int emit_bytes(Search &q, const void *p, long n, const char *unit, int line) {
    if (n <= 0) return 0;
    OutputState &o = q.run.output;
    if (o.write_failed) return -1;
    if (o.capture) {
        o.capture->append(static_cast<const char *>(p), static_cast<size_t>(n));
        return 0;
    }
    if (FILE *const stream = q.run.quarn_finalfp) {
        if (std::fwrite(p, 1, static_cast<size_t>(n), stream) != static_cast<size_t>(n))
            return emit_write_error(q, errno);
    } else {
        char *const buffer = *q.run.quarn_outbuffer;
        int &written = *q.run.quarn_outpointer;
        if (buffer == nullptr || static_cast<long>(written) + n >= *q.run.quarn_outlen)
            return emit_overflow(q, unit, line);
        std::memcpy(buffer + written, p, static_cast<size_t>(n));
        written += static_cast<int>(n);
    }
    o.last_byte_written = static_cast<const unsigned char *>(p)[n - 1];
    return 0;
}

int emit_char(Search &q, int c, const char *unit, int line) {
    OutputState &o = q.run.output;
    if (o.write_failed) return -1;
    if (q.run.quarn_finalfp && !o.capture) {
        if (std::putc(c, q.run.quarn_finalfp) == EOF) return emit_write_error(q, errno);
        o.last_byte_written = static_cast<unsigned char>(c);
        return 0;
    }
    char ch = static_cast<char>(c);
    return emit_bytes(q, &ch, 1, unit, line);
}

int emit_printf(Search &q, const char *unit, int line, const char *fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < sizeof small) return emit_bytes(q, small, n, unit, line);
    // Rare: a long file name. Format again into a buffer of the right size.
    char *big = new char[static_cast<size_t>(n) + 1];
    va_start(ap, fmt);
    std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
    va_end(ap);
    int r = emit_bytes(q, big, n, unit, line);
    delete[] big;
    return r;
}

int emit_file_prefix(Search &q, const char *unit, int line) {
    const bool post_filter = q.set.POST_FILTER != 0;
    if (!q.run.FNAME || !(q.run.NEW_FILE || !post_filter)) return 0;
    int rc = 0;
    const ColourTable *const colours = q.run.output.colours.get();
    if (colours == nullptr) {
        // One piece, put together here: a printf for every record of a dense search cost more
        // than writing the record. A name too long for the piece is formatted.
        const char *const name = q.run.CurrentFileName;
        const size_t length = std::strlen(name);
        char piece[512];
        if (length + 3 <= sizeof piece) {
            char *end = piece;
            if (post_filter) *end++ = '\n';
            std::memcpy(end, name, length);
            end += length;
            *end++ = ':';
            *end++ = post_filter ? '\n' : ' ';
            rc = emit_bytes(q, piece, end - piece, unit, line);
        } else {
            rc = emit_printf(q, unit, line, "%s%s:%c", post_filter ? "\n" : "", name, post_filter ? '\n' : ' ');
        }
    } else {
        if ((post_filter && emit_char(q, '\n', unit, line) < 0) || emit_file_name(q, unit, line) < 0 ||
            emit_coloured(q, colours->separator, ":", 1, unit, line) < 0 ||
            emit_char(q, post_filter ? '\n' : ' ', unit, line) < 0)
            rc = -1;
    }
    if (rc < 0) return -1;
    q.run.NEW_FILE = 0;
    return 1;
}

int emit_file_name(Search &q, const char *unit, int line) {
    const char *const name = q.run.CurrentFileName;
    const long length = static_cast<long>(std::strlen(name));
    const ColourTable *const colours = q.run.output.colours.get();
    if (colours == nullptr) return emit_bytes(q, name, length, unit, line);
    return emit_coloured(q, colours->file_name, name, length, unit, line);
}
