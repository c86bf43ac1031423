// The multi-pattern search against the naive reference on random sets and texts: 1, 2, 100 and
// 39999 patterns, a one-character pattern among longer ones, patterns that share a bucket,
// anchored and whole-line patterns, case folding, whole words, -v; files and memory mode; and
// random AND/OR expressions, each line judged by the expression tree the test built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "driver/state.h"
#include "engines/multi_pattern.h"
#include "pattern/andor_tree.h"
#include "reference/multi_naive.h"

namespace {

// One table serves both sides: reset_state copies it into LUT when a run folds case, and check
// hands it to the reference, so the two cannot disagree about which letters are equal. The
// fixture's SetUp fills it, so a test that folds must use that fixture.
unsigned char fold_table[256];

// The inverse field of a caller's set has no effect through check, which runs both values in turn.
struct Opts {
    bool wholeline = false, word = false, fold = false, inverse = false;
};

// The bytes the search put in the output buffer, and num_of_matched as it stood afterwards.
struct Result {
    std::string out;
    int count = 0;
};

// The options and counters are globals that outlive a run, so each search starts by putting them
// back. This has to come before the patterns are prepared or an expression is parsed, since it
// also zeroes AParse.
void reset_state(const Opts &o) {
    std::snprintf(Progname, sizeof Progname, "quarn");
    INVERSE = o.inverse;
    WORDBOUND = o.word;
    WHOLELINE = o.wholeline;
    NOUPPER = o.fold;
    // Without folding the table becomes the identity, which also wipes out the folding of an
    // earlier run.
    for (int c = 0; c < 256; ++c) LUT[c] = o.fold ? fold_table[c] : static_cast<unsigned char>(c);
    COUNT = SILENT = FILENAMEONLY = FNAME = MULTI_OUTPUT = PRINTPATTERN = BYTECOUNT = PRINTOFFSET = 0;
    DELIMITER = LIMITOUTPUT = LIMITPERFILE = 0;
    PRINTRECORD = 1;
    AParse = 0;
    AComplexBoolean = 0;
    num_of_matched = prev_num_of_matched = 0;
    CurrentByteOffset = 0;
}

// Runs multi_search on the text as a file (memory = false) or as the caller's buffer.
Result run(const std::string &patterns, const std::string &text, const Opts &o, bool memory) {
    reset_state(o);
    std::vector<char> pats(patterns.begin(), patterns.end());
    EXPECT_EQ(prepare_pattern_set(-1, pats.data(), static_cast<int>(pats.size())), 0);
    // A selected line comes out once, at most with a newline added at the end of the text, so
    // twice the text plus 4096 bytes leaves ample room: 3000 bytes of text get 10096.
    std::vector<char> out(text.size() * 2 + 4096);
    quarn_finalfp = nullptr;
    quarn_outbuffer = out.data();
    quarn_outlen = static_cast<int>(out.size());
    quarn_outpointer = 0;
    int r;
    if (memory) {
        // The search gets a copy, so that comparing it with the text afterwards shows any write
        // into the buffer.
        std::vector<char> in(text.begin(), text.end());
        quarn_inbuffer = in.data();
        quarn_inlen = static_cast<int>(in.size());
        r = multi_search(-1, AParse);
        EXPECT_EQ(std::string(in.begin(), in.end()), text) << "the caller's buffer was written";
    } else {
        char name[] = "/tmp/mgrep_random_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // The write leaves the file offset at the end, where a reader would find nothing.
        lseek(fd, 0, SEEK_SET);
        r = multi_search(fd, AParse);
        close(fd);
        unlink(name);
    }
    EXPECT_EQ(r, 0);
    return {std::string(out.data(), static_cast<size_t>(quarn_outpointer)), num_of_matched};
}

// Checks file and memory mode against the reference, selecting and (with -v) deselecting.
void check(const std::string &patterns, const std::string &text, Opts o) {
    // The reference result is computed once per value of inverse, and both modes must equal it in
    // count and in bytes. A failed ASSERT returns from this function but not from the test that
    // called it, so the remaining seeds still run.
    naive_multi::Options no;
    no.wholeline = o.wholeline;
    no.word = o.word;
    no.fold = o.fold ? fold_table : nullptr;
    for (bool inverse : {false, true}) {
        o.inverse = inverse;
        int want_count = 0;
        std::string want = naive_multi::select(text, patterns, no, inverse, &want_count);
        Result got = run(patterns, text, o, false);
        ASSERT_EQ(got.count, want_count) << "file, inverse " << inverse;
        ASSERT_EQ(got.out, want) << "file, inverse " << inverse;
        // Memory mode searches the whole text, as a file.
        got = run(patterns, text, o, true);
        ASSERT_EQ(got.count, want_count) << "memory, inverse " << inverse;
        ASSERT_EQ(got.out, want) << "memory, inverse " << inverse;
    }
}

// The length lies in lo to hi, both included, so lo must not exceed hi, and equal bounds give a
// fixed length. The standard leaves the distribution's algorithm open, so a seed repeats its data
// with the same library but may give other words with another.
std::string random_word(std::mt19937 &g, const std::string &alphabet, int lo, int hi) {
    std::string w;
    int n = std::uniform_int_distribution<int>(lo, hi)(g);
    for (int k = 0; k < n; ++k) w += alphabet[g() % alphabet.size()];
    return w;
}

// Lines of random length over the alphabet, now and then a long one (up to a few blocks).
std::string random_text(std::mt19937 &g, const std::string &alphabet, size_t size) {
    // The size is a lower bound that the last line may overshoot by far. It must be above 0, so
    // that there is a newline to drop at the end, and the alphabet must hold no newline.
    std::string t;
    while (t.size() < size) {
        int r = static_cast<int>(g() % 100);
        // Of 100 draws, 3 give a line of 1000 to 70999 characters, 7 an empty line and 90 a line
        // of 0 to 39.
        int len = r < 3 ? static_cast<int>(1000 + g() % 70000) : r < 10 ? 0 : static_cast<int>(g() % 40);
        t += random_word(g, alphabet, len, len);
        t += '\n';
    }
    if (g() % 2) t.pop_back();  // a last line without its newline
    return t;
}

// A pattern line: a random word, sometimes anchored at one or both ends, sometimes escaped.
std::string random_pattern(std::mt19937 &g, const std::string &alphabet, int lo, int hi) {
    // Of ten draws one puts ^ in front, one $ behind, one both, one a backslash before the first
    // character, and six leave the word plain. An empty word gets no backslash, as there would be
    // no character for it to escape.
    std::string w = random_word(g, alphabet, lo, hi);
    int r = static_cast<int>(g() % 10);
    if (r == 0) w = "^" + w;
    if (r == 1) w += "$";
    if (r == 2) w = "^" + w + "$";
    if (r == 3 && !w.empty()) w = "\\" + w;
    return w;
}

// Each pattern ends with a newline, the last one too, so callers can append more lines. Repeated
// patterns are possible and are kept.
std::string random_set(std::mt19937 &g, const std::string &alphabet, int n, int lo, int hi) {
    std::string s;
    for (int i = 0; i < n; ++i) s += random_pattern(g, alphabet, lo, hi) + "\n";
    return s;
}

class MgrepRandom : public testing::Test {
protected:
    // This runs before each test of the fixture. The arguments 0 to 255 are all valid for tolower,
    // which a negative char would not be.
    void SetUp() override {
        for (int c = 0; c < 256; ++c) fold_table[c] = static_cast<unsigned char>(std::tolower(c));
    }
};

TEST_F(MgrepRandom, OneAndTwoPatterns) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(seed);
        // Odd seeds give one pattern and even seeds two, while the shortest length cycles through
        // 1, 2 and 3. Seed 10, for instance, takes two patterns of 2 to 5 characters before any
        // anchors, on a text of about 120000 bytes or more.
        int n = seed % 2 ? 1 : 2;
        std::string pats = random_set(g, "abc", n, 1 + static_cast<int>(seed % 3), 5);
        std::string text = random_text(g, "abc ", seed % 5 == 0 ? 120000 : 3000);
        check(pats, text, Opts{});
    }
}

