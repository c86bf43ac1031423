// Decoding UTF-8: a character is one valid sequence (shortest form, at most U+10FFFF, no
// surrogate); every other byte is a character of its own. Translating text into a pattern's
// codes: the block steps against a character at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/utf8_text.h"
#include "library_words.h"

TEST(Utf8Decode, ValidSequencesAndBytesOfTheirOwn) {
    struct Case {
        std::string bytes;
        int32_t code_point;   // -1 - byte for a byte of its own
        int length;
    } cases[] = {
        {"a", 'a', 1},
        {"\xc3\xa9", 0xE9, 2},
        {"\xe2\x82\xac", 0x20AC, 3},
        {"\xf0\x9f\x98\x80", 0x1F600, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"\xef\xbb\xbf", 0xFEFF, 3},                   // a BOM is a character
        {std::string("\0", 1), 0, 1},
        {"\xc0\xaf", -1 - 0xC0, 1},                    // overlong forms
        {"\xc1\xbf", -1 - 0xC1, 1},
        {"\xe0\x9f\xbf", -1 - 0xE0, 1},
        {"\xf0\x8f\xbf\xbf", -1 - 0xF0, 1},
        {"\xed\xa0\x80", -1 - 0xED, 1},                // a surrogate
        {"\xf4\x90\x80\x80", -1 - 0xF4, 1},            // past U+10FFFF
        {"\xf5\x80\x80\x80", -1 - 0xF5, 1},
        {"\xff", -1 - 0xFF, 1},
        {"\x80", -1 - 0x80, 1},                        // a continuation byte alone
        {"\xe2\x82", -1 - 0xE2, 1},                    // cut by the end
        {"\xe2\x82x", -1 - 0xE2, 1},                   // cut by another character
        {"\xc3\xc3\xa9", -1 - 0xC3, 1},
    };
    for (const Case &c : cases) {
        int length = 0;
        const int32_t cp = utf8_decode(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                       static_cast<long>(c.bytes.size()), &length);
        EXPECT_EQ(cp, c.code_point) << testing::PrintToString(c.bytes);
        EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    }
}

// The translation's block steps (sixteen ASCII bytes, eight) against the same text translated a
// character at a time, where no block fits: random mixtures of ASCII, two-, three- and four-byte
// characters and bytes of their own, at every alignment.
TEST(Utf8Translate, BlocksGiveTheCodesOfOneCharacterAtATime) {
    ASSERT_TRUE(compile_default_search({"-CPUTF8", "-i", "-1", "-e", "\xc3\xa9t\xc3\xa9[\xc3\xa0x]\xe2\x82\xac"}));

    const std::vector<std::string> pieces = {"a", "E", " ", "\n", "\xc3\xa9", "\xc3\x89", "\xc3\xa0", "\xce\xb1",
                                             "\xe2\x82\xac", "\xe4\xb8\x80", "\xf0\x9f\x98\x80", "\xff",
                                             "\xc3", "\x80", "\xe2\x82"};
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; round++) {
        std::string s;
        const int ascii_run = static_cast<int>(rng() % 40);
        while (s.size() < static_cast<size_t>(rng() % 120)) {
            if (rng() % 3 == 0) s += std::string(static_cast<size_t>(rng() % (ascii_run + 1)), 'a' + static_cast<char>(rng() % 26));
            else s += pieces[rng() % pieces.size()];
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(s.data());
        std::vector<unsigned char> whole(s.size() + 1), single(s.size() + 1);
        const long k = utf8_translate(bytes, static_cast<long>(s.size()), whole.data());
        long one_by_one = 0;
        for (long i = 0; i < static_cast<long>(s.size());) {
            int length = 0;
            utf8_decode(bytes + i, static_cast<long>(s.size()) - i, &length);
            one_by_one += utf8_translate(bytes + i, length, single.data() + one_by_one);
            i += length;
        }
        ASSERT_EQ(k, one_by_one) << testing::PrintToString(s);
        EXPECT_EQ(std::string(whole.begin(), whole.begin() + k), std::string(single.begin(), single.begin() + k))
            << testing::PrintToString(s);
    }
}
