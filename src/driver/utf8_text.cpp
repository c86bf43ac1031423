// UTF-8 text: characters, their folding by Unicode, and the codes the engines search.
//
// The engines search bytes. In UTF-8 mode a pattern is given a reduced alphabet: every character
// that can occur in the text gets a one-byte code, and characters that nothing in the pattern
// tells apart (no position, class, fold or word test) share one. ASCII characters are their own
// codes, so the metacharacters and the engines' ASCII folding stay as they are; the other codes
// are the bytes from 80h on that are no metasymbol of the pattern compiler (112 of them). The
// text is translated character by character into codes, so each character reaches every engine
// as one byte and an error costs one character; the records are written from the text's own
// bytes (utf8_run.cpp). A pattern file or an AND/OR pattern, which the multi-pattern engine
// searches exactly, may name more characters than 112: then its characters get two-byte codes
// (a lead and a trail from sets of bytes that share none, so an occurrence still begins and ends
// at character boundaries), and every other character one byte.
//
// A character is one valid UTF-8 sequence (shortest form, at most U+10FFFF, no surrogate); any
// other byte is a character of its own, matched by itself, ".", "#", a negated class or an
// error. Folding (-i simple case folding, -ia also the base letter of the canonical
// decomposition, -i# the general category) comes from utf8proc, linked in statically.
//
// Why it is fast: an exact literal without folding or word tests needs no codes at all (a valid
// UTF-8 sequence occurs in UTF-8 text only where its characters do), and the engines then search
// the bytes. Otherwise the translation is an eight-byte ASCII step and one table look-up per
// two-byte character; and a literal pattern gets needles: with k errors one of k + 1 pieces of it
// stands unedited in every match, so only records that hold a spelling of one (all its -i or -ia
// spellings) are translated at all.
//
// Tested by tests/cli/utf8_random.py (every engine family against a reference that knows
// Unicode, with and without needles), tests/cli/utf8.cases (folding of every cased script, words,
// classes and ranges, invalid bytes, the alphabet limit, -V5) and tests/unit/codepage_test.cpp
// (the choice of UTF-8) and tests/unit/utf8_text_test.cpp (decoding).
#include "core/diagnostics.h"
#include "driver/utf8_text.h"

#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "driver/state.h"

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

unsigned char UTF8_WORD_CODE[256];

