// The print sink: a selected record written as quarn has always written it, with its prefixes in
// the form of the engine family that found it.
//
// The forms differ in small ways that callers and scripts see, so each is kept exactly: the
// bit-parallel engines (`PrefixForm::Line`) write the -q offset and length on a line of their own,
// put the empty lines at a record's head before its prefixes, and let the run's first record give
// up a leading newline that the end of the search owes; the plain-pattern engines leave the blank
// out of "%lld=" when the exact search writes into a caller's buffer; the regular-expression engines
// test a record whose newline is not in the text as one piece against a caller's buffer; the
// multi-pattern engine numbers the pattern that matched (-P). Everything goes out through the emit
// primitives (emit.cpp), which know the target, the binary records of a terminal and a full buffer.
//
// Tested by tests/unit/output_test.cpp (prefixes, bounds, buffer mode), tests/unit/record_sink_test.cpp
// and every command-line case of tests/cli.
#include <cstdio>

#include "driver/state.h"
#include "output/output.h"
#include "output/record.h"

namespace {

// The unit named by the overflow message of a caller's full buffer: the one that used to hold the
// printer of each form, so that the places stay told apart as they were.
const char *form_unit(PrefixForm form) {
    switch (form) {
    case PrefixForm::Line: return "output.cpp";
    case PrefixForm::PlainExact: return "simple_search.cpp";
    case PrefixForm::Plain: return "approx_output.cpp";
    case PrefixForm::Regex: return "regex_search.cpp";
    case PrefixForm::PatternSet: return "multi_pattern.cpp";
    }
    return QUARN_UNIT;
}

// The emit macros with the form's unit.
#undef EMIT_BYTES
#undef EMIT_CHAR
#undef EMIT_PRINTF
#undef EMIT_FILE_PREFIX
#undef EMIT_BINARY_RECORD
#define EMIT_BYTES(p, n) emit_bytes((p), (n), unit, __LINE__)
#define EMIT_CHAR(c) emit_char((c), unit, __LINE__)
#define EMIT_PRINTF(...) emit_printf(unit, __LINE__, __VA_ARGS__)
#define EMIT_FILE_PREFIX() emit_file_prefix(unit, __LINE__)
#define EMIT_BINARY_RECORD(p, n) emit_binary_record((p), (n), unit, __LINE__)

// The record's bytes with its prefixes, for every form but Line.
int print_inline(const Record &r) {
    const char *const unit = form_unit(r.form);
    const int binary = EMIT_BINARY_RECORD(r.text, r.length);
    if (binary != 0) return binary < 0 ? -1 : 0;
    const int named = EMIT_FILE_PREFIX();
    if (named < 0) return -1;
    bool prefix = named > 0;
    if (r.form == PrefixForm::PatternSet && PRINTPATTERN && r.pattern > 0) {
        if (EMIT_PRINTF("%d- ", r.pattern) < 0) return -1;
        prefix = true;
    }
    if (r.form == PrefixForm::Regex && LINENUM) {
        if (EMIT_PRINTF("%d: ", static_cast<int>(r.number)) < 0) return -1;
        prefix = true;
    }
    if (BYTECOUNT) {
        // The exact plain-pattern search leaves out the blank when it writes into a caller's buffer.
        const char *form = r.form == PrefixForm::PlainExact && emit_to_buffer() ? "%lld=" : "%lld= ";
        if (EMIT_PRINTF(form, r.byte_offset) < 0) return -1;
        prefix = true;
    }
    if (PRINTOFFSET) {
        const int rc = r.form == PrefixForm::PatternSet
                           ? EMIT_PRINTF("@%lld{%ld} ", r.range_offset, static_cast<long>(r.range_length))
                           : EMIT_PRINTF("@%lld{%lld} ", r.range_offset, r.range_length);
        if (rc < 0) return -1;
        prefix = true;
    }
    if (PRINTRECORD) {
        if (r.form == PrefixForm::Regex && r.add_newline && emit_to_buffer() &&
            quarn_outpointer + r.length + 1 >= quarn_outlen)
            return emit_overflow(unit, __LINE__);
        if (EMIT_BYTES(r.text, r.length) < 0) return -1;
        if (r.add_newline && EMIT_CHAR('\n') < 0) return -1;
    } else if (prefix) {
        if (EMIT_CHAR('\n') < 0) return -1;
    }
    return 0;
}

// The bit-parallel engines' form. The -q offset and length are the record's, less the newlines
// at its head that are written before the prefixes (or that the run's first record gave up).
int print_line(const Record &r) {
    const char *const unit = form_unit(r.form);
    const unsigned char *text = r.text;
    long n = r.length;
    // With one-newline records the last byte is the line's own newline, never an empty line at
    // the head of the record: an empty line is written as its prefixes and that newline.
    const long head = r.ends_with_own_newline ? n - 1 : n;
    long s = 0;
    if (n > 0) {
        const int binary = EMIT_BINARY_RECORD(text, n);
        if (binary != 0) return binary < 0 ? -1 : 0;
    }
    if (FIRSTOUTPUT) {
        if (s < head && text[s] == '\n') {
            s++;
            EATFIRST = 1;
            emit_first_record_trimmed();
        }
        FIRSTOUTPUT = 0;
    }
    if (TRUNCATE)
        std::fprintf(stderr, "WARNING!  some lines have been truncated in output record #%d\n",
                     num_of_matched - 1);
    // Empty lines at the head of a record come before its prefixes.
    while (s < head && text[s] == '\n') {
        if (EMIT_CHAR('\n') < 0) return -1;
        s++;
    }
    const int named = EMIT_FILE_PREFIX();
    if (named < 0) return -1;
    bool prefixed = named > 0;
    if (LINENUM) {
        if (EMIT_PRINTF("%d: ", static_cast<int>(r.number)) < 0) return -1;
        prefixed = true;
    }
    if (BYTECOUNT) {
        if (EMIT_PRINTF("%lld= ", r.byte_offset) < 0) return -1;
        prefixed = true;
    }
    if (PRINTOFFSET) {
        if (EMIT_PRINTF("@%lld{%d}\n", r.range_offset + s, static_cast<int>(r.range_length - s)) < 0) return -1;
        prefixed = true;
    }
    if (PRINTRECORD) {
        if (s < n && EMIT_BYTES(text + s, n - s) < 0) return -1;
    } else if (prefixed) {
        if (EMIT_CHAR('\n') < 0) return -1;
    }
    return 0;
}

class PrintSink : public RecordSink {
  public:
    int record(const Record &r) override { return r.form == PrefixForm::Line ? print_line(r) : print_inline(r); }
    int input_listed() override {
        const char *const unit = "output.cpp";
        return EMIT_PRINTF("%s\n", CurrentFileName) < 0 ? -1 : 0;
    }
};

PrintSink the_print_sink;
RecordSink *current_sink = nullptr;

}  // namespace

RecordSink &print_sink() { return the_print_sink; }
RecordSink &record_sink() { return current_sink ? *current_sink : the_print_sink; }
RecordSink *set_record_sink(RecordSink *sink) {
    RecordSink *const before = current_sink;
    current_sink = sink;
    return before;
}
