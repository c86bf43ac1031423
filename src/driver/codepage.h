// Code pages and the translation table LUT (codepage.cpp).
#pragma once

// The console's current code page number, or -1 (or any number that is not a supported code page)
// when it cannot be had. Each program's platform layer provides it.
int get_current_codepage();

// Settles the code page (CODEPAGE_STR or the console's), builds LUT and metasymb, and writes the
// information lines that VERBOSE asks for. A step of option reading, after the option letters.
void settle_codepage();