TEST_F(MgrepRandom, HundredPatternsWithThreeCharacterBlocks) {
    bool saw_long = false;
    for (unsigned seed = 100; seed < 130; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(seed);
        std::string pats = random_set(g, "abcdefg", 100, 3, 7);
        std::string text = random_text(g, "abcdefg ", 20000);
        check(pats, text, Opts{});
        // This reads the state left by the last search inside check. One set with LONG at 1 is
        // enough for the test, so it does not depend on what a single random set contains.
        saw_long |= default_search().pat.multi.LONG == 1;
    }
    EXPECT_TRUE(saw_long);
}

TEST_F(MgrepRandom, OneCharacterPatternAmongLongerOnes) {
    for (unsigned seed = 200; seed < 230; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(seed);
        std::string pats = random_set(g, "abcdefgh", 20, 2, 6);
        // The index walks through the seven characters, so ^ and $ also occur as whole patterns:
        // seed 200 gives index 4, an h, and seed 201 gives index 5, a lone ^.
        pats += std::string(1, "defgh^$"[seed % 7]) + "\n";
        std::string text = random_text(g, "abcdefgh", 8000);
        check(pats, text, Opts{});
        EXPECT_EQ(default_search().pat.multi.SHORT, 1);
    }
}

TEST_F(MgrepRandom, PatternsSharingABucket) {
    // 'a', 'A' and '!' share a 5-bit code, and ' ', '@' and '`' have the code 0.
    for (unsigned seed = 300; seed < 330; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(seed);
        // The fixed patterns collide in every position: xa, xA and x! have equal codes throughout,
        // and so do the two blanks and @`. Telling them apart therefore takes a comparison of the
        // characters themselves.
        std::string pats = "xa\nxA\nx!\n  \n@`\nAa!\n" + random_set(g, "aA! @`x", 10, 2, 4);
        std::string text = random_text(g, "aA! @`x", 6000);
        check(pats, text, Opts{});
    }
}

