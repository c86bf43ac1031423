// Preprocessing: the coded pattern, the delimiter part, the wrappings, the skeleton of a full
// regular expression and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "pattern/regex_follow.h"
#include "unit/coded_setup.h"

using coded::fresh;
using coded::ms;

// The follow-table builder is replaced here: the test sees the skeleton it was given and decides
// what it answers.
static std::string seen_skeleton;
static int follow_table_answer = 5;
int build_follow_table(char *skeleton, int[][MAXREG]) {
    seen_skeleton = skeleton;
    return follow_table_answer;
}

namespace {

// A readable form of a coded pattern: codes as {k}, the newline as \n.
std::string show(const std::string &coded) {
    std::string s;
    for (unsigned char c : coded) {
        int k = -1;
        for (int j = 0; j < MAXSYM; j++)
            if (metasymb[j] == c) k = j;
        if (k >= 0)
            s += "{" + std::to_string(k) + "}";
        else if (c == '\n')
            s += "\\n";
        else
            s += static_cast<char>(c);
    }
    return s;
}

enum Opt { NONE = 0, WORD = 1, LINE = 2, LITERAL = 4 };

}  // namespace

TEST(Preprocess, CodedPatterns) {
    struct Case {
        const char *pattern;
        int options;
        const char *delim;     // -d text, "" for none
        const char *coded;     // in the form of show()
        const char *skeleton;  // "" when no regular expression
    } cases[] = {
        {"ab#c", NONE, "", "\\n{11}ab{8}c", ""},
        {"\\$x", NONE, "", "\\n{11}$x", ""},
        {"[^a-c]", NONE, "", "\\n{11}{3}{7}a{13}c{4}", ""},
        {"a^b", NONE, "", "\\n{11}a\\nb", ""},
        {"a-b", NONE, "", "\\n{11}a-b", ""},
        {"(ab)c", NONE, "", "\\n{11}{1}ab{2}c", ""},
        // Escaped or in a class a parenthesis is a character and needs no partner.
        {"a\\(b[)]", NONE, "", "\\n{11}a(b{3}){4}", ""},
        {"<ab>.", NONE, "", "\\n{11}{5}ab{6}{14}", ""},
        {"a;b,c", NONE, "", "\\n{11}a{11}b{10}c", ""},
        {"a?b", NONE, "", "\\n{11}a?b", ""},
        // A hyphen without a byte before it, or right before the end, is a member.
        {"[-a]", NONE, "", "\\n{11}{3}-a{4}", ""},
        {"[a-]", NONE, "", "\\n{11}{3}a-{4}", ""},
        {"[^-a]", NONE, "", "\\n{11}{3}{7}-a{4}", ""},
        // Inside a class the punctuation of patterns is plain.
        {"[#,;<]", NONE, "", "\\n{11}{3}#,;<{4}", ""},
        {"\\[^a]", NONE, "", "\\n{11}[\\na{4}", ""},
        {"ab", WORD, "", "\\n{11}{5}{0}{6}ab{5}{0}{6}", ""},
        {"ab", LINE, "", "\\n{11}{5}{15}{6}ab{5}\\n{6}", ""},
        {"ab", NONE, "^From ", "{5}\\nFrom {6}{11}ab", ""},
        {"ab", NONE, "$$", "{5}\\n\\n{6}{11}ab", ""},
        {"ab", NONE, "a\\<b", "{5}a<b{6}{11}ab", ""},
        // Full regular expressions lose the delimiter part.
        {"ab*c", NONE, "", "{14}ab{12}c{14}", ".(ab*c)."},
        {"a|b#", NONE, "", "{14}a{9}b{14}{14}", ".(a|b.*)."},
        {"a?b*", NONE, "", "{14}a?b{12}{14}", ".(aob*)."},
        {"\\*a|b", NONE, "", "{14}*a{9}b{14}", ".(oa|b)."},
        {"[a-c-]*", NONE, "", "{14}{3}a{13}c-{4}{12}{14}", ".([a-co]*)."},
        {"[*|]x", NONE, "", "\\n{11}{3}*|{4}x", ""},
        {"a*", LINE, "", "{14}{5}{15}{6}a{12}{5}\\n{6}{14}", ".(Na*\n)."},
        // -k: every byte is a character, an escape still stands for the byte after it, and -w
        // wraps the whole pattern.
        {"^a(b,c|d*[e$\\.\\", LITERAL, "", "\\n{11}^a(b,c|d*[e$.\\", ""},
        {"a;b{", LITERAL | WORD, "", "\\n{11}{5}{0}{6}a;b{{5}{0}{6}", ""},
    };
    for (const Case &c : cases) {
        fresh(c.delim);
        WORDBOUND = (c.options & WORD) != 0;
        WHOLELINE = (c.options & LINE) != 0;
        CONSTANT = (c.options & LITERAL) != 0;
        DELIMITER = 0;   // -d with a regular expression is refused; the cases test the delimiter part
        LINENUM = 1;     // keeps the AND/OR split from taking a;b,c: its terms are coded here
        seen_skeleton.clear();
        follow_table_answer = 5;
        std::strcpy(Pattern, c.pattern);
        SCOPED_TRACE(c.pattern);
        ASSERT_EQ(preprocess(D_pattern, Pattern), 0);
        EXPECT_EQ(show(Pattern), c.coded);
        EXPECT_EQ(seen_skeleton, c.skeleton);
        EXPECT_EQ(REGEX, c.skeleton[0] != '\0');
    }
}

