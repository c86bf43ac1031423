// Pattern preprocessing: the pattern as typed becomes the coded pattern that mask generation and
// the bit-parallel engines read, and a full regular expression also gets its skeleton.
//
// The coded pattern is one byte string: the record delimiter as its first term, the separator
// code, the -w or -x wrapping, then the body with every metacharacter replaced by its code from
// `metasymb`. The skeleton (regular expressions only) has exactly one character for every
// position that mask generation gives the coded pattern, plus the operators, so the follow table
// built from it and the masks built from the coded pattern agree position by position. Every
// byte written to the coded pattern that takes a position writes one skeleton character; codes
// that take no position write none (or an operator).
//
// Inside a class only "]", a range "-", a leading "^", "\" escapes and "." are special, and "^"
// and "$" elsewhere in it stand for a newline as outside; any other byte is a member, copied to
// the skeleton as it is, so that the parser checks the class's ranges. A "-" with no byte before
// it in the class (right after "[" or "[^") or right before "]" is a member too. A "?" is always
// a plain character.
//
// Syntax the coded pattern would silently lose is refused here rather than searched as another
// pattern: an AND/OR brace without its partner (the split drops it), a parenthesis without its
// partner outside a full regular expression (groups take no position there, so it would vanish),
// and a pattern of groups, exact-part marks and wildcards alone (an empty search). A -k pattern
// is a literal on this path too, as the plain-pattern engines take it: every byte a character, an
// escape still standing for the byte after it, and no AND/OR split.
//
// Tested by tests/unit/preprocess_test.cpp (coded forms, skeletons, refusals) and
// tests/cli/pattern_syntax.cases (refused syntax end to end).
#include "core/diagnostics.h"
#include "pattern/preprocess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/state.h"
#include "pattern/andor_tree.h"
#include "pattern/delimiter.h"
#include "pattern/pattern_quote.h"
#include "pattern/regex_follow.h"

