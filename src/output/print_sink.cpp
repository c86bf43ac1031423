// The print sink: a selected record written as quarn has always written it, with its prefixes in
// the form of the engine family that found it; and, when the run shows the matches, the same
// record with its matches coloured, only its matches (--only-matching), or as JSON (--json).
//
// The forms differ in small ways that callers and scripts see, so each is kept exactly: the
// bit-parallel engines (`PrefixForm::Line`) write the -q offset and length on a line of their own,
// put the empty lines at a record's head before its prefixes, and let the run's first record give
// up a leading newline that the end of the search owes; the plain-pattern engines leave the blank
// out of "%lld=" when the exact search writes into a caller's buffer; the regular-expression engines
// test a record whose newline is not in the text as one piece against a caller's buffer; the
// multi-pattern engine numbers the pattern that matched (-P). Everything goes out through the emit
// primitives (emit.cpp), which know the target, the binary records of a terminal and a full buffer.
// With colour off each prefix is written in one piece, as always, so a caller's full buffer fails
// at the same byte; with colour on the number and its separator are coloured apart, as grep does.
//
// Tested by tests/unit/output_test.cpp (prefixes, bounds, buffer mode), tests/unit/record_sink_test.cpp,
// tests/cli/match_display.py (colour, --only-matching, --json) and every command-line case of tests/cli.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "output/json_output.h"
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
#define EMIT_BYTES(q, p, n) emit_bytes((q), (p), (n), unit, __LINE__)
#define EMIT_CHAR(q, c) emit_char((q), (c), unit, __LINE__)
#define EMIT_PRINTF(q, ...) emit_printf((q), unit, __LINE__, __VA_ARGS__)
#define EMIT_FILE_PREFIX(q) emit_file_prefix((q), unit, __LINE__)
#define EMIT_BINARY_RECORD(q, p, n) emit_binary_record((q), (p), (n), unit, __LINE__)

// Writes value in decimal at p, as printf writes it; the end. The prefixes of dense output are
// formatted here rather than by printf, which took more time than writing the record.
char *put_decimal(char *p, long long value) {
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0 - magnitude;
    }
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

// A prefix of a number and its separator ("12: ", "345= ", "345=", "2- "): with colour off in one
// piece; with colour on the number in `colour`, the separator in the separator's, then the blank.
// The value is the one printed: a caller whose prefix has always shown an int passes an int.
int number_prefix(Search &q, const char *unit, long long value, char separator, bool blank,
                  const std::string ColourTable::*colour) {
    const ColourTable *c = emit_colours(q);
    if (c == nullptr) {
        char text[24];
        char *end = put_decimal(text, value);
        *end++ = separator;
        if (blank) *end++ = ' ';
        return EMIT_BYTES(q, text, end - text);
    }
    if (emit_coloured_text(q, c->*colour, std::to_string(value), unit, __LINE__) < 0 ||
        emit_coloured(q, c->separator, &separator, 1, unit, __LINE__) < 0)
        return -1;
    return blank ? EMIT_CHAR(q, ' ') : 0;
}

// The -q prefix "@offset{length}" and the byte after it, in one piece with colour off. The length
// is the one printed (an int or a long where the form has always shown one).
int range_prefix(Search &q, const char *unit, long long offset, long long length, char after) {
    const ColourTable *c = emit_colours(q);
    if (c == nullptr) {
        char text[48];
        char *end = text;
        *end++ = '@';
        end = put_decimal(end, offset);
        *end++ = '{';
        end = put_decimal(end, length);
        *end++ = '}';
        *end++ = after;
        return EMIT_BYTES(q, text, end - text);
    }
    const std::string text = "@" + std::to_string(offset) + "{" + std::to_string(length) + "}";
    if (emit_coloured_text(q, c->offset, text, unit, __LINE__) < 0) return -1;
    return EMIT_CHAR(q, after);
}

