// The stand-in matcher: fixed strings, any number of them, with ASCII case folding (-i), whole
// words (-w) and whole records (-x). It makes qgrep a complete command until quarn's engines take
// its place behind the same interface (matcher.h).
//
// Tested through the command by tests/qgrep/grep_differential.py (against GNU grep -F) and
// tests/qgrep/qgrep_cases.py.
#ifndef QGREP_FIXED_MATCHER_H
#define QGREP_FIXED_MATCHER_H

#include <string>
#include <vector>

#include "qgrep/matcher.h"

namespace qgrep {

struct FixedMatcherSettings {
    std::vector<std::string> patterns;
    bool ignore_case = false;  // ASCII letters only
    bool whole_words = false;  // -w: no word character right before or after a match
    bool whole_records = false;  // -x: a match is a whole record
    bool utf8 = false;  // matches start and end on character boundaries; word characters by code
};

class FixedMatcher final : public Matcher {
public:
    explicit FixedMatcher(FixedMatcherSettings settings);
    bool scan(const char *text, size_t length, char eol, bool want_spans,
              const std::function<bool(const MatchedRecord &)> &fn) const override;

private:
    // The longest pattern that matches at record[at] under -w and the boundary rules, or -1; a
    // match at search_start needs no word boundary before it.
    long longest_at(const unsigned char *record, size_t length, size_t at, size_t search_start) const;
    // Whether record[0, length) matches; its spans into spans when they are wanted.
    bool match_record(const char *record, size_t length, std::vector<Span> *spans) const;

    FixedMatcherSettings settings_;
    bool has_empty_pattern_ = false;
};

}  // namespace qgrep

#endif
