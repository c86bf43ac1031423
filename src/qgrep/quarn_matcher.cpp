// The matcher over quarn's engines (see quarn_matcher.h).
//
// Buffer layout of a scan: quarn's engines that only read a text search the caller's block where
// it lies (the caller keeps SCAN_ROOM bytes behind it, matcher.h); for the plain-pattern engines,
// which write their sentinels behind the text, and where records end at another byte than the
// newline, block_[0, length) is a copy (the two swapped) and block_[length, length +
// QUARN_MEM_ROOM) the room. The records quarn selects come back as offsets into the block;
// each is taken to its whole record (from the record end before it to the one after it), so the
// record's bounds never depend on what an engine counts as its text.
//
// Tested by tests/qgrep/grep_differential.py, tests/qgrep/approximate_random.py and
// tests/qgrep/qgrep_cases.py.
#include "qgrep/quarn_matcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "../include/quarn.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/match_spans.h"
#include "output/record.h"

namespace qgrep {
namespace {

constexpr size_t PATTERN_ROOM = 4096;

// Collects where the records that an engine selects begin.
class StartSink final : public RecordSink {
public:
    explicit StartSink(std::vector<size_t> &starts) : starts_(starts) {}
    int record(Search &, const Record &r) override {
        if (r.input_offset >= 0) starts_.push_back(static_cast<size_t>(r.input_offset));
        return 0;
    }
    int input_listed(Search &) override { return 0; }

private:
    std::vector<size_t> &starts_;
};

// Standard error caught in a temporary file while quarn compiles, so that its messages become
// ours and nothing of its own reaches the user.
class CaughtErrors {
public:
    CaughtErrors() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        int target = file_ ? fileno(file_) : open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && target >= 0) dup2(target, STDERR_FILENO);
        if (!file_ && target >= 0) close(target);
    }
    ~CaughtErrors() { release(); }
    std::string text() {
        release();
        std::string out;
        if (!file_) return out;
        std::rewind(file_);
        char block[4096];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, file_)) > 0) out.append(block, got);
        std::fclose(file_);
        file_ = nullptr;
        return out;
    }

private:
    void release() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    FILE *file_ = nullptr;
    int saved_ = -1;
};

// quarn's first message without the program's name in front, or a word for a silent refusal.
std::string refusal_text(const std::string &caught) {
    std::string line = caught.substr(0, caught.find('\n'));
    const std::string prefix = "qgrep: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    if (line.empty()) line = quarn_error_message();
    if (line.empty()) line = "the pattern cannot be searched";
    return line;
}

bool word_byte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

// A query that only joins terms by AND, searched with errors: quarn's AND of the terms' plain
// patterns, each term one pattern. False with message set when the query is not such.
bool and_of_terms(const Query &query, const std::vector<TermPatterns> &terms, const TranslationSettings &settings,
                  Translation &out, std::string &message) {
    const char *refusal = "with errors, a query can only join single patterns by --and";
    if (query.op != Query::Op::all) {
        message = refusal;
        return false;
    }
    std::string joined;
    for (const Query &part : query.parts) {
        if (part.op != Query::Op::term || terms[part.term].trees.size() != 1) {
            message = refusal;
            return false;
        }
        Translation t = translate_patterns({&terms[part.term].trees.front()}, settings);
        if (t.kind == Translation::Kind::unsearchable) {
            message = t.refusal;
            return false;
        }
        if (t.kind != Translation::Kind::pattern || t.regex || t.pattern_set) {
            message = "with errors, --and takes patterns without repetitions or alternations";
            return false;
        }
        if (!joined.empty()) joined += ';';
        joined += t.pattern;
        out.quarn_words = t.quarn_words;
        out.quarn_lines = t.quarn_lines;
    }
    out.pattern = joined;
    return true;
}

}  // namespace

QuarnMatcher::~QuarnMatcher() {
    if (discard_) std::fclose(discard_);
}

