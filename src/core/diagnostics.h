// Where the messages of a search go: standard error, unless the calling thread collects them.
//
// Every unit writes its messages (refusals, warnings, the files it could not read) through
// `diagnostic`, never to standard error itself, so that a library call that must print nothing
// (the handle calls of include/quarn.h) can collect them for its caller instead: while a
// DiagnosticCapture lives on a thread, that thread's messages are appended to it. The programs set
// none, and their messages reach standard error byte for byte as always.
//
// Tested by tests/unit/handle_api_test.cpp (a refused pattern's message in the caller's buffer,
// nothing on standard error) and by every message case of tests/cli.
#pragma once

#include <string>

// Writes the formatted message on standard error, or appends it to the thread's capture.
void diagnostic(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Collects the messages of the thread that makes it until it is destroyed (captures nest: the
// innermost collects).
class DiagnosticCapture {
  public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture &) = delete;
    DiagnosticCapture &operator=(const DiagnosticCapture &) = delete;
    const std::string &text() const { return text_; }
    void append(const char *p, size_t n) { text_.append(p, n); }

  private:
    std::string text_;
    DiagnosticCapture *outer_;
};
