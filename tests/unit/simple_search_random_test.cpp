// The exact simple engines (Boyer-Moore up to 20 bytes, pair hashing above) against the brute-force
// reference, on random texts with planted occurrences: lines of every length up to several blocks,
// occurrences across block boundaries, files with and without a final newline, files and pipes,
// with and without -i, -w, -x, -v, -c and -l.
#include <gtest/gtest.h>

#include <random>

#include "reference/exact.h"
#include "unit/simple_search_harness.h"

namespace {

using sgrep_harness::run;

std::string random_pattern(std::mt19937 &rng, size_t m) {
    static const char alpha[] = "abcab";
    std::string p;
    for (size_t i = 0; i < m; ++i) p += alpha[rng() % 5];
    return p;
}

// A line length: mostly short, sometimes around the carry area, the block, or several blocks.
size_t line_length(std::mt19937 &rng) {
    switch (rng() % 40) {
    case 0: return 1000 + rng() % 60;
    case 1: return 32700 + rng() % 120;
    case 2: return 70000 + rng() % 5000;
    default: return rng() % 70;
    }
}

std::string random_text(std::mt19937 &rng, const std::string &pat, bool whole_lines, size_t target) {
    static const char alpha[] = "abcAB .,x1_";
    std::string t;
    while (t.size() < target) {
        size_t len = line_length(rng);
        std::string line;
        if (whole_lines && rng() % 3 == 0) {
            line = pat;
        } else {
            for (size_t i = 0; i < len; ++i) line += alpha[rng() % (sizeof alpha - 1)];
            int plant = static_cast<int>(rng() % 3);
            for (int k = 0; k < plant && line.size() >= pat.size(); ++k)
                line.replace(rng() % (line.size() - pat.size() + 1), pat.size(), pat);
        }
        for (char &c : line)  // some occurrences in upper case, for -i
            if (rng() % 4 == 0 && c >= 'a' && c <= 'c') c = static_cast<char>(c - 'a' + 'A');
        t += line;
        t += '\n';
    }
    // An occurrence right across the first block boundary.
    if (t.size() > 32768 + pat.size() && rng() % 2) t.replace(32768 - rng() % pat.size(), pat.size(), pat);
    return t;
}

std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &x : v) s += x;
    return s;
}

TEST(SgrepRandom, SelectsTheRecordsOfTheReference) {
    const unsigned seed = 20261222;
    std::mt19937 rng(seed);
    const size_t lengths[] = {1, 2, 3, 5, 8, 13, 19, 20, 21, 22, 30, 64, 120};
    for (int round = 0; round < 240; ++round) {
        sgrep_harness::reset();
        exact_ref::Options o;
        o.icase = rng() % 3 == 0;
        const int wl = static_cast<int>(rng() % 4);
        o.word = wl == 1;
        o.line = wl == 2;
        o.inverse = rng() % 3 == 0;
        const int mode = static_cast<int>(rng() % 4);  // 0, 1 records; 2 -c; 3 -l
        const bool pipe = rng() % 4 == 0;
        const size_t m = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
        std::string pat = random_pattern(rng, m);
        const size_t target = rng() % 5 == 0 ? 120000 : rng() % 3000;
        std::string text = random_text(rng, pat, o.line, target);
        if (rng() % 2 && !text.empty()) text.pop_back();  // no final newline
        if (rng() % 3 == 0) text += pat;                  // an occurrence on the very last byte

        if (o.icase) sgrep_harness::fold_case();
        INVERSE = o.inverse;
        WORDBOUND = o.word;
        WHOLELINE = o.line;
        COUNT = mode == 2;
        FILENAMEONLY = mode == 3;
        const auto expected = exact_ref::select(text, pat, o);
        auto r = run(text, pat, pipe);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round << " m " << m << " i"
                                          << o.icase << " w" << o.word << " x" << o.line << " v"
                                          << o.inverse << " mode " << mode << " pipe " << pipe
                                          << " size " << text.size());
        ASSERT_EQ(r.rc, 0);
        if (mode < 2) {
            ASSERT_EQ(r.count, static_cast<int>(expected.size()));
            ASSERT_TRUE(r.out == joined(expected)) << "output differs";
        } else if (mode == 2) {
            ASSERT_EQ(r.count, static_cast<int>(expected.size()));
            ASSERT_EQ(r.out, "");
        } else {
            ASSERT_EQ(r.count, expected.empty() ? 0 : 1);
            ASSERT_EQ(r.out, expected.empty() ? "" : "f.txt\n");
        }
    }
}

// -d records: the delimiter begins records, or (-t) ends them; records longer than the blocks.
TEST(SgrepRandom, SelectsDelimitedRecordsOfTheReference) {
    const unsigned seed = 7;
    std::mt19937 rng(seed);
    const size_t lengths[] = {1, 2, 4, 9, 20, 21, 33};
    const std::string delim = "#%";
    for (int round = 0; round < 120; ++round) {
        sgrep_harness::reset();
        exact_ref::Options o;
        o.icase = rng() % 3 == 0;
        o.inverse = rng() % 3 == 0;
        const bool outtail = rng() % 2;
        const size_t m = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
        std::string pat = random_pattern(rng, m);
        std::string text = random_text(rng, pat, false, rng() % 5 == 0 ? 90000 : rng() % 3000);
        // Turn some newlines into delimiters, so records run over lines and over blocks.
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n' && rng() % 3 == 0) text.replace(i, 1, delim);
        if (rng() % 3 == 0) text += pat;
        if (rng() % 4 == 0) text += delim;

        if (o.icase) sgrep_harness::fold_case();
        INVERSE = o.inverse;
        DELIMITER = 1;
        OUTTAIL = outtail;
        std::strcpy(D_pattern, delim.c_str());
        D_length = static_cast<int>(delim.size());
        const auto expected = exact_ref::select_delimited(text, pat, delim, outtail, o);
        auto r = run(text, pat, rng() % 4 == 0);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round << " m " << m << " i"
                                          << o.icase << " v" << o.inverse << " t" << outtail << " size "
                                          << text.size());
        ASSERT_EQ(r.rc, 0);
        ASSERT_EQ(r.count, static_cast<int>(expected.size()));
        ASSERT_TRUE(r.out == joined(expected)) << "output differs";
    }
}

}  // namespace
