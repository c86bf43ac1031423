// grep's patterns (grep_syntax.h trees) written in quarn's pattern syntax, for quarn's engines.
//
// quarn's syntax differs from grep's: `# ( ) * , - . ; < > [ ] { | } ~ ^ $` and `\` are special
// (they are escaped when meant as characters), `+`, `?` and intervals are not operators, and a
// pattern with `*` or `|` is a full regular expression, where `.` also takes the newline. So:
//   - `x+` is `xx*`, `x{m,n}` is m copies and n - m optional ones, and an optional part is an
//     alternation with `$*` (no newline or more), which inside a record is the empty string: no
//     position of it can take a byte of a record, and an error on it costs what an error on
//     nothing costs;
//   - `.` is `[^$]` in a full regular expression, negated sets exclude the newline, and sets
//     hold their ASCII members as written and their other members as code-point ranges;
//   - `^` and `$` are quarn's newline positions where that is what they mean: at the pattern's
//     start (end), or followed (preceded) by something that takes a character;
//   - -w and `\<`, `\>`, `\b` at the pattern's ends are a position of a non-word character (or
//     the newline around the record) outside the match, exact when errors are allowed;
//   - several patterns are one alternation (or, for fixed strings searched exactly, a pattern set
//     for quarn's -m engine).
// When the records must end at another byte than the newline (-z), the text given to quarn has
// that byte and the newline swapped, and the translation swaps them in the patterns too.
//
// Exact searches need only select the right records (where the matches lie is found by the exact
// matcher, tree_matcher.h), so their translation may give a superset: it drops empty-matching
// parts at the unanchored ends of a pattern, takes POSIX classes, case folding and the word rule
// as quarn's engines have them for characters past ASCII, and drops what quarn cannot express
// (a word assertion inside a pattern); each of these says which records the exact matcher must
// then check. A pattern too long for quarn's engines is searched for its longest run of
// characters, every record found checked. Searches with errors need the pattern whole: what
// quarn cannot express there is refused with a message that names it.
//
// Tested by tests/qgrep/quarn_translation_test.cpp (a table of patterns and their translations)
// and through the command by tests/qgrep/grep_differential.py and tests/qgrep/approximate_random.py.
#ifndef QGREP_QUARN_TRANSLATION_H
#define QGREP_QUARN_TRANSLATION_H

#include <bitset>
#include <string>
#include <vector>

#include "qgrep/grep_syntax.h"

namespace qgrep {

struct TranslationSettings {
    TextCoding coding = TextCoding::utf8;
    bool approximate = false;  // errors allowed: the translation must be whole, no superset
    bool ignore_case = false;  // quarn folds case (-i)
    bool whole_words = false;  // -w
    bool whole_records = false;  // -x
    char eol = '\n';  // the byte that ends records; another than '\n' is swapped with it
    bool costs = false;  // error costs are given
};

struct Translation {
    enum class Kind { pattern, every_record, no_record, unsearchable };
    Kind kind = Kind::pattern;
    // The pattern for quarn (Kind::pattern): one pattern, or with pattern_set the patterns one a
    // line for quarn's -m.
    std::string pattern;
    bool pattern_set = false;
    bool regex = false;  // a full regular expression
    bool quarn_words = false;  // pass -w to quarn (fixed strings and plain patterns)
    bool quarn_lines = false;  // pass -x to quarn
    // The pattern tells characters past ASCII apart from their bytes (it has ".", a negated set
    // or a character past ASCII): quarn must read the text as UTF-8. Without, quarn's byte
    // search selects the same records (and is faster).
    bool needs_characters = false;
    // Records that the exact matcher must check: all, or those holding one of the bytes.
    bool verify_all = false;
    std::bitset<256> verify_bytes;
    // Kind::unsearchable: why (the pattern cannot be searched with errors).
    std::string refusal;
};

// The translation of several patterns, any of which may match.
Translation translate_patterns(const std::vector<const Node *> &trees, const TranslationSettings &settings);

// The longest run of literal characters that every match of the tree holds, or "" (for the
// search of a pattern too long for quarn's engines).
std::string required_literal(const Node &tree, TextCoding coding);

}  // namespace qgrep

#endif