namespace {

// A set of code points, one bit each; the invalid bytes are kept apart (their value -1 - byte).
struct CharSet {
    std::vector<uint64_t> bits;
    std::array<bool, 256> invalid{};
    void add(int32_t v) {
        if (v < 0) {
            invalid[static_cast<size_t>(-1 - v)] = true;
            return;
        }
        if (bits.empty()) bits.assign(0x110000 / 64, 0);
        bits[static_cast<size_t>(v) >> 6] |= uint64_t{1} << (v & 63);
    }
    void add_range(int32_t lo, int32_t hi) {
        if (bits.empty()) bits.assign(0x110000 / 64, 0);
        for (int32_t v = lo; v <= hi;) {
            if ((v & 63) == 0 && v + 63 <= hi) {
                bits[static_cast<size_t>(v) >> 6] = ~uint64_t{0};
                v += 64;
            } else {
                bits[static_cast<size_t>(v) >> 6] |= uint64_t{1} << (v & 63);
                v++;
            }
        }
    }
    bool has(int32_t v) const {
        if (v < 0) return invalid[static_cast<size_t>(-1 - v)];
        return !bits.empty() && (bits[static_cast<size_t>(v) >> 6] >> (v & 63) & 1);
    }
};

constexpr int MAXCLASSES = 64;

// The alphabet of the current pattern.
struct Alphabet {
    char mapping = 0;                                   // CP_MAPPING when it was built
    bool word_test = false;                             // -w: word characters get codes apart
    std::unordered_map<int32_t, uint16_t> literal;      // folded character -> its own code
    std::vector<CharSet> classes;                       // folded members of each class
    std::map<std::pair<uint64_t, bool>, unsigned char> shared; // (classes, word) -> shared code
    std::array<unsigned char, 256> invalid_code{};      // code of each invalid byte
    int next_code = 0x80;
    bool full = false;
    // Wide codes (pattern sets only, when one byte a character is not enough): a character the
    // patterns name is two bytes, a lead and a trail, each from a set of bytes of its own, and
    // every other character and every invalid byte one byte from a third set. No byte of one set
    // stands in another, so an occurrence of coded patterns in coded text begins and ends at
    // character boundaries. With -w the word characters draw their leads and trails from sets
    // apart from the others', so the byte on either side of an occurrence tells a word test
    // what the character there is. The value of a wide code is lead << 8 | trail.
    bool wide = false;
    std::vector<unsigned char> singles;
    std::array<std::vector<unsigned char>, 2> leads, trails;   // [1]: word characters under -w
    size_t next_single = 0;
    std::array<size_t, 2> next_pair{};
};
Alphabet alphabet;

// A table of codes, 0xFFFF where not yet known, that starts again for a new pattern by
// forgetting only the entries that were filled (a pattern meets few characters).
struct CodeCache {
    std::vector<uint16_t> slots;
    std::vector<uint32_t> filled;
    void reset(size_t size) {
        if (slots.size() != size) {
            slots.assign(size, 0xFFFF);
        } else {
            for (uint32_t i : filled) slots[i] = 0xFFFF;
        }
        filled.clear();
    }
    void set(size_t i, uint16_t code) {
        slots[i] = code;
        filled.push_back(static_cast<uint32_t>(i));
    }
};
CodeCache bmp_codes;        // code of each BMP character
CodeCache two_byte_codes;   // the same by the eleven bits of a two-byte sequence

bool is_metasymbol(int v) {
    for (int k = 0; k < MAXSYM; k++)
        if (metasymb[k] == v) return true;
    return false;
}

int new_code() {
    if (alphabet.wide) {
        if (alphabet.next_single >= alphabet.singles.size()) {
            alphabet.full = true;
            return alphabet.singles.front();
        }
        return alphabet.singles[alphabet.next_single++];
    }
    while (alphabet.next_code < 256 && is_metasymbol(alphabet.next_code)) alphabet.next_code++;
    if (alphabet.next_code >= 256) {
        alphabet.full = true;
        return 0x80;
    }
    return alphabet.next_code++;
}

bool is_word_value(int32_t v) {
    if (v < 0) return false;
    if (v < 0x80) return (v >= '0' && v <= '9') || (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z');
    switch (utf8proc_category(v)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
        return true;
    default:
        return false;
    }
}

bool is_mark(int32_t v) {
    const int c = utf8proc_category(v);
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ME;
}

// Simple case folding: the lower case of the upper case, which also joins final sigma with sigma,
// the Kelvin sign with k and long s with s.
// Simple case folding. The lower case of the upper case gives it for every character but the
// dotted capital I and the dotless small i: their foldings are Turkic only, so outside a Turkic
// locale each of them folds to itself and neither meets i or I.
int32_t case_fold(int32_t c) {
    if (c == 0x130 || c == 0x131) return c;
    return utf8proc_tolower(utf8proc_toupper(c));
}

// The form in which pattern and text meet under the current -i mode. ASCII stays itself: the
// engines fold it through LUT as on the byte pages. Invalid bytes stay themselves.
int32_t fold(int32_t c, char mapping) {
    if (c < 0x80) return c;
    switch (mapping) {
    case 'i': return case_fold(c);
    case 'a': {
        int32_t f = case_fold(c);
        // Most characters have no canonical decomposition (Hangul syllables, decomposed by rule,
        // have no base letter either): then the fold is all.
        const utf8proc_property_t *property = utf8proc_get_property(f);
        if (property->decomp_seqindex == UINT16_MAX || property->decomp_type != 0) return f;
        utf8proc_int32_t parts[8];
        int boundclass = 0;
        utf8proc_ssize_t n = utf8proc_decompose_char(f, parts, 8, UTF8PROC_DECOMPOSE, &boundclass);
        if (n <= 1) return f;
        int32_t base = -1;
        for (utf8proc_ssize_t k = 0; k < n; k++) {
            if (is_mark(parts[k])) continue;
            if (base != -1) return f;
            base = parts[k];
        }
        return base == -1 ? f : case_fold(base);
    }
    case '#': {
        switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
            return 'a';
        case UTF8PROC_CATEGORY_ND: return '1';
        default: return '#';
        }
    }
    default: return c;
    }
}

// The shared code of a folded value that no literal owns: by the classes that hold it and, with
// -w, whether it is a word character.
unsigned char shared_code_of(uint64_t in, bool word) {
    auto it = alphabet.shared.find({in, word});
    if (it != alphabet.shared.end()) return it->second;
    const unsigned char code = static_cast<unsigned char>(new_code());
    alphabet.shared[{in, word}] = code;
    UTF8_WORD_CODE[code] = word;
    return code;
}

unsigned char shared_code(int32_t v) {
    uint64_t in = 0;
    for (size_t k = 0; k < alphabet.classes.size(); k++)
        if (alphabet.classes[k].has(v)) in |= uint64_t{1} << k;
    return shared_code_of(in, alphabet.word_test && is_word_value(v));
}

// The code of a folded value: one byte, or with wide codes perhaps lead << 8 | trail.
uint16_t code_of_value(int32_t v) {
    if (v >= 0 && v < 0x80) return static_cast<uint16_t>(v);
    auto it = alphabet.literal.find(v);
    if (it != alphabet.literal.end()) return it->second;
    return shared_code(v);
}

// A wide code is at least 8000h (its lead is a byte from 80h on); 0xFFFF, an unknown entry of the
// caches, is none (FFh is never a lead and a trail at once).
uint16_t code16_of_char(int32_t c) {
    if (c < 0) return alphabet.invalid_code[static_cast<size_t>(-1 - c)];
    if (c < 0x10000) {
        const size_t i = static_cast<size_t>(c);
        if (bmp_codes.slots[i] == 0xFFFF) bmp_codes.set(i, code_of_value(fold(c, alphabet.mapping)));
        return bmp_codes.slots[i];
    }
    return code_of_value(fold(c, alphabet.mapping));
}

unsigned char code_of_char(int32_t c) { return static_cast<unsigned char>(code16_of_char(c)); }

// ---- the pattern ----

// One piece of the typed pattern: a byte kept as it is, a character (literal), or a class.
struct ClassItem {
    int32_t lo, hi;   // a range of code points, or one invalid byte (lo == hi < 0)
};
struct Piece {
    enum Kind { BYTES, CHAR, CLASS } kind;
    std::string bytes;             // BYTES: copied; CLASS: its ASCII members as typed, and "^"
    int32_t value = 0;             // CHAR: the character; escaped says a backslash came first
    bool escaped = false;
    bool negated = false;
    std::vector<ClassItem> items;  // CLASS: the members that are not ASCII
    int index = -1;                // CLASS: its number among the classes with such members
};

bool special_in_class(int c) { return c == ']' || c == '-' || c == '^' || c == '\\' || c == '.' || c == '['; }

std::string ascii_member(int c) {
    std::string s;
    if (special_in_class(c)) s += '\\';
    s += static_cast<char>(c);
    return s;
}

// Splits the pattern into pieces. Inside a class, "\" escapes, a leading "^", "]" and "-"
// between two members are special, as the pattern compiler reads them.
std::vector<Piece> split_pattern(const unsigned char *p, long n) {
    std::vector<Piece> out;
    auto add_bytes = [&](const unsigned char *b, long len) {
        if (out.empty() || out.back().kind != Piece::BYTES) out.push_back({Piece::BYTES, "", 0, false, false, {}, -1});
        out.back().bytes.append(reinterpret_cast<const char *>(b), static_cast<size_t>(len));
    };
    long i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b == '\\' && i + 1 < n) {
            if (p[i + 1] < 0x80) {
                add_bytes(p + i, 2);
                i += 2;
                continue;
            }
            int len;
            int32_t c = utf8_decode(p + i + 1, n - i - 1, &len);
            out.push_back({Piece::CHAR, "", c, true, false, {}, -1});
            i += 1 + len;
            continue;
        }
        if (b == '[') {
            Piece cls{Piece::CLASS, "", 0, false, false, {}, -1};
            long j = i + 1;
            if (j < n && p[j] == '^') {
                cls.negated = true;
                j++;
            }
            // Members as values: ASCII members are written back as typed.
            struct Member {
                int32_t v;
                bool special;   // "." or another byte the compiler reads in a class
            };
            std::vector<Member> members;
            bool closed = false;
            std::vector<std::pair<int32_t, int32_t>> ranges;
            bool pending_range = false;
            while (j < n) {
                unsigned char x = p[j];
                if (x == ']') {
                    closed = true;
                    j++;
                    break;
                }
                int32_t v;
                bool special = false;
                if (x == '\\' && j + 1 < n) {
                    int len = 1;
                    v = p[j + 1] < 0x80 ? p[j + 1] : utf8_decode(p + j + 1, n - j - 1, &len);
                    j += 1 + len;
                } else if (x == '-' && !ranges.empty() && j + 1 < n && p[j + 1] != ']' && !pending_range) {
                    pending_range = true;
                    j++;
                    continue;
                } else if (x < 0x80) {
                    v = x;
                    special = x == '.';
                    j++;
                } else {
                    int len;
                    v = utf8_decode(p + j, n - j, &len);
                    j += len;
                }
                if (special) {
                    cls.bytes += '.';
                    pending_range = false;
                    continue;
                }
                if (pending_range) {
                    ranges.back().second = v;
                    pending_range = false;
                } else {
                    ranges.push_back({v, v});
                }
            }
            if (!closed) {
                // Unmatched: leave the rest to the compiler, which says so.
                add_bytes(p + i, n - i);
                return out;
            }
            for (auto [lo, hi] : ranges) {
                if (lo < 0 || hi < 0) {
                    // An invalid byte is a member of its own; a range with one is taken byte by byte.
                    if (lo < 0) cls.items.push_back({lo, lo});
                    if (hi < 0 && hi != lo) cls.items.push_back({hi, hi});
                    continue;
                }
                if (hi < lo) {
                    // A reversed range: the compiler reports it on its ASCII form.
                    if (lo < 0x80 && hi < 0x80) cls.bytes += ascii_member(lo) + "-" + ascii_member(hi);
                    continue;
                }
                if (lo < 0x80) {
                    const int32_t top = hi < 0x80 ? hi : 0x7F;
                    cls.bytes += lo == top ? ascii_member(lo) : ascii_member(lo) + "-" + ascii_member(top);
                    if (hi < 0x80) continue;
                    lo = 0x80;
                }
                cls.items.push_back({lo, hi});
            }
            out.push_back(cls);
            i = j;
            continue;
        }
        if (b < 0x80) {
            add_bytes(p + i, 1);
            i++;
            continue;
        }
        int len;
        int32_t c = utf8_decode(p + i, n - i, &len);
        out.push_back({Piece::CHAR, "", c, false, false, {}, -1});
        i += len;
    }
    return out;
}

