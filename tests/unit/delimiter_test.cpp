// The record delimiter's plain form and the forward and backward searches.
#include <gtest/gtest.h>

#include <string>

#include "pattern/delimiter.h"

namespace {

std::string plain(const std::string &option_text) {
    char buf[32] = {};
    char dest[32];
    int len = -1;
    std::string form = "<" + option_text + ">; ";
    form.copy(buf, form.size());
    preprocess_delimiter(buf + 1, static_cast<int>(option_text.size()), dest, &len);
    EXPECT_EQ(len, static_cast<int>(std::string(dest).size()));
    return std::string(dest, static_cast<size_t>(len));
}

}  // namespace

TEST(PreprocessDelimiter, ResolvesAnchorsAndEscapes) {
    EXPECT_EQ(plain("$$"), "\n\n");
    EXPECT_EQ(plain("^From "), "\nFrom ");
    EXPECT_EQ(plain("\\$"), "$");
    EXPECT_EQ(plain("a\\^b<c>"), "a^b<c>");
    // In place, as the driver calls it on D_pattern.
    char d[32] = "<^x>; ";
    int len = 0;
    preprocess_delimiter(d + 1, 2, d, &len);
    EXPECT_EQ(std::string(d), "\nx");
    EXPECT_EQ(len, 2);
}

// Offsets are relative to the text's start; end is the text's length less `cut`; -1 stands for
// end + 1 (forward) or begin (backward).
TEST(Delimiters, ForwardAndBackward) {
    struct Case {
        const char *text;
        int cut;
        const char *delim;
        int from;      // start (forward) and position (backward)
        int outtail;
        int forward;
        int backward;
    } cases[] = {
        {"abcdef", 0, "XY", 0, 0, -1, -1},    // no occurrence
        {"XYabc", 0, "XY", 0, 0, 0, -1},      // at start
        {"XYabc", 0, "XY", 0, 1, 2, -1},
        {"abcXY", 0, "XY", 0, 0, 3, -1},      // at the end
        {"abcXY", 1, "XY", 0, 0, -1, -1},     // its last byte is the byte at end: not found
        {"abcXYd", 0, "XY", 0, 1, 5, -1},
        {"abcXYd", 0, "XY", 5, 0, -1, 3},     // backward: ends right at position
        {"abcXYd", 0, "XY", 5, 1, -1, 5},
        {"abcXYd", 0, "XY", 4, 0, -1, -1},    // backward: ends after position
        {"\nab\ncd", 0, "\n", 0, 0, 3, -1},   // one newline: the byte at start is passed over
        {"\nab\ncd", 0, "\n", 0, 1, 4, -1},
        {"abcd", 0, "\n", 0, 1, 4, -1},       // no newline: the fast path stops at end
        {"ab\ncd", 0, "\n", 5, 0, -1, 2},
        {"ab\ncd", 0, "\n", 5, 1, -1, 3},
        {"abcd", 0, "\n", 3, 1, 4, -1},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        auto *b = reinterpret_cast<unsigned char *>(&text[0]);
        unsigned char *e = b + text.size() - c.cut;
        int k = static_cast<int>(std::string(c.delim).size());
        SCOPED_TRACE(testing::Message() << "text '" << c.text << "' from " << c.from << " outtail " << c.outtail);
        EXPECT_EQ(forward_delimiter(b + c.from, e, c.delim, k, c.outtail) - b, c.forward == -1 ? (e + 1) - b : c.forward);
        EXPECT_EQ(backward_delimiter(b + c.from, b, c.delim, k, c.outtail) - b, c.backward == -1 ? 0 : c.backward);
    }
}
