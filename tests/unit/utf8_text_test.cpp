// Decoding UTF-8: a character is one valid sequence (shortest form, at most U+10FFFF, no
// surrogate); every other byte is a character of its own.
#include <gtest/gtest.h>

#include <string>

#include "driver/utf8_text.h"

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
