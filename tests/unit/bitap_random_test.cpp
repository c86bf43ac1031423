// The exact bit-parallel search against the reference matcher of coded patterns, on random
// patterns (classes, ".", "#", anchors, AND and OR terms, -w, -x, -p, -v, case folding, -d) and
// random texts whose records are short or far longer than a block, with lengths at and around the
// block boundaries. Each selected record must reach `output` whole, with the engine's record
// number, in order; files and text in memory must give the same records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engines/bitap.h"
#include "reference/coded_match.h"
#include "unit/coded_setup.h"

namespace {

struct Call {
    std::string bytes;
    int recno;
    bool operator==(const Call &o) const { return bytes == o.bytes && recno == o.recno; }
};
std::vector<Call> calls;

}  // namespace

// The record output is replaced by a recorder: the test checks the bounds the engine hands over.
int output(Search &, unsigned char *buffer, int start, int end, int recno, long long) {
    if (end < start) return 0;
    num_of_matched++;
    calls.push_back({std::string(reinterpret_cast<char *>(buffer) + start, static_cast<size_t>(end - start + 1)), recno});
    return 0;
}
int file_out(Search &, const char *) { return 0; }

namespace {

constexpr int BLOCK = 49152;

std::string random_item(std::mt19937 &rng) {
    static const char *items[] = {"a", "b", "c", "a", "b", ".", "[ab]", "[^a]", "[a-b]", "[^-a]", "[b\\-]", "[.c]"};
    return items[rng() % (sizeof items / sizeof *items)];
}

std::string random_term(std::mt19937 &rng) {
    std::string t;
    int n = 1 + static_cast<int>(rng() % 4);
    if (rng() % 6 == 0) t += "^";
    for (int k = 0; k < n; k++) {
        if (k > 0 && rng() % 5 == 0) t += "#";
        t += random_item(rng);
    }
    if (rng() % 6 == 0) t += "$";
    return t;
}

std::string random_text(std::mt19937 &rng, const std::string &delim) {
    static const int sizes[] = {0, 1, 7, 300, 5000, BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK, 2 * BLOCK + 3, 150000};
    int size = sizes[rng() % (sizeof sizes / sizeof *sizes)];
    // Records from a few bytes to several blocks long.
    int newline_every = (rng() % 3 == 0) ? 120000 : static_cast<int>(2 + rng() % 40);
    std::string alphabet = (rng() % 2) ? "aab" : "abcA -";
    std::string t;
    t.reserve(static_cast<size_t>(size));
    while (static_cast<int>(t.size()) < size) {
        if (rng() % static_cast<unsigned>(newline_every) == 0)
            t += '\n';
        else if (!delim.empty() && delim != "\n" && rng() % static_cast<unsigned>(newline_every * 2 + 1) == 0)
            t += delim;
        else
            t += alphabet[rng() % alphabet.size()];
    }
    t.resize(static_cast<size_t>(size));
    if (size > 0 && rng() % 2) t.back() = '\n';
    return t;
}

std::string show(const std::vector<Call> &v) {
    std::string s;
    for (const Call &c : v) {
        std::string b = c.bytes.size() > 40 ? c.bytes.substr(0, 40) + "...(" + std::to_string(c.bytes.size()) + ")" : c.bytes;
        s += "  #" + std::to_string(c.recno) + " [" + b + "]\n";
    }
    return s;
}

int run_file(const std::string &text) {
    char name[] = "/tmp/bitap_random_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    int r = bitap(old_D_pat, Pattern, fd, M, 0);
    close(fd);
    unlink(name);
    return r;
}

}  // namespace

TEST(BitapRandom, MatchesTheReference) {
    const unsigned seed = 20261222;
    std::mt19937 rng(seed);
    static const char *delims[] = {"", "", "", "$$", "^c", "ba"};
    for (int round = 0; round < 400; round++) {
        std::string delim = delims[rng() % (sizeof delims / sizeof *delims)];
        std::string typed = random_term(rng);
        int extra = static_cast<int>(rng() % 4);
        char sep = (rng() % 2) ? ';' : ',';
        for (int k = 0; k < extra && k < 2; k++) typed += sep + random_term(rng);
        coded::fresh(delim);
        LINENUM = 1;  // keeps the AND/OR split from handing the terms to the multi-pattern engine
        int option = static_cast<int>(rng() % 10);
        WORDBOUND = option == 1;
        WHOLELINE = option == 2;
        I = option == 3 ? 0 : 1;
        INVERSE = rng() % 4 == 0;
        if (option == 4) {
            NOUPPER = 1;
            for (int b = 'A'; b <= 'Z'; b++) LUT[b] = static_cast<unsigned char>(b - 'A' + 'a');
        }
        if (coded::compile(typed) < 0) continue;
        const ref::Coded pattern = ref::parse(Pattern, metasymb);
        const std::string text = random_text(rng, pattern.delimiter);

        // Case folding applies to the whole coded pattern, the delimiter term included.
        std::string folded = text;
        for (char &c : folded) c = static_cast<char>(LUT[static_cast<unsigned char>(c)]);
        const std::string scanned = "\n" + text + pattern.delimiter;
        std::vector<Call> expected;
        for (const ref::Record &r : ref::records(folded, pattern.delimiter, DELIMITER != 0)) {
            bool matched = ref::record_matches(pattern, r.match_text, I == 0);
            // The bytes as the text holds them.
            std::string raw = scanned.substr(r.at, r.bytes.size());
            if (matched != (INVERSE != 0) && !r.bytes.empty()) expected.push_back({raw, r.number});
        }

        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << " pattern '" << typed
                                        << "' delimiter '" << delim << "' option " << option << " -v " << INVERSE
                                        << " text size " << text.size());
        char saved_delim[MAXDELIM];
        std::strcpy(saved_delim, old_D_pat);
        calls.clear();
        num_of_matched = prev_num_of_matched = 0;
        ASSERT_EQ(run_file(text), 0);
        EXPECT_TRUE(calls == expected) << "file, got\n" << show(calls) << "expected\n" << show(expected);

        std::strcpy(old_D_pat, saved_delim);
        calls.clear();
        std::string copy = text;
        quarn_inbuffer = copy.empty() ? nullptr : &copy[0];
        quarn_inlen = static_cast<int>(copy.size());
        ASSERT_EQ(bitap(old_D_pat, Pattern, -1, M, 0), 0);
        EXPECT_TRUE(calls == expected) << "memory, got\n" << show(calls) << "expected\n" << show(expected);
        if (HasFailure()) break;
    }
}
