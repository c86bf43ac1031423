// qgrep's output: one buffered writer over standard output, and the colours of --color.
//
// Everything qgrep writes to standard output goes through one OutputWriter, which collects it in
// a large block and hands it to write(2) when the block is full, at --line-buffered line ends
// and at the end. A failed write is remembered (its errno) and nothing more is written; the run
// reports it once. Colours follow GREP_COLORS (and the older GREP_COLOR) with grep's defaults and
// its escape sequences: a capability's SGR string between "\33[" and "m\33[K", ended by
// "\33[m\33[K" ("ne" drops the "\33[K").
//
// A capture (--sort=errors) keeps what is written from its start to its end in a string instead,
// so that whole records can be written later in another order. The JSON Lines events of --json
// are built here too, one string an event, in the shape quarn2 writes them: "begin" at an input's
// first record, "match" (and "context") for each record with its line number, offset and
// submatches with their errors, "end" with the input's counts, "summary" after the run. Text that
// is not valid UTF-8 is given as {"bytes": base64} instead of {"text": ...}.
//
// Tested by tests/qgrep/grep_differential.py (colours byte for byte against grep) and
// tests/qgrep/qgrep_cases.py (a failed write).
#ifndef QGREP_OUTPUT_H
#define QGREP_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qgrep {

class OutputWriter {
public:
    explicit OutputWriter(int fd, size_t block_size = 65536);
    OutputWriter(const OutputWriter &) = delete;
    OutputWriter &operator=(const OutputWriter &) = delete;

    void write(const char *bytes, size_t length);
    void write(const std::string &text) { write(text.data(), text.size()); }
    void put(char byte) {
        if (used_ == buffer_.size()) drain();
        if (error_ == 0) buffer_[used_++] = byte;
    }
    // Hands everything collected to the descriptor; false after a failed write.
    bool flush();
    // From begin_capture to end_capture the bytes written go to `into` (appended), not out.
    void begin_capture(std::string *into);
    void end_capture();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    void drain();

    int fd_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    int error_ = 0;
    std::string *capture_ = nullptr;
};

struct Span;

// The events of --json, each a line ending in a newline.
std::string json_begin(const std::string &path);
// A "match" (or, for a context line, "context") event: the record text[0, length) with its
// terminator, its number and offset, and its spans.
std::string json_record(bool context, const std::string &path, const char *text, size_t length,
                        uintmax_t line_number, uintmax_t offset, const Span *spans, size_t nspans);
// binary_offset < 0 writes null.
std::string json_end(const std::string &path, intmax_t binary_offset, uintmax_t bytes_searched,
                     uintmax_t bytes_printed, uintmax_t matched_lines, uintmax_t matches);
std::string json_summary(uintmax_t inputs_with_match, uintmax_t matched_lines);

// The SGR strings of each part of the output; empty means "not coloured".
struct Colors {
    bool enabled = false;
    std::string selected_match = "01;31";  // ms
    std::string context_match = "01;31";  // mc
    std::string selected_line;  // sl
    std::string context_line;  // cx
    std::string file_name = "35";  // fn
    std::string line_number = "32";  // ln
    std::string byte_offset = "32";  // bn
    std::string separator = "36";  // se
    bool reverse = false;  // rv: sl and cx swap under -v
    bool no_erase = false;  // ne: no "erase to end of line" after each sequence

    // GREP_COLOR (a deprecated single match colour, with a warning on err) and GREP_COLORS, as
    // grep reads them; either may be null.
    void read_environment(const char *grep_color, const char *grep_colors, FILE *err);

    void read_capabilities(const char *grep_colors, bool &selected_set, bool &context_set);
    void start(OutputWriter &out, const std::string &sgr) const;
    void end(OutputWriter &out, const std::string &sgr) const;
};

}  // namespace qgrep

#endif