const char *const MSG_TOO_MANY =
    "%s: the pattern tells apart too many different characters for UTF-8 text (at most %d)\n";

// The bytes from 80h up to `last` that are no metasymbol: those codes may be.
std::vector<unsigned char> code_bytes(int last) {
    std::vector<unsigned char> bytes;
    for (int v = 0x80; v <= last; v++)
        if (!is_metasymbol(v)) bytes.push_back(static_cast<unsigned char>(v));
    return bytes;
}

int available_codes() { return static_cast<int>(code_bytes(0xFF).size()); }

void start_alphabet() {
    alphabet = Alphabet();
    alphabet.mapping = CP_MAPPING;
    alphabet.word_test = WORDBOUND != 0;
    bmp_codes.reset(0x10000);
    two_byte_codes.reset(0x800);
    for (int v = 0; v < 256; v++)
        UTF8_WORD_CODE[v] = (v >= '0' && v <= '9') || (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z');
}

void add_literal(int32_t c) {
    const int32_t v = fold(c, alphabet.mapping);
    if (v >= 0 && v < 0x80) return;
    if (alphabet.literal.count(v)) return;
    if (alphabet.wide && v >= 0) {
        const int group = alphabet.word_test && is_word_value(v) ? 1 : 0;
        const std::vector<unsigned char> &leads = alphabet.leads[static_cast<size_t>(group)];
        const std::vector<unsigned char> &trails = alphabet.trails[static_cast<size_t>(group)];
        size_t &next = alphabet.next_pair[static_cast<size_t>(group)];
        if (next >= leads.size() * trails.size()) {
            alphabet.full = true;
            return;
        }
        const unsigned char lead = leads[next / trails.size()], trail = trails[next % trails.size()];
        next++;
        alphabet.literal[v] = static_cast<uint16_t>(lead << 8 | trail);
        return;
    }
    const unsigned char code = static_cast<unsigned char>(new_code());
    alphabet.literal[v] = code;
    UTF8_WORD_CODE[code] = is_word_value(v);
}

// Divides the free bytes into the sets of wide codes for `named` characters of a pattern set
// (by -w group: [0] the others, [1] the word characters) and `singles` one-byte codes. False
// when they do not fit.
// (FFh is left out: the caches' mark of an unknown code is FFFFh.)
bool plan_wide_codes(const std::array<size_t, 2> &named, size_t singles) {
    const std::vector<unsigned char> free_bytes = code_bytes(0xFE);
    if (free_bytes.size() < singles + 2) return false;
    const size_t room = free_bytes.size() - singles;
    // The fewest leads and trails that hold `need` codes, within `budget` bytes: {leads, trails}.
    auto fit = [](size_t need, size_t budget) -> std::pair<size_t, size_t> {
        if (need == 0) return {0, 0};
        std::pair<size_t, size_t> best{budget + 1, 0};
        for (size_t l = 1; l <= budget; l++) {
            const size_t t = (need + l - 1) / l;
            if (l + t < best.first + best.second) best = {l, t};
        }
        return best;
    };
    const auto word = fit(named[1], room);
    if (word.first + word.second > room) return false;
    const auto other = fit(named[0], room - word.first - word.second);
    if (other.first + other.second + word.first + word.second > room) return false;
    size_t at = 0;
    auto take = [&](size_t n, std::vector<unsigned char> &into, bool is_word) {
        into.assign(free_bytes.begin() + static_cast<long>(at), free_bytes.begin() + static_cast<long>(at + n));
        for (unsigned char b : into) UTF8_WORD_CODE[b] = is_word;
        at += n;
    };
    take(singles, alphabet.singles, false);
    take(other.first, alphabet.leads[0], false);
    take(other.second, alphabet.trails[0], false);
    take(word.first, alphabet.leads[1], true);
    take(word.second, alphabet.trails[1], true);
    alphabet.wide = true;
    return true;
}

// The most characters a pattern set can tell apart with wide codes, for the message.
int wide_capacity() {
    const int n = static_cast<int>(code_bytes(0xFE).size()) - 3;   // less the fewest singles
    return (n / 2) * ((n + 1) / 2);
}

// Gives codes to the characters of text[0..n) that are not ASCII (and to its invalid bytes).
void add_characters(const unsigned char *text, long n) {
    for (long i = 0; i < n;) {
        int len;
        const int32_t c = utf8_decode(text + i, n - i, &len);
        if (c >= 0x80 || c < 0) add_literal(c);
        i += len;
    }
}

// The coded form of text[0..n) in the current alphabet.
std::string coded_text(const unsigned char *text, long n) {
    std::string coded;
    coded.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n;) {
        int len;
        const uint16_t code = code16_of_char(utf8_decode(text + i, n - i, &len));
        if (code >= 0x8000) coded += static_cast<char>(code >> 8);
        coded += static_cast<char>(code & 0xFF);
        i += len;
    }
    return coded;
}