bool QuarnMatcher::compile(const Translation &t, std::string &message) {
    std::vector<std::string> words = {"qgrep", "-V0"};
    // Text is read as UTF-8 where the pattern tells characters apart; a pattern of ASCII bytes
    // that does not is searched as bytes, as fast as quarn searches them (an error counts a
    // character, so a search with errors reads characters).
    bool ascii = std::all_of(t.pattern.begin(), t.pattern.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool bytes = settings_.coding == TextCoding::single_byte ||
                 (!t.needs_characters && ascii && settings_.errors == 0 && settings_.folding == Folding::none &&
                  !t.quarn_words);
    words.push_back(bytes ? "-CP850" : "-CPUTF8");
    if (settings_.folding == Folding::case_and_accents) words.push_back("-ia");
    else if (settings_.folding == Folding::case_only) words.push_back("-i");
    if (t.quarn_words) words.push_back("-w");
    if (t.quarn_lines) words.push_back("-x");
    if (settings_.errors > 0) {
        words.push_back("-" + std::to_string(settings_.errors));
        if (settings_.insert_cost != 1) words.push_back("-I" + std::to_string(settings_.insert_cost));
        if (settings_.delete_cost != 1) words.push_back("-D" + std::to_string(settings_.delete_cost));
        if (settings_.substitute_cost != 1) words.push_back("-S" + std::to_string(settings_.substitute_cost));
    }
    if (t.pattern_set) {
        std::string set = t.pattern;
        if (!set.empty() && set.back() == '\n') set.pop_back();
        words.push_back("-m");
        words.push_back(set);
    } else {
        words.push_back("-e");
        words.push_back(t.pattern);
    }
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    if (!discard_) discard_ = std::fopen("/dev/null", "w");
    if (!discard_) {
        message = std::string("/dev/null: ") + std::strerror(errno);
        return false;
    }
    // The defaults of quarn's command line are not qgrep's.
    const char *defaults = std::getenv("QUARNOPTS");
    std::string saved_defaults = defaults ? defaults : "";
    if (defaults) unsetenv("QUARNOPTS");
    pattern_.assign(PATTERN_ROOM, '\0');
    CaughtErrors caught;
    EXITONERROR = 0;
    int length = memquarn_init(static_cast<int>(words.size()), argv.data(), static_cast<int>(pattern_.size()),
                               pattern_.data());
    bool ok = length >= 0 && (length > 0 || t.pattern_set);
    if (ok) {
        // The first search compiles the pattern; an empty text shows whether quarn takes it.
        std::vector<char> empty(QUARN_MEM_ROOM, '\0');
        std::vector<size_t> none;
        StartSink sink(none);
        RecordSink *before = set_record_sink(default_search(), &sink);
        ok = memquarn_search(length, pattern_.data(), 0, empty.data(), 0, discard_) >= 0;
        set_record_sink(default_search(), before);
    }
    std::string said = caught.text();
    if (defaults) setenv("QUARNOPTS", saved_defaults.c_str(), 1);
    if (!ok) {
        message = refusal_text(said);
        return false;
    }
    if (!said.empty()) {
        message = refusal_text(said);
        return false;
    }
    pattern_length_ = length;
    // The plain-pattern engines write their sentinels behind the text: in a mapped file every
    // block's last page would then be copied for the write, which costs more than a copy of the
    // block. Every other engine only reads it (a pattern set and the UTF-8 codes are copies of
    // their own).
    const CompiledPattern &compiled = default_search().pat;
    const Settings &options = default_search().set;
    search_in_place_ = !compiled.SIMPLE_ENGINE || options.PAT_BUFFER || options.PAT_FILE || compiled.UTF8_CODES;
    return true;
}

std::unique_ptr<QuarnMatcher> QuarnMatcher::create(const QuarnMatcherSettings &settings,
                                                   std::vector<TermPatterns> terms, const Query &query,
                                                   std::string &message) {
    std::unique_ptr<QuarnMatcher> m(new QuarnMatcher);
    m->settings_ = settings;
    m->query_ = query;
    m->approximate_ = settings.errors > 0;
    positive_terms(query, m->span_terms_);

    try {
        bool spans_differ = false;
        for (const TermPatterns &term : terms) {
            std::vector<const Node *> trees;
            for (const Node &tree : term.trees) trees.push_back(&tree);
            m->terms_.emplace_back(trees, settings.coding, settings.folding, settings.whole_words,
                                   settings.whole_records, settings.fixed_string_matcher);
            for (size_t i = 0; i < term.trees.size() && i < term.span_trees.size(); ++i)
                spans_differ |= describe(term.trees[i]) != describe(term.span_trees[i]);
        }
        if (spans_differ)
            for (const TermPatterns &term : terms) {
                std::vector<const Node *> trees;
                for (const Node &tree : term.span_trees) trees.push_back(&tree);
                m->span_terms_matchers_.emplace_back(trees, settings.coding, settings.folding, settings.whole_words,
                                                     settings.whole_records, settings.fixed_string_matcher);
            }
    } catch (const std::length_error &) {
        message = "the pattern is too big";
        return nullptr;
    }

    // What quarn searches: the terms of which every selected record holds one.
    std::vector<size_t> searched;
    bool simple_query = query.op == Query::Op::term;
    if (!necessary_terms(query, searched)) searched.clear();
    std::vector<const Node *> trees;
    for (size_t k : searched)
        for (const Node &tree : terms[k].trees) trees.push_back(&tree);

    TranslationSettings ts;
    ts.coding = settings.coding;
    ts.approximate = m->approximate_;
    ts.ignore_case = settings.folding != Folding::none;
    ts.whole_words = settings.whole_words;
    ts.whole_records = settings.whole_records;
    ts.eol = settings.eol;
    ts.costs = settings.insert_cost != 1 || settings.delete_cost != 1 || settings.substitute_cost != 1;

    if (m->approximate_) {
        Translation t;
        if (simple_query) {
            t = translate_patterns(trees, ts);
        } else if (!and_of_terms(query, terms, ts, t, message)) {
            return nullptr;
        }
        switch (t.kind) {
        case Translation::Kind::unsearchable: message = t.refusal; return nullptr;
        case Translation::Kind::no_record: m->candidates_ = Candidates::none; return m;
        case Translation::Kind::every_record: m->candidates_ = Candidates::every_record; return m;
        case Translation::Kind::pattern: break;
        }
        if (t.regex && (settings.insert_cost != 1 || settings.delete_cost != 1 || settings.substitute_cost != 1)) {
            message = "error costs cannot be given for a pattern with a repetition, an alternation or several patterns";
            return nullptr;
        }
        if (!m->compile(t, message)) {
            if (message.compare(0, 15, "size of pattern") == 0)
                message = "with --errors=" + std::to_string(settings.errors) + " a pattern needs more than " +
                          std::to_string(settings.errors) + " characters";
            return nullptr;
        }
        m->candidates_ = Candidates::quarn;
        m->trim_word_boundaries_ = settings.whole_words && !settings.whole_records && !t.quarn_words;
        m->finder_ = std::make_unique<SpanFinder>();
        return m;
    }

    m->check_all_ = !simple_query;
    if (searched.empty()) {
        m->candidates_ = Candidates::every_record;
        m->check_all_ = true;
        return m;
    }
    Translation t = translate_patterns(trees, ts);
    switch (t.kind) {
    case Translation::Kind::no_record:
        m->candidates_ = Candidates::none;
        return m;
    case Translation::Kind::every_record:
        m->candidates_ = Candidates::every_record;
        m->check_all_ |= t.verify_all;
        return m;
    case Translation::Kind::unsearchable:  // not for exact searches; checked record by record
        m->candidates_ = Candidates::every_record;
        m->check_all_ = true;
        return m;
    case Translation::Kind::pattern: break;
    }
    // quarn's -w reads the text as UTF-8 (its word characters past ASCII are no code page's),
    // twice as slow as its search of bytes: an ASCII pattern is searched as bytes without -w, and
    // each record found is judged for whole words by the exact matcher.
    bool ascii = std::all_of(t.pattern.begin(), t.pattern.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool words_by_matcher = t.quarn_words && ascii && !t.needs_characters && settings.folding == Folding::none &&
                            settings.coding == TextCoding::utf8;
    if (words_by_matcher) t.quarn_words = false;
    std::string refused;
    if (!m->compile(t, refused)) {
        // quarn cannot take the translation: the longest runs of characters, then every record.
        Translation relaxed;
        relaxed.pattern_set = true;
        for (const Node *tree : trees) {
            std::string run = required_literal(*tree, settings.coding);
            if (run.empty() || run.find(settings.eol) != std::string::npos) {
                relaxed.pattern.clear();
                break;
            }
            relaxed.pattern += run + '\n';
        }
        m->check_all_ = true;
        if (relaxed.pattern.empty() || !m->compile(relaxed, refused)) {
            m->candidates_ = Candidates::every_record;
            return m;
        }
        m->candidates_ = Candidates::quarn;
        return m;
    }
    m->candidates_ = Candidates::quarn;
    m->check_all_ |= t.verify_all || words_by_matcher;
    m->check_bytes_ = t.verify_bytes;
    return m;
}

bool QuarnMatcher::quarn_records(const char *text, size_t length, char eol, std::vector<size_t> &starts) const {
    static_assert(SCAN_ROOM >= QUARN_MEM_ROOM, "quarn's engines write up to QUARN_MEM_ROOM bytes behind a text");
    if (length > static_cast<size_t>(INT32_MAX) - QUARN_MEM_ROOM) return false;
    // Lines are searched where they lie, by the engines that only read them (see compile); for
    // the others, and where records end at another byte (swapped with the newline), in a copy
    // with room behind it.
    char *searched = const_cast<char *>(text);
    if (eol != '\n' || !search_in_place_) {
        std::vector<char> &block = block_;
        block.resize(length + QUARN_MEM_ROOM);
        std::memcpy(block.data(), text, length);
        if (eol != '\n') {
            for (size_t i = 0; i < length; ++i) {
                if (block[i] == eol) block[i] = '\n';
                else if (block[i] == '\n') block[i] = eol;
            }
        }
        searched = block.data();
    }
    StartSink sink(starts);
    RecordSink *before = set_record_sink(default_search(), &sink);
    int found = memquarn_search(pattern_length_, const_cast<char *>(pattern_.data()), static_cast<int>(length),
                                searched, 0, discard_);
    set_record_sink(default_search(), before);
    if (found < 0) return false;
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return true;
}

bool QuarnMatcher::evaluate(const Query &q, const TextRecord &record, TreeMatcher::Scratch &scratch,
                            std::vector<signed char> &known) const {
    switch (q.op) {
    case Query::Op::term:
        if (known[q.term] < 0) known[q.term] = terms_[q.term].matches(record, scratch) ? 1 : 0;
        return known[q.term] == 1;
    case Query::Op::negation: return !evaluate(q.parts.front(), record, scratch, known);
    case Query::Op::all:
        for (const Query &part : q.parts)
            if (!evaluate(part, record, scratch, known)) return false;
        return true;
    case Query::Op::any:
        for (const Query &part : q.parts)
            if (evaluate(part, record, scratch, known)) return true;
        return false;
    }
    return false;
}

bool QuarnMatcher::judge(const TextRecord &record, TreeMatcher::Scratch &scratch) const {
    std::vector<signed char> known(terms_.size(), -1);
    return evaluate(query_, record, scratch, known);
}

void QuarnMatcher::exact_spans(const TextRecord &record, std::vector<Span> &spans, TreeMatcher::Scratch &scratch) const {
    std::vector<CharSpan> found, all;
    const std::vector<PatternSetMatcher> &matchers = span_terms_matchers_.empty() ? terms_ : span_terms_matchers_;
    for (size_t k : span_terms_) {
        matchers[k].spans(record, found, scratch);
        all.insert(all.end(), found.begin(), found.end());
    }
    if (span_terms_.size() > 1)
        std::sort(all.begin(), all.end(), [](const CharSpan &a, const CharSpan &b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
    size_t last_end = 0;
    for (const CharSpan &s : all) {
        if (!spans.empty() && s.start < last_end) continue;
        spans.push_back({record.offsets[s.start], record.offsets[s.end], 0});
        last_end = s.end;
    }
}

void QuarnMatcher::approximate_spans(const char *text, size_t length, std::vector<Span> &spans) const {
    // The record as the engine searched it: its codes in UTF-8 mode, the newline and the record
    // end swapped back.
    std::vector<unsigned char> bytes(text, text + length);
    if (settings_.eol != '\n')
        for (unsigned char &b : bytes)
            if (b == '\n') b = static_cast<unsigned char>(settings_.eol);
    std::vector<unsigned char> codes;
    std::vector<size_t> byte_of;  // byte offset of each code
    const unsigned char *searched = bytes.data();
    size_t searched_length = length;
    if (UTF8_CODES) {
        codes.resize(length + 1);
        long n = utf8_translate(bytes.data(), static_cast<long>(length), codes.data());
        byte_of.reserve(static_cast<size_t>(n) + 1);
        for (size_t pos = 0; pos < length;) {
            int char_length = 1;
            int32_t c = utf8_decode(bytes.data() + pos, static_cast<long>(length - pos), &char_length);
            int units = utf8_code_length(c);
            for (int u = 0; u < units; ++u) byte_of.push_back(pos);
            pos += static_cast<size_t>(char_length);
        }
        byte_of.resize(static_cast<size_t>(n), length);
        byte_of.push_back(length);
        searched = codes.data();
        searched_length = static_cast<size_t>(n);
    }
    std::vector<MatchSpan> found;
    finder_->find(searched, searched_length, "\n", "\n", found);
    for (const MatchSpan &m : found) {
        size_t start = static_cast<size_t>(std::max<long>(0, m.start));
        size_t end = static_cast<size_t>(std::min<long>(static_cast<long>(searched_length), m.end));
        if (UTF8_CODES) {
            start = byte_of[start];
            end = byte_of[end];
        }
        if (trim_word_boundaries_) {
            // The boundary positions of -w took a character of the record: it is no part of the
            // match (a word's edge is where a non-word character stands beside a word one).
            auto char_at = [&](size_t pos, size_t &n) {
                return decode_character(std::string_view(text, length), pos, settings_.coding, n);
            };
            size_t n = 1;
            if (start < end && !is_word_character(char_at(start, n), settings_.coding) && start + n < end &&
                word_byte(static_cast<unsigned char>(text[start + n])))
                start += n;
            if (start < end) {
                size_t last = end - 1;
                while (last > start && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
                if (!is_word_character(char_at(last, n), settings_.coding) && last > start &&
                    word_byte(static_cast<unsigned char>(text[last - 1])))
                    end = last;
            }
        }
        if (end > start) spans.push_back({start, end, m.errors});
    }
}

bool QuarnMatcher::scan(const char *text, size_t length, char eol, bool want_spans,
                        const std::function<bool(const MatchedRecord &)> &fn) const {
    if (candidates_ == Candidates::none || length == 0) return true;
    std::vector<size_t> starts;
    if (candidates_ == Candidates::quarn && !quarn_records(text, length, eol, starts)) return false;
    TextRecord record;
    TreeMatcher::Scratch scratch;
    std::vector<Span> spans;
    size_t next_index = 0, position = 0;
    for (;;) {
        size_t start;
        if (candidates_ == Candidates::quarn) {
            if (next_index == starts.size()) break;
            size_t at = starts[next_index++];
            if (at >= length) break;
            const void *before = at > 0 ? memrchr(text, eol, at) : nullptr;
            start = before ? static_cast<size_t>(static_cast<const char *>(before) - text) + 1 : 0;
            if (start < position) continue;  // in the record before, already reported
        } else {
            if (position >= length) break;
            start = position;
        }
        const void *after = std::memchr(text + start, eol, length - start);
        size_t end = after ? static_cast<size_t>(static_cast<const char *>(after) - text) : length;
        position = end + 1;
        bool check = check_all_;
        if (!check && check_bytes_.any())
            for (size_t i = start; i < end && !check; ++i) check = check_bytes_[static_cast<unsigned char>(text[i])];
        bool decoded = false;
        if (check && !approximate_) {
            record.assign(text + start, end - start, settings_.coding);
            decoded = true;
            if (!judge(record, scratch)) continue;
        }
        spans.clear();
        if (want_spans) {
            if (approximate_) {
                if (finder_) approximate_spans(text + start, end - start, spans);
            } else {
                if (!decoded) record.assign(text + start, end - start, settings_.coding);
                exact_spans(record, spans, scratch);
            }
        }
        MatchedRecord matched{start, end - start, spans.data(), spans.size()};
        if (!fn(matched)) return true;
    }
    return true;
}

}  // namespace qgrep
