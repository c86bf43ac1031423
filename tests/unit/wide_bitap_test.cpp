// The wide coded engines (wide_bitap.cpp) through the whole library: long random coded patterns
// against the dynamic-programming reference of tests/reference/approx.h at the word boundaries
// (31, 32, 33, 63, 64, 65 positions) and beyond, with every option that changes the coded pattern
// (classes, any character, exact parts, wildcards, AND and OR terms, -w, -x, -i, -p, costs) and
// every error count; records across block edges; and the one-word engines against the wide ones
// on patterns that fit both, output and status byte for byte.
//
// The reference is given the positions the generator meant, never the compiler's masks: a typed
// pattern and its positions are made together here.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "engines/prefilter.h"
#include "engines/wide_bitap.h"
#include "reference/approx.h"
#include "unit/wide_support.h"

namespace {

using ref_approx::Costs;
using ref_approx::Pattern;
using ref_approx::Position;
using ref_approx::Term;

const char LETTERS[] = "abcdxAB";
const char TEXT_BYTES[] = "abcdxAB .,-";

struct Options {
    int d = 0;
    bool word = false, line = false, fold = false, subsequence = false, inverse = false;
    Costs costs;
    bool costed = false;

    std::string words() const {
        std::string s = "-n";
        if (d > 0) s += " -" + std::to_string(d);
        if (word) s += " -w";
        if (line) s += " -x";
        if (fold) s += " -i";
        if (subsequence) s += " -p";
        if (inverse) s += " -v";
        if (costed)
            s += " -I" + std::to_string(costs.ins) + " -D" + std::to_string(costs.del) + " -S" + std::to_string(costs.sub);
        return s;
    }
};

// A typed term and the positions it means (before -i folding and the -w/-x wrapping).
struct TypedTerm {
    std::string typed;
    Term positions;
    std::vector<char> is_class;   // the position came from a class (which may shrink to a letter)
};

Position of_bytes(std::initializer_list<int> bytes) {
    Position p;
    for (int b : bytes) p.bytes.set(static_cast<size_t>(b));
    return p;
}

// One position: its typed text appended to t.
void add_position(TypedTerm &t, std::mt19937 &rng, bool exact, bool may_wild) {
    Position p;
    std::string typed;
    bool klass = false;
    switch (rng() % 14) {
    case 0: typed = "[ab]"; p = of_bytes({'a', 'b'}); klass = true; break;
    case 1: typed = "[b-d]"; p = of_bytes({'b', 'c', 'd'}); klass = true; break;
    case 2:
        typed = "[^a]";
        p.bytes.set();
        p.bytes.reset('a');
        klass = true;
        break;
    case 3:
        typed = ".";
        p.bytes.set();
        p.bytes.reset('\n');
        break;
    case 4: typed = "\\."; p = of_bytes({'.'}); break;
    default: {
        const char c = LETTERS[rng() % 7];
        typed = std::string(1, c);
        p = of_bytes({static_cast<unsigned char>(c)});
    }
    }
    p.exact = exact;
    t.typed += typed;
    if (may_wild && !exact && rng() % 14 == 0) {
        t.typed += '#';
        p.keep = true;
    }
    t.positions.push_back(p);
    t.is_class.push_back(klass);
}

TypedTerm random_term(std::mt19937 &rng, int n) {
    TypedTerm t;
    while (static_cast<int>(t.positions.size()) < n) {
        const int left = n - static_cast<int>(t.positions.size());
        if (left >= 2 && rng() % 10 == 0) {
            // An exact part of two to four positions.
            const int k = std::min(left, 2 + static_cast<int>(rng() % 3));
            t.typed += '<';
            for (int j = 0; j < k; ++j) add_position(t, rng, true, false);
            t.typed += '>';
        } else {
            add_position(t, rng, false, t.positions.size() + 1 < static_cast<size_t>(n));
        }
    }
    return t;
}

// The positions of a term as the search sees them: folded with -i, wrapped with -w or -x.
Term search_positions(const TypedTerm &t, const Options &o) {
    Term out;
    Position edge;
    if (o.word) {
        for (int b = 1; b < 128; ++b)
            if (!std::isalnum(b)) edge.bytes.set(static_cast<size_t>(b));
    } else {
        edge.bytes.set('\n');
    }
    edge.exact = true;
    if (o.word || o.line) out.push_back(edge);
    for (Position p : t.positions) {
        if (o.fold) {
            // The typed pattern is folded (an upper-case letter becomes its lower case; the
            // generator's classes hold lower-case letters only), then every text byte takes the
            // mask of its folded form.
            std::bitset<256> folded = p.bytes;
            if (p.bytes.count() == 1)
                for (int b = 'A'; b <= 'Z'; ++b)
                    if (p.bytes[static_cast<size_t>(b)]) folded = std::bitset<256>().set(static_cast<size_t>(std::tolower(b)));
            std::bitset<256> admitted;
            for (int b = 0; b < 256; ++b)
                if (folded[static_cast<size_t>(b < 128 ? std::tolower(b) : b)]) admitted.set(static_cast<size_t>(b));
            p.bytes = admitted;
        }
        out.push_back(p);
    }
    if (o.word || o.line) out.push_back(edge);
    return out;
}

// A near-occurrence of the term: each position's byte, now and then deleted, changed or doubled.
std::string plant(const TypedTerm &t, std::mt19937 &rng, int edits) {
    std::string s;
    for (const Position &p : t.positions) {
        char c = 'y';
        for (int tries = 0; tries < 30; ++tries) {
            const char x = TEXT_BYTES[rng() % 7];
            if (p.bytes[static_cast<unsigned char>(x)]) {
                c = x;
                break;
            }
        }
        const int r = static_cast<int>(rng() % 100);
        if (r < edits) continue;
        if (r < 2 * edits) c = TEXT_BYTES[rng() % 11];
        s += c;
        if (r >= 2 * edits && r < 3 * edits) s += TEXT_BYTES[rng() % 11];
        if (p.keep && rng() % 3 == 0) s += "zz";
    }
    return s;
}

std::string random_text(const std::vector<TypedTerm> &terms, std::mt19937 &rng, int lines, int edits) {
    std::string text;
    for (int l = 0; l < lines; ++l) {
        std::string line;
        const int len = static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) line += TEXT_BYTES[rng() % 11];
        const int plants = static_cast<int>(rng() % 3);
        for (int k = 0; k < plants; ++k)
            line.insert(rng() % (line.size() + 1), plant(terms[rng() % terms.size()], rng, edits));
        if (rng() % 12 == 0) line = plant(terms[rng() % terms.size()], rng, edits);   // the whole line
        text += line;
        if (l + 1 < lines || rng() % 2) text += '\n';
    }
    return text;
}

