// The needle scan of UTF-8 patterns: the vector pass and the shift pass report exactly the
// occurrences a plain search finds, on random texts with needles of one and of several lengths.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/utf8_needles.h"

namespace {

std::vector<long> hits(const NeedleScan &scan, const std::string &text) {
    std::set<long> at;
    scan.scan(reinterpret_cast<const unsigned char *>(text.data()), static_cast<long>(text.size()), [&](long p) {
        at.insert(p);
        return p + 1;   // every occurrence
    });
    return {at.begin(), at.end()};
}

std::vector<long> plain(const std::vector<std::string> &needles, const std::string &text) {
    std::set<long> at;
    for (const auto &n : needles)
        for (size_t p = text.find(n); p != std::string::npos; p = text.find(n, p + 1)) at.insert(static_cast<long>(p));
    return {at.begin(), at.end()};
}

}  // namespace

TEST(Utf8Needles, VectorAndShiftPassesFindWhatAPlainSearchFinds) {
    std::mt19937 rng(3);
    const std::vector<std::string> pieces = {"a", "A", "e", "E", "\xc3\xa9", "\xc3\x89", "\xd0\xb6", "\xd0\x96", " ", "\n", "x"};
    for (int round = 0; round < 300; round++) {
        std::string text;
        const size_t size = rng() % 3000;
        while (text.size() < size) text += pieces[rng() % pieces.size()];
        // The spellings of a short piece under -i, sometimes with needles of other lengths too.
        std::vector<std::string> needles{""};
        const int chars = 1 + static_cast<int>(rng() % 4);
        for (int c = 0; c < chars; c++) {
            const size_t k = (rng() % (pieces.size() / 2)) * 2;
            std::vector<std::string> next;
            for (const auto &h : needles) {
                next.push_back(h + pieces[k]);
                if (rng() % 2) next.push_back(h + pieces[k + 1]);
            }
            needles.swap(next);
        }
        if (rng() % 3 == 0) needles.push_back(pieces[rng() % pieces.size()] + pieces[rng() % pieces.size()]);
        std::sort(needles.begin(), needles.end());
        needles.erase(std::unique(needles.begin(), needles.end()), needles.end());
        NeedleScan vector_scan(needles), narrow_scan(needles), shift_scan(needles);
        narrow_scan.wide = false;
        shift_scan.vector = false;
        const auto want = plain(needles, text);
        ASSERT_EQ(hits(vector_scan, text), want) << "round " << round;
        ASSERT_EQ(hits(narrow_scan, text), want) << "round " << round;
        ASSERT_EQ(hits(shift_scan, text), want) << "round " << round;
    }
}
