// Code pages and the translation table LUT (codepage.cpp).
//
// Tested by tests/unit/codepage_test.cpp and tests/cli/codepage.cases.
#pragma once

#include <array>

// The console's current code page number, or -1 (or any number that is not a supported code page)
// when it cannot be had. Each program's platform layer provides it.
int get_current_codepage();

// Whether the text of -CP ("" when none was given) selects UTF-8: a UTF-8 name, or no -CP in a
// locale whose charset is UTF-8.
bool code_page_is_utf8(const char *codepage_text);

// Settles the code page (CODEPAGE_STR, else UTF-8 in a UTF-8 locale, else the console's), builds
// LUT and metasymb, and writes the information lines that VERBOSE asks for. A step of option
// reading, after the option letters.
void settle_codepage();

// The fixed data of one code page, for every byte value: its -i byte (upper to lower case), its
// -ia byte (accented and special characters to plain ASCII), its -i# byte (the class: 'a' letter,
// '1' digit, '#' other) and its metasymbol number (0 for an ordinary byte, 1 to 16 for the bytes
// the pattern compiler uses as internal codes).
struct CodePageEntry {
    unsigned char lower;
    unsigned char ascii;
    unsigned char klass;
    int metasymbol;
};
struct CodePageBlock {
    std::array<CodePageEntry, 256> entry;
    int number;
};
constexpr int NUM_CODEPAGES = 2;
// Block 0 is code page 437, block 1 code page 850 (also the fallback for any other page).
extern const std::array<CodePageBlock, NUM_CODEPAGES> CP;
