// Mask generation on coded patterns: the worked example, classes, exact parts, wrappings, limits
// and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "unit/coded_setup.h"

using coded::compile;
using coded::fresh;

namespace {

// The byte values whose mask has the given position bit set.
std::string members(uint32_t bit) {
    std::string s;
    for (int b = 0; b < 256; b++)
        if (Mask[b] & bit) s += static_cast<char>(b);
    return s;
}

std::string all_bytes_but(const std::string &gone) {
    std::string s;
    for (int b = 0; b < 256; b++)
        if (gone.find(static_cast<char>(b)) == std::string::npos) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(Masks, WorkedExampleAb) {
    fresh();
    ASSERT_EQ(compile("ab"), 4);
    EXPECT_EQ(std::string(Pattern), std::string("\n") + coded::ms(11) + "ab");
    EXPECT_EQ(Init[0], 0xFFFFFFF0u | 0x4u);
    EXPECT_EQ(Init1, Init[0] | 0x8u | 0x1u);
    EXPECT_EQ(D_endpos, 0x8u);
    EXPECT_EQ(endposition, 0x1u);
    EXPECT_EQ(NO_ERR_MASK, ~0x8u);
    EXPECT_EQ(Mask['a'], 0x2u);
    EXPECT_EQ(Mask['b'], 0x1u);
    EXPECT_EQ(Mask['\n'], 0x8u);
    EXPECT_EQ(Mask['c'], 0u);
    EXPECT_EQ(AND, 0);
}

// Each case: a typed pattern whose last position is a class, and the bytes that position takes.
TEST(Masks, ClassesHoldTheirMembers) {
    struct Case {
        const char *pattern;
        std::string bytes;
    } cases[] = {
        {"[a-c]", "abc"},
        {"[^abc]", all_bytes_but("abc")},
        {"[-a]", "-a"},
        {"[a-]", "-a"},
        {"[^-a]", all_bytes_but("-a")},
        {"[a\\-c]", "-ac"},
        {"[]", ""},
        {"[^]", all_bytes_but("")},
        {"[.]", all_bytes_but("\n")},
        {"[#*(,;<]", "#(*,;<"},
        // More than 15 members and ranges: all are kept.
        {"[abcdefghijklmnopqrst]", "abcdefghijklmnopqrst"},
        {"[a-bd-ef-gh-ij-kl-mn-op-qr-st-uv-wx-y0-12-34-5]", "012345abdefghijklmnopqrstuvwxy"},
    };
    for (const Case &c : cases) {
        fresh();
        ASSERT_EQ(compile(c.pattern), 3) << c.pattern;
        EXPECT_EQ(members(0x1u), c.bytes) << c.pattern;
    }
}

TEST(Masks, AnyCharacterTakesTheNewlineOnlyInRegularExpressions) {
    fresh();
    ASSERT_EQ(compile("a.b"), 5);
    EXPECT_EQ(members(0x2u), all_bytes_but("\n"));

    // A full regular expression's coded pattern has no delimiter part: any, a, any.
    fresh();
    REGEX = 1;
    std::string re = {coded::ms(14), 'a', coded::ms(12), coded::ms(14)};
    std::strcpy(Pattern, re.c_str());
    ASSERT_EQ(build_masks(reinterpret_cast<unsigned char *>(Pattern), 0), 3);
    EXPECT_EQ(members(0x4u), all_bytes_but(""));
    EXPECT_EQ(members(0x2u), "a");
}

TEST(Masks, ExactPartsWildcardsAndTerms) {
    fresh();
    // newline, separator, a, b, x: a and b exact besides the delimiter's newline.
    ASSERT_EQ(compile("<ab>x"), 5);
    EXPECT_EQ(NO_ERR_MASK, ~(0x10u | 0x4u | 0x2u));

    fresh();
    // newline, separator, a, b, c: the wildcard belongs to b.
    ASSERT_EQ(compile("ab#c"), 5);
    EXPECT_EQ(wildmask, 0x2u);
    EXPECT_EQ(Init1 & 0x2u, 0x2u);

    fresh();
    // newline, separator, a, b, separator, c: AND terms; the separators live in Init.
    LINENUM = 1;  // keeps the AND/OR split from taking the pattern
    ASSERT_EQ(compile("ab;c"), 6);
    EXPECT_EQ(AND, 1);
    EXPECT_EQ(Init[0], 0xFFFFFFC0u | 0x10u | 0x2u);
    EXPECT_EQ(endposition, 0x4u | 0x1u);
    EXPECT_EQ(D_endpos, 0x20u);
}

TEST(Masks, WordAndLineWrappings) {
    fresh();
    WORDBOUND = 1;
    // newline, separator, boundary, a, boundary
    ASSERT_EQ(compile("a"), 5);
    EXPECT_EQ(NO_ERR_MASK, ~(0x10u | 0x4u | 0x1u));
    std::string boundary = members(0x4u);
    EXPECT_EQ(boundary, members(0x1u));
    EXPECT_NE(boundary.find(' '), std::string::npos);
    EXPECT_NE(boundary.find('\n'), std::string::npos);
    EXPECT_EQ(boundary.find('a'), std::string::npos);
    EXPECT_EQ(boundary.find('0'), std::string::npos);
    EXPECT_EQ(boundary.find('\0'), std::string::npos);
    EXPECT_EQ(boundary.find('\x80'), std::string::npos);
    EXPECT_EQ(boundary.size(), 127u - 62u);

    fresh();
    WHOLELINE = 1;
    // newline, separator, line start, a, newline
    ASSERT_EQ(compile("a"), 5);
    EXPECT_EQ(members(0x4u), std::string("\n") + coded::ms(15));
    EXPECT_EQ(members(0x1u), "\n");
    EXPECT_EQ(NO_ERR_MASK, ~(0x10u | 0x4u | 0x1u));
}

TEST(Masks, FoldingSharesMasks) {
    fresh();
    NOUPPER = 1;
    for (int b = 'A'; b <= 'Z'; b++) LUT[b] = static_cast<unsigned char>(b - 'A' + 'a');
    ASSERT_EQ(compile("aB"), 4);
    EXPECT_EQ(Mask['A'], Mask['a']);
    EXPECT_EQ(Mask['B'], Mask['b']);
    EXPECT_EQ(Mask['b'], 0x1u);
}

// 31 positions fill one word; more are described by the wide rows alone.
TEST(Masks, PositionLimit) {
    fresh();
    EXPECT_EQ(compile(std::string(29, 'a')), 31);
    EXPECT_EQ(default_search().pat.engines.coded_pattern().words, 1);
    EXPECT_EQ(Init[0], 0x80000000u | 0x20000000u);
    fresh();
    EXPECT_EQ(compile(std::string(30, 'a')), 32);
    EXPECT_EQ(Init[0], 0u);
    EXPECT_EQ(Mask['a'], 0u);
    EXPECT_EQ(default_search().pat.engines.coded_pattern().m, 32);
}

TEST(Masks, Refusals) {
    struct Case {
        const char *pattern;
        const char *message;
    } cases[] = {
        {"<ab", "quarn: unmatched '<', '>' (use \\<, \\> to search for <, >)\n"},
        {"ab>", "quarn: unmatched '<', '>' (use \\<, \\> to search for <, >)\n"},
        {"[ab", "quarn: unmatched '[', ']' (use \\[, \\] to search for [, ])\n"},
        {"ab]", "quarn: unmatched '[', ']' (use \\[, \\] to search for [, ])\n"},
        {"a;b,c", "illegal pattern: cannot handle OR (',') and AND (';')/regular-expressions simultaneously\n"},
        {"a,b;c", "illegal pattern: cannot handle AND (';') and OR (',')/regular-expressions simultaneously\n"},
    };
    for (const Case &c : cases) {
        fresh();
        LINENUM = 1;  // keeps the AND/OR split from taking the mixed terms
        testing::internal::CaptureStderr();
        EXPECT_EQ(compile(c.pattern), -1) << c.pattern;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.pattern;
    }
}
