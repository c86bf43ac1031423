// The matcher over quarn's engines: grep's patterns translated into quarn's syntax
// (quarn_translation.h) and searched by the engine quarn chooses for them, block by block, in
// quarn's memory mode; the exact matcher (tree_matcher.h) checks the records where the
// translation is a superset and finds the matches of an exact search; quarn's span finder
// (engines/match_spans.h) finds those of a search with errors.
//
// How a block is searched: it is copied behind room for quarn's sentinels (with the record end
// and the newline swapped when records end at another byte), quarn searches the copy with a
// record sink of ours in place of its printer, so that each selected record arrives as its place
// in the block and nothing is written; the records then go to the caller in order, each one
// first checked by the exact matcher when the translation asks for it. A pattern that quarn
// cannot take at all in an exact search (a back-reference aside, which is refused) is searched
// for the longest run of characters every match holds, or, with none, record by record.
//
// quarn keeps one compiled search per process, so one QuarnMatcher may exist at a time and only
// one thread may scan; qgrep is one thread today. Nothing of quarn's own reaches standard output
// (its output goes to /dev/null, -V0, our sink) or standard error (its messages while compiling
// are caught and become the refusal's text).
//
// Tested through the command by tests/qgrep/grep_differential.py (exact searches against GNU
// grep), tests/qgrep/approximate_random.py (searches with errors against quarn2) and
// tests/qgrep/qgrep_cases.py.
#ifndef QGREP_QUARN_MATCHER_H
#define QGREP_QUARN_MATCHER_H

#include <bitset>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qgrep/bool_query.h"
#include "qgrep/grep_syntax.h"
#include "qgrep/matcher.h"
#include "qgrep/quarn_translation.h"
#include "qgrep/tree_matcher.h"

class SpanFinder;

namespace qgrep {

struct QuarnMatcherSettings {
    TextCoding coding = TextCoding::utf8;
    Folding folding = Folding::none;
    bool whole_words = false, whole_records = false;
    int errors = 0;
    int insert_cost = 1, delete_cost = 1, substitute_cost = 1;
    char eol = '\n';
    bool fixed_string_matcher = false;  // grep would search these patterns as fixed strings
};

// The patterns of one term of a query: any of them may match. trees decide which records match,
// span_trees where the matches lie (grep reads a pattern in two ways that differ in a corner,
// grep_syntax.h).
struct TermPatterns {
    std::vector<Node> trees;
    std::vector<Node> span_trees;
};

class QuarnMatcher final : public Matcher {
public:
    // terms[0] are the patterns searched (the -e, -f and operand patterns, or with --bool the
    // terms of the queries); query says how the terms judge a record. nullptr with message set
    // when the search cannot be made.
    static std::unique_ptr<QuarnMatcher> create(const QuarnMatcherSettings &settings, std::vector<TermPatterns> terms,
                                                const Query &query, std::string &message);
    ~QuarnMatcher() override;

    bool scan(const char *text, size_t length, char eol, bool want_spans,
              const std::function<bool(const MatchedRecord &)> &fn) const override;

private:
    QuarnMatcher() = default;
    // Compiles translation t in quarn; false with message set when quarn refuses it.
    bool compile(const Translation &t, std::string &message);
    // The starts of the records quarn selects in text[0, length).
    bool quarn_records(const char *text, size_t length, char eol, std::vector<size_t> &starts) const;
    bool judge(const TextRecord &record, TreeMatcher::Scratch &scratch) const;
    bool evaluate(const Query &q, const TextRecord &record, TreeMatcher::Scratch &scratch,
                  std::vector<signed char> &known) const;
    void exact_spans(const TextRecord &record, std::vector<Span> &spans, TreeMatcher::Scratch &scratch) const;
    void approximate_spans(const char *record, size_t length, std::vector<Span> &spans) const;

    enum class Candidates { quarn, every_record, none };
    QuarnMatcherSettings settings_;
    Candidates candidates_ = Candidates::none;
    bool approximate_ = false;
    bool check_all_ = false;  // every candidate is judged by the exact matcher
    std::bitset<256> check_bytes_;  // ... or those that hold one of these bytes
    bool trim_word_boundaries_ = false;  // approximate -w: spans hold the boundary characters

    // The compiled quarn search.
    std::vector<char> pattern_;
    int pattern_length_ = 0;
    mutable std::vector<char> block_;  // the copy of a block quarn searches (one thread scans)
    bool search_in_place_ = false;     // quarn's engine for the pattern only reads the text
    FILE *discard_ = nullptr;
    std::unique_ptr<SpanFinder> finder_;

    std::vector<PatternSetMatcher> terms_;
    std::vector<PatternSetMatcher> span_terms_matchers_;  // where a term's span trees differ, else empty
    Query query_;
    std::vector<size_t> span_terms_;
};

}  // namespace qgrep

#endif
