// Regular expressions of any length with 0 to 8 errors, through the whole library: the wide
// engine (wide_regex.cpp) against the reference of tests/reference/regex.h at the word
// boundaries (30, 31, 32, 33, 63, 64, 65 positions) and beyond, at block edges and in a file, the
// one-word engines with five to eight errors against the same reference, and the one-word engines
// against the wide one on expressions that fit both.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engines/prefilter.h"
#include "reference/regex.h"
#include "unit/wide_support.h"

namespace {

// An expression tree made together with its typed text, so that texts can hold its matches.
struct Node {
    enum Kind { ATOM, CAT, ALT, STAR } kind;
    std::string typed;     // an atom's text
    std::string members;   // the bytes an atom admits, for the sampler ("" for any byte)
    std::unique_ptr<Node> a, b;
};

struct Gen {
    std::mt19937 rng;
    int sparse = 1;   // operators and classes grow rarer by this factor, so long expressions fit 255 bytes
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    std::unique_ptr<Node> atom() {
        auto n = std::make_unique<Node>();
        n->kind = Node::ATOM;
        static const char *typed[] = {"a", "b", "c", "d", "a", "b", ".", "[ab]", "[b-d]", "^", "$"};
        static const char *members[] = {"a", "b", "c", "d", "a", "b", "", "ab", "bcd", "\n", "\n"};
        const int k = pick(40) == 0 ? 9 + pick(2) : pick(sparse) == 0 ? pick(9) : pick(6);
        n->typed = typed[k];
        n->members = members[k];
        return n;
    }
    // An expression of exactly `positions` positions.
    std::unique_ptr<Node> expr(int positions) {
        if (positions == 1) {
            auto a = atom();
            if (pick(6 * sparse) != 0) return a;
            auto s = std::make_unique<Node>();
            s->kind = Node::STAR;
            s->a = std::move(a);
            return s;
        }
        const int left = 1 + pick(positions - 1);
        auto n = std::make_unique<Node>();
        const int r = pick(8 * sparse);
        n->kind = r == 0 ? Node::ALT : r == 1 ? Node::STAR : Node::CAT;
        if (n->kind == Node::STAR) {
            // (left)* then the rest.
            auto star = std::make_unique<Node>();
            star->kind = Node::STAR;
            star->a = expr(left);
            n->kind = Node::CAT;
            n->a = std::move(star);
            n->b = expr(positions - left);
            return n;
        }
        n->a = expr(left);
        n->b = expr(positions - left);
        return n;
    }
    static std::string text_of(const Node &n) {
        switch (n.kind) {
        case Node::ATOM: return n.typed;
        case Node::CAT: return text_of(*n.a) + text_of(*n.b);
        case Node::ALT: return "(" + text_of(*n.a) + "|" + text_of(*n.b) + ")";
        default: return "(" + text_of(*n.a) + ")*";
        }
    }
    // A string the expression matches.
    std::string sample(const Node &n) {
        switch (n.kind) {
        case Node::ATOM:
            if (n.members == "\n") return "";
            return std::string(1, n.members.empty() ? "abcdx"[pick(5)] : n.members[static_cast<size_t>(pick(static_cast<int>(n.members.size())))]);
        case Node::CAT: return sample(*n.a) + sample(*n.b);
        case Node::ALT: return sample(pick(2) ? *n.a : *n.b);
        default: {
            std::string s;
            for (int k = pick(3); k > 0; --k) s += sample(*n.a);
            return s;
        }
        }
    }
    // A near-match: a sample with a few random edits.
    std::string plant(const Node &n, int edits) {
        std::string s = sample(n);
        for (int e = pick(edits + 2); e > 0 && !s.empty(); --e) {
            const size_t at = static_cast<size_t>(pick(static_cast<int>(s.size())));
            switch (pick(3)) {
            case 0: s.erase(at, 1); break;
            case 1: s[at] = "abcdxy"[pick(6)]; break;
            default: s.insert(at, 1, "abcdxy"[pick(6)]);
            }
        }
        return s;
    }
    std::string text(const Node &n, int lines, int edits) {
        std::string t;
        for (int l = 0; l < lines; ++l) {
            std::string line;
            for (int k = pick(12); k > 0; --k) line += "abcdxy "[pick(7)];
            if (pick(2)) line.insert(static_cast<size_t>(pick(static_cast<int>(line.size()) + 1)), plant(n, edits));
            t += line;
            if (l + 1 < lines || pick(2)) t += '\n';
        }
        return t;
    }
};

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

std::string expected(const ref_regex::Matcher &ref, const std::string &text, int d, bool inverse) {
    std::string want;
    int n = 0;
    for (const std::string &line : split_lines(text)) {
        ++n;
        if (ref.record_matches(line, d) != inverse) want += std::to_string(n) + ": " + line + "\n";
    }
    return want;
}

// A random expression of `positions` body positions (M = positions + 2) with its typed text.
std::unique_ptr<Node> expression(Gen &g, int positions, std::string &typed) {
    g.sparse = 1 + positions / 40;
    for (;;) {
        auto n = g.expr(positions);
        typed = Gen::text_of(*n);
        const bool full = typed.find('|') != std::string::npos || typed.find('*') != std::string::npos;
        if (full && typed.size() <= 255) return n;
    }
}

void check(unsigned seed, int positions, int d, bool in_file = false) {
    Gen g{std::mt19937(seed)};
    std::string typed;
    auto n = expression(g, positions, typed);
    ref_regex::Matcher ref(typed, true);
    ASSERT_TRUE(ref.ok()) << typed;
    const bool inverse = g.pick(6) == 0;
    const std::string text = g.text(*n, 25, d + 1);
    const std::string opts = "-n" + (d ? " -" + std::to_string(d) : std::string()) + (inverse ? " -v" : "");
    const wide_support::Result got = wide_support::search(opts, typed, text, false, in_file);
    SCOPED_TRACE("seed " + std::to_string(seed) + " options '" + opts + "' expression '" + typed + "'");
    ASSERT_TRUE(REGEX);
    ASSERT_EQ(M, positions + 2);
    ASSERT_EQ(got.out, expected(ref, text, d, inverse));
}

TEST(WideRegex, WordBoundaryLengthsMatchTheReference) {
    for (int m : {30, 31, 32, 33, 63, 64, 65, 127, 128, 129})
        for (unsigned seed = 1; seed <= 30; ++seed) check(seed * 613u + static_cast<unsigned>(m), m - 2, static_cast<int>(seed % 9), seed % 5 == 0);
}

TEST(WideRegex, LongExpressionsMatchTheReference) {
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed);
        check(seed * 7u, 32 + static_cast<int>(rng() % 150), static_cast<int>(rng() % 9));
    }
}

