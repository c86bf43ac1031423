// The AND/OR splitter: flat and tree forms, their limits and messages, and the evaluation of a
// record's term marks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/state.h"
#include "pattern/andor_tree.h"

namespace {

// Loads the globals that the checks lean on: the program name that opens the tree form's parse
// errors, and the two operator codes that show() compares node operators with. Tests call it
// before each split, so no case depends on what an earlier one left there.
void set_codes() {
    std::strcpy(Progname, "quarn");
    metasymb[10] = 0xC5;  // OR
    metasymb[11] = 0xC6;  // AND
}

// The tree in a readable form: AND(x,y), OR(x,y), a leading ~ for a negated node.
std::string show(const ParseTree *n) {
    // The kind decides which member of data may be read: value in a leaf, right in an inner node.
    // A null child prints as a word, so a broken tree shows up as a failed comparison.
    if (n == nullptr) return "null";
    std::string neg = (n->flags & NEGATE_FLAG) ? "~" : "";
    if (n->kind == KIND_LEAF) return neg + n->data.value;
    std::string op = n->op == metasymb[11] ? "AND" : "OR";
    return neg + op + "(" + show(n->left) + "," + show(n->data.right) + ")";
}

// What one split gave. The shape stays empty when the pattern is refused.
struct Split {
    int result;
    std::string shape;  // tree form; for the flat form the terms joined by "|"
    std::string err;
};

// Splits a private, writable copy of the text, since the splitter edits the pattern in place.
// Stderr is captured around the split alone, then the globals are released so that the next case
// starts clean.
Split run_split(const std::string &text) {
    set_codes();
    std::vector<char> pat(text.begin(), text.end());
    pat.push_back('\0');
    testing::internal::CaptureStderr();
    int r = split_andor_pattern(pat.data(), static_cast<int>(text.size()), aterminals, &anum_terminals, &AParse);
    Split s{r, "", testing::internal::GetCapturedStderr()};
    // AParse has two meanings: a tree's address when AComplexBoolean is set, otherwise a plain
    // operator flag. The cast is valid only in the first case.
    if (r >= 0 && AComplexBoolean) {
        s.shape = show(reinterpret_cast<ParseTree *>(AParse));
    } else if (r >= 0) {
        for (int i = 0; i < anum_terminals; ++i) s.shape += (i ? "|" : "") + std::string(aterminals[i].data.value);
        // A single term leaves AParse 0 and gets no suffix. An unknown value prints " ?", which no
        // expected shape contains.
        s.shape += AParse == FLAT_AND ? " &" : AParse == FLAT_OR ? " +" : AParse == 0 ? "" : " ?";
    }
    // The test is on AComplexBoolean and not on r, so this also runs after a refused pattern. The
    // tree must go before AParse is zeroed, because the address is held there.
    if (AComplexBoolean) destroy_tree(reinterpret_cast<ParseTree *>(AParse));
    AParse = 0;
    free_terminals(aterminals, &anum_terminals);
    return s;
}

// Builds a pattern of n numbered terms: terms(3, ",", true) gives "~t0,t1,t2". The leading ~
// forces the tree form, so the term limit can be tried in both forms.
std::string terms(int n, const char *sep, bool negate_first) {
    std::string s = negate_first ? "~" : "";
    for (int i = 0; i < n; ++i) s += std::string(i ? sep : "") + "t" + std::to_string(i);
    return s;
}

// The offset in a parse error lies just past the offending token, or equals the length when the
// pattern ends too early. In "~x;abc;;def" the second ';' of the pair is at index 7, so 8 is
// reported. The flat form accepts the same doubled operator.
TEST(AndOrTreeTest, TableOfExpressions) {
    struct Case {
        std::string pattern;
        int result;
        std::string shape;
        std::string err;
    } cases[] = {
        // Flat: one kind of operator, no negation; " &" is FLAT_AND, " +" is FLAT_OR.
        {"abc;def;ghi", 3, "abc|def|ghi &", ""},
        {"abc,def", 2, "abc|def +", ""},
        {"abc ; def", 2, "abc | def &", ""},
        {"{abc};{def}", 2, "abc|def &", ""},
        {"abc;;def", 2, "abc|def &", ""},
        {";abc;", 1, "abc &", ""},
        {"abc;de\\,f", 2, "abc|de\\,f &", ""},
        {"single", 1, "single", ""},
        {"", 0, "", ""},
        {"{a;b", 2, "a|b &", ""},
        // Tree: mixed operators or negation; right-recursive, no precedence.
        {"abc;def,ghi", 3, "AND(abc,OR(def,ghi))", ""},
        {"a,b;c", 3, "OR(a,AND(b,c))", ""},
        {"{a,b};c", 3, "AND(OR(a,b),c)", ""},
        {"~abc", 1, "~abc", ""},
        {"~{abc,def}", 2, "~OR(abc,def)", ""},
        {"~{~abc}", 1, "abc", ""},
        {"~  abc ;def", 2, "AND(~abc ,def)", ""},
        {"~a;{b,~c}", 3, "AND(~a,OR(b,~c))", ""},
        {"~abc}def", 1, "~abc", ""},
        {"~a;b\\,c", 2, "AND(~a,b\\,c)", ""},
        // Parse errors of the tree form.
        {"~x;abc;;def", -1, "", "quarn: '~x;abc;;def': parse error at offset 8\n"},
        {"~{a;b", -1, "", "quarn: '~{a;b': parse error at offset 5\n"},
        {"~a{b}", -1, "", "quarn: '~a{b}': parse error at offset 3\n"},
        {"~a;~;b", -1, "", "quarn: '~a;~;b': parse error at offset 5\n"},
        {"~", -1, "", ""},
        {"~a;", -1, "", "quarn: '~a;': parse error at offset 3\n"},
        // 16 terms pass in both forms, a 17th is refused.
        {terms(16, ";", false), 16, "", ""},
        {terms(17, ";", false), -1, "", "boolean expression has too many terms\n"},
        {terms(16, ",", true), 16, "", ""},
        {terms(17, ",", true), -1, "", "Pattern expression too large (> 16)\n"},
    };
    for (const Case &c : cases) {
        Split s = run_split(c.pattern);
        EXPECT_EQ(s.result, c.result) << c.pattern;
        // An empty expected shape means "not compared", which serves the refused patterns and the
        // long generated ones.
        if (!c.shape.empty()) {
            EXPECT_EQ(s.shape, c.shape) << c.pattern;
        }
        EXPECT_EQ(s.err, c.err) << c.pattern;
    }
}

// The caller's own buffer is shortened. An escaped brace stays with its backslash, while the bare
// '}' after the d is dropped.
TEST(AndOrTreeTest, FlatFormDropsBracesFromThePattern) {
    set_codes();
    char pat[] = "{abc};\\{d}";
    int n = split_andor_pattern(pat, static_cast<int>(std::strlen(pat)), aterminals, &anum_terminals, &AParse);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(pat, "abc;\\{d");
    EXPECT_STREQ(aterminals[1].data.value, "\\{d");
    free_terminals(aterminals, &anum_terminals);
}

// Braces inside [...] are ordinary bytes and stay, while those around c go. The escaped ']' does
// not close the second class, so the '}' after it is kept as well.
TEST(AndOrTreeTest, FlatFormKeepsBracesOfAClass) {
    set_codes();
    char pat[] = "a[{}]b;{c}[\\]}]";
    int n = split_andor_pattern(pat, static_cast<int>(std::strlen(pat)), aterminals, &anum_terminals, &AParse);
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(pat, "a[{}]b;c[\\]}]");
    free_terminals(aterminals, &anum_terminals);
}

// Order matters as well as number: "}{" fails. Escaped braces and those in a class do not count,
// so in "{[}]" the opening brace is never closed. A ']' with no '[' before it is an ordinary byte.
TEST(AndOrTreeTest, BracesBalanced) {
    struct Case {
        const char *pattern;
        bool balanced;
    } cases[] = {
        {"", true},          {"{a,b};c", true},  {"~{~{a}}", true},   {"\\{a", true},
        {"[{]x", true},      {"[\\]{]", true},   {"a]{b}", true},     {"{a,b", false},
        {"a,b}", false},     {"}{", false},      {"~a}b", false},     {"{[}]", false},
        {"{{a}", false},     {"a\\}}", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(braces_balanced(c.pattern, static_cast<int>(std::strlen(c.pattern))), c.balanced) << c.pattern;
}

// The first operator fixes the kind for the whole flat pattern: after ',' the ';' is refused.
// Count and flags are locals here, so the shared globals stay untouched.
TEST(AndOrTreeTest, FlatSplitRefusesMixedOperators) {
    char pat[] = "a,b;c";
    intptr_t flags = 0;
    int count = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(split_flat_pattern(pat, 5, aterminals, &count, &flags), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "parse error at character ';'\n");
    free_terminals(aterminals, &count);
}

// Blanks before a token are skipped, but those after a term belong to it. The position carries
// over from call to call, so the order of these calls matters.
TEST(AndOrTreeTest, TokensKeepEscapesAndTrailingBlanks) {
    const char *pat = "  ab\\;c  ;\t}";
    char tok[TOKEN_MAX];
    int len = 0, pos = 0;
    int n = static_cast<int>(std::strlen(pat));
    EXPECT_EQ(get_token_bool(pat, n, &pos, tok, &len), TOKEN_TERM);
    EXPECT_STREQ(tok, "ab\\;c  ");
    EXPECT_EQ(get_token_bool(pat, n, &pos, tok, &len), ';');
    EXPECT_EQ(get_token_bool(pat, n, &pos, tok, &len), '}');
    EXPECT_EQ(get_token_bool(pat, n, &pos, tok, &len), TOKEN_END);
    pos = 0;
    // A newline ends the pattern even though the given length reaches beyond it.
    EXPECT_EQ(get_token_bool("ab\ncd", 5, &pos, tok, &len), TOKEN_TERM);
    EXPECT_EQ(get_token_bool("ab\ncd", 5, &pos, tok, &len), TOKEN_END);
}

// Marks are indexed by the terms in order of appearance. "{a;b},~c" with marks 1, 0, 1 gives
// OR(AND(1,0),~1), which is 0.
TEST(AndOrTreeTest, EvalTreeTable) {
    struct Case {
        std::string pattern;
        std::vector<unsigned char> marks;
        int expect;
    } cases[] = {
        {"~abc", {0}, 1},
        {"~abc", {1}, 0},
        {"a;~b,~c", {1, 0, 0}, 1},
        {"a;~b,~c", {1, 1, 1}, 0},
        {"a;~b,~c", {1, 1, 0}, 1},
        {"a;~b,~c", {0, 0, 0}, 0},
        {"~{a,b};c", {0, 0, 1}, 1},
        {"~{a,b};c", {0, 1, 1}, 0},
        {"~{~a}", {1}, 1},
        {"{a;b},~c", {0, 0, 0}, 1},
        {"{a;b},~c", {1, 1, 1}, 1},
        {"{a;b},~c", {1, 0, 1}, 0},
    };
    for (const Case &c : cases) {
        set_codes();
        std::vector<char> pat(c.pattern.begin(), c.pattern.end());
        pat.push_back('\0');
        ASSERT_GT(split_andor_pattern(pat.data(), static_cast<int>(c.pattern.size()), aterminals, &anum_terminals,
                                 &AParse),
                  0)
            << c.pattern;
        // Each pattern in the table has a ~, so a tree is built and the casts of AParse below
        // hold.
        ASSERT_EQ(AComplexBoolean, 1);
        // Zeroed to the full MAXTERM, so terms without a listed mark count as not found.
        unsigned char marks[MAXTERM] = {};
        std::copy(c.marks.begin(), c.marks.end(), marks);
        EXPECT_EQ(eval_tree(reinterpret_cast<ParseTree *>(AParse), marks) != 0, c.expect != 0) << c.pattern;
        destroy_tree(reinterpret_cast<ParseTree *>(AParse));
        AParse = 0;
        free_terminals(aterminals, &anum_terminals);
    }
}

// A missing tree counts as true and a node of unknown kind as false, each with its own message.
TEST(AndOrTreeTest, EvalTreeOnEmptyOrBadTree) {
    unsigned char marks[MAXTERM] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(eval_tree(nullptr, marks), 1);
    ParseTree bad{};
    bad.kind = 7;
    EXPECT_EQ(eval_tree(&bad, marks), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Eval on empty tree: returning true\nEval on bad tree: returning false\n");
}

// Terms are written without their negation: "~abc" gives the line "abc". One unsuitable term
// refuses the whole set, as does a nonzero D.
TEST(AndOrTreeTest, TerminalsGoOnePerLineWhenAllAreSimple) {
    struct Case {
        const char *pattern;
        int errors;
        int result;
        const char *lines;
    } cases[] = {
        {"abc;{de f}", 0, 2, "abc\nde f\n"},
        {"^ab$;c\\.d", 0, 2, "^ab$\nc\\.d\n"},
        {"~abc", 0, 1, "abc\n"},
        {"abc;a#c", 0, -1, ""},
        {"^a.b;cd", 0, -1, ""},  // the anchor hides the class from the simple-pattern check
        {"ab^c,cd", 0, -1, ""},
        {"abc;def", 1, -1, ""},  // errors are for the bit-parallel engines
    };
    for (const Case &c : cases) {
        set_codes();
        // The copy includes the terminating zero, hence the size less one as the length below.
        std::vector<char> pat(c.pattern, c.pattern + std::strlen(c.pattern) + 1);
        ASSERT_GT(split_andor_pattern(pat.data(), static_cast<int>(pat.size() - 1), aterminals, &anum_terminals,
                                 &AParse),
                  0);
        char buf[64];
        int len = -1;
        D = c.errors;
        EXPECT_EQ(terms_as_pattern_set(0, anum_terminals, buf, &len), c.result) << c.pattern;
        // The buffer is read by its reported length, and only on success.
        if (c.result > 0) {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), c.lines) << c.pattern;
        }
        // D is a global, so it goes back to 0 before other cases or tests run.
        D = 0;
        if (AComplexBoolean) destroy_tree(reinterpret_cast<ParseTree *>(AParse));
        AParse = 0;
        free_terminals(aterminals, &anum_terminals);
    }
}

}  // namespace