// text[from, to) of a record with its spans (offsets in the record's text) in the match colour;
// with edits, the substituted and inserted bytes in the edit colour and the byte after a deleted
// character marked too.
int write_highlighted(Search &q, const char *unit, const Record &r, long from, long to) {
    const ColourTable *c = emit_colours(q);
    if (c == nullptr || r.spans == nullptr || r.spans->empty()) return EMIT_BYTES(q, r.text + from, to - from);
    long at = from;
    for (size_t k = 0; k < r.spans->size(); k++) {
        const MatchSpan &s = (*r.spans)[k];
        const long start = std::max(s.start, from), end = std::min(s.end, to);
        if (start >= end) continue;
        if (start > at && EMIT_BYTES(q, r.text + at, start - at) < 0) return -1;
        const SpanEdits *e = r.edits && k < r.edits->size() ? &(*r.edits)[k] : nullptr;
        if (e != nullptr && e->bytes.size() != static_cast<size_t>(s.end - s.start)) e = nullptr;
        // A byte's look: 0 matched, 1 edited, with 2 added after a deleted character.
        auto look = [&](long at_byte) {
            int v = e->bytes[static_cast<size_t>(at_byte - s.start)] == SpanByte::exact ? 0 : 1;
            for (long d : e->deletions)
                if (d == at_byte || (d == s.end && at_byte == s.end - 1)) return v | 2;
            return v;
        };
        const bool plain = e == nullptr || (e->deletions.empty() &&
                                            std::all_of(e->bytes.begin(), e->bytes.end(),
                                                        [](SpanByte b) { return b == SpanByte::exact; }));
        if (plain) {
            if (emit_coloured(q, c->match, r.text + start, end - start, unit, __LINE__) < 0) return -1;
        } else {
            // Runs of bytes of one look, each in its colour.
            for (long p = start; p < end;) {
                const int v = look(p);
                long run_end = p + 1;
                while (run_end < end && look(run_end) == v) run_end++;
                std::string codes = (v & 1) ? c->edit : c->match;
                if (v & 2) codes += ";" + c->deletion;
                if (emit_coloured(q, codes, r.text + p, run_end - p, unit, __LINE__) < 0) return -1;
                p = run_end;
            }
        }
        at = end;
    }
    return at < to ? EMIT_BYTES(q, r.text + at, to - at) : 0;
}

// --only-matching: each span on a line of its own, with the record's prefixes; -b and -q give the
// span's own place in the input.
int print_only_matching(Search &q, const Record &r) {
    const char *const unit = form_unit(r.form);
    if (r.spans == nullptr) return 0;
    for (const MatchSpan &s : *r.spans) {
        if (EMIT_FILE_PREFIX(q) < 0) return -1;
        if ((r.form == PrefixForm::Line || r.form == PrefixForm::Regex) && q.set.LINENUM &&
            number_prefix(q, unit, static_cast<int>(r.number), ':', true, &ColourTable::number) < 0)
            return -1;
        const long long at = r.input_offset + s.start;
        if (q.set.BYTECOUNT && number_prefix(q, unit, at, '=', true, &ColourTable::offset) < 0) return -1;
        if (q.set.PRINTOFFSET && range_prefix(q, unit, at, s.end - s.start, ' ') < 0) return -1;
        Record one = r;
        const std::vector<MatchSpan> only{s};
        std::vector<SpanEdits> edit;
        one.spans = &only;
        one.edits = nullptr;
        if (r.edits) {
            edit.push_back((*r.edits)[static_cast<size_t>(&s - r.spans->data())]);
            one.edits = &edit;
        }
        if (write_highlighted(q, unit, one, s.start, s.end) < 0 || EMIT_CHAR(q, '\n') < 0) return -1;
    }
    return 0;
}

// The record's bytes with its prefixes, for every form but Line.
int print_inline(Search &q, const Record &r) {
    const char *const unit = form_unit(r.form);
    const int binary = EMIT_BINARY_RECORD(q, r.text, r.length);
    if (binary != 0) return binary < 0 ? -1 : 0;
    const int named = EMIT_FILE_PREFIX(q);
    if (named < 0) return -1;
    bool prefix = named > 0;
    if (r.form == PrefixForm::PatternSet && q.set.PRINTPATTERN && r.pattern > 0) {
        if (number_prefix(q, unit, r.pattern, '-', true, &ColourTable::number) < 0) return -1;
        prefix = true;
    }
    if (r.form == PrefixForm::Regex && q.set.LINENUM) {
        if (number_prefix(q, unit, static_cast<int>(r.number), ':', true, &ColourTable::number) < 0) return -1;
        prefix = true;
    }
    if (q.set.BYTECOUNT) {
        // The exact plain-pattern search leaves out the blank when it writes into a caller's buffer.
        const bool blank = !(r.form == PrefixForm::PlainExact && emit_to_buffer(q));
        if (number_prefix(q, unit, r.byte_offset, '=', blank, &ColourTable::offset) < 0) return -1;
        prefix = true;
    }
    if (q.set.PRINTOFFSET) {
        // The pattern-set form has always shown the length as a long.
        const long long length = r.form == PrefixForm::PatternSet ? static_cast<long>(r.range_length) : r.range_length;
        if (range_prefix(q, unit, r.range_offset, length, ' ') < 0) return -1;
        prefix = true;
    }
    if (q.set.PRINTRECORD) {
        if (r.form == PrefixForm::Regex && r.add_newline && emit_to_buffer(q) &&
            *q.run.quarn_outpointer + r.length + 1 >= *q.run.quarn_outlen)
            return emit_overflow(q, unit, __LINE__);
        if (write_highlighted(q, unit, r, 0, r.length) < 0) return -1;
        if (r.add_newline && EMIT_CHAR(q, '\n') < 0) return -1;
    } else if (prefix) {
        if (EMIT_CHAR(q, '\n') < 0) return -1;
    }
    return 0;
}