Options random_options(std::mt19937 &rng) {
    Options o;
    o.d = static_cast<int>(rng() % 9);
    const int wrap = static_cast<int>(rng() % 6);
    o.word = wrap == 0;
    o.line = wrap == 1;
    o.fold = rng() % 4 == 0;
    o.inverse = rng() % 8 == 0;
    o.subsequence = rng() % 10 == 0;
    if (o.d > 0 && !o.subsequence && rng() % 3 == 0) {
        o.costed = true;
        o.costs.ins = 1 + static_cast<int>(rng() % 4);
        o.costs.del = 1 + static_cast<int>(rng() % 4);
        o.costs.sub = 1 + static_cast<int>(rng() % 4);
    }
    return o;
}

// The search positions of a body of terms of the given sizes, with the delimiter term and its
// separator in front and a separator between each two terms.
int coded_positions(const std::vector<int> &sizes, const Options &o) {
    int m = 2 + static_cast<int>(sizes.size()) - 1;
    for (int s : sizes) m += s + (o.word || o.line ? 2 : 0);
    return m;
}

// A random pattern of exactly m coded positions (m large enough), searched and judged.
void check_length(std::mt19937 &rng, int m, const std::string &trace) {
    const Options o = random_options(rng);
    const int wrap = o.word || o.line ? 2 : 0;
    int terms = 1 + static_cast<int>(rng() % 3);
    while (terms > 1 && (m - 2 - (terms - 1)) / terms - wrap < 10) --terms;
    const int body = m - 2 - (terms - 1) - terms * wrap;
    std::vector<int> sizes(static_cast<size_t>(terms), body / terms);
    sizes[0] += body - (body / terms) * terms;
    ASSERT_EQ(coded_positions(sizes, o), m);
    std::vector<TypedTerm> typed;
    for (int s : sizes) typed.push_back(random_term(rng, s));
    const bool all = rng() % 2 == 0;
    std::string pattern;
    for (size_t t = 0; t < typed.size(); ++t) pattern += (t ? (all ? ";" : ",") : "") + typed[t].typed;
    // The typed pattern has room for 255 bytes: classes give way to their first member.
    for (size_t t = 0; pattern.size() > 250 && t < typed.size(); ++t) {
        TypedTerm &tt = typed[t];
        tt = random_term(rng, sizes[t]);
        std::string plain;
        for (size_t j = 0; j < tt.positions.size(); ++j) {
            Position &p = tt.positions[j];
            const char c = LETTERS[j % 5];
            p = of_bytes({static_cast<unsigned char>(c)});
            plain += c;
        }
        tt.typed = plain;
        pattern.clear();
        for (size_t k = 0; k < typed.size(); ++k) pattern += (k ? (all ? ";" : ",") : "") + typed[k].typed;
    }
    ASSERT_LE(pattern.size(), 255u);
    Pattern ref;
    ref.all_terms = all && typed.size() > 1;
    for (const TypedTerm &t : typed) ref.terms.push_back(search_positions(t, o));
    if (o.subsequence)
        for (Term &t : ref.terms)
            for (Position &p : t) p.keep = true;
    Costs c = o.costed ? o.costs : Costs{};
    if (o.subsequence) c.ins = 0;
    const int edits = 1 + static_cast<int>(rng() % 6);
    const std::string text = random_text(typed, rng, 30, edits);
    const std::string want = ref_approx::expected_lines(ref, text, o.d, c, o.inverse);
    const wide_support::Result got = wide_support::search(o.words(), pattern, text, false, rng() % 4 == 0);
    SCOPED_TRACE(trace + " options '" + o.words() + "' pattern '" + pattern + "'");
    ASSERT_EQ(M, m);
    ASSERT_FALSE(SIMPLE_ENGINE || REGEX || PAT_BUFFER);
    ASSERT_EQ(got.out, want);
    int lines = 0;
    for (char ch : want) lines += ch == '\n';
    ASSERT_EQ(got.status, std::min(lines, 254));
}