// Rewrites the -d delimiter D_pattern[0..length) (its option form "<text>; ") into codes. The
// length counts the delimiter's characters and one.
void code_delimiter(long length) {
    const std::string coded = coded_text(reinterpret_cast<const unsigned char *>(D_pattern), length);
    std::memcpy(D_pattern, coded.c_str(), coded.size() + 1);
    D_length -= static_cast<int>(length - static_cast<long>(coded.size()));
}

// After the literals and classes are known: the codes of the invalid bytes and the shared codes
// every class member can have, so that each class lists all its codes.
void finish_alphabet() {
    for (int b = 0; b < 256; b++) alphabet.invalid_code[b] = code_of_value(-1 - b);
    for (size_t k = 0; k < alphabet.classes.size(); k++) {
        const CharSet &s = alphabet.classes[k];
        for (size_t w = 0; w < s.bits.size(); w++)
            for (uint64_t x = s.bits[w]; x; x &= x - 1) {
                const int32_t v = static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(x)));
                if (!alphabet.literal.count(v)) shared_code(v);
            }
    }
    // Characters in no class: one code, two with -w.
    shared_code_of(0, false);
    if (alphabet.word_test) shared_code_of(0, true);
}

void print_character(int32_t c) {
    if (c < 0) {
        std::printf("byte %02Xh", -1 - c);
        return;
    }
    unsigned char buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(c, buf);
    std::printf("U+%04X ", static_cast<unsigned>(c));
    std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
}

}  // namespace

