// Builds the matcher for a run from what the command line asked for, or refuses with a message.
//
// This is the one place that knows which matcher takes which request: today the stand-in for
// fixed strings (fixed_matcher.h), which refuses what it cannot search; quarn's engines are to be
// put behind the same call.
//
// Tested through the command by tests/qgrep/qgrep_cases.py (the refusals) and
// tests/qgrep/grep_differential.py.
#ifndef QGREP_MATCHER_FACTORY_H
#define QGREP_MATCHER_FACTORY_H

#include <memory>
#include <string>
#include <vector>

#include "qgrep/matcher.h"

namespace qgrep {

enum class PatternSyntax { basic, extended, fixed, perl };

struct MatcherRequest {
    PatternSyntax syntax = PatternSyntax::basic;
    std::vector<std::string> patterns;  // one pattern each, no newline inside
    bool ignore_case = false;
    bool whole_words = false;
    bool whole_records = false;
    bool utf8 = false;  // the locale's text is UTF-8
    // quarn's powers (long options of qgrep's own); the stand-in refuses all but the defaults.
    int errors = 0;
    int insert_cost = 1, delete_cost = 1, substitute_cost = 1;
    bool best = false;
    bool ignore_accents = false;
    std::vector<std::string> and_terms, not_terms;
    std::string bool_query;
    bool has_bool_query = false;
    std::string delimiter;
    bool has_delimiter = false;
};

// The matcher, or nullptr with message set to the one line (without "qgrep: " and newline) that
// says why the request cannot be searched.
std::unique_ptr<Matcher> make_matcher(const MatcherRequest &request, std::string &message);

}  // namespace qgrep

#endif
