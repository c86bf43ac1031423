// How the pattern compiler names a pattern in its messages.
//
// A message quotes the pattern as the search was given it (`quarn_saved_pattern`): the compiler's
// own text may already be UTF-8 codes or have lost its AND/OR braces, and neither is what the user
// typed. A pattern is at most a few hundred bytes, but a message never repeats more than
// QUOTED_PATTERN_MAX of them, so that one bad pattern cannot flood the terminal.
//
// Tested by tests/unit/pattern_quote_test.cpp.
#include "pattern/pattern_quote.h"

#include "driver/state.h"

std::string cut_for_message(const std::string &text) {
    if (text.size() <= QUOTED_PATTERN_MAX) return text;
    std::size_t end = QUOTED_PATTERN_MAX;
    // A UTF-8 continuation byte at the cut belongs to the character before it: cut in front of
    // that character instead.
    if (UTF8_MODE)
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

std::string pattern_for_message(const char *compiled) {
    const char *given = quarn_saved_pattern != nullptr ? quarn_saved_pattern : compiled;
    return cut_for_message(given != nullptr ? given : "");
}
