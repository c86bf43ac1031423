// The messages of a search; see diagnostics.h.
#include "core/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
// The innermost capture of this thread, or none.
thread_local DiagnosticCapture *capture = nullptr;
}  // namespace

DiagnosticCapture::DiagnosticCapture() : outer_(capture) { capture = this; }

// Captures must be destroyed in the reverse order of their making, on the same thread; otherwise
// this would restore a pointer to a dead one.
DiagnosticCapture::~DiagnosticCapture() { capture = outer_; }

void diagnostic(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    if (capture == nullptr) {
        std::vfprintf(stderr, format, ap);
        va_end(ap);
        return;
    }
    va_list again;
    // The first vsnprintf uses up ap, so a second pass needs a copy taken beforehand.
    va_copy(again, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    // n leaves out the NUL: 511 bytes still fit, 512 take the heap path, and a negative n (a
    // formatting error) appends nothing.
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        capture->append(small, static_cast<size_t>(n));
    } else if (n > 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        capture->append(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
}