namespace {

constexpr int MAXDELIMCODED = 8;   // delimiter characters the coded pattern may hold

const char NO_CHARACTER[] = "%s: '%s': the pattern has no character to match\n";
const char UNMATCHED_BRACE[] = "%s: unmatched '{', '}' (use \\{, \\} to search for {, })\n";
const char UNMATCHED_GROUP[] = "%s: unmatched '(', ')' (use \\(, \\) to search for (, ))\n";

int fail(const char *msg) {
    diagnostic(msg, Progname);
    return fatal_error();
}

// Offers the pattern to the AND/OR split; 1 when the split took it (the multi-pattern engine then
// searches its terms), 0 when the pattern is coded here.
int and_or_handoff(char *D_pattern, char *Pattern) {
    int len = static_cast<int>(std::strlen(Pattern));
    multibuf = static_cast<char *>(std::malloc(static_cast<size_t>(2 * len + 2)));
    if (multibuf == nullptr) return 0;
    multilen = 0;
    AParse = 0;
    int terms = split_andor_pattern(Pattern, len, aterminals, &anum_terminals, &AParse);
    if (terms > 0) {
        int copied = terms_as_pattern_set(0, anum_terminals, multibuf, &multilen);
        if (copied > 0 && (copied > 1 || (aterminals[0].flags & NEGATE_FLAG)) && AParse != 0) {
            PAT_BUFFER = 1;
            if (DELIMITER) preprocess_delimiter(D_pattern + 1, D_length - 1, D_pattern, &D_length);
            return 1;
        }
    }
    if (AComplexBoolean && AParse != 0) destroy_tree(reinterpret_cast<ParseTree *>(AParse));
    AParse = 0;
    std::free(multibuf);
    multibuf = nullptr;
    multilen = 0;
    return 0;
}

// The pattern with every byte made a character, as the plain-pattern engines take a -k pattern:
// an escape still stands for the byte after it, every other byte gets one.
std::string literal_form(const char *p) {
    std::string out;
    for (; *p; p++) {
        out += '\\';
        if (*p == '\\' && p[1]) p++;
        out += *p;
    }
    return out;
}

// Whether the pattern (no full regular expression) names anything a record must hold: a byte, a
// class, an anchor or a separator, not only "(", ")", "<", ">" and "#".
bool has_character(const char *p) {
    for (; *p; p++)
        if (std::strchr("()<>#", *p) == nullptr) return true;
    return false;
}

// Whether the pattern is a full regular expression: an unescaped "*" or "|" outside a class.
bool is_full_regex(const char *p) {
    bool in_class = false;
    for (; *p; p++) {
        if (*p == '\\') {
            if (p[1]) p++;
        } else if (in_class) {
            if (*p == ']') in_class = false;
        } else if (*p == '[') {
            in_class = true;
        } else if (*p == '*' || *p == '|') {
            return true;
        }
    }
    return false;
}

// The -w or -x wrapping belongs to every term of an AND/OR pattern, not only to the outer ends of
// the first and the last: each alternative is a word or a whole line of its own, as when the
// split hands the terms to the multi-pattern search. A term that begins with "^" or ends with "$"
// already has the line's edge there, which is also a word's edge: the wrapping on that side would
// ask for a byte beyond the line and never match, so it is left out. A full regular expression is
// wrapped as a whole.
// A regular expression under -x: the line ends around it are the wrapping's, so a `^` that opens
// an alternative of the whole expression and a `$` that closes one are dropped (kept, each would
// ask for a second line end beside the wrapping's, and no line would match).
std::string without_line_anchors(const char *p) {
    std::string out;
    int depth = 0;
    bool in_class = false, at_alternative_start = true;
    for (; *p; p++) {
        const char c = *p;
        if (c == '\\' && p[1]) {
            out += c;
            out += *++p;
            at_alternative_start = false;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        if (depth == 0 && c == '^' && at_alternative_start) continue;
        if (depth == 0 && c == '$' && (p[1] == '\0' || p[1] == '|')) continue;
        at_alternative_start = depth == 0 && c == '|';
        if (c == '[') in_class = true;
        if (c == '(') depth++;
        if (c == ')' && depth > 0) depth--;
        out += c;
    }
    return out;
}

std::string wrap_terms(const char *p, const std::string &prefix, const std::string &suffix) {
    if (prefix.empty()) return p;
    if (REGEX) return prefix + (WHOLELINE ? without_line_anchors(p) : std::string(p)) + suffix;
    std::string out;
    bool in_class = false, at_term_start = true, anchored_end = false;
    auto open_term = [&](char c) {
        if (at_term_start && c != '^') out += prefix;
        at_term_start = false;
    };
    auto close_term = [&]() {
        if (at_term_start) out += prefix;   // an empty term
        if (!anchored_end) out += suffix;
    };
    for (; *p; p++) {
        const char c = *p;
        if (!in_class && (c == ',' || c == ';')) {
            close_term();
            out += c;
            at_term_start = true;
            anchored_end = false;
            continue;
        }
        open_term(c);
        anchored_end = false;
        if (c == '\\' && p[1]) {
            out += c;
            out += *++p;
        } else if (in_class) {
            if (c == ']') in_class = false;
            out += c;
        } else {
            if (c == '[') in_class = true;
            anchored_end = c == '$';
            out += c;
        }
    }
    close_term();
    return out;
}

}  // namespace

int preprocess(char *delimiter, char *pattern) {
    if (pattern[0] == '\0' || PAT_FILE || PAT_BUFFER) return 0;
    REGEX = 0;
    std::string source;
    if (CONSTANT) {
        // -k: the pattern is a literal, also when an option keeps it from the plain-pattern engines.
        source = literal_form(pattern);
    } else {
        // An AND/OR group left open or closed twice: the split would drop the brace, or the rest
        // of the pattern after it, and search for something else.
        if (!braces_balanced(pattern, static_cast<int>(std::strlen(pattern)))) return fail(UNMATCHED_BRACE);
        if (and_or_handoff(delimiter, pattern)) return 0;
        // The split may have removed braces: work on the pattern as it now stands.
        source = pattern;
    }
    if (is_full_regex(source.c_str())) REGEX = 1;
    // Groups, exact-part marks and a wildcard take no position: with nothing else the search
    // would look for an empty pattern, which no record matches.
    if (!REGEX && !has_character(source.c_str())) {
        diagnostic(NO_CHARACTER, Progname, pattern_for_message(pattern).c_str());
        return fatal_error();
    }

    const unsigned char *ms = metasymb;
    std::string prefix, suffix;
    if (WHOLELINE) {
        prefix = {char(ms[5]), char(ms[15]), char(ms[6])};
        suffix = {char(ms[5]), '\n', char(ms[6])};
    } else if (WORDBOUND) {
        prefix = suffix = {char(ms[5]), char(ms[0]), char(ms[6])};
    }
    const std::string delim(delimiter);
    const std::string body = wrap_terms(source.c_str(), prefix, suffix);

    std::string coded, skeleton, collected;
    coded.reserve(delim.size() + body.size() + 4);

    // The delimiter part: the option form without its trailing "; ".
    int dlen = static_cast<int>(delim.size()) - 2;
    for (int j = 0; j < dlen; j++) {
        char c = delim[j];
        if (c == '<') {
            coded += char(ms[5]);
        } else if (c == '>') {
            coded += char(ms[6]);
        } else if (c == '^' || c == '$') {
            coded += '\n';
            collected += c;
        } else if (c == '\\' && j + 1 < dlen) {
            coded += delim[++j];
            collected += delim[j];
        } else {
            coded += c;
            collected += c;
        }
    }
    if (static_cast<int>(collected.size()) > MAXDELIMCODED) {
        diagnostic("%s: delimiter pattern too long (has > %d chars)\n", Progname, MAXDELIMCODED);
        return fatal_error();
    }
    coded += char(ms[11]);
    const size_t delimiter_part = coded.size();
    std::strcpy(delimiter, collected.c_str());
    D_length = static_cast<int>(collected.size()) + 1;

    if (REGEX) {
        skeleton = ".(";
        coded += char(ms[14]);
    }

    bool in_class = false, class_open = false, seen_and = false;
    // Groups of a pattern that is no full regular expression take no position and only their
    // contents are searched; one left open or closed twice is refused, since the search would
    // silently drop it. (The regular-expression parser refuses those of an expression itself.)
    int group_depth = 0;
    bool group_unmatched = false;
    const size_t n = body.size();
    for (size_t j = 0; j < n; j++) {
        const unsigned char c = static_cast<unsigned char>(body[j]);
        // class_open: nothing of the class has been written yet (a "^" here negates it, a "-"
        // here is a member).
        const bool at_open = class_open;
        class_open = false;
        if (c == '\\') {
            coded += (j + 1 < n) ? body[++j] : '\\';
            skeleton += 'o';
            continue;
        }
        if (in_class) {
            if (c == ']') {
                coded += char(ms[4]);
                skeleton += ']';
                in_class = false;
            } else if (c == '^' && at_open && coded.back() == char(ms[3])) {
                coded += char(ms[7]);
                skeleton += '^';
                class_open = true;
            } else if (c == '-') {
                bool member = at_open || j + 1 >= n || body[j + 1] == ']';
                coded += member ? '-' : char(ms[13]);
                skeleton += member ? 'o' : '-';
            } else if (c == '.') {
                coded += char(ms[14]);
                skeleton += '.';
            } else if (c == '^' || c == '$') {
                coded += '\n';
                skeleton += char(c);
            } else {
                // The member itself, so that the parser refuses a range that runs downwards.
                coded += char(c);
                skeleton += char(c);
            }
            continue;
        }
        switch (c) {
        case '#':
            if (REGEX) {
                coded += char(ms[14]);
                skeleton += ".*";
            } else {
                coded += char(ms[8]);
            }
            break;
        case '(':
            coded += char(ms[1]);
            skeleton += '(';
            group_depth++;
            break;
        case ')':
            coded += char(ms[2]);
            skeleton += ')';
            if (--group_depth < 0) group_unmatched = true;
            break;
        case '[':
            coded += char(ms[3]);
            skeleton += '[';
            in_class = class_open = true;
            break;
        case ']': coded += char(ms[4]); skeleton += ']'; break;
        case '<': coded += char(ms[5]); break;
        case '>': coded += char(ms[6]); break;
        case '^': coded += '\n'; skeleton += '^'; break;
        case '$': coded += '\n'; skeleton += '$'; break;
        case '.': coded += char(ms[14]); skeleton += '.'; break;
        case '*': coded += char(ms[12]); skeleton += '*'; break;
        case '|': coded += char(ms[9]); skeleton += '|'; break;
        case ',':
            coded += char(ms[10]);
            RE_ERR = 1;
            break;
        case ';':
            coded += char(ms[11]);
            if (seen_and) RE_ERR = 1;
            seen_and = true;
            break;
        case '?':
            // A plain character with a position of its own; the skeleton must not read it as the
            // optional operator.
            coded += '?';
            skeleton += 'o';
            break;
        default:
            coded += char(c);
            if (c == ms[5] || c == ms[6]) break;
            skeleton += (c == ms[15]) ? 'N' : char(c);
            break;
        }
    }

    if (!REGEX && (group_unmatched || group_depth != 0)) return fail(UNMATCHED_GROUP);

    if (REGEX) {
        skeleton += ").";
        coded += char(ms[14]);
    }

    if (REGEX) {
        if (DELIMITER || WORDBOUND) return fail("%s: -d or -w option is not supported for this pattern\n");
        if (RE_ERR) return fail("%s: illegal regular expression\n");
        int r = build_follow_table(skeleton.data(), table);
        if (r == FOLLOW_OUT_OF_MEMORY) return fatal_error();   // already said
        if (r <= 0) return fail("%s: illegal regular expression\n");
        coded.erase(0, delimiter_part);
    }

    if (coded.size() >= static_cast<size_t>(MAXCODED)) {
        diagnostic("%s: pattern too long (has > %d chars)\n", Progname, MAXCODED - 1);
        return fatal_error();
    }
    std::memcpy(pattern, coded.data(), coded.size());
    pattern[coded.size()] = '\0';
    return 0;
}
