// The spans of the records a run shows with their matches: a sink between the engine and the
// rest that finds each record's spans (engines/match_spans.h) and hands the record on with them.
//
// It stands right behind the engine, so in UTF-8 mode it sees the records in the character codes
// the engine searched (one byte a character: the spans fall on character boundaries), and the
// UTF-8 run maps them to the input's bytes with the record. The finder is built once per compiled
// pattern, when the first record of a search that wants spans arrives; the sink keeps the
// finder's working memory and the vectors it hands on, so that a record allocates nothing once
// the first ones have sized them.
//
// Tested by tests/cli/match_display.py (colour, --only-matching, --json against the plain output
// and the span finder's rule) and tests/unit/record_sink_test.cpp.
#include "driver/record_spans.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/state.h"
#include "engines/match_spans.h"
#include "output/output.h"
#include "output/record.h"

namespace {

// The compiled pattern's finder; pattern_generation says which pattern it was built for.
std::unique_ptr<SpanFinder> finder;
unsigned long finder_generation = 0;
unsigned long pattern_generation = 1;

// The delimiter as the engine of the pattern reads it in the text: the plain-pattern and
// pattern-set engines the plain form in D_pattern, the bit-parallel ones the text form of the
// coded delimiter in old_D_pat.
std::string_view delimiter_bytes() {
    if (SIMPLE_ENGINE || PAT_FILE || PAT_BUFFER)
        return std::string_view(D_pattern, static_cast<size_t>(D_length > 0 ? D_length : 0));
    return std::string_view(old_D_pat, std::strlen(old_D_pat));
}

class SpanSink : public RecordSink {
  public:
    SpanSink(RecordSink &next, bool with_edits) : next_(next), with_edits_(with_edits) {}

    int record(Search &q, const Record &r) override {
        if (!finder || finder_generation != pattern_generation) {
            finder = std::make_unique<SpanFinder>();
            finder_generation = pattern_generation;
        }
        // The record's own bytes: without its newline, or without the delimiter the engine
        // prints with it (in front, or behind with -t). What lies around them in the input is
        // left to the finder, which knows what each engine reads there.
        SpanRecord s;
        s.text = r.text;
        s.size = static_cast<size_t>(r.length);
        if (!DELIMITER) {
            if (s.size > 0 && r.text[s.size - 1] == '\n') s.own_end = s.size - 1;
            s.before = s.after = "\n";
        } else {
            const std::string_view d = delimiter_bytes();
            const std::string_view text(reinterpret_cast<const char *>(r.text), s.size);
            if (!OUTTAIL && !d.empty() && text.substr(0, d.size()) == d) s.own_begin = d.size();
            if (OUTTAIL && !d.empty() && text.size() >= d.size() && text.substr(text.size() - d.size()) == d)
                s.own_end = s.size - d.size();
            if (s.own_begin == 0 && r.input_offset > 0) s.before = d;
            if (s.own_end >= s.size) s.after = d;
        }
        spans_.clear();
        if (INVERSE) edits_.clear();
        if (!INVERSE) finder->find(s, spans_, with_edits_ ? &edits_ : nullptr, &scratch_);
        Record out = r;
        out.spans = &spans_;
        out.edits = with_edits_ ? &edits_ : nullptr;
        return next_.record(q, out);
    }
    int input_listed(Search &q) override { return next_.input_listed(q); }

  private:
    RecordSink &next_;
    const bool with_edits_;
    std::vector<MatchSpan> spans_;
    std::vector<SpanEdits> edits_;
    SpanScratch scratch_;   // the finder's working memory, sized by the first records
};

}  // namespace

void record_spans_new_pattern() { pattern_generation++; }

namespace {
bool caller_wants_spans = false;
}  // namespace

void request_spans(bool on) { caller_wants_spans = on; }
bool spans_requested() { return caller_wants_spans; }

int run_with_spans(bool with_edits, const std::function<int()> &search) {
    SpanSink sink(record_sink(default_search()), with_edits);
    RecordSink *const before = set_record_sink(default_search(), &sink);
    const int rc = search();
    set_record_sink(default_search(), before);
    return rc;
}

namespace {

// One record as the print sink would write it, and its place in the order.
struct SortedRecord {
    int errors;
    long long order;
    std::string bytes;
};

class SortSink : public RecordSink {
  public:
    explicit SortSink(RecordSink &next) : next_(next) {}
    std::vector<SortedRecord> records;

    int record(Search &q, const Record &r) override {
        int errors = INT_MAX;
        if (r.spans)
            for (const MatchSpan &s : *r.spans) errors = std::min(errors, s.errors);
        SortedRecord kept{errors, static_cast<long long>(records.size()), std::string()};
        emit_capture(q, &kept.bytes);
        const int rc = next_.record(q, r);
        emit_capture(q, nullptr);
        records.push_back(std::move(kept));
        return rc;
    }
    int input_listed(Search &q) override { return next_.input_listed(q); }

  private:
    RecordSink &next_;
};

}  // namespace

int run_sorted_by_errors(const std::function<int()> &search) {
    SortSink sink(record_sink(default_search()));
    RecordSink *const before = set_record_sink(default_search(), &sink);
    const int rc = search();
    set_record_sink(default_search(), before);
    std::stable_sort(sink.records.begin(), sink.records.end(),
                     [](const SortedRecord &a, const SortedRecord &b) { return a.errors < b.errors; });
    for (const SortedRecord &k : sink.records)
        if (emit_bytes(default_search(), k.bytes.data(), static_cast<long>(k.bytes.size()), QUARN_UNIT, __LINE__) < 0) return -1;
    return rc;
}
