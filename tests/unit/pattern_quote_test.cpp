// How the pattern compiler quotes a pattern in its messages: the pattern as the search was given
// it, cut with "..." past QUOTED_PATTERN_MAX bytes, never inside a UTF-8 character.
#include <gtest/gtest.h>

#include <string>

#include "driver/state.h"
#include "pattern/pattern_quote.h"

namespace {

TEST(PatternQuote, LongPatternsAreCut) {
    UTF8_MODE = 0;
    const std::string fits(QUOTED_PATTERN_MAX, 'a');
    EXPECT_EQ(cut_for_message(fits), fits);
    EXPECT_EQ(cut_for_message(fits + "b"), fits + "...");
    EXPECT_EQ(cut_for_message(""), "");
}

TEST(PatternQuote, UTF8CutKeepsCharactersWhole) {
    // "é" (C3 A9) straddles the cut: in UTF-8 mode it goes whole, in a byte code page the cut
    // stays where it is.
    const std::string text = std::string(QUOTED_PATTERN_MAX - 1, 'a') + "\xC3\xA9" + "zz";
    UTF8_MODE = 1;
    EXPECT_EQ(cut_for_message(text), std::string(QUOTED_PATTERN_MAX - 1, 'a') + "...");
    UTF8_MODE = 0;
    EXPECT_EQ(cut_for_message(text), text.substr(0, QUOTED_PATTERN_MAX) + "...");
}

TEST(PatternQuote, TheGivenPatternWinsOverTheCompiledText) {
    quarn_saved_pattern = nullptr;
    EXPECT_EQ(pattern_for_message("a,b"), "a,b");
    char given[] = "{a,b";
    quarn_saved_pattern = given;
    EXPECT_EQ(pattern_for_message("a,b"), "{a,b");
    quarn_saved_pattern = nullptr;
}

}  // namespace
