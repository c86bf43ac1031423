// grep's pattern syntax (src/qgrep/grep_syntax.cpp): a table of patterns with the tree each
// reading gives and grep's messages, as GNU grep 3.8 gives them (checked against it by
// tests/qgrep/grep_differential.py; here the cases that show each rule).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qgrep/grep_syntax.h"

namespace qgrep {
namespace {

struct Case {
    const char *syntax;  // "G" or "E"
    const char *pattern;
    const char *tree;  // describe() of the automaton builder's tree, or "" for a refusal
    const char *message;  // the compiler's refusal, the late refusal, or the warnings joined by "|"
};

const Case CASES[] = {
    // Operators of each syntax; the other's are characters.
    {"G", "a\\+b\\?c*", "a{1,}b{0,1}c{0,}", ""},
    {"G", "a+b?c{2}", "a+b?c{2}", ""},
    {"E", "a+b?c{2}", "a{1,}b{0,1}c{2}", ""},
    {"G", "\\(ab\\)\\|c", "(ab|c)", ""},
    {"E", "(ab)|c\\|d", "(ab|c|d)", ""},
    {"E", "a{,3}x{2,}y{1}", "a{0,3}x{2,}y{1}", ""},
    // A "*" with nothing before it: a character in -G, nothing with a warning in -E.
    {"G", "*a", "*a", ""},
    {"G", "\\(*a\\)\\|*b", "(*a|*b)", ""},
    {"E", "*a", "a", "warning: * at start of expression"},
    {"E", "a|+b", "(a|b)", "warning: + at start of expression"},
    {"E", "{1}a", "a", "warning: {...} at start of expression"},
    {"E", "?+a", "a", "warning: ? at start of expression|warning: + at start of expression"},
    // Anchors: -G's only at the ends of an expression, -E's anywhere; an anchor repeated.
    {"G", "^a^b$c$", "^a^b$c$", ""},
    {"G", "\\(^a\\)\\|b$\\|$", "(^a|b$|$)", ""},
    {"E", "a^b$", "a^b$", ""},
    {"E", "^*a", "^{0,}a", "warning: * at start of expression"},
    {"E", "a$*", "a${0,}", ""},
    // Intervals as grep's compiler reads them: a malformed one is a character in -E.
    {"E", "a{1a}b{", "a{1a}b{", ""},
    {"E", "a{1,2", "a{1,2", ""},
    {"E", "a{}", "", "Invalid content of \\{\\}"},
    {"E", "a{2,1}", "", "Invalid content of \\{\\}"},
    {"E", "a{1,2,3}", "", "Invalid content of \\{\\}"},
    {"E", "a{32768}", "", "Regular expression too big"},
    {"G", "a\\{1a\\}", "", "Invalid content of \\{\\}"},
    {"G", "a\\{1,2", "", "Unmatched \\{"},
    {"G", "\\{1\\}a", "{1}a", ""},
    // Groups and their partners.
    {"E", "a)b", "a)b", ""},
    {"E", "(a", "", "Unmatched ( or \\("},
    {"E", "(*)", "", "Unmatched ( or \\("},
    {"E", "()|a", "(()|a)", ""},
    {"G", "a\\)", "", "Unmatched ) or \\)"},
    {"G", "(a)", "(a)", ""},
    // Escapes.
    {"E", "\\w\\W\\s\\S", "[_[:alnum:]][^_[:alnum:]][[:space:]][^[:space:]]", ""},
    {"E", "\\<a\\>\\bb\\B", "\\<a\\>\\bb\\B", ""},
    {"E", "\\.\\d\\(", ".d(", ""},
    {"E", "a\\", "", "Trailing backslash"},
    {"E", "(a)\\1", "a\\1", ""},
    {"E", "\\(a\\)\\1", "", "Invalid back reference"},
    {"G", "\\(a\\1\\)", "", "Invalid back reference"},
    // Bracket expressions.
    {"E", "[]a-c^]", "[]a-c^]", ""},
    {"E", "[^]x-]", "[^]x-]", ""},
    {"E", "[[:alpha:][:digit:]_]", "[_[:alpha:][:digit:]]", ""},
    {"E", "[[.-.]-z[=e=]]", "[--ze]", ""},
    {"E", "[[:foo:]]", "", "Invalid character class name"},
    {"E", "[z-a]", "", "Invalid range end"},
    {"E", "[a-c-e]", "", "Invalid range end"},
    {"E", "[[:alpha:]-z]", "", "Invalid range end"},
    {"E", "[[.ab.]]", "", "Invalid collation character"},
    {"E", "[a", "", "Unmatched [, [^, [:, [., or [="},
    {"E", "[[:alpha:]", "", "Unmatched [, [^, [:, [., or [="},
    {"E", "[^", "", "Invalid regular expression"},
    {"E", "[:space:]", "[:space:]", "character class syntax is [[:space:]], not [:space:]"},
    {"E", "[::]", "[::]", ""},
    // UTF-8 characters, and a byte that is none.
    {"E", "\xc3\xa9+[\xc3\xa0-\xc3\xbc]", "\xc3\xa9{1,}[\xc3\xa0-\xc3\xbc]", ""},
    {"G", "a\xff.", "a\\xff.", ""},
};

std::string message_of(const ParsedPattern &p) {
    if (!p.error.empty()) return p.error;
    std::string out;
    for (const std::string &w : p.warnings) out += (out.empty() ? "" : "|") + w;
    if (!p.late_error.empty()) out += (out.empty() ? "" : "|") + p.late_error;
    return out;
}

TEST(GrepSyntax, PatternsAsGrepReadsThem) {
    for (const Case &c : CASES) {
        PatternSyntax syntax = c.syntax[0] == 'E' ? PatternSyntax::extended : PatternSyntax::basic;
        ParsedPattern p = parse_grep_pattern(c.pattern, syntax, TextCoding::utf8);
        EXPECT_EQ(message_of(p), c.message) << c.syntax << " " << c.pattern;
        if (p.error.empty()) {
            EXPECT_EQ(describe(p.tree), c.tree) << c.syntax << " " << c.pattern;
        }
    }
}

// The compiler's reading differs from the automaton builder's where a quantifier has nothing to
// repeat: it skips the quantifier's first character.
TEST(GrepSyntax, TheCompilersReading) {
    const std::pair<const char *, const char *> cases[] = {
        {"{1}a", "1}a"}, {"^*a", "^a"}, {"\\b{1,2}x", "\\b1,2}x"}, {"*a|b", "(a|b)"}, {"a{2}", "a{2}"},
    };
    for (const auto &[pattern, tree] : cases) {
        ParsedPattern p = parse_grep_pattern(pattern, PatternSyntax::extended, TextCoding::utf8);
        EXPECT_EQ(describe(p.compiler_tree), tree) << pattern;
    }
    EXPECT_TRUE(parse_grep_pattern("a\\<b", PatternSyntax::extended, TextCoding::utf8).compiler_needed);
    EXPECT_TRUE(parse_grep_pattern("[[=a=]]", PatternSyntax::extended, TextCoding::utf8).compiler_needed);
    EXPECT_FALSE(parse_grep_pattern("^a$", PatternSyntax::extended, TextCoding::utf8).compiler_needed);
}

TEST(GrepSyntax, FixedStringsAndSingleBytes) {
    EXPECT_EQ(describe(parse_grep_pattern("a.*[", PatternSyntax::fixed, TextCoding::utf8).tree), "a.*[");
    // In a single-byte locale each byte is a character.
    ParsedPattern p = parse_grep_pattern("\xe9+", PatternSyntax::extended, TextCoding::single_byte);
    ASSERT_EQ(p.tree.kind, Node::Kind::repeat);
    EXPECT_EQ(p.tree.children.front().ch, 0xE9u);
}

TEST(GrepSyntax, ClassesAsTheCLibrarysUtf8Locales) {
    const struct {
        uint32_t c;
        PosixClass cls;
        bool in;
    } cases[] = {
        {0xE9, PosixClass::alpha, true},   {0xE9, PosixClass::lower, true},  {0xC9, PosixClass::upper, true},
        {0x663, PosixClass::digit, false}, {0x663, PosixClass::alnum, true}, {0xA0, PosixClass::space, false},
        {0x2003, PosixClass::space, true}, {0x1C5, PosixClass::lower, true}, {0x1C5, PosixClass::upper, true},
        {0xAB, PosixClass::punct, true},   {'_', PosixClass::punct, true},   {ENCODING_ERROR_BASE + 0xE9, PosixClass::alpha, false},
    };
    for (const auto &c : cases) EXPECT_EQ(in_posix_class(c.c, c.cls, TextCoding::utf8), c.in) << std::hex << c.c;
    EXPECT_TRUE(is_word_character('_', TextCoding::utf8));
    EXPECT_TRUE(is_word_character(0x4E2D, TextCoding::utf8));
    EXPECT_FALSE(is_word_character('-', TextCoding::utf8));
}

}  // namespace
}  // namespace qgrep