// The one-word engines with five to eight errors, which they did not take before.
TEST(WideRegex, OneWordEnginesTakeEightErrors) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        check(seed * 31u, 5 + static_cast<int>(rng() % 24), 5 + static_cast<int>(rng() % 4));
    }
}

// Expressions that fit one word, searched by the one-word engines and by the wide one.
TEST(WideRegex, OneWordAndWideEnginesAgree) {
    const char *const extra[] = {"", "-c", "-l", "-b", "-v", "-x", "-i", "-L2", "-n -v"};
    int runs = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        Gen g{std::mt19937(seed * 977u)};
        std::string typed;
        auto n = expression(g, 1 + g.pick(26), typed);   // -x adds two positions
        const int d = g.pick(9);
        std::string opts = "-n" + (d ? " -" + std::to_string(d) : std::string()) + " " + extra[g.pick(9)];
        const std::string text = g.pick(15) == 0 ? g.text(*n, 6000, d + 1) : g.text(*n, 30, d + 1);
        const bool in_file = g.pick(3) == 0;
        SCOPED_TRACE("seed " + std::to_string(seed) + " options '" + opts + "' expression '" + typed + "'");
        const wide_support::Result one = wide_support::search(opts, typed, text, false, in_file);
        if (!REGEX) continue;   // refused: no longer than the number of errors
        ASSERT_LE(M, 30);
        const wide_support::Result wide = wide_support::search(opts, typed, text, true, in_file);
        ASSERT_EQ(wide.status, one.status);
        ASSERT_EQ(wide.out, one.out);
        ++runs;
    }
    EXPECT_GT(runs, 200);
}

