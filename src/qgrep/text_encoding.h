// What qgrep needs to know of a text's encoding: where a valid UTF-8 character lies, whether a run
// of bytes holds an encoding error, and whether the character before or at a place is a word
// character (a letter, a digit or '_').
//
// Valid UTF-8 is what the C library's UTF-8 locales accept, so that a record is "binary" exactly
// when the locale's own conversion fails on it: no overlong forms, no surrogates, lead bytes up
// to 0xFD (the C library still takes the five- and six-byte forms of 31-bit values). In a
// single-byte locale every byte is a character of its own.
//
// Header-only and free of state. Tested through the command (tests/qgrep/grep_differential.py
// generates texts with valid and invalid sequences of every length).
#ifndef QGREP_TEXT_ENCODING_H
#define QGREP_TEXT_ENCODING_H

#include <cstddef>
#include <cwctype>

namespace qgrep {

// The length of the valid UTF-8 character at text[pos, length), 0 when the bytes there are not
// one (a stray continuation byte, a cut or overlong sequence, a surrogate).
inline size_t utf8_char_length(const unsigned char *text, size_t pos, size_t length) {
    unsigned char lead = text[pos];
    if (lead < 0x80) return 1;
    size_t need;
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) {
        need = 2;
    } else if (lead < 0xF0) {
        need = 3;
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead < 0xF8) {
        need = 4;
        if (lead == 0xF0) second_min = 0x90;
    } else if (lead < 0xFC) {
        need = 5;
        if (lead == 0xF8) second_min = 0x88;
    } else if (lead < 0xFE) {
        need = 6;
        if (lead == 0xFC) second_min = 0x84;
    } else {
        return 0;
    }
    if (length - pos < need) return 0;
    if (text[pos + 1] < second_min || text[pos + 1] > second_max) return 0;
    for (size_t i = 2; i < need; ++i)
        if ((text[pos + i] & 0xC0) != 0x80) return 0;
    return need;
}

inline unsigned long utf8_decode(const unsigned char *text, size_t pos, size_t char_length) {
    static constexpr unsigned char lead_mask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    unsigned long code = text[pos] & lead_mask[char_length];
    for (size_t i = 1; i < char_length; ++i) code = code << 6 | (text[pos + i] & 0x3F);
    return code;
}

inline bool has_encoding_errors(const char *text, size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t pos = 0;
    while (pos < length) {
        if (bytes[pos] < 0x80) {
            ++pos;
            continue;
        }
        size_t n = utf8_char_length(bytes, pos, length);
        if (n == 0) return true;
        pos += n;
    }
    return false;
}

// The start of the character that holds text[pos] (pos itself unless pos lies inside a valid
// multibyte character that begins before it). Looks back at most five bytes.
inline size_t utf8_char_start(const unsigned char *text, size_t length, size_t pos) {
    for (size_t back = 1; back <= 5 && back <= pos; ++back) {
        size_t start = pos - back;
        if ((text[start] & 0xC0) == 0x80) continue;
        size_t n = utf8_char_length(text, start, length);
        return n > back ? start : pos;
    }
    return pos;
}

inline bool is_word_byte(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '_';
}

inline bool is_word_code(unsigned long code) {
    if (code < 0x80) return is_word_byte(static_cast<unsigned char>(code));
    return code <= 0x10FFFF && std::iswalnum(static_cast<wint_t>(code));
}

// Whether the character that ends right before text[pos] is a word character; text[0] is the
// first byte of the record, so nothing before it is looked at.
inline bool word_char_before(const unsigned char *text, size_t length, size_t pos, bool utf8) {
    if (pos == 0) return false;
    unsigned char last = text[pos - 1];
    if (!utf8 || last < 0x80) return is_word_byte(last);
    size_t start = utf8_char_start(text, length, pos - 1);
    size_t n = utf8_char_length(text, start, length);
    if (n == 0 || start + n != pos) return false;
    return is_word_code(utf8_decode(text, start, n));
}

inline bool word_char_at(const unsigned char *text, size_t length, size_t pos, bool utf8) {
    if (pos >= length) return false;
    if (!utf8 || text[pos] < 0x80) return is_word_byte(text[pos]);
    size_t n = utf8_char_length(text, pos, length);
    return n != 0 && is_word_code(utf8_decode(text, pos, n));
}

}  // namespace qgrep

#endif
