// grep's pattern syntax: basic (-G) and extended (-E) regular expressions and fixed strings (-F),
// read into a small tree that the translation onto quarn's engines (quarn_translation.h) and the
// exact matcher (tree_matcher.h) both take.
//
// The rules are GNU grep's. In a basic expression `\( \) \{ \} \| \+ \?` are operators, a `*` at
// the start of an expression (of the pattern, after `\(`, `\|` or a leading `^`) is a character,
// `^` is an anchor only at the start of an expression and `$` only at its end. In an extended one
// every operator stands alone, `^` and `$` are anchors anywhere, a `)` without its `(` and a `{`
// that starts no valid interval are characters, and an operator with nothing before it applies to
// nothing (with grep's warning). Both take bracket expressions with `[:name:]` classes, `[=c=]`
// and `[.c.]`, ranges by code point, the escapes `\w \W \s \S \b \B \< \> \` \'`, and
// back-references to groups already closed; any other escaped character is itself.
//
// Characters. In UTF-8 (`TextCoding::utf8`) a character is a valid UTF-8 sequence (shortest form,
// at most U+10FFFF, no surrogate), and every other byte is a character of its own that only
// itself matches (`ENCODING_ERROR_BASE` + the byte). In a single-byte locale every byte is a
// character, classified by the C library's locale. Classes of code points follow Unicode's
// categories as the C library's UTF-8 locales have them (`in_posix_class`), whatever the locale,
// so that text is read the same way in the C locale.
//
// The messages are grep's, in the two groups in which grep reports them: the refusals of its
// regular-expression compiler (every bad pattern gets one, and then nothing else is said), and
// what it says while it builds its automaton afterwards (warnings, and the one refusal of
// `[:space:]` for `[[:space:]]`), which stop at the first refusal.
//
// Tested by tests/qgrep/grep_syntax_test.cpp (a table of patterns, their trees and messages) and
// against GNU grep by tests/qgrep/grep_differential.py.
#ifndef QGREP_GREP_SYNTAX_H
#define QGREP_GREP_SYNTAX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qgrep/matcher_factory.h"

namespace qgrep {

enum class TextCoding { utf8, single_byte };

// A byte that is no UTF-8 character is this plus the byte.
constexpr uint32_t ENCODING_ERROR_BASE = 0x110000;
constexpr uint32_t NOT_A_CHARACTER = 0xFFFFFFFF;

enum class PosixClass : uint8_t { alnum, alpha, blank, cntrl, digit, graph, lower, print, punct, space, upper, xdigit };

bool in_posix_class(uint32_t c, PosixClass cls, TextCoding coding);
// grep's word characters: letters, digits and '_'.
bool is_word_character(uint32_t c, TextCoding coding);

// The characters of pattern[pos..]: the next one and its length in bytes (at least 1).
uint32_t decode_character(std::string_view text, size_t pos, TextCoding coding, size_t &length);
// The bytes of a character (a code point in UTF-8, a byte otherwise, or an encoding error).
void append_character(std::string &out, uint32_t c, TextCoding coding);

// A bracket expression, \w, \s and their negations: ranges of characters and POSIX classes.
struct CharSet {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // members lo..hi, both included
    uint16_t classes = 0;  // a bit (1 << PosixClass) for each class named
    bool negated = false;
    // Membership without case folding. An encoding error is in no set, negated or not.
    bool contains(uint32_t c, TextCoding coding) const;
};

enum class Assertion : uint8_t { line_start, line_end, word_start, word_end, word_boundary, not_word_boundary };

struct Node {
    enum class Kind : uint8_t { empty, literal, set, any, concat, alternation, repeat, assertion, backref };
    Kind kind = Kind::empty;
    uint32_t ch = 0;  // literal
    CharSet set;  // set
    Assertion assertion = Assertion::line_start;
    int min = 0, max = 0;  // repeat: at least min, at most max (-1: no limit); backref: min is the group
    std::vector<Node> children;  // concat, alternation: the parts; repeat: the one repeated
};

struct ParsedPattern {
    // The pattern as grep's automaton builder reads it, which decides the lines that match,
    // and as its compiler reads it, which decides where the matches lie and the lines too with
    // -w or when the patterns hold word assertions (grep's automaton then only narrows the
    // search). They differ only for a quantifier with nothing to repeat in -E.
    Node tree;
    Node compiler_tree;
    // The refusal of grep's regular-expression compiler, or "".
    std::string error;
    // What grep says while building its automaton, in order: warnings ("warning: * at start of
    // expression") and at most one refusal (late_error), which ends the run after the warnings
    // before it.
    std::vector<std::string> warnings;
    std::string late_error;
    bool has_backref = false;
    // grep's automaton builder leaves the pattern to its compiler: a word assertion (\< \> \b
    // \B) or a collating symbol or equivalence class in brackets.
    bool compiler_needed = false;
};

ParsedPattern parse_grep_pattern(std::string_view pattern, PatternSyntax syntax, TextCoding coding);
// A fixed string (-F): its characters in a row.
Node fixed_string_tree(std::string_view pattern, TextCoding coding);

// A compact picture of a tree for the tests: characters as themselves, sets in brackets, "."
// for any character, "(a|b)", "{m,n}" after a repeated part, anchors as ^ $ < > \b \B, \1.
std::string describe(const Node &node);

// Under -i grep's [:upper:] and [:lower:] are [:alpha:]: the tree so changed.
void fold_case_classes(Node &node);

// Whether the node matches the empty string (assertions taken as satisfied), and whether it can
// match anything at all.
bool nullable(const Node &node);
bool can_match(const Node &node, TextCoding coding);

}  // namespace qgrep

#endif
