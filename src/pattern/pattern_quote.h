// How the pattern compiler names a pattern in its messages (pattern_quote.cpp).
//
// Tested by tests/unit/pattern_quote_test.cpp.
#pragma once
#include <cstddef>
#include <string>

// A message quotes at most this many bytes of a pattern; a longer one is cut and "..." follows.
constexpr std::size_t QUOTED_PATTERN_MAX = 200;

// The pattern as the search was given it, cut for a message. `compiled` is the text the compiler
// works on, which after UTF-8 coding or the removal of AND/OR braces differs from what the user
// wrote; it stands in only when no search has recorded its pattern (a unit called on its own).
std::string pattern_for_message(const char *compiled);

// `text` cut to QUOTED_PATTERN_MAX bytes, with "..." behind a cut; in UTF-8 mode never inside a
// character.
std::string cut_for_message(const std::string &text);