TEST(WideBitap, WordBoundaryLengthsMatchTheReference) {
    for (int m : {31, 32, 33, 63, 64, 65, 127, 128, 129}) {
        for (unsigned seed = 1; seed <= 60; ++seed) {
            std::mt19937 rng(seed * 7919u + static_cast<unsigned>(m));
            check_length(rng, m, "m " + std::to_string(m) + " seed " + std::to_string(seed));
        }
    }
}

TEST(WideBitap, LongPatternsMatchTheReference) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 rng(seed * 104729u);
        const int m = 34 + static_cast<int>(rng() % 210);
        check_length(rng, m, "m " + std::to_string(m) + " seed " + std::to_string(seed));
    }
}

// Records across the block edges (49152 bytes), records longer than a block, a text whose length
// is a multiple of the block, a last line without its newline: in memory and in a file.
TEST(WideBitap, BlockEdgesKeepRecordsWhole) {
    const int B = 49152;
    std::string body;
    for (int k = 0; k < 70; ++k) body += "abcdx"[k % 5 == 4 ? 4 : (k * 7) % 4];
    const std::string pattern = body;   // 72 positions with the delimiter and its separator
    Pattern ref;
    Term t;
    for (char c : body) t.push_back(of_bytes({static_cast<unsigned char>(c)}));
    ref.terms.push_back(t);
    std::string near = body;
    near[30] = 'y';   // one substitution
    const std::string filler(3 * B, 'q');
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"occurrence across the first block end", filler.substr(0, B - 35) + near + "\nq\n"},
        {"record of three blocks, match at its end", "q\n" + filler + near + "\nx\n"},
        {"record of three blocks, match at its start", near + filler + "\nx\n"},
        {"length two blocks, no final newline", filler.substr(0, 2 * B - 1 - 70) + "\n" + near},
        {"length one block, final newline", filler.substr(0, B - 72) + "\n" + near + "\n"},
    };
    for (const Case &c : cases) {
        for (int d : {0, 1, 3}) {
            for (bool in_file : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + " D " + std::to_string(d) + (in_file ? " file" : " memory"));
                const std::string want = ref_approx::expected_lines(ref, c.text, d, Costs{}, false);
                const std::string opts = "-n" + (d ? " -" + std::to_string(d) : std::string());
                const wide_support::Result got = wide_support::search(opts, pattern, c.text, false, in_file);
                ASSERT_EQ(M, 72);
                EXPECT_EQ(got.out, want);
                EXPECT_EQ(got.out.empty(), d == 0);
            }
        }
    }
}