TEST(Preprocess, DelimiterTextAndLength) {
    fresh("^From ");
    std::strcpy(Pattern, "x");
    ASSERT_EQ(preprocess(D_pattern, Pattern), 0);
    EXPECT_STREQ(D_pattern, "^From ");
    EXPECT_EQ(D_length, 7);

    fresh();
    std::strcpy(Pattern, "x#");
    ASSERT_EQ(preprocess(D_pattern, Pattern), 0);
    EXPECT_STREQ(D_pattern, "\n");
    EXPECT_EQ(D_length, 2);

    fresh("12345678");
    std::strcpy(Pattern, "x#");
    EXPECT_EQ(preprocess(D_pattern, Pattern), 0);
}

TEST(Preprocess, Refusals) {
    struct Case {
        const char *pattern;
        const char *delim;
        int word;
        int follow_table_result;
        const char *message;
    } cases[] = {
        {"x#", "123456789", 0, 5, "quarn: delimiter pattern too long (has > 8 chars)\n"},
        {"a*b", "XY", 0, 5, "quarn: -d or -w option is not supported for this pattern\n"},
        {"a*b", "", 1, 5, "quarn: -d or -w option is not supported for this pattern\n"},
        {"a*b,c", "", 0, 5, "quarn: illegal regular expression\n"},
        {"a*;b;c", "", 0, 5, "quarn: illegal regular expression\n"},
        {"a*b", "", 0, -1, "quarn: illegal regular expression\n"},
        // A group left open or closed without an opening one, outside a regular expression.
        {"a(b", "", 0, 5, "quarn: unmatched '(', ')' (use \\(, \\) to search for (, ))\n"},
        {"a)b", "", 0, 5, "quarn: unmatched '(', ')' (use \\(, \\) to search for (, ))\n"},
        {")a(", "", 0, 5, "quarn: unmatched '(', ')' (use \\(, \\) to search for (, ))\n"},
        {"<(a>))", "", 0, 5, "quarn: unmatched '(', ')' (use \\(, \\) to search for (, ))\n"},
        // An AND/OR group left open or closed too often, in the flat and in the tree form.
        {"{a,b", "", 0, 5, "quarn: unmatched '{', '}' (use \\{, \\} to search for {, })\n"},
        {"a{b", "", 0, 5, "quarn: unmatched '{', '}' (use \\{, \\} to search for {, })\n"},
        {"~a}b,c", "", 0, 5, "quarn: unmatched '{', '}' (use \\{, \\} to search for {, })\n"},
        // Nothing but marks that take no position: the search would be for an empty pattern.
        {"()", "", 0, 5, "quarn: '()': the pattern has no character to match\n"},
        {"<(#)>", "", 1, 5, "quarn: '<(#)>': the pattern has no character to match\n"},
        // The parser has said that memory ran out: nothing more to say.
        {"a*b", "", 0, FOLLOW_OUT_OF_MEMORY, ""},
    };
    for (const Case &c : cases) {
        fresh(c.delim);
        WORDBOUND = c.word;
        follow_table_answer = c.follow_table_result;
        std::strcpy(Pattern, c.pattern);
        testing::internal::CaptureStderr();
        EXPECT_EQ(preprocess(D_pattern, Pattern), -1) << c.pattern;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.pattern;
    }
    // One ";" in a regular expression is an AND of two terms, not an error here.
    fresh();
    follow_table_answer = 5;
    std::strcpy(Pattern, "a*;b");
    EXPECT_EQ(preprocess(D_pattern, Pattern), 0);
}

TEST(Preprocess, EmptyPatternAndPatternFilesAreLeftAlone) {
    fresh();
    Pattern[0] = '\0';
    EXPECT_EQ(preprocess(D_pattern, Pattern), 0);
    EXPECT_STREQ(D_pattern, "\n; ");
    fresh();
    PAT_FILE = 1;
    std::strcpy(Pattern, "a#b");
    EXPECT_EQ(preprocess(D_pattern, Pattern), 0);
    EXPECT_STREQ(Pattern, "a#b");
}
