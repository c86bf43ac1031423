// Code pages 437 and 850: the fixed folding data, the choice of the page, LUT and metasymb.
//
// Each supported page has one block of 256 entries (see codepage.h). The blocks are built at
// compile time from the short lists below, written the way the mappings are thought of ("these
// bytes fold to 'e'"); every byte not listed maps to itself. The -i# column starts from "every
// byte from 20h on is a symbol" and then lists the letters and digits.
//
// settle_codepage() picks the block by the number of -CP or the console's page (any other number
// selects 850), copies one column into LUT, and takes the 16 metasymbol bytes out of the folding:
// they are internal codes of the pattern compiler and must reach the engines unchanged.
//
// A UTF-8 locale or -CPUTF8 selects the UTF-8 code page instead (settle_utf8): LUT then folds
// ASCII only, and the characters are folded by Unicode (utf8_text.cpp).
//
// Tested by tests/unit/codepage_test.cpp (table samples, idempotence, the information lines, the
// choice of UTF-8), tests/cli/codepage.cases (folding end to end, -CP, -V2 to -V5) and
// tests/cli/utf8.cases (UTF-8 by -CP and by the locale).
#include "driver/codepage.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "driver/state.h"
#include "driver/utf8_text.h"
#include "platform/common/locale_codepage.h"

