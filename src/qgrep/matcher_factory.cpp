// Chooses the matcher for a request (see matcher_factory.h). The stand-in takes fixed strings: a
// -G or -E pattern without any character that is special in its syntax is searched as the fixed
// string it is; anything else is refused with a message until the regular-expression engines are
// behind this call.
//
// Tested by tests/qgrep/qgrep_cases.py (every refusal) and tests/qgrep/grep_differential.py.
#include "qgrep/matcher_factory.h"

#include "qgrep/fixed_matcher.h"

namespace qgrep {
namespace {

// Characters that make a pattern more than a fixed string: those of basic regular expressions,
// and for extended ones also the repetition, grouping and alternation characters.
bool is_fixed_string(const std::string &pattern, PatternSyntax syntax) {
    const char *special = syntax == PatternSyntax::extended ? "\\[.*^$+?{}()|" : "\\[.*^$";
    return pattern.find_first_of(special) == std::string::npos;
}

}  // namespace

std::unique_ptr<Matcher> make_matcher(const MatcherRequest &request, std::string &message) {
    if (request.syntax == PatternSyntax::perl) {
        message = "Perl-compatible regular expressions (-P) are not supported";
        return nullptr;
    }
    if (request.syntax != PatternSyntax::fixed) {
        for (const std::string &pattern : request.patterns) {
            if (is_fixed_string(pattern, request.syntax)) continue;
            message = "regular expressions are not supported yet: '" + pattern +
                      "' (use -F to search for it as a fixed string)";
            return nullptr;
        }
    }
    const char *refused = nullptr;
    if (request.errors > 0) refused = "--errors";
    else if (request.best) refused = "--best";
    else if (request.insert_cost != 1) refused = "--insert-cost";
    else if (request.delete_cost != 1) refused = "--delete-cost";
    else if (request.substitute_cost != 1) refused = "--substitute-cost";
    else if (request.ignore_accents) refused = "--ignore-accents";
    else if (!request.and_terms.empty()) refused = "--and";
    else if (!request.not_terms.empty()) refused = "--not";
    else if (request.has_bool_query) refused = "--bool";
    else if (request.has_delimiter) refused = "--delimiter";
    if (refused) {
        message = std::string(refused) + " is not supported yet by this qgrep's matcher";
        return nullptr;
    }
    FixedMatcherSettings settings;
    settings.patterns = request.patterns;
    settings.ignore_case = request.ignore_case;
    settings.whole_words = request.whole_words;
    settings.whole_records = request.whole_records;
    settings.utf8 = request.utf8;
    return std::make_unique<FixedMatcher>(std::move(settings));
}

}  // namespace qgrep
