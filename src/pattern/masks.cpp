// Mask generation: the coded pattern becomes the bit masks of the bit-parallel engines.
//
// The coded pattern is read as a row of positions (a literal byte, a class, any character, a
// newline, a word boundary, a line start, a separator). With M positions, position p owns bit
// M - p, so the first position is the highest of the M low bits and the last one is bit 0; the
// bits M to 31 lie outside the pattern and are always set in `Init`, which is what lets a match
// begin at every byte. While scanning, position p is collected at bit 32 - p and everything is
// shifted into place once M is known.
//
// A class keeps all its members and ranges, however many: each position holds its own list.
//
// Tested by tests/unit/masks_test.cpp.
#include "pattern/masks.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "driver/state.h"
#include "driver/utf8_text.h"

namespace {

constexpr int MAXPOS = 32;   // positions a 32-bit word can hold, one bit always outside

enum Kind { ORDINARY = 0, NEGATED = 1, SEPARATOR = 2 };

struct Position {
    Kind kind = ORDINARY;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

int fail(const char *msg, bool with_name) {
    if (with_name)
        std::fprintf(stderr, msg, Progname);
    else
        std::fputs(msg, stderr);
    return fatal_error();
}

const char *const UNMATCHED_ANGLE = "%s: unmatched '<', '>' (use \\<, \\> to search for <, >)\n";
const char *const UNMATCHED_BRACKET = "%s: unmatched '[', ']' (use \\[, \\] to search for [, ])\n";

uint32_t shift_right(uint32_t w, int s) { return s >= 32 ? 0 : w >> s; }

}  // namespace

int build_masks(unsigned char *Pattern, int /*D*/) {
    const unsigned char *ms = metasymb;
    std::array<Position, MAXPOS + 1> pos;   // positions 1 to 32
    uint32_t exact = 0, ends = 0, wild = 0;
    endposition = 0;
    NO_ERR_MASK = 0;
    wildmask = 0;
    size_t len = std::strlen(reinterpret_cast<char *>(Pattern));
    if (len == 0) return 0;

    if (NOUPPER)
        for (size_t j = 0; j < len; j++) Pattern[j] = LUT[Pattern[j]];

    bool in_exact = false, seen_or = false;
    int nesting = 0;
    int p = 1;
    auto bit = [](int q) { return q >= 1 && q <= 32 ? (1u << (32 - q)) : 0u; };
    for (size_t j = 0; j < len; j++) {
        const unsigned char c = Pattern[j];
        if (c == ms[8]) {
            // A wildcard belongs to the position before it: that position may repeat.
            if (p > 1) wild |= bit(p - 1);
        } else if (c == ms[5]) {
            in_exact = true;
            nesting++;
        } else if (c == ms[6]) {
            in_exact = false;
            if (--nesting < 0) return fail(UNMATCHED_ANGLE, true);
        } else if (c == ms[3]) {
            if (in_exact) exact |= bit(p);
            Position &q = pos[p];
            q.kind = ORDINARY;
            if (j + 1 < len && Pattern[j + 1] == ms[7]) {
                q.kind = NEGATED;
                j++;
            }
            bool first = true;
            for (j++;; j++) {
                if (j >= len) return fail(UNMATCHED_BRACKET, true);
                unsigned char x = Pattern[j];
                if (x == ms[4]) break;
                if (x == ms[13]) {
                    // A hyphen without a byte before it or with the class end after it is a
                    // member, not a range.
                    if (first || j + 1 >= len || Pattern[j + 1] == ms[4]) {
                        q.ranges.emplace_back('-', '-');
                    } else {
                        q.ranges.back().second = Pattern[++j];
                    }
                } else {
                    q.ranges.emplace_back(x, x);
                }
                first = false;
            }
            p++;
        } else if (c == ms[4]) {
            return fail(UNMATCHED_BRACKET, true);
        } else if (c == ms[10]) {
            if (REGEX == 1 || AND == 1)
                return fail("illegal pattern: cannot handle OR (',') and AND (';')/regular-expressions "
                            "simultaneously\n", false);
            seen_or = true;
            pos[p].kind = SEPARATOR;
            ends |= bit(p);
            p++;
        } else if (c == ms[11]) {
            pos[p].kind = SEPARATOR;
            if (p > D_length) AND = 1;
            if (seen_or || (REGEX == 1 && p > D_length))
                return fail("illegal pattern: cannot handle AND (';') and OR (',')/regular-expressions "
                            "simultaneously\n", false);
            ends |= bit(p);
            p++;
        } else if (c == '\n') {
            exact |= bit(p);
            pos[p].ranges = {{'\n', '\n'}};
            p++;
        } else if (c == ms[0]) {
            exact |= bit(p);
            pos[p].ranges = {{0x01, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}};
            // Character codes: every code that is no word character is a boundary (the
            // metasymbol bytes are no codes, and one of them would read as "any byte" here).
            if (UTF8_CODES)
                for (int x = 0x80; x < 256; x++)
                    if (!UTF8_WORD_CODE[x] && std::memchr(ms, x, MAXSYM) == nullptr)
                        pos[p].ranges.emplace_back(x, x);
            p++;
        } else if (c == ms[15]) {
            exact |= bit(p);
            pos[p].ranges = {{'\n', '\n'}, {ms[15], ms[15]}};
            p++;
        } else if (c == ms[12] || c == ms[9] || c == ms[1] || c == ms[2]) {
            // Operators of a full regular expression: they shape the follow table only.
        } else {
            if (in_exact) exact |= bit(p);
            pos[p].ranges = {{c, c}};
            p++;
        }
        if (p > MAXPOS) {
            std::fprintf(stderr, "%s: pattern too long (has > %d chars)\n", Progname, MAXPOS);
            return fatal_error();
        }
    }
    if (nesting != 0) return fail(UNMATCHED_ANGLE, true);

    const int m = p - 1;
    const int s = 32 - m;
    wildmask = shift_right(wild, s);
    endposition = shift_right(ends, s);
    NO_ERR_MASK = ~shift_right(exact, s);

    const uint32_t outside = m >= 32 ? 0u : ~((1u << m) - 1u);
    Init[0] = outside | endposition;
    endposition = (endposition << 1) | 1u;
    Init1 = Init[0] | wildmask | endposition;
    // Term ends within the delimiter term (the first D_length positions) mark record ends.
    const int low = m - D_length;
    const uint32_t delim_bits = low <= 0 ? ~0u : ~((1u << low) - 1u);
    D_endpos = endposition & delim_bits;
    endposition &= ~delim_bits;

    for (int q = 1; q <= m; q++) {
        const uint32_t b = 1u << (m - q);
        const Position &pq = pos[q];
        if (pq.kind == SEPARATOR) continue;
        for (int x = 0; x < 256; x++) {
            bool in = false;
            for (const auto &r : pq.ranges) {
                if (r.first == ms[14]) {
                    in = REGEX || x != '\n';
                } else {
                    in = x >= r.first && x <= r.second;
                }
                if (in) break;
            }
            if (pq.kind == NEGATED) in = !in;
            if (in) Mask[x] |= b;
        }
    }
    if (NOUPPER) {
        uint32_t folded[256];
        for (int x = 0; x < 256; x++) folded[x] = Mask[LUT[x]];
        std::memcpy(Mask, folded, sizeof folded);
    }
    return m;
}
