// A selected record as an engine hands it on, and the sinks that take it.
//
// Every engine, when it has judged a record selected, builds one Record: the record's bytes as
// they are to be written, where they stand in the input, and the values of the prefixes as that
// engine counts them. It hands the record to the current RecordSink and never formats anything
// itself. The sink decides where the record goes: the print sink writes today's output (each
// engine family keeps its own prefix forms, byte for byte: `PrefixForm`), the UTF-8 run takes
// records in character codes and hands them on in the input's own bytes, the library's callback
// interface gives them to the caller with their spans.
//
// Invariants: `text` points into the engine's buffer and is valid only during the call; the
// record is whole (engines never cut a record); `input_offset` is the offset of text[0] in the
// input the engine searched (in codes, for a search in character codes), so a record's place
// never has to be found again by its content.
//
// Tested by tests/unit/record_sink_test.cpp (every engine family through a sink that checks each
// record against the input) and by every case of tests/cli, which see the print sink's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/search.h"
#include "engines/match_spans.h"

// How the prefixes of a record are written. The engine families have grown their own forms; each
// stays as it is.
enum class PrefixForm : unsigned char {
    // The bit-parallel engines: "%d: " record numbers, "%lld= " offsets, "@%lld{%d}\n" on a line
    // of its own; empty lines at the head of the record come before the prefixes; the run's first
    // record may give up its leading newline (it is owed at the end of the search).
    Line,
    // The exact plain-pattern engines: "%lld= " ("%lld=" into a caller's buffer), "@%lld{%lld} ".
    PlainExact,
    // The approximate plain-pattern engines and -v of the plain ones: "%lld= ", "@%lld{%lld} ".
    Plain,
    // The regular-expression engines: "%d: ", "%lld= ", "@%lld{%lld} "; a record whose closing
    // newline is not in the text is tested against a caller's buffer as one piece.
    Regex,
    // The multi-pattern engine: "%d- " pattern numbers (-P), "%lld= ", "@%lld{%ld} ".
    PatternSet,
};

struct Record {
    const unsigned char *text = nullptr;   // the bytes to write
    long length = 0;
    bool add_newline = false;   // a newline follows the bytes (the input's last record lacks one)
    long long input_offset = -1;   // where text[0] stands in the input; -1 when not known
    long long number = 0;          // the -n value as printed
    long long byte_offset = 0;     // the -b value as printed
    long long range_offset = 0;    // the -q offset and length as printed
    long long range_length = 0;
    int pattern = 0;               // the -P pattern number (0: none)
    PrefixForm form = PrefixForm::Line;
    // PrefixForm::Line: the record's last byte is its own newline (records are newline records).
    bool ends_with_own_newline = false;
    // The matches inside the record, when the run shows them (colour, only the matches, JSON,
    // best first): offsets in `text`, in order; with edits, one SpanEdits for each span (for
    // colour). Null before the spans are found.
    const std::vector<MatchSpan> *spans = nullptr;
    const std::vector<SpanEdits> *edits = nullptr;
};

// Where selected records go, for the search q that found them (its settings and its output
// state). 0, or -1 when the run must end (an output failure).
class RecordSink {
  public:
    virtual int record(Search &q, const Record &r) = 0;
    // -l: the input has a selected record; its name is due.
    virtual int input_listed(Search &q) = 0;

  protected:
    // A sink is owned by whoever made it, never through this interface; so the destructor need
    // not be virtual, and a sink without members (the print sink) is a constant.
    ~RecordSink() = default;
};

// The sink the engines of the search q hand their records to: the print sink unless one is set
// (q.run.output.sink). set_record_sink returns the sink it replaces (nullptr for the print sink),
// so that a sink that hands records on can pass them to the one that was there before it.
RecordSink &record_sink(Search &q);
RecordSink *set_record_sink(Search &q, RecordSink *sink);
// The print sink: today's output. It keeps no state, so one serves every search.
RecordSink &print_sink();