namespace {
void choose_needles(const std::vector<std::vector<int32_t>> &positions, int edits, char mapping);
const std::vector<std::pair<int32_t, int32_t>> &changed_by(char mapping);
void clear_needles();
}  // namespace

void utf8_reset() {
    UTF8_CODES = 0;
    alphabet = Alphabet();
    clear_needles();
}

namespace {

bool valid_utf8(const unsigned char *p, long n) {
    for (long i = 0; i < n;) {
        int len;
        if (utf8_decode(p + i, n - i, &len) < 0) return false;
        i += len;
    }
    return true;
}

// Whether an exact search of these bytes finds exactly the characters: a valid UTF-8 literal
// without folding, word or line tests. UTF-8 is self-synchronizing, so a valid sequence occurs in
// valid text only at character boundaries.
bool bytes_will_do(const unsigned char *p, long n) {
    if (CP_MAPPING != 0 || NOUPPER || WORDBOUND || WHOLELINE) return false;
    return valid_utf8(p, n);
}

}  // namespace

namespace {

// The positions of a pattern made of characters and classes that list their members (no range,
// no negation, no metacharacter besides the brackets): each position's characters. Empty for
// any other pattern.
std::vector<std::vector<int32_t>> listed_positions(const std::vector<Piece> &pieces) {
    std::vector<std::vector<int32_t>> out;
    for (const Piece &x : pieces) {
        switch (x.kind) {
        case Piece::BYTES:
            for (unsigned char b : x.bytes) {
                if (std::strchr("#()*,-.;<>[]{|}~^$\\", b) != nullptr) return {};
                out.push_back({b});
            }
            break;
        case Piece::CHAR: out.push_back({x.value}); break;
        case Piece::CLASS: {
            if (x.negated) return {};
            std::vector<int32_t> members;
            for (size_t k = 0; k < x.bytes.size(); k++) {
                unsigned char b = static_cast<unsigned char>(x.bytes[k]);
                if (b == '\\' && k + 1 < x.bytes.size()) {
                    b = static_cast<unsigned char>(x.bytes[++k]);
                } else if (b == '-' || b == '.') {
                    return {};
                }
                members.push_back(b);
            }
            for (const ClassItem &it : x.items) {
                if (it.lo != it.hi) return {};
                members.push_back(it.lo);
            }
            if (members.empty()) return {};
            out.push_back(members);
            break;
        }
        }
    }
    return out;
}

// The -V5 lines of UTF-8 mode: each character of the pattern, its folded form and its code, the
// number of codes each class holds, and how many codes are in use.
void print_alphabet(const std::vector<Piece> &pieces) {
    for (const Piece &x : pieces) {
        if (x.kind != Piece::CHAR) continue;
        std::printf("QUARN -- INFO: ");
        print_character(x.value);
        const int32_t v = fold(x.value, alphabet.mapping);
        if (v != x.value) {
            std::printf(" folds to ");
            print_character(v);
        }
        const unsigned char code = code_of_char(x.value);
        std::printf(", code %02Xh%s\n", code, UTF8_WORD_CODE[code] ? ", a word character" : "");
    }
    for (const Piece &x : pieces) {
        if (x.index < 0) continue;
        const CharSet &s = alphabet.classes[static_cast<size_t>(x.index)];
        size_t codes = 0;
        for (const auto &entry : alphabet.literal) codes += s.has(entry.first);
        for (const auto &entry : alphabet.shared) codes += entry.first.first >> x.index & 1;
        std::printf("QUARN -- INFO: class %d: %zu codes besides its ASCII members\n", x.index + 1, codes);
    }
    std::printf("QUARN -- INFO: %zu codes in use, every other character shares one\n",
                alphabet.literal.size() + alphabet.shared.size());
}

}  // namespace

