// The exact matcher (src/qgrep/tree_matcher.cpp): the -o spans grep gives for a table of
// patterns, records and options (the results are GNU grep 3.8's in C.UTF-8), and a long record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qgrep/grep_syntax.h"
#include "qgrep/tree_matcher.h"

namespace qgrep {
namespace {

struct Case {
    std::vector<const char *> patterns;  // -E
    const char *record;
    const char *options;  // w x i a (accents) F (grep's fixed-string matcher)
    bool matches;
    const char *spans;  // the -o parts joined by "|"
};

const Case CASES[] = {
    // Leftmost, then longest, then on after the match; empty matches are no part.
    {{"a|ab|abc"}, "xabcab", "", true, "abc|ab"},
    {{"b*"}, "abba", "", true, "bb"},
    {{"x*"}, "abc", "", true, ""},
    {{"a", "ab"}, "aab", "", true, "a|ab"},
    // -w: shorter matches at the same start, then later starts; an empty one only when longest.
    {{"a[ b]*"}, "a b_", "w", true, "a"},
    {{"foo"}, "foo_bar foo", "w", true, "foo"},
    {{".?"}, "ab, cd", "w", false, ""},
    {{".?"}, "x", "w", true, "x"},
    {{"b*"}, "a b", "w", true, "b"},
    {{"b*"}, "ab", "w", false, ""},
    // grep's fixed-string matcher takes a word right where the last match ended.
    {{"ab", "-"}, "ab-", "wF", true, "ab|-"},
    {{"ab|-"}, "ab-", "w", true, "ab"},
    // Several patterns are one alternation to -w (an empty one is tried only where it is the
    // longest match), but to the fixed-string matcher each pattern is tried at a place.
    {{"\\W", ""}, "a  b", "w", false, ""},
    {{" ", ""}, "a  b", "wF", true, ""},
    // -x: the whole record.
    {{"a|ab"}, "ab", "x", true, "ab"},
    {{"a"}, "ab", "x", false, ""},
    {{""}, "", "x", true, ""},
    // Anchors and word assertions in their context.
    {{"^a"}, "aaa", "", true, "a"},
    {{"a$"}, "aaa", "", true, "a"},
    {{"\\<a"}, "a ba a", "", true, "a|a"},
    {{"b\\>"}, "bb b", "", true, "b|b"},
    {{"\\Ba"}, "aa a", "", true, "a"},
    {{"\\b.\\b"}, "ab)cd", "", true, ")"},
    // Characters past ASCII are characters; an encoding error only matches itself, and a word
    // assertion reads its byte as a Latin-1 character (0xE9 is a letter).
    {{"a.b"}, "a\xc3\xa9" "b", "", true, "a\xc3\xa9" "b"},
    {{"a.b"}, "a\xff" "b", "", false, ""},
    {{"a\xff"}, "xa\xff", "", true, "a\xff"},
    {{"a\\b"}, "a\xe9", "", false, ""},
    {{"\\w+"}, "\xc3\xa9t\xc3\xa9-x", "", true, "\xc3\xa9t\xc3\xa9|x"},
    {{"foo"}, "\xc3\xa9" "foo", "w", false, ""},
    {{"foo"}, "\xe2\x80\x94" "foo", "w", true, "foo"},
    // Folding.
    {{"\xc3\xa9t\xc3\xa9"}, "\xc3\x89T\xc3\x89", "i", true, "\xc3\x89T\xc3\x89"},
    {{"[a-c]x"}, "BX", "i", true, "BX"},
    {{"[^a]"}, "A", "i", false, ""},
    {{"k"}, "\xe2\x84\xaa", "i", true, "\xe2\x84\xaa"},
    {{"cafe"}, "CAF\xc3\x89", "a", true, "CAF\xc3\x89"},
};

std::string joined(const TextRecord &text, const std::string &record, const std::vector<CharSpan> &spans) {
    std::string out;
    for (const CharSpan &s : spans) {
        if (!out.empty()) out += '|';
        out += record.substr(text.offsets[s.start], text.offsets[s.end] - text.offsets[s.start]);
    }
    return out;
}

TEST(TreeMatcher, SpansAsGrepGivesThem) {
    for (const Case &c : CASES) {
        std::string options = c.options;
        auto has = [&](char o) { return options.find(o) != std::string::npos; };
        std::vector<ParsedPattern> parsed;
        for (const char *p : c.patterns) parsed.push_back(parse_grep_pattern(p, PatternSyntax::extended, TextCoding::utf8));
        std::vector<const Node *> trees;
        for (const ParsedPattern &p : parsed) {
            ASSERT_EQ(p.error, "") << c.patterns.front();
            trees.push_back(&p.compiler_tree);
        }
        Folding folding = has('a') ? Folding::case_and_accents : has('i') ? Folding::case_only : Folding::none;
        PatternSetMatcher m(trees, TextCoding::utf8, folding, has('w'), has('x'), has('F'));
        TextRecord text;
        std::string record = c.record;
        text.assign(record.data(), record.size(), TextCoding::utf8);
        TreeMatcher::Scratch scratch;
        std::vector<CharSpan> spans;
        m.spans(text, spans, scratch);
        EXPECT_EQ(m.matches(text, scratch), c.matches) << c.patterns.front() << " on " << c.record << " " << c.options;
        EXPECT_EQ(joined(text, record, spans), c.spans) << c.patterns.front() << " on " << c.record << " " << c.options;
    }
}

// A record of a million characters with matches far apart and a pattern that never matches: the
// spans of several patterns take time in proportion to the record, not its square.
TEST(TreeMatcher, LongRecordWithManyPatterns) {
    std::string record(1 << 20, 'x');
    for (size_t at = 1000; at < record.size(); at += 100000) record.replace(at, 3, "abc");
    std::vector<ParsedPattern> parsed;
    for (const char *p : {"abc", "q+z", "(a|b)c"}) parsed.push_back(parse_grep_pattern(p, PatternSyntax::extended, TextCoding::utf8));
    std::vector<const Node *> trees;
    for (const ParsedPattern &p : parsed) trees.push_back(&p.tree);
    PatternSetMatcher m(trees, TextCoding::utf8, Folding::none, false, false);
    TextRecord text;
    text.assign(record.data(), record.size(), TextCoding::utf8);
    TreeMatcher::Scratch scratch;
    std::vector<CharSpan> spans;
    m.spans(text, spans, scratch);
    EXPECT_EQ(spans.size(), 11u);
}

TEST(TreeMatcher, LongestAtAStartWithinALimit) {
    ParsedPattern p = parse_grep_pattern("ab*", PatternSyntax::extended, TextCoding::utf8);
    TreeMatcher m(p.tree, TextCoding::utf8, Folding::none);
    TextRecord text;
    text.assign("xabbb", 5, TextCoding::utf8);
    TreeMatcher::Scratch scratch;
    EXPECT_EQ(m.longest_at(text, 1, 5, scratch), 5u);
    EXPECT_EQ(m.longest_at(text, 1, 3, scratch), 3u);
    EXPECT_EQ(m.longest_at(text, 0, 5, scratch), TreeMatcher::npos);
}

TEST(TreeMatcher, RefusesAnAutomatonTooBig) {
    ParsedPattern p = parse_grep_pattern("(a{1000}){1000}", PatternSyntax::extended, TextCoding::utf8);
    EXPECT_THROW(TreeMatcher(p.tree, TextCoding::utf8, Folding::none), std::length_error);
}

}  // namespace
}  // namespace qgrep