TEST_F(MgrepRandom, AnchoredAndWholeLinePatterns) {
    for (unsigned seed = 400; seed < 440; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(seed);
        std::string text = random_text(g, "ab", 4000);
        std::vector<std::string> lines = naive_multi::split_lines(text);
        std::string pats;
        // Whole lines of the text serve as patterns, so that whole-line matches are certain to
        // exist. A drawn line may be empty or very long.
        for (int k = 0; k < 5; ++k) pats += lines[g() % lines.size()] + "\n";
        pats += random_set(g, "ab", 3, 1, 3);
        Opts o;
        o.wholeline = seed % 2 == 0;
        check(pats, text, o);
    }
}

TEST_F(MgrepRandom, CaseFoldingAndWholeWords) {
    for (unsigned seed = 500; seed < 540; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(seed);
        std::string pats = random_set(g, "abAB", 6, 1 + static_cast<int>(seed % 2), 4);
        std::string text = random_text(g, "abAB .", 5000);
        Opts o;
        // The remainder of the seed by 3 picks the mix: 0 folds, 1 takes whole words, 2 does both.
        // Seed 500 has remainder 2, so it starts with both.
        o.fold = seed % 3 != 1;
        o.word = seed % 3 != 0;
        check(pats, text, o);
    }
}

// Sets whose shortest pattern has four characters or more (each window is then tested by its
// first four characters) and whose patterns share long stems, so that many of them begin alike
// and differ only beyond their eighth character; with and without folding and whole words.
TEST_F(MgrepRandom, LongPatternsSharingStems) {
    struct Config {
        int n;
        const char *alphabet;
        const char *noise;
    };
    const Config configs[] = {{3, "abAB", "abAB ."}, {60, "abcAB", "abcAB ."}, {600, "abcdAB", "abcdAB ."}};
    for (unsigned seed = 700; seed < 730; ++seed) {
        const Config &c = configs[seed % 3];
        SCOPED_TRACE("seed " + std::to_string(seed) + " n " + std::to_string(c.n));
        std::mt19937 g(seed);
        std::vector<std::string> stems;
        // The minimum of 4 keeps every pattern at four characters or more, because the endings
        // added below may be empty. An empty ending also makes a pattern that is a prefix of its
        // longer relatives.
        for (int k = 0; k < 4; ++k) stems.push_back(random_word(g, c.alphabet, 4, 10));
        std::string pats;
        for (int i = 0; i < c.n; ++i)
            pats += stems[g() % stems.size()] + random_word(g, c.alphabet, 0, 4) + "\n";
        std::string text = random_text(g, c.noise, 20000);
        for (int k = 0; k < 40; ++k) {  // plant stems and patterns among the noise
            const size_t at = g() % text.size();
            // Odd rounds plant a bare stem, even ones a stem with a newly drawn ending that need
            // not be in the set, which yields near misses. The place is random, so a planted piece
            // may land inside a word, where the whole-word option has to judge its neighbours.
            text.insert(at, k % 2 ? stems[g() % stems.size()] : stems[g() % stems.size()] + random_word(g, c.alphabet, 0, 4));
        }
        Opts o;
        o.fold = seed % 2 == 0;
        o.word = seed % 5 == 1;
        check(pats, text, o);
    }
}

TEST_F(MgrepRandom, LargestSet) {
    std::mt19937 g(600);
    std::string pats;
    // Random words can repeat, and the check of num_pat below expects every line to be counted,
    // repeats included.
    for (int i = 0; i < MAXPATFILE - 1; ++i) pats += random_word(g, "abcdefghijklmnopqrstuvwxyz", 4, 7) + "\n";
    std::string text;
    for (int line = 0; line < 200; ++line) {
        int words = static_cast<int>(g() % 4);
        for (int w = 0; w < words; ++w) text += random_word(g, "abcdefghijklmnopqrstuvwxyz", 2, 9) + " ";
        text += "\n";
    }
    check(pats, text, Opts{});
    EXPECT_EQ(default_search().pat.multi.num_pat, MAXPATFILE - 1);
    EXPECT_EQ(default_search().pat.multi.LONG, 1);
}

