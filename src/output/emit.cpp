// Output primitives: one place that knows whether bytes go to the stream or the caller's buffer,
// and how a full buffer is reported. While a diversion (EmitSink) is set, every piece goes to it
// instead: the UTF-8 search collects the records of the engines this way (utf8_run.cpp).
#include "output/output.h"

#include <cstdarg>
#include <cstring>

#include "driver/state.h"

bool emit_to_buffer() { return quarn_finalfp == nullptr; }

namespace {
// The last byte written in this search, or -1 before the first; tells whether the output ends in
// the middle of a line.
int last_byte_written = -1;
EmitSink *diversion = nullptr;
}  // namespace

void emit_divert(EmitSink *sink) { diversion = sink; }

void emit_reset() { last_byte_written = -1; }

bool emit_line_open() { return last_byte_written != -1 && last_byte_written != '\n'; }

int emit_overflow(const char *unit, int line) {
    std::fprintf(stderr, "Output buffer overflow after %d bytes @ %s:%d !!\n", quarn_outpointer, unit,
                 line);
    return -1;
}

int emit_bytes(const void *p, long n, const char *unit, int line) {
    if (n <= 0) return 0;
    if (diversion) return diversion->bytes(static_cast<const unsigned char *>(p), n);
    if (quarn_finalfp) {
        std::fwrite(p, 1, static_cast<size_t>(n), quarn_finalfp);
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
    if (diversion) return diversion->character(c);
    if (quarn_finalfp) {
        std::putc(c, quarn_finalfp);
        last_byte_written = static_cast<unsigned char>(c);
        return 0;
    }
    char ch = static_cast<char>(c);
    return emit_bytes(&ch, 1, unit, line);
}

int emit_printf(const char *unit, int line, const char *fmt, ...) {
    char small[512];
    va_list ap;
    if (diversion) {
        va_start(ap, fmt);
        int r = diversion->formatted(fmt, ap);
        va_end(ap);
        return r;
    }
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
    if (diversion) {
        NEW_FILE = 0;
        return diversion->file_prefix() < 0 ? -1 : 1;
    }
    return emit_file_prefix_text(unit, line);
}

int emit_file_prefix_text(const char *unit, int line) {
    if (emit_printf(unit, line, "%s%s:%c", POST_FILTER ? "\n" : "", CurrentFileName, POST_FILTER ? '\n' : ' ') < 0)
        return -1;
    NEW_FILE = 0;
    return 1;
}