namespace {

using Column = std::array<unsigned char, 256>;

constexpr Column identity() {
    Column c{};
    for (int v = 0; v < 256; v++) c[v] = static_cast<unsigned char>(v);
    return c;
}

constexpr void fold_upper_ascii(Column &c) {
    for (int v = 'A'; v <= 'Z'; v++) c[v] = static_cast<unsigned char>(v + 0x20);
}

// Every byte of `from` maps to `to`.
constexpr void map(Column &c, std::initializer_list<int> from, int to) {
    for (int v : from) c[v] = static_cast<unsigned char>(to);
}

constexpr void map_range(Column &c, int lo, int hi, int to) {
    for (int v = lo; v <= hi; v++) c[v] = static_cast<unsigned char>(to);
}

// Pairs of (upper, lower).
constexpr void map_pairs(Column &c, std::initializer_list<std::array<int, 2>> pairs) {
    for (const auto &p : pairs) c[p[0]] = static_cast<unsigned char>(p[1]);
}

// The class column: control bytes and the three class bytes stay, everything else from 20h on is
// a symbol until listed as a letter or a digit.
constexpr Column symbol_classes() {
    Column c = identity();
    map_range(c, 0x20, 0xFF, '#');
    c['#'] = '#';
    c['1'] = '1';
    c['a'] = 'a';
    return c;
}

constexpr CodePageBlock make_block(int number, const Column &lower, const Column &ascii,
                                   const Column &klass, const std::array<int, MAXSYM> &meta) {
    CodePageBlock b{};
    b.number = number;
    for (int v = 0; v < 256; v++) b.entry[v] = {lower[v], ascii[v], klass[v], 0};
    for (int k = 0; k < MAXSYM; k++) b.entry[meta[k]].metasymbol = k + 1;
    return b;
}

constexpr CodePageBlock codepage_437() {
    Column lower = identity();
    fold_upper_ascii(lower);
    map_pairs(lower, {{0x9A, 0x81}, {0x90, 0x82}, {0x8E, 0x84}, {0x8F, 0x86}, {0x80, 0x87},
                      {0x92, 0x91}, {0x99, 0x94}, {0xA5, 0xA4}});

    Column ascii = identity();
    fold_upper_ascii(ascii);
    map(ascii, {0xAD}, '!');
    map(ascii, {0xF1}, '+');
    map(ascii, {0xAB, 0xFD}, '2');
    map(ascii, {0xAC}, '4');
    map(ascii, {0xAE, 0xF3}, '<');
    map(ascii, {0xAF, 0xF2}, '>');
    map(ascii, {0xA8}, '?');
    map(ascii, {0x83, 0x84, 0x85, 0x86, 0x8E, 0x8F, 0x91, 0x92, 0xA0, 0xA6, 0xE0}, 'a');
    map(ascii, {0x9C, 0xE1}, 'b');
    map(ascii, {0x80, 0x87, 0x9B}, 'c');
    map(ascii, {0xEA, 0xEB}, 'd');
    map(ascii, {0x82, 0x88, 0x89, 0x8A, 0x90, 0xEE}, 'e');
    map(ascii, {0x9F}, 'f');
    map(ascii, {0xE2}, 'g');
    map(ascii, {0x8B, 0x8C, 0x8D, 0xA1}, 'i');
    map(ascii, {0xE6}, 'm');
    map(ascii, {0xA4, 0xA5}, 'n');
    map(ascii, {0x93, 0x94, 0x95, 0x99, 0xA2, 0xA7, 0xEC}, 'o');
    map(ascii, {0x9E, 0xE3, 0xE8, 0xED}, 'p');
    map(ascii, {0xE4, 0xE5}, 's');
    map(ascii, {0xE7, 0xE9}, 't');
    map(ascii, {0x81, 0x96, 0x97, 0x9A, 0xA3}, 'u');
    map(ascii, {0x98, 0x9D}, 'y');

    Column klass = symbol_classes();
    map_range(klass, 0x41, 0x5A, 'a');
    map_range(klass, 0x62, 0x7A, 'a');
    map_range(klass, 0x80, 0x90, 'a');
    map_range(klass, 0x93, 0x9A, 'a');
    map_range(klass, 0xA0, 0xA7, 'a');
    map_range(klass, 0xE0, 0xEE, 'a');
    map(klass, {0xFC}, 'a');
    map(klass, {0x30}, '1');
    map_range(klass, 0x32, 0x39, '1');
    map(klass, {0xAB, 0xAC, 0xFD}, '1');

    return make_block(437, lower, ascii, klass,
                      {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
                       0xC7, 0xC8, 0xC9, 0xCA});
}

constexpr CodePageBlock codepage_850() {
    Column lower = identity();
    fold_upper_ascii(lower);
    map_pairs(lower, {{0x9A, 0x81}, {0x90, 0x82}, {0xB6, 0x83}, {0x8E, 0x84}, {0xB7, 0x85},
                      {0x8F, 0x86}, {0x80, 0x87}, {0xD2, 0x88}, {0xD3, 0x89}, {0xD4, 0x8A},
                      {0xD8, 0x8B}, {0xD7, 0x8C}, {0xDE, 0x8D}, {0x92, 0x91}, {0xE2, 0x93},
                      {0x99, 0x94}, {0xE3, 0x95}, {0xEA, 0x96}, {0xEB, 0x97}, {0xB5, 0xA0},
                      {0xD6, 0xA1}, {0xE0, 0xA2}, {0xE9, 0xA3}, {0xA5, 0xA4}, {0xC7, 0xC6},
                      {0xD1, 0xD0}, {0xE5, 0xE4}, {0xED, 0xEC}});

    Column ascii = identity();
    fold_upper_ascii(ascii);
    map(ascii, {0xAD}, '!');
    map(ascii, {0xAA}, '#');
    map(ascii, {0xFB}, '1');
    map(ascii, {0xAB, 0xFD}, '2');
    map(ascii, {0xF3, 0xFC}, '3');
    map(ascii, {0xAC}, '4');
    map(ascii, {0xAE}, '<');
    map(ascii, {0xAF}, '>');
    map(ascii, {0xA8}, '?');
    map(ascii, {0x83, 0x84, 0x85, 0x86, 0x8E, 0x8F, 0x91, 0x92, 0xA0, 0xA6, 0xB5, 0xB6, 0xB7,
                0xC6, 0xC7},
        'a');
    map(ascii, {0x9C}, 'b');
    map(ascii, {0x80, 0x87, 0xB8}, 'c');
    map(ascii, {0xD0, 0xD1}, 'd');
    map(ascii, {0x82, 0x88, 0x89, 0x8A, 0x90, 0xD2, 0xD3, 0xD4}, 'e');
    map(ascii, {0x9F}, 'f');
    map(ascii, {0x8B, 0x8C, 0x8D, 0xA1, 0xD5, 0xD6, 0xD7, 0xD8, 0xDE}, 'i');
    map(ascii, {0xE6}, 'm');
    map(ascii, {0xA4, 0xA5}, 'n');
    map(ascii, {0x93, 0x94, 0x95, 0x99, 0x9B, 0x9D, 0xA2, 0xA7, 0xCF, 0xE0, 0xE2, 0xE3, 0xE4,
                0xE5},
        'o');
    map(ascii, {0xE7, 0xE8, 0xF4}, 'p');
    map(ascii, {0xA9}, 'r');
    map(ascii, {0xE1}, 's');
    map(ascii, {0x81, 0x96, 0x97, 0x9A, 0xA3, 0xE9, 0xEA, 0xEB}, 'u');
    map(ascii, {0x9E}, 'x');
    map(ascii, {0x98, 0xBE, 0xEC, 0xED}, 'y');

    Column klass = symbol_classes();
    map_range(klass, 0x41, 0x5A, 'a');
    map_range(klass, 0x62, 0x7A, 'a');
    map_range(klass, 0x80, 0x9B, 'a');
    map(klass, {0x9D, 0xB5, 0xB6, 0xB7, 0xC6, 0xC7, 0xDE}, 'a');
    map_range(klass, 0xA0, 0xA7, 'a');
    map_range(klass, 0xD2, 0xD8, 'a');
    map_range(klass, 0xE0, 0xE6, 'a');
    map_range(klass, 0xE9, 0xED, 'a');
    map(klass, {0x30}, '1');
    map_range(klass, 0x32, 0x39, '1');
    map(klass, {0xAB, 0xAC, 0xF3, 0xFB, 0xFC, 0xFD}, '1');

    return make_block(850, lower, ascii, klass,
                      {0xB0, 0xB1, 0xB2, 0xB4, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC8, 0xC9,
                       0xCA, 0xCB, 0xCC, 0xCD});
}

constexpr int FALLBACK_BLOCK = 1;   // code page 850

// The information lines, in one place.
constexpr const char MSG_WRONG_CP[] =
    "QUARN -- WARNING: The codepage (%d) is wrong or could not be detected.\n";
constexpr const char MSG_DEFAULT_OPTIONS[] = "QUARN -- INFO: using default options %s\n";
constexpr const char MSG_USING_CP[] = "QUARN -- INFO: using codepage %d\n";
constexpr const char MSG_MAP_ASCII[] = "QUARN -- INFO: mapping all ISO characters to ASCII\n";
constexpr const char MSG_MAP_CLASSES[] =
    "QUARN -- INFO: mapping letters to letters, digits to digits, others to others\n";
constexpr const char MSG_MAP_LOWER[] = "QUARN -- INFO: mapping all upper ISO characters to lower ISO\n";
constexpr const char MSG_CASE_SENSITIVE[] = "QUARN -- INFO: case sensitive search\n";
constexpr const char MSG_TABLE_HEAD[] =
    "QUARN -- INFO: translation look-up tables for -i, -ia and -i# options:\n";
constexpr const char MSG_METASYMBOL[] = " metasymbol; not searchable";
constexpr const char MSG_USING_UTF8[] = "QUARN -- INFO: using codepage UTF-8 (Unicode %s)\n";
constexpr const char MSG_UTF8_ASCII[] =
    "QUARN -- INFO: mapping letters to lower case and to their base letters (Unicode)\n";
constexpr const char MSG_UTF8_CLASSES[] =
    "QUARN -- INFO: mapping letters to letters, digits to digits, others to others (Unicode)\n";
constexpr const char MSG_UTF8_LOWER[] = "QUARN -- INFO: mapping upper case to lower case (Unicode)\n";
constexpr const char MSG_UTF8_TABLE[] =
    "QUARN -- INFO: UTF-8 text: every character of the pattern and the code it is searched by:\n";

// The -V2 line that names the -i mode, from the messages of the code page.
void print_mapping(const char *ascii, const char *classes, const char *lower) {
    switch (CP_MAPPING) {
    case 'a': std::fputs(ascii, stdout); break;
    case '#': std::fputs(classes, stdout); break;
    case 'i': std::fputs(lower, stdout); break;
    default: std::fputs(MSG_CASE_SENSITIVE, stdout); break;
    }
}

// What byte v of a page's table stands for under the -i mode.
unsigned char folded_byte(const CodePageEntry &e, int v) {
    switch (CP_MAPPING) {
    case 'a': return e.ascii;
    case '#': return e.klass;
    case 'i': return e.lower;
    default: return static_cast<unsigned char>(v);
    }
}

// The UTF-8 code page: the folding of characters is Unicode's (utf8_text.cpp); LUT folds only
// ASCII, as both byte pages do, and leaves the bytes from 80h on, which are character codes then,
// to themselves. The metasymbol bytes are those of the fallback page.
void settle_utf8() {
    CODEPAGE = FALLBACK_BLOCK;
    const CodePageBlock &block = CP[CODEPAGE];
    if (VERBOSE > 2) {
        if (std::getenv("QUARNOPTS") != nullptr) std::printf(MSG_DEFAULT_OPTIONS, QUARNOPT_STR);
        std::printf(MSG_USING_UTF8, utf8_unicode_version());
    }
    if (VERBOSE > 1) print_mapping(MSG_UTF8_ASCII, MSG_UTF8_CLASSES, MSG_UTF8_LOWER);
    for (int v = 0; v < 256; v++)
        LUT[v] = v < 0x80 ? folded_byte(block.entry[v], v) : static_cast<unsigned char>(v);
    if (VERBOSE > 4) std::fputs(MSG_UTF8_TABLE, stdout);
    for (int v = 0; v < 256; v++) {
        int k = block.entry[v].metasymbol;
        if (k > 0) metasymb[k - 1] = static_cast<unsigned char>(v);
    }
}

// One line of the table dump. Control bytes are shown as '.', in every column. (The three-digit
// decimal is printed zero-padded to width 3; the alternate-form flag has no effect on it.)
void dump_line(const CodePageBlock &b, int v) {
    const CodePageEntry &e = b.entry[v];
    const int cols[4] = {v, e.lower, e.ascii, e.klass};
    const char *tail = e.metasymbol > 0 ? MSG_METASYMBOL : "";
    auto shown = [v](int c) { return v < 32 ? '.' : static_cast<char>(c); };
    std::printf("-i0: %c (%03d %02Xh) => -i: %c (%03d %02Xh)  -ia: %c (%03d %02Xh)  -i#: %c (%03d "
                "%02Xh) %s\n",
                shown(cols[0]), cols[0], cols[0], shown(cols[1]), cols[1], cols[1], shown(cols[2]),
                cols[2], cols[2], shown(cols[3]), cols[3], cols[3], tail);
}

}  // namespace