int utf8_prepare_pattern(char *pattern, int capacity) {
    utf8_reset();
    if (!UTF8_MODE) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(pattern);
    const long n = static_cast<long>(std::strlen(pattern));

    // A literal that the plain engines take as typed needs no codes.
    bool plain = CONSTANT != 0;
    if (!plain) {
        plain = true;
        for (long i = 0; i < n; i++)
            if (std::strchr("#()*,-.;<>[]{|}~^$\\", p[i]) != nullptr) plain = false;
    }
    if (plain && D == 0 && !BESTMATCH && JUMP != 1 && I != 0 && !LINENUM && bytes_will_do(p, n)) {
        if (VERBOSE > 4) std::printf("QUARN -- INFO: none: the pattern is searched as its UTF-8 bytes\n");
        return 0;
    }

    // The pattern must keep a character that is matched; said here with the pattern as typed.
    long characters = 0;
    for (long i = 0; i < n; characters++) {
        if (p[i] == '\\' && i + 1 < n) i++;
        int len;
        utf8_decode(p + i, n - i, &len);
        i += len;
    }
    if (!PAT_FILE && !PAT_BUFFER && characters <= D) {
        diagnostic("%s: size of pattern '%s' must be > #of errors %d\n", Progname, pattern, D);
        return fatal_error();
    }

    std::vector<Piece> pieces = split_pattern(p, n);
    start_alphabet();
    int classes = 0;
    for (Piece &x : pieces) {
        if (x.kind == Piece::CHAR) add_literal(x.value);
        if (x.kind == Piece::CLASS && !x.items.empty()) x.index = classes++;
    }
    if (classes > MAXCLASSES) {
        diagnostic(MSG_TOO_MANY, Progname, available_codes());
        return fatal_error();
    }
    // The characters of a -d delimiter are told apart as well: its records must be found in codes.
    const auto *delim = reinterpret_cast<const unsigned char *>(D_pattern);
    const long delim_length = DELIMITER ? static_cast<long>(std::strlen(D_pattern)) : 0;
    add_characters(delim, delim_length);
    alphabet.classes.resize(static_cast<size_t>(classes));
    // The folded members of each class, and the ASCII characters that non-ASCII members fold to.
    std::vector<std::string> ascii_extra(static_cast<size_t>(classes));
    for (const Piece &x : pieces) {
        if (x.index < 0) continue;
        CharSet &s = alphabet.classes[static_cast<size_t>(x.index)];
        std::array<bool, 128> ascii{};
        for (const ClassItem &it : x.items) {
            if (it.lo < 0) {
                s.add(it.lo);
                continue;
            }
            if (alphabet.mapping == '#') {
                // Every character folds to 'a', '1' or '#': the range holds those it meets.
                for (int32_t c = it.lo; c <= it.hi && !(ascii['a'] && ascii['1'] && ascii['#']); c++)
                    if (c < 0xD800 || c > 0xDFFF) ascii[static_cast<size_t>(fold(c, '#'))] = true;
                continue;
            }
            // The range itself (a character that folds to another is never looked up, so it may
            // stay), and the forms of those of its characters that fold to another.
            s.add_range(it.lo, it.hi);
            if (alphabet.mapping == 0) continue;
            for (const auto &[form, c] : changed_by(alphabet.mapping)) {
                if (c < it.lo || c > it.hi) continue;
                if (form >= 0 && form < 0x80) ascii[static_cast<size_t>(form)] = true;
                else s.add(form);
            }
        }
        for (int v = 0; v < 128; v++)
            if (ascii[static_cast<size_t>(v)]) ascii_extra[static_cast<size_t>(x.index)] += ascii_member(v);
    }
    finish_alphabet();
    if (alphabet.full) {
        diagnostic(MSG_TOO_MANY, Progname, available_codes());
        return fatal_error();
    }

    std::string coded;
    for (const Piece &x : pieces) {
        switch (x.kind) {
        case Piece::BYTES: coded += x.bytes; break;
        case Piece::CHAR: {
            const unsigned char code = code_of_char(x.value);
            if (code < 0x80 && (x.escaped || !std::isalnum(code))) coded += '\\';
            coded += static_cast<char>(code);
            break;
        }
        case Piece::CLASS: {
            coded += '[';
            if (x.negated) coded += '^';
            coded += x.bytes;
            if (x.index >= 0) {
                const CharSet &s = alphabet.classes[static_cast<size_t>(x.index)];
                coded += ascii_extra[static_cast<size_t>(x.index)];
                std::array<bool, 256> listed{};
                for (const auto &[v, code] : alphabet.literal)
                    if (s.has(v)) listed[code] = true;
                for (const auto &[key, code] : alphabet.shared)
                    if (key.first >> x.index & 1) listed[code] = true;
                for (int c = 0x80; c < 256; c++)
                    if (listed[static_cast<size_t>(c)]) coded += static_cast<char>(c);
            }
            coded += ']';
            break;
        }
        }
    }
    if (coded.size() + 1 > static_cast<size_t>(capacity)) {
        diagnostic("%s: pattern '%s' too long\n", Progname, pattern);
        return fatal_error();
    }

    if (VERBOSE > 4) print_alphabet(pieces);
    // A literal pattern gets needles: records without any of them are not translated.
    // (Each edit costs at least the cheapest cost; with free insertions, -p, nothing is certain.)
    const int cheapest = std::min({I, S, DD});
    if (CP_MAPPING != '#' && !BESTMATCH && cheapest > 0) {
        std::vector<std::vector<int32_t>> positions;
        if (plain) {
            for (long i = 0; i < n;) {
                int len;
                positions.push_back({utf8_decode(p + i, n - i, &len)});
                i += len;
            }
        } else {
            positions = listed_positions(pieces);
        }
        if (!positions.empty()) choose_needles(positions, D / cheapest, CP_MAPPING);
    }
    std::memcpy(pattern, coded.c_str(), coded.size() + 1);
    if (delim_length > 0) code_delimiter(delim_length);
    UTF8_CODES = 1;
    return 0;
}

