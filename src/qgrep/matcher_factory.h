// Builds the matcher for a run from what the command line asked for, or refuses with a message.
//
// This is the one place that knows which matcher takes which request: grep's patterns are read
// (grep_syntax.h), their messages written as grep writes them, and the search made over quarn's
// engines (quarn_matcher.h).
//
// Tested through the command by tests/qgrep/qgrep_cases.py (the refusals),
// tests/qgrep/grep_differential.py and tests/qgrep/approximate_random.py.
#ifndef QGREP_MATCHER_FACTORY_H
#define QGREP_MATCHER_FACTORY_H

#include <cstdio>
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
    char eol = '\n';  // the byte that ends records ('\0' with -z)
    FILE *warnings = stderr;  // where grep's warnings about the patterns go
    // quarn's powers (long options of qgrep's own).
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

// The matcher, or nullptr with message set to what says why the request cannot be searched
// (without "qgrep: " in front and the newline behind; several patterns that grep refuses give a
// line each, joined by "\nqgrep: "). Warnings about the patterns are written at once.
std::unique_ptr<Matcher> make_matcher(const MatcherRequest &request, std::string &message);

}  // namespace qgrep

#endif
