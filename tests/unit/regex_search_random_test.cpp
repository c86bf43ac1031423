// Both regular-expression engines against the reference matcher, on random expressions and texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex_support.h"
#include "reference/regex.h"

namespace {

struct Gen {
    std::mt19937 rng;
    int positions = 0;

    // Returns 0 to n - 1; n must be positive, since 0 would divide by zero.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    std::string atom() {
        ++positions;
        // a and b stand twice, so each is drawn two times in ten.
        static const char *atoms[] = {"a", "b", "c", "a", "b", ".", "^", "$", "[ab]", "[b-d]"};
        return atoms[pick(10)];
    }
    // An expression of about `budget` positions.
    std::string expr(int budget) {
        if (budget <= 1) {
            std::string a = atom();
            switch (pick(6)) {
            case 0: return a + "*";
            case 1: return a + "?";
            default: return a;
            }
        }
        // Both parts get at least 1, so the recursion ends: a budget of 5 may split into 3 and 2.
        int left = 1 + pick(budget - 1);
        // Case 0 adds no parentheses, so joining its result to a neighbour can regroup it: "a|b"
        // followed by "c" reads as a or bc. Both matchers get the finished string, so only its
        // text counts.
        switch (pick(5)) {
        case 0: return expr(left) + "|" + expr(budget - left);
        case 1: return "(" + expr(left) + ")*" + expr(budget - left);
        case 2: return "(" + expr(left) + "|" + expr(budget - left) + ")";
        default: return expr(left) + expr(budget - left);
        }
    }
    // Up to seven lines of up to eight bytes; the last one lacks its newline one time in three.
    std::string text() {
        std::string t;
        int lines = pick(8);
        for (int i = 0; i < lines; ++i) {
            int len = pick(9);
            for (int k = 0; k < len; ++k) t += "abcdab"[pick(6)];
            if (i + 1 < lines || pick(3)) t += '\n';
        }
        return t;
    }
};

// A final newline opens no further record: "a\n\nb\n" gives a, an empty line and b, and empty text
// gives none.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

void compare(unsigned seed, int lo, int hi, int rounds) {
    Gen g{std::mt19937(seed)};
    for (int round = 0; round < rounds; ++round) {
        g.positions = 0;
        std::string body = g.expr(lo + g.pick(hi - lo + 1));
        // The tables are built once per expression and serve all four texts below.
        int M = re_support::compile(body);
        ASSERT_GT(M, 0) << "seed " << seed << " round " << round << ": " << body;
        ref_regex::Matcher ref(body, true);
        ASSERT_TRUE(ref.ok()) << body;
        int D = g.pick(5);
        bool inverse = g.pick(4) == 0;
        for (int t = 0; t < 4; ++t) {
            std::string text = g.text();
            std::string want;
            int n = 0;
            for (const std::string &line : split_lines(text)) {
                ++n;
                if (ref.record_matches(line, D) != inverse)
                    want += std::to_string(n) + ": " + line + "\n";
            }
            // Must come before the two settings, because it clears both.
            re_support::reset_options();
            LINENUM = 1;
            INVERSE = inverse;
            auto run = re_support::search(text, M, D);
            ASSERT_EQ(run.result, 0);
            ASSERT_EQ(run.out, want) << "seed " << seed << " round " << round << " body '" << body
                                     << "' M=" << M << " D=" << D << " inverse=" << inverse
                                     << " text '" << text << "'";
        }
    }
}

// compile adds the two outer dots, so M is the body's positions plus 2. At most 13 positions keep
// M within 15, the limit up to which search picks regex_search.
TEST(ReRandom, ShortExpressionsAgreeWithTheReference) { compare(20261222u, 1, 13, 1500); }

// From 14 positions M is at least 16, which selects regex_long_search; 27 gives M 29, still below
// the 31-position limit.
TEST(ReRandom, LongExpressionsAgreeWithTheReference) { compare(7u, 14, 27, 400); }

}  // namespace