namespace {

// Gives codes to the characters of a pattern set and its -d delimiter, in the alphabet started;
// false when it is full.
bool add_set_characters(const unsigned char *p, long n, const unsigned char *delim, long delim_length) {
    add_characters(p, n);
    add_characters(delim, delim_length);
    finish_alphabet();
    return !alphabet.full;
}

}  // namespace

int utf8_prepare_pattern_set(std::string &text) {
    if (!UTF8_MODE || UTF8_CODES) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const long n = static_cast<long>(text.size());
    if (bytes_will_do(p, n)) return 0;
    // The characters of a -d delimiter are told apart as well: its records must be found in codes.
    const auto *delim = reinterpret_cast<const unsigned char *>(D_pattern);
    const long delim_length = DELIMITER ? static_cast<long>(std::strlen(D_pattern)) : 0;
    start_alphabet();
    if (!add_set_characters(p, n, delim, delim_length)) {
        // One byte a character is not enough: the named characters get two-byte codes.
        std::array<size_t, 2> named{};
        size_t singles = 3;   // the shared codes, and one to spare
        for (const auto &entry : alphabet.literal) {
            if (entry.first < 0) singles++;
            else named[alphabet.word_test && is_word_value(entry.first) ? 1 : 0]++;
        }
        start_alphabet();
        if (!plan_wide_codes(named, singles) || !add_set_characters(p, n, delim, delim_length)) {
            diagnostic(MSG_TOO_MANY, Progname, wide_capacity());
            return fatal_error();
        }
    }
    std::string coded = coded_text(p, n);
    text.swap(coded);
    if (delim_length > 0) {
        // The set is prepared with the options, before each search starts again from the
        // delimiter as the options gave it: that is the form to code.
        code_delimiter(delim_length);
        std::memcpy(original_D_pattern, D_pattern, sizeof original_D_pattern);
        original_D_length = D_length;
    }
    UTF8_CODES = 1;
    return 0;
}

int utf8_code_length(int32_t c) { return alphabet.wide && code16_of_char(c) >= 0x8000 ? 2 : 1; }

namespace {

// utf8_translate with wide codes.
long translate_wide(const unsigned char *text, long n, unsigned char *codes) {
    long i = 0, k = 0;
    while (i < n) {
        if (text[i] < 0x80) {
            codes[k++] = text[i++];
            continue;
        }
        int len;
        const uint16_t code = code16_of_char(utf8_decode(text + i, n - i, &len));
        if (code >= 0x8000) codes[k++] = static_cast<unsigned char>(code >> 8);
        codes[k++] = static_cast<unsigned char>(code & 0xFF);
        i += len;
    }
    return k;
}

}  // namespace

long utf8_translate(const unsigned char *text, long n, unsigned char *codes) {
    if (alphabet.wide) return translate_wide(text, n, codes);
    // The table in a local: a store into the codes could otherwise be the table's own pointer,
    // read again for every character. Filling a slot never moves the table.
    const uint16_t *const two_byte = two_byte_codes.slots.data();
    long i = 0, k = 0;
    while (i < n) {
        // ASCII runs sixteen bytes at a time, up to the first byte that is not ASCII. The store
        // of a block stays inside the codes: a character never has fewer bytes than its code,
        // so k <= i, and i + 16 <= n.
#if defined(__SSE2__)
        while (i + 16 <= n) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(codes + k), block);
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
            if (high != 0) {
                const int ascii = __builtin_ctz(high);
                i += ascii;
                k += ascii;
                break;
            }
            i += 16;
            k += 16;
        }
#endif
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, text + i, 8);
            if (w & 0x8080808080808080ull) break;
            std::memcpy(codes + k, text + i, 8);
            i += 8;
            k += 8;
        }
        if (i >= n) break;
        const unsigned char b = text[i];
        if (b < 0x80) {
            codes[k++] = b;
            i++;
            continue;
        }
        // Two-byte characters (Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic) by one look-up.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (text[i + 1] & 0xC0) == 0x80) {
            const unsigned index = (static_cast<unsigned>(b & 0x1F) << 6) | (text[i + 1] & 0x3F);
            uint16_t code = two_byte[index];
            if (code == 0xFFFF) {
                two_byte_codes.set(index, code_of_char(static_cast<int32_t>(index)));
                code = two_byte[index];
            }
            codes[k++] = static_cast<unsigned char>(code);
            i += 2;
            continue;
        }
        int len;
        const int32_t c = utf8_decode(text + i, n - i, &len);
        codes[k++] = code_of_char(c);
        i += len;
    }
    return k;
}