// The bit-parallel engines' form. The -q offset and length are the record's, less the newlines
// at its head that are written before the prefixes (or that the run's first record gave up).
int print_line(Search &q, const Record &r) {
    const char *const unit = form_unit(r.form);
    const unsigned char *text = r.text;
    long n = r.length;
    // With one-newline records the last byte is the line's own newline, never an empty line at
    // the head of the record: an empty line is written as its prefixes and that newline.
    const long head = r.ends_with_own_newline ? n - 1 : n;
    long s = 0;
    if (n > 0) {
        const int binary = EMIT_BINARY_RECORD(q, text, n);
        if (binary != 0) return binary < 0 ? -1 : 0;
    }
    if (q.run.FIRSTOUTPUT) {
        if (s < head && text[s] == '\n') {
            s++;
            q.run.EATFIRST = 1;
            emit_first_record_trimmed(q);
        }
        q.run.FIRSTOUTPUT = 0;
    }
    // Empty lines at the head of a record come before its prefixes.
    while (s < head && text[s] == '\n') {
        if (EMIT_CHAR(q, '\n') < 0) return -1;
        s++;
    }
    const int named = EMIT_FILE_PREFIX(q);
    if (named < 0) return -1;
    bool prefixed = named > 0;
    if (q.set.LINENUM) {
        if (number_prefix(q, unit, static_cast<int>(r.number), ':', true, &ColourTable::number) < 0) return -1;
        prefixed = true;
    }
    if (q.set.BYTECOUNT) {
        if (number_prefix(q, unit, r.byte_offset, '=', true, &ColourTable::offset) < 0) return -1;
        prefixed = true;
    }
    if (q.set.PRINTOFFSET) {
        const long long offset = r.range_offset + s;
        const int length = static_cast<int>(r.range_length - s);
        if (range_prefix(q, unit, offset, length, '\n') < 0) return -1;
        prefixed = true;
    }
    if (q.set.PRINTRECORD) {
        if (s < n && write_highlighted(q, unit, r, s, n) < 0) return -1;
        // A last line that the UTF-8 run hands on without the newline the engine closed it with.
        if (r.add_newline && EMIT_CHAR(q, '\n') < 0) return -1;
    } else if (prefixed) {
        if (EMIT_CHAR(q, '\n') < 0) return -1;
    }
    return 0;
}

// Holds nothing: everything it needs comes with the call, so one constant object serves every search.
class PrintSink final : public RecordSink {
  public:
    int record(Search &q, const Record &r) override {
        if (q.set.MATCH_DISPLAY.json) return json_record(q, r);
        if (q.set.MATCH_DISPLAY.only_matching) return print_only_matching(q, r);
        return r.form == PrefixForm::Line ? print_line(q, r) : print_inline(q, r);
    }
    int input_listed(Search &q) override {
        const char *const unit = "output.cpp";
        if (emit_colours(q) == nullptr) return EMIT_PRINTF(q, "%s\n", q.run.CurrentFileName) < 0 ? -1 : 0;
        return emit_file_name(q, unit, __LINE__) < 0 || EMIT_CHAR(q, '\n') < 0 ? -1 : 0;
    }
};

constexpr PrintSink the_print_sink{};

}  // namespace

// The sink interface is not const (the other sinks keep state); the print sink has no member to
// write, so handing it out as a modifiable reference never writes to the constant object.
RecordSink &print_sink() { return const_cast<PrintSink &>(the_print_sink); }
RecordSink &record_sink(Search &q) { return q.run.output.sink ? *q.run.output.sink : print_sink(); }
RecordSink *set_record_sink(Search &q, RecordSink *sink) {
    RecordSink *const before = q.run.output.sink;
    q.run.output.sink = sink;
    return before;
}