// Patterns that fit one word, searched by the one-word engines and by the wide ones: the same
// bytes and the same status, with the options that change how records are found and written.
TEST(WideBitap, OneWordAndWideEnginesAgree) {
    const char *const pieces[] = {"a", "b", "c", "d", "x", "[ab]", "[^a]", ".", "<ab>", "A", "\\.", "b#"};
    const char *const extra[] = {"", "-c", "-l", "-b", "-v", "-d ab", "-d $$", "-t -d x", "-x", "-w", "-i", "-p",
                                 "-I2 -S2", "-D3", "-L2"};
    int runs = 0;
    for (unsigned seed = 1; seed <= 500; ++seed) {
        std::mt19937 rng(seed * 31337u);
        std::string pattern;
        const int terms = rng() % 4 == 0 ? 2 : 1;
        for (int t = 0; t < terms; ++t) {
            if (t) pattern += rng() % 2 ? ";" : ",";
            const int n = 3 + static_cast<int>(rng() % 6);
            for (int k = 0; k < n; ++k) pattern += pieces[rng() % (k ? 12 : 11)];
        }
        const int d = static_cast<int>(rng() % 5);
        std::string opts = "-n";
        if (d) opts += " -" + std::to_string(d);
        const std::string x = extra[rng() % 15];
        if (!x.empty()) opts += " " + x;
        std::string text;
        const int lines = rng() % 20 == 0 ? 3000 : 30;
        for (int l = 0; l < lines; ++l) {
            const int len = static_cast<int>(rng() % (rng() % 50 == 0 ? 60000 : 30));
            for (int k = 0; k < len; ++k) text += "abcdx AB.\n"[rng() % (k % 7 ? 9 : 10)];
            text += '\n';
        }
        const bool in_file = rng() % 3 == 0;
        const wide_support::Result one = wide_support::search(opts, pattern, text, false, in_file);
        if (M > ONE_WORD_POSITIONS || REGEX || SIMPLE_ENGINE || PAT_BUFFER) continue;
        const wide_support::Result wide = wide_support::search(opts, pattern, text, true, in_file);
        SCOPED_TRACE("seed " + std::to_string(seed) + " options '" + opts + "' pattern '" + pattern + "'");
        ASSERT_EQ(wide.status, one.status);
        ASSERT_EQ(wide.out, one.out);
        ++runs;
    }
    EXPECT_GT(runs, 300);
}

}  // namespace

namespace {

// The prefilter finds pieces of long patterns (it reads their positions and cuts them into
// windows), and passing over the records without one changes nothing: the same output with the
// prefilter as without it, on texts where most records hold no piece.
TEST(WideBitap, PrefilterPassesOverRecordsOfLongPatterns) {
    int engaged = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed * 2654435761u);
        const int terms = 1 + static_cast<int>(rng() % 3);
        const bool all = rng() % 2 == 0;
        std::string pattern;
        for (int t = 0; t < terms; ++t) {
            if (t) pattern += all ? ";" : ",";
            const int n = 12 + static_cast<int>(rng() % (terms == 1 ? 150 : 60));
            for (int k = 0; k < n; ++k) pattern += rng() % 9 == 0 ? std::string("[qz]") : std::string(1, "abcdqzxyw"[rng() % 9]);
        }
        const int d = static_cast<int>(rng() % 4);
        const std::string opts = "-n" + (d ? " -" + std::to_string(d) : std::string());
        std::string text;
        for (int l = 0; l < 4000; ++l) {
            const int len = static_cast<int>(rng() % 60);
            for (int k = 0; k < len; ++k) text += "abcd xyw"[rng() % 8];
            if (rng() % 30 == 0) {
                // A near-occurrence of one of the terms (its classes as their first member), with
                // up to d substitutions: only some of its pieces stay whole.
                std::vector<std::string> parts(1);
                for (char ch : pattern) {
                    if (ch == ';' || ch == ',')
                        parts.emplace_back();
                    else
                        parts.back() += ch;
                }
                std::string first = parts[rng() % parts.size()];
                for (size_t at; (at = first.find("[qz]")) != std::string::npos;) first.replace(at, 4, "q");
                for (int e = static_cast<int>(rng() % (d + 1)); e > 0; --e) first[rng() % first.size()] = 'a';
                text += first;
            }
            text += '\n';
        }
        prefilter_enabled = false;
        const wide_support::Result without = wide_support::search(opts, pattern, text, false);
        prefilter_enabled = true;
        const wide_support::Result with = wide_support::search(opts, pattern, text, false);
        SCOPED_TRACE("seed " + std::to_string(seed) + " options '" + opts + "' pattern '" + pattern + "'");
        ASSERT_GT(M, ONE_WORD_POSITIONS);
        ASSERT_EQ(with.out, without.out);
        ASSERT_EQ(with.status, without.status);
        default_search().run.engines.wide_search_running = true;
        unsigned char delimiter = 0;
        if (bitap_prefilter(1, d, &delimiter, reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<long>(std::min<size_t>(text.size(), 49152))) != nullptr)
            ++engaged;
        default_search().run.engines.wide_search_running = false;
    }
    EXPECT_GT(engaged, 30);
}

}  // namespace
