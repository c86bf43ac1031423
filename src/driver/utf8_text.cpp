// UTF-8 text: characters, their folding by Unicode, and the codes the engines search.
//
// The engines search bytes. In UTF-8 mode a pattern is given a reduced alphabet: every character
// that can occur in the text gets a one-byte code, and characters that nothing in the pattern
// tells apart (no position, class, fold or word test) share one. ASCII characters are their own
// codes, so the metacharacters and the engines' ASCII folding stay as they are; the other codes
// are the bytes from 80h on that are no metasymbol of the pattern compiler (112 of them). The
// text is translated character by character into codes, so each character reaches every engine
// as one byte and an error costs one character; the records are written from the text's own
// bytes (utf8_run.cpp).
//
// A character is one valid UTF-8 sequence (shortest form, at most U+10FFFF, no surrogate); any
// other byte is a character of its own, matched by itself, ".", "#", a negated class or an
// error. Folding (-i simple case folding, -ia also the base letter of the canonical
// decomposition, -i# the general category) comes from utf8proc, linked in statically.
//
// Tested by tests/unit/utf8_text_test.cpp (decoding, codes, folding) and
// tests/cli/utf8_random.py (every engine against a reference that knows Unicode).
#include "driver/utf8_text.h"

#include <utf8proc.h>

#include <cstring>

const char *utf8_unicode_version() { return utf8proc_unicode_version(); }
const char *utf8_library_version() { return utf8proc_version(); }

int32_t utf8_decode(const unsigned char *s, long n, int *length) {
    *length = 1;
    const unsigned char b = s[0];
    if (b < 0x80) return b;
    int need;
    int32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
    } else {
        return -1 - b;
    }
    if (n < need + 1) return -1 - b;
    for (int k = 1; k <= need; k++) {
        if ((s[k] & 0xC0) != 0x80) return -1 - b;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not characters.
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return -1 - b;
    *length = need + 1;
    return cp;
}