// Lines across the block edges (49152 bytes) and lines longer than a block, in memory and in a
// file, for an expression of 70 positions.
TEST(WideRegex, BlockEdgesKeepLinesWhole) {
    const int B = 49152;
    std::string body;
    for (int k = 0; k < 33; ++k) body += "abcd"[(k * 5) % 4];
    const std::string typed = "(" + body + "|x*" + body + "y)";
    ref_regex::Matcher ref(typed, true);
    const std::string filler(3 * B, 'q');
    std::string near = body;
    near[20] = 'z';
    const std::string texts[] = {
        filler.substr(0, B - 20) + near + "\nq\n",
        "q\n" + filler + near + "\nx\n",
        near + filler + "\nx\n",
        filler.substr(0, 2 * B - 1 - 33) + "\n" + near,
    };
    for (const std::string &text : texts) {
        for (int d : {0, 1, 2}) {
            for (bool in_file : {false, true}) {
                const std::string opts = "-n" + (d ? " -" + std::to_string(d) : std::string());
                const wide_support::Result got = wide_support::search(opts, typed, text, false, in_file);
                ASSERT_EQ(M, 70);
                const std::string want = expected(ref, text, d, false);
                EXPECT_EQ(got.out, want) << "D " << d << (in_file ? " file" : " memory");
                EXPECT_EQ(got.out.empty(), d == 0);
            }
        }
    }
}

}  // namespace

namespace {

// The prefilter of long expressions: they are cut to the 64 positions nearest their first ones,
// and passing over the lines without a piece changes nothing, with the prefilter as without it.
TEST(WideRegex, PrefilterPassesOverLinesOfLongExpressions) {
    int engaged = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed * 40503u);
        // Alternatives of 20 to 90 letters, the rare ones (q, z) late in some of them.
        std::vector<std::string> alts;
        const int n = 2 + static_cast<int>(rng() % 3);
        for (int a = 0; a < n; ++a) {
            std::string s;
            const int len = 20 + static_cast<int>(rng() % 70);
            for (int k = 0; k < len; ++k) s += k > 40 && rng() % 6 == 0 ? "qz"[rng() % 2] : "abcdxyw"[rng() % 7];
            alts.push_back(s);
        }
        std::string typed = "(";
        for (size_t a = 0; a < alts.size(); ++a) typed += (a ? "|" : "") + alts[a];
        typed += ")";
        if (typed.size() > 255) continue;
        const int d = static_cast<int>(rng() % 3);
        std::string text;
        for (int l = 0; l < 3000; ++l) {
            for (int k = static_cast<int>(rng() % 50); k > 0; --k) text += "abcd xyw"[rng() % 8];
            if (rng() % 25 == 0) {
                std::string s = alts[rng() % alts.size()];
                for (int e = static_cast<int>(rng() % (d + 1)); e > 0; --e) s[rng() % s.size()] = 'a';
                text += s;
            }
            text += '\n';
        }
        const std::string opts = "-n" + (d ? " -" + std::to_string(d) : std::string());
        prefilter_enabled = false;
        const wide_support::Result without = wide_support::search(opts, typed, text, false);
        prefilter_enabled = true;
        const wide_support::Result with = wide_support::search(opts, typed, text, false);
        SCOPED_TRACE("seed " + std::to_string(seed) + " options '" + opts + "' expression '" + typed + "'");
        ASSERT_GT(M, 30);
        ASSERT_EQ(with.out, without.out);
        if (regex_prefilter(M, d, reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<long>(std::min<size_t>(text.size(), 49152))) != nullptr)
            ++engaged;
    }
    EXPECT_GT(engaged, 20);
}

}  // namespace
