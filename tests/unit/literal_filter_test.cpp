// The vector filters of the exact and approximate simple engines against a plain scan: every
// window of the pattern (and every place a piece ends) is reported, in order, and nothing else,
// on random texts with and without case folding, with the wide loops and with the narrower ones
// that processors without 32-byte vectors take.
#include "engines/literal_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct WideSetting {  // restores the processor's choice after each case
    bool saved = lit_wide;
    ~WideSetting() { lit_wide = saved; }
};

std::string random_text(std::mt19937 &g, const char *alphabet, size_t n) {
    std::string t;
    const size_t k = std::char_traits<char>::length(alphabet);
    for (size_t i = 0; i < n; ++i) t += alphabet[g() % k];
    return t;
}

TEST(LiteralFilter, ReportsEveryWindowOfThePatternInOrder) {
    WideSetting keep;
    unsigned char identity[256], folded[256], classes[256];
    for (int c = 0; c < 256; ++c) {
        identity[c] = static_cast<unsigned char>(c);
        folded[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        classes[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? 'a' : c);  // too wide to test
    }
    const unsigned char *tables[] = {identity, folded, classes};
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 g(seed);
        const bool wide = seed % 2 == 0;
        lit_wide = wide && keep.saved;
        const unsigned char *tr = tables[seed % 3];
        const size_t m = 1 + g() % 40;
        std::string text = random_text(g, seed % 4 == 0 ? "acgt" : "abcAB .", 2000 + g() % 3000);
        const std::string pat = text.substr(g() % (text.size() - m), m);
        for (int k = 0; k < 20; ++k) text.replace(g() % (text.size() - m), m, pat);  // overlaps too
        std::vector<unsigned char> tp(m);
        for (size_t i = 0; i < m; ++i) tp[i] = tr[static_cast<unsigned char>(pat[i])];
        // A sample with the statistics of the text, or none (the fixed ranking).
        LitFilter f;
        lit_prepare(f, tp.data(), static_cast<int>(m), tr,
                    seed % 5 ? reinterpret_cast<const unsigned char *>(text.data()) : nullptr,
                    static_cast<long>(text.size()));
        SCOPED_TRACE(testing::Message() << "seed " << seed << " m " << m << " wide " << lit_wide);
        // Under the class table a lower-case letter stands for 26 bytes: such positions are not
        // tested, and a pattern of nothing else is left to the skip search.
        const bool testable = tr != classes || pat.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
        ASSERT_EQ(f.usable, testable);
        if (!testable) continue;
        std::vector<long> want, got;
        for (size_t w = 0; w + m <= text.size(); ++w) {
            size_t i = 0;
            while (i < m && tr[static_cast<unsigned char>(text[w + i])] == tp[i]) ++i;
            if (i == m) want.push_back(static_cast<long>(w));
        }
        auto *t = reinterpret_cast<unsigned char *>(text.data());
        unsigned char *last = t + text.size() - m;
        for (unsigned char *w = t; w <= last; ++w) {
            w = lit_next(f, w, last);
            if (w == nullptr) break;
            got.push_back(w - t);
        }
        ASSERT_EQ(got, want);
    }
}

TEST(LiteralFilter, ReportsEveryPlaceWherePieceEndsAgree) {
    WideSetting keep;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        std::mt19937 g(seed);
        lit_wide = seed % 2 == 0 && keep.saved;
        const int h = 1 + static_cast<int>(g() % 3), count = 1 + static_cast<int>(g() % 9);
        std::string text = random_text(g, "abcde\n", 1000 + g() % 2000);
        std::vector<std::string> pieces;
        std::vector<const unsigned char *> ends;
        for (int k = 0; k < count; ++k) pieces.push_back(random_text(g, "abcde", 3));
        for (const std::string &p : pieces) ends.push_back(reinterpret_cast<const unsigned char *>(p.data()) + 2);
        PieceFilter f;
        piece_prepare(f, ends.data(), count, h);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " h " << h << " pieces " << count);
        std::vector<long> want, got;
        const long to = static_cast<long>(text.size()) - 1 - static_cast<long>(g() % 40);
        for (long r = h - 1; r <= to; ++r)
            for (const std::string &p : pieces)
                if (text.compare(static_cast<size_t>(r - h + 1), static_cast<size_t>(h), p, static_cast<size_t>(3 - h),
                                 static_cast<size_t>(h)) == 0) {
                    want.push_back(r);
                    break;
                }
        auto *t = reinterpret_cast<const unsigned char *>(text.data());
        for (long r = h - 1; r <= to; ++r) {
            r = piece_next(f, t, r, to);
            if (r < 0) break;
            got.push_back(r);
        }
        ASSERT_EQ(got, want);
    }
}

}  // namespace
