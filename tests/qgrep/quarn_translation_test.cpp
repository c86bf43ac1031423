// grep's patterns in quarn's syntax (src/qgrep/quarn_translation.cpp): a table of patterns and
// settings with the translation each gets, what the exact matcher must check, and the refusals
// of searches with errors; then the translations searched by quarn's engines on a small text,
// against the exact matcher, so that a translation that drops records shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qgrep/grep_syntax.h"
#include "qgrep/quarn_matcher.h"
#include "qgrep/quarn_translation.h"

namespace qgrep {
namespace {

struct Case {
    std::vector<const char *> patterns;  // -E
    const char *options;  // w x i a (errors allowed) z (NUL ends records)
    const char *pattern;  // the translation, or the refusal for an unsearchable one
    const char *checks;  // "all", "past ASCII", "past ASCII and _", or ""
};

const Case CASES[] = {
    // Characters, quarn's metacharacters escaped, grep's operators written out.
    {{"a.b"}, "", "a[^$]b", "past ASCII"},
    {{"x#,;<>~\\{\\}-"}, "", "x\\#\\,\\;\\<\\>\\~\\{\\}\\-", ""},
    {{"colou?r"}, "", "colo(u|$*)r", ""},
    {{"ab+c"}, "", "abb*c", ""},
    {{"ab{2,3}c"}, "", "abb(b|$*)c", ""},
    {{"a(bc)*d"}, "", "a(bc)*d", ""},
    {{"a|bc*d"}, "", "(a|bc*d)", ""},
    // Parts that may match nothing at the unanchored ends are dropped, end repeats cut.
    {{"x*ab+"}, "", "ab", ""},
    {{"a*"}, "", "(every record)", ""},
    {{"^a*"}, "", "^", ""},
    // Sets: ASCII members as written, the others as code points, NUL through the complement.
    {{"[a-z_]x"}, "", "[_a-z]x", ""},
    {{"[^ab]"}, "", "[^ab$]", "past ASCII"},
    {{"[\xc3\xa0-\xc3\xbc]"}, "", "[\xc3\xa0-\xc3\xbc]", ""},
    {{"r[\xc3\xa9\xc3\xa8\xc3\xaa]ve"}, "", "r[\xc3\xa8\xc3\xa9\xc3\xaa]ve", ""},
    {{"[[:digit:]]"}, "", "[0-9]", ""},
    {{"[[:alpha:]]"}, "", "[A-Za-z\xc2\x80-\xf4\x8f\xbf\xbf]", "past ASCII"},
    {{"[]^.$-]"}, "", "[\\$\\-\\.\\]\\^]", ""},
    // Anchors where they mean quarn's newline, dropped (and checked) elsewhere.
    {{"^ab$"}, "", "^ab$", ""},
    {{"(^a|b)c"}, "", "(^a|b)c", ""},
    {{"a^"}, "", "a", "all"},
    // Word assertions at the ends: a boundary position outside the match.
    {{"\\<ab\\>"}, "", "[^0-9A-Z_a-z]ab[^0-9A-Z_a-z]", "past ASCII"},
    {{"\\b-"}, "", "[^\\x01-/:-@\\[\\\\\\]\\^`{-\\x7f]\\-", "past ASCII"},
    {{"a\\Bb"}, "", "ab", "all"},
    // -w: quarn's own for a plain pattern (its words leave '_' out), boundaries otherwise.
    {{"foo"}, "w", "foo -w", "past ASCII and _"},
    {{"fo+"}, "w", "[^0-9A-Z_a-z]foo*[^0-9A-Z_a-z]", "past ASCII"},
    {{"b*"}, "w", "[^0-9A-Z_a-z]b*[^0-9A-Z_a-z]", "all"},
    // -x: quarn's own; anchors of the pattern's ends are then the record's.
    {{"^a|b$"}, "x", "(a|b) -x", ""},
    // Several patterns: one alternation while it fits, a pattern set of fixed strings beyond.
    {{"ab", "c.d"}, "", "(ab|c[^$]d)", "past ASCII"},
    {{"ab|cd"}, "", "(ab|cd)", ""},
    {{"ab", "cd"}, "w", "([^0-9A-Z_a-z]ab[^0-9A-Z_a-z]|[^0-9A-Z_a-z]cd[^0-9A-Z_a-z])", "past ASCII"},
    {{"one", "two", "three", "four", "five", "six", "seven", "eight"}, "",
     "set: one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n", ""},
    {{"one", "two", "three", "four", "five", "six", "seven"}, "w",
     "set: one\ntwo\nthree\nfour\nfive\nsix\nseven\n -w", "past ASCII and _"},
    // A row of characters is no position count to quarn's plain-pattern engines.
    {{"the lighthouse keeper counted the waves"}, "", "the lighthouse keeper counted the waves", ""},
    {{"the lighthouse keeper counted the w"}, "a", "the lighthouse keeper counted the w", ""},
    // -z: the record end and the newline change places.
    {{"a.b"}, "z", "a[^$]b", "past ASCII"},
    {{"[^a]"}, "z", "[^a$]", "past ASCII"},
    // With errors nothing may be dropped.
    {{"a\\<b"}, "a", "'\\<' inside the pattern cannot be searched with errors", ""},
    {{"a^"}, "a", "'^' where it does not begin the pattern cannot be searched with errors", ""},
    // With errors a pattern wider than one word of positions goes to the wide engines; past 255
    // bytes in quarn's syntax it is refused.
    {{"(abcdefghij{19}|x)y"}, "a", "(abcdefghijjjjjjjjjjjjjjjjjjj|x)y", ""},
    {{"(abcdefghij{250}|x)y"}, "a",
     "the pattern is too long to search with errors (quarn's engines take 255 bytes of it in their own syntax)", ""},
    {{"\\<ab"}, "a", "<[^0-9A-Z_a-z]>ab", ""},
    {{"ab", "cd"}, "a", "ab,cd", ""},
    {{"ab", "c*"}, "a", "(ab|c*)", ""},
    {{"ab"}, "aw", "<[^0-9A-Z_a-z]>ab<[^0-9A-Z_a-z]>", ""},
};

std::string shown(const Translation &t) {
    switch (t.kind) {
    case Translation::Kind::every_record: return "(every record)";
    case Translation::Kind::no_record: return "(no record)";
    case Translation::Kind::unsearchable: return t.refusal;
    case Translation::Kind::pattern: break;
    }
    std::string out = t.pattern_set ? "set: " : "";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : t.pattern) {
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
        else if (c == '\n') out += '\n';
        else out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
    if (t.quarn_words) out += " -w";
    if (t.quarn_lines) out += " -x";
    return out;
}

std::string checks(const Translation &t) {
    if (t.verify_all) return "all";
    if (t.verify_bytes.none()) return "";
    return t.verify_bytes['_'] ? "past ASCII and _" : "past ASCII";
}

TEST(QuarnTranslation, PatternsInQuarnsSyntax) {
    for (const Case &c : CASES) {
        std::string options = c.options;
        auto has = [&](char o) { return options.find(o) != std::string::npos; };
        TranslationSettings settings;
        settings.whole_words = has('w');
        settings.whole_records = has('x');
        settings.ignore_case = has('i');
        settings.approximate = has('a');
        if (has('z')) settings.eol = '\0';
        std::vector<ParsedPattern> parsed;
        for (const char *p : c.patterns) parsed.push_back(parse_grep_pattern(p, PatternSyntax::extended, TextCoding::utf8));
        std::vector<const Node *> trees;
        for (const ParsedPattern &p : parsed) trees.push_back(&p.tree);
        Translation t = translate_patterns(trees, settings);
        EXPECT_EQ(shown(t), c.pattern) << c.patterns.front() << " " << c.options;
        if (t.kind == Translation::Kind::pattern) {
            EXPECT_EQ(checks(t), c.checks) << c.patterns.front() << " " << c.options;
        }
    }
}

TEST(QuarnTranslation, TheLongestRunEveryMatchHolds) {
    const std::pair<const char *, const char *> cases[] = {
        {"ab(c|d)efg+h", "efg"}, {"x{3}y", "xxxy"}, {"(a|b)*", ""}, {"a\\<bc", "abc"}, {"k.lmn", "lmn"},
    };
    for (const auto &[pattern, run] : cases) {
        ParsedPattern p = parse_grep_pattern(pattern, PatternSyntax::extended, TextCoding::utf8);
        EXPECT_EQ(required_literal(p.tree, TextCoding::utf8), run) << pattern;
    }
}

// Every case of the table whose translation quarn searches, on a text of lines that hold and
// lack its matches: the records quarn selects, each checked where the translation says, are
// those the exact matcher selects.
TEST(QuarnTranslation, QuarnSelectsWhatTheExactMatcherSelects) {
    const char *lines[] = {"ab", "a.b", "axb", "a\xc3\xa9" "b", "colour", "color", "abbc", "abbbc", "ad",
                           "xabcd", "_foo", "foo_", "foo bar", "fooo", "a b", "-", "x#,;<>~{}-", "b", "a",
                           "a\xffz", "\xc3\xa0", "$", "9", "c.d", "cd", ""};
    std::string text;
    for (const char *l : lines) text += std::string(l) + '\n';
    for (const Case &c : CASES) {
        std::string options = c.options;
        if (options.find('z') != std::string::npos) continue;
        QuarnMatcherSettings settings;
        settings.whole_words = options.find('w') != std::string::npos;
        settings.whole_records = options.find('x') != std::string::npos;
        settings.errors = options.find('a') != std::string::npos ? 1 : 0;
        if (settings.errors) continue;  // approximate: compared with quarn2 by approximate_random.py
        TermPatterns term;
        for (const char *p : c.patterns) {
            ParsedPattern parsed = parse_grep_pattern(p, PatternSyntax::extended, TextCoding::utf8);
            term.trees.push_back(parsed.tree);
            term.span_trees.push_back(parsed.tree);
        }
        std::vector<const Node *> trees;
        for (const Node &t : term.trees) trees.push_back(&t);
        PatternSetMatcher exact(trees, TextCoding::utf8, Folding::none, settings.whole_words, settings.whole_records);
        std::string message;
        Query query;
        std::unique_ptr<QuarnMatcher> m = QuarnMatcher::create(settings, {term}, query, message);
        ASSERT_TRUE(m) << c.patterns.front() << ": " << message;
        std::string got, want;
        std::string with_room = text + std::string(Matcher::SCAN_ROOM, '\0');
        m->scan(with_room.data(), text.size(), '\n', false, [&](const MatchedRecord &r) {
            got += text.substr(r.offset, r.length) + '\n';
            return true;
        });
        TreeMatcher::Scratch scratch;
        TextRecord record;
        for (const char *l : lines) {
            record.assign(l, std::strlen(l), TextCoding::utf8);
            if (exact.matches(record, scratch)) want += std::string(l) + '\n';
        }
        EXPECT_EQ(got, want) << c.patterns.front() << " " << c.options;
        m.reset();
    }
}

}  // namespace
}  // namespace qgrep