namespace {

std::vector<std::string> needles;

void clear_needles() { needles.clear(); }

// The search form of a character: its fold, then the ASCII folding of LUT.
int32_t search_form(int32_t x, char mapping) {
    int32_t f = fold(x, mapping);
    if (f >= 0 && f < 0x80) f = LUT[f];
    return f;
}

// The characters whose search form is not themselves, as (form, character) sorted by form, for
// -i and -ia: the characters with a case or a canonical decomposition are all in the BMP, the
// astral block of cased and Brahmic scripts, or the compatibility ideographs. Built once per
// process and mapping.
const std::vector<std::pair<int32_t, int32_t>> &changed_by(char mapping) {
    static std::vector<std::pair<int32_t, int32_t>> lists[2];
    static bool built[2] = {false, false};
    const int k = mapping == 'a' ? 1 : 0;
    if (!built[k]) {
        auto add = [&](int32_t x) {
            const int32_t f = search_form(x, mapping);
            if (f != x) lists[k].push_back({f, x});
        };
        for (int32_t x = 0; x < 0xD800; x++) add(x);
        for (int32_t x = 0xE000; x < 0x10000; x++) add(x);
        for (int32_t x = 0x10400; x < 0x1EA00; x++) add(x);
        for (int32_t x = 0x2F800; x < 0x2FA20; x++) add(x);   // compatibility ideographs
        std::sort(lists[k].begin(), lists[k].end());
        built[k] = true;
    }
    return lists[k];
}

// Every character with the search form v: v itself when it is its own form, and those that
// fold to it.
std::vector<int32_t> spellings_of(int32_t v, char mapping) {
    std::vector<int32_t> out;
    if (search_form(v, mapping) == v) out.push_back(v);
    if (mapping == 0) return out.empty() ? std::vector<int32_t>{v} : out;
    const auto &list = changed_by(mapping);
    for (auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(v, INT32_MIN));
         it != list.end() && it->first == v; ++it)
        out.push_back(it->second);
    return out;
}

std::string encode(int32_t c) {
    if (c < 0) return std::string(1, static_cast<char>(-1 - c));
    unsigned char buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(c, buf);
    return std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
}

// The needles of a literal pattern of the given characters with at most `edits` edits: the
// pattern cut into edits + 1 pieces, one of which stands unedited in any match; of each piece the
// part with the fewest spellings, and all its spellings.
void choose_needles(const std::vector<std::vector<int32_t>> &positions, int edits, char mapping) {
    needles.clear();
    const int m = static_cast<int>(positions.size());
    const int pieces = edits + 1;
    if (m < 2 * pieces) return;
    // The spellings of each position: of each character it may be, every character of the same
    // search form.
    std::vector<std::vector<std::string>> spell(static_cast<size_t>(m));
    for (int i = 0; i < m; i++) {
        auto &sp = spell[static_cast<size_t>(i)];
        for (int32_t c : positions[static_cast<size_t>(i)]) {
            if (c < 0) {
                sp.push_back(encode(c));
                continue;
            }
            sp.push_back(encode(c));
            for (int32_t x : spellings_of(search_form(c, mapping), mapping)) sp.push_back(encode(x));
        }
        std::sort(sp.begin(), sp.end());
        sp.erase(std::unique(sp.begin(), sp.end()), sp.end());
    }
    // Spellings of one length are found together in one pass: many of them cost little. Parts
    // whose spellings differ in length are taken only with few.
    constexpr size_t MOST_SPELLINGS = 256, MOST_MIXED = 16, MOST_NEEDLES = 1024, FEWEST_BYTES = 3;
    std::vector<std::string> chosen;
    for (int p = 0; p < pieces; p++) {
        const int from = p * m / pieces, to = (p + 1) * m / pieces;
        // The part of the piece whose shortest spelling is longest, among those with few spellings.
        size_t best_bytes = 0, best_count = 0;
        int best_from = -1, best_to = -1;
        for (int a = from; a < to; a++) {
            size_t count = 1, bytes = 0;
            bool uniform = true;
            for (int b = a; b < to; b++) {
                const auto &sp = spell[static_cast<size_t>(b)];
                count *= sp.size();
                size_t shortest = SIZE_MAX, longest = 0;
                for (const auto &x : sp) {
                    shortest = std::min(shortest, x.size());
                    longest = std::max(longest, x.size());
                }
                uniform = uniform && shortest == longest;
                if (count > (uniform ? MOST_SPELLINGS : MOST_MIXED)) break;
                bytes += shortest;
                if (bytes > best_bytes || (bytes == best_bytes && count < best_count)) {
                    best_bytes = bytes;
                    best_count = count;
                    best_from = a;
                    best_to = b + 1;
                }
            }
        }
        if (best_from < 0 || best_bytes < FEWEST_BYTES) return;
        std::vector<std::string> part{""};
        for (int b = best_from; b < best_to; b++) {
            std::vector<std::string> next;
            for (const auto &head : part)
                for (const auto &x : spell[static_cast<size_t>(b)]) next.push_back(head + x);
            part.swap(next);
        }
        chosen.insert(chosen.end(), part.begin(), part.end());
        if (chosen.size() > MOST_NEEDLES) return;
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    needles.swap(chosen);
}

}  // namespace

const std::vector<std::string> &utf8_needles() { return needles; }
