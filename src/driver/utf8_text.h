// UTF-8 text: the characters of the pattern, their codes, and the translation of text
// into codes (utf8_text.cpp); the search of one input in codes (utf8_run.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Unicode version of the character data linked in, as "15.0.0".
const char *utf8_unicode_version();
// The version of the library that carries it.
const char *utf8_library_version();

// Decodes one character at s[0..n): its code point and its length in bytes. A byte that does not
// begin a valid sequence (shortest form, at most U+10FFFF, no surrogate) is a character of its
// own: length 1 and code point -1 - byte.
int32_t utf8_decode(const unsigned char *s, long n, int *length);

// Prepares the search of the typed pattern in UTF-8 mode (UTF8_MODE set), before the pattern is
// checked and coded: either the pattern is searched as its bytes (an exact literal, where UTF-8
// text needs no translation), or its characters get codes and `pattern` is rewritten into them
// (UTF8_CODES set). 0, or -1 after a message.
int utf8_prepare_pattern(char *pattern, int capacity);

// The patterns of a pattern file or buffer in UTF-8 mode: when they need codes, `text` (one
// pattern a line) is rewritten into codes and UTF8_CODES set. 0, or -1 after a message.
int utf8_prepare_pattern_set(std::string &text);

// Forgets the codes of the last pattern: the engines search bytes again.
void utf8_reset();

// The word characters among the codes: ASCII letters and digits, and the codes of Unicode
// letters, marks and decimal digits. Read by the -w tests of the engines while UTF8_CODES is set.
extern unsigned char UTF8_WORD_CODE[256];

// Translates text[0..n) into codes; `codes` has room for n. Returns the number of code bytes:
// one for each character, except that a pattern set telling apart more characters than one-byte
// codes can hold gives the characters it names two bytes each (utf8_code_length).
long utf8_translate(const unsigned char *text, long n, unsigned char *codes);

// The number of code bytes of character c (a code point, or -1 - byte) in the current alphabet.
int utf8_code_length(int32_t c);

// The byte strings of which every record that the pattern can select holds one (for a literal
// pattern: the spellings of a piece of it that survives the errors), or none when no such filter
// is known. Records without any need not be translated.
const std::vector<std::string> &utf8_needles();

// Searches one input (fd >= 0, or -1 for the caller's memory) in codes with the engine of the
// pattern, writing the selected records from the input's own bytes. 0, or -1.
int utf8_run_input(int fd, int file_index);
// Whether a large file is searched in codes from its mapping (engines/mapped_input.h) instead of
// read chunk by chunk. Off: measured on 100 MB of UTF-8 prose, the copy saved was paid back in
// the translation's reading of pages not in the processor's cache, and the pages held doubled
// the memory (7.4 MiB against 3.5). Tests switch it on.
extern bool utf8_run_maps;