constexpr std::array<CodePageBlock, NUM_CODEPAGES> CP_DATA = {codepage_437(), codepage_850()};
const std::array<CodePageBlock, NUM_CODEPAGES> CP = CP_DATA;

bool code_page_is_utf8(const char *codepage_text) {
    return codepage_text[0] ? codepage_name_is_utf8(codepage_text) : locale_is_utf8();
}

void settle_codepage() {
    UTF8_MODE = code_page_is_utf8(CODEPAGE_STR);
    if (UTF8_MODE) {
        settle_utf8();
        return;
    }
    // The option reader let -CP through only as a number of digits that fits an int (or UTF-8).
    int number = CODEPAGE_STR[0] ? static_cast<int>(std::strtol(CODEPAGE_STR, nullptr, 10)) : get_current_codepage();

    CODEPAGE = -1;
    for (int b = 0; b < NUM_CODEPAGES; b++)
        if (CP[b].number == number) CODEPAGE = b;
    if (CODEPAGE < 0) {
        if (VERBOSE > 3) std::printf(MSG_WRONG_CP, number);
        CODEPAGE = FALLBACK_BLOCK;
        number = CP[FALLBACK_BLOCK].number;
    }
    const CodePageBlock &block = CP[CODEPAGE];

    if (VERBOSE > 2) {
        if (std::getenv("QUARNOPTS") != nullptr) std::printf(MSG_DEFAULT_OPTIONS, QUARNOPT_STR);
        std::printf(MSG_USING_CP, number);
    }

    if (VERBOSE > 1) print_mapping(MSG_MAP_ASCII, MSG_MAP_CLASSES, MSG_MAP_LOWER);
    for (int v = 0; v < 256; v++) LUT[v] = folded_byte(block.entry[v], v);

    if (VERBOSE > 4) {
        std::fputs(MSG_TABLE_HEAD, stdout);
        for (int v = 0; v < 256; v++) dump_line(block, v);
    }

    for (int v = 0; v < 256; v++) {
        int k = block.entry[v].metasymbol;
        if (k > 0) {
            metasymb[k - 1] = static_cast<unsigned char>(v);
            LUT[v] = static_cast<unsigned char>(v);
        }
    }
}