// A random expression tree over plain words, written with braces around every inner node so that
// its meaning does not hang on the parser's grouping.
struct Expr {
    // The operator is stored as its own character, so render can write it out directly. A word has
    // no kids, an inner node exactly two.
    int op = 0;  // 0 a word, ';' AND, ',' OR
    bool neg = false;
    std::string word;
    std::vector<Expr> kids;
};

// The counter is shared by the whole tree and limits its size. It is tested before a node
// branches, so siblings still waiting when it reaches 6 become single words: with depth 3 a tree
// has at most seven words, not eight.
Expr random_expr(std::mt19937 &g, int depth, int *words) {
    Expr e;
    e.neg = g() % 4 == 0;
    if (depth == 0 || *words >= 6 || g() % 3 == 0) {
        e.word = random_word(g, "abc", 1, 3);
        ++*words;
        return e;
    }
    e.op = g() % 2 ? ';' : ',';
    // Two separate statements fix the order of the draws, left subtree first, so a seed gives the
    // same tree shape whatever order a compiler evaluates arguments in.
    e.kids.push_back(random_expr(g, depth - 1, words));
    e.kids.push_back(random_expr(g, depth - 1, words));
    return e;
}

std::string render(const Expr &e) {
    // An AND of a negated ab and c gives {~ab;c}, and negating that node gives ~{~ab;c}. The
    // braces make the outer ~ cover the whole node.
    std::string s = e.op ? "{" + render(e.kids[0]) + std::string(1, static_cast<char>(e.op)) + render(e.kids[1]) + "}"
                         : e.word;
    return e.neg ? "~" + s : s;
}

bool holds(const Expr &e, const std::string &line) {
    bool v;
    if (e.op == 0)
        v = line.find(e.word) != std::string::npos;
    else if (e.op == ';')
        v = holds(e.kids[0], line) && holds(e.kids[1], line);
    else
        v = holds(e.kids[0], line) || holds(e.kids[1], line);
    // The comparison flips the verdict when the node is negated: ~ab on the line cab finds ab, so
    // v is true and the result false.
    return v != e.neg;
}

TEST_F(MgrepRandom, BooleanExpressionsJudgeEveryLine) {
    metasymb[10] = 0xC5;
    metasymb[11] = 0xC6;
    for (unsigned seed = 700; seed < 900; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 g(seed);
        int words = 0;
        Expr e = random_expr(g, 3, &words);
        std::string expr = render(e);
        std::string text = random_text(g, "abc  ", 3000);
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(expr + (inverse ? " -v" : ""));
            Opts o;
            o.inverse = inverse;
            // The steps of run are repeated here because run itself begins with reset_state, which
            // would clear the AParse that the parser is about to set.
            reset_state(o);
            D = 0;
            // The terms of the previous expression are released before the parser fills the same
            // array and count again.
            free_terminals(aterminals, &anum_terminals);
            std::vector<char> pat(expr.begin(), expr.end());
            pat.push_back('\0');
            ASSERT_GT(split_andor_pattern(pat.data(), static_cast<int>(expr.size()), aterminals, &anum_terminals, &AParse),
                      0);
            std::vector<char> terms(2 * expr.size() + 2);
            int len = 0;
            ASSERT_GT(terms_as_pattern_set(0, anum_terminals, terms.data(), &len), 0);
            ASSERT_EQ(prepare_pattern_set(-1, terms.data(), len), 0);

            std::vector<char> out(text.size() * 2 + 4096);
            quarn_finalfp = nullptr;
            quarn_outbuffer = out.data();
            quarn_outlen = static_cast<int>(out.size());
            quarn_outpointer = 0;
            char name[] = "/tmp/mgrep_bool_XXXXXX";
            int fd = mkstemp(name);
            ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            lseek(fd, 0, SEEK_SET);
            ASSERT_EQ(multi_search(fd, AParse), 0);
            close(fd);
            unlink(name);

            std::string want;
            int count = 0;
            for (const std::string &line : naive_multi::split_lines(text)) {
                if (holds(e, line) != inverse) {
                    // The expected output has a newline after every line, even where the text's
                    // last line lacks one.
                    want += line + "\n";
                    ++count;
                }
            }
            EXPECT_EQ(std::string(out.data(), static_cast<size_t>(quarn_outpointer)), want);
            EXPECT_EQ(num_of_matched, count);
            // AParse is treated as a pointer to a tree just when AComplexBoolean is set. The tree
            // has to go before the next reset_state, which zeroes AParse without freeing anything
            // and would lose the pointer.
            if (AComplexBoolean) destroy_tree(reinterpret_cast<ParseTree *>(AParse));
            AParse = 0;
            AComplexBoolean = 0;
        }
    }
}

}  // namespace
