// Mask generation: the coded pattern becomes the bit masks of the bit-parallel engines.
//
// The coded pattern is read as a row of positions (a literal byte, a class, any character, a
// newline, a word boundary, a line start, a separator). With M positions, position p owns bit
// M - p, so the first position is the highest of the M low bits and the last one is bit 0; the
// bits M and above lie outside the pattern and are always set in `Init`, which is what lets a
// match begin at every byte. The rows are built over as many 64-bit words as M needs
// (`coded_pattern`), and a pattern of up to 31 positions also gets them as the one-word globals,
// the low 32 bits of the same rows, so the two layouts cannot disagree.
//
// A class keeps all its members and ranges, however many: each position holds its own list.
//
// Tested by tests/unit/masks_test.cpp and tests/unit/wide_bitap_test.cpp (the wide rows against
// the one-word words).
#include "core/diagnostics.h"
#include "pattern/masks.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "driver/state.h"
#include "driver/utf8_text.h"

// A switch for the tests only (masks.h).
bool force_wide_engines = false;

namespace {

enum Kind { ORDINARY = 0, NEGATED = 1, SEPARATOR = 2 };

struct Position {
    Kind kind = ORDINARY;
    bool exact = false, wild = false, separator_end = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
};

int fail(const char *msg, bool with_name) {
    if (with_name)
        diagnostic(msg, Progname);
    else
        diagnostic("%s", msg);
    return fatal_error();
}

const char *const UNMATCHED_ANGLE = "%s: unmatched '<', '>' (use \\<, \\> to search for <, >)\n";
const char *const UNMATCHED_BRACKET = "%s: unmatched '[', ']' (use \\[, \\] to search for [, ])\n";

// A row of the wide layout: bit x of the pattern's words.
struct Row {
    std::vector<uint64_t> &w;
    void set(int x) { w[static_cast<size_t>(x >> 6)] |= uint64_t{1} << (x & 63); }
    bool has(int x) const { return (w[static_cast<size_t>(x >> 6)] >> (x & 63)) & 1u; }
};

// Whether byte x may stand at a position of these ranges and kind.
bool admits(const Position &pq, int x, const unsigned char *ms) {
    bool in = false;
    for (const auto &r : pq.ranges) {
        if (r.first == ms[14]) {
            in = REGEX || x != '\n';
        } else {
            in = x >= r.first && x <= r.second;
        }
        if (in) break;
    }
    return pq.kind == NEGATED ? !in : in;
}

// Fills coded_pattern from the positions (1 to m at index 1 to m of pos).
void build_rows(const std::vector<Position> &pos, int m, const unsigned char *ms) {
    CodedPattern &c = default_search().pat.engines.coded_pattern();
    ++c.generation;
    c.m = m;
    c.words = m / 64 + 1;
    const size_t words = static_cast<size_t>(c.words);
    for (std::vector<uint64_t> *row : {&c.init, &c.keep, &c.endpos, &c.dend, &c.noerr, &c.wild})
        row->assign(words, 0);
    c.mask.assign(256 * words, 0);
    c.positions.assign(static_cast<size_t>(m), CodedPosition{});
    Row init{c.init}, endpos{c.endpos}, dend{c.dend}, noerr{c.noerr}, wild{c.wild};
    for (int x = m; x < 64 * c.words; x++) init.set(x);
    for (int q = 1; q <= m; q++) {
        const Position &pq = pos[static_cast<size_t>(q)];
        CodedPosition &cp = c.positions[static_cast<size_t>(q - 1)];
        const int b = m - q;
        cp.exact = pq.exact;
        cp.wild = pq.wild;
        cp.separator = pq.kind == SEPARATOR;
        if (!pq.exact) noerr.set(b);
        if (cp.wild) wild.set(b);
        // A separator is kept set (a later term may begin after it); the position before it and
        // the last one end a term.
        if (pq.separator_end) {
            init.set(b);
            if (b + 1 < 64 * c.words) endpos.set(b + 1);
        }
        if (cp.separator) continue;
        for (int x = 0; x < 256; x++)
            if (admits(pq, x, ms)) cp.bytes.add(static_cast<unsigned char>(x));
    }
    for (int x = m; x < 64 * c.words; x++) noerr.set(x);
    if (m > 0) endpos.set(0);
    // Term ends within the delimiter term (the first D_length positions) mark record ends.
    for (int x = 0; x < 64 * c.words; x++) {
        if (!endpos.has(x) || x < m - D_length) continue;
        dend.set(x);
        c.endpos[static_cast<size_t>(x >> 6)] &= ~(uint64_t{1} << (x & 63));
    }
    for (size_t k = 0; k < words; k++) c.keep[k] = c.init[k] | c.wild[k] | c.endpos[k] | c.dend[k];
    for (int q = 1; q <= m; q++) {
        const CodedPosition &cp = c.positions[static_cast<size_t>(q - 1)];
        const int b = m - q;
        for (int x = 0; x < 256; x++)
            if (cp.bytes.has(static_cast<unsigned char>(x)))
                c.mask[static_cast<size_t>(x) * words + static_cast<size_t>(b >> 6)] |= uint64_t{1} << (b & 63);
    }
    if (NOUPPER) {
        // A byte and its folded form share a mask, as they share a position's bytes.
        std::vector<uint64_t> folded(c.mask.size());
        for (int x = 0; x < 256; x++)
            std::memcpy(&folded[static_cast<size_t>(x) * words], &c.mask[static_cast<size_t>(LUT[x]) * words],
                        words * sizeof(uint64_t));
        c.mask.swap(folded);
        for (CodedPosition &cp : c.positions) {
            ByteSet f;
            for (int x = 0; x < 256; x++)
                if (cp.bytes.has(LUT[x])) f.add(static_cast<unsigned char>(x));
            cp.bytes = f;
        }
    }
}

// The one-word globals: the low 32 bits of each row, for a pattern that fits one word.
void one_word_from_rows() {
    const CodedPattern &c = default_search().pat.engines.coded_pattern();
    const size_t words = static_cast<size_t>(c.words);
    auto low = [](const std::vector<uint64_t> &row) { return static_cast<uint32_t>(row[0]); };
    Init[0] = low(c.init);
    Init1 = low(c.keep);
    endposition = low(c.endpos);
    D_endpos = low(c.dend);
    NO_ERR_MASK = low(c.noerr);
    wildmask = low(c.wild);
    for (int x = 0; x < 256; x++) Mask[x] = static_cast<uint32_t>(c.mask[static_cast<size_t>(x) * words]);
}

}  // namespace

int build_masks(unsigned char *coded, int /*D*/) {
    const unsigned char *ms = metasymb;
    std::vector<Position> pos(2);   // positions from 1 on; one ahead for a wildcard's mark
    endposition = 0;
    NO_ERR_MASK = 0;
    wildmask = 0;
    size_t len = std::strlen(reinterpret_cast<char *>(coded));
    if (len == 0) {
        build_rows(pos, 0, ms);
        return 0;
    }

    if (NOUPPER)
        for (size_t j = 0; j < len; j++) coded[j] = LUT[coded[j]];

    bool in_exact = false, seen_or = false;
    int nesting = 0;
    int p = 1;
    for (size_t j = 0; j < len; j++) {
        if (pos.size() <= static_cast<size_t>(p) + 1) pos.resize(2 * pos.size());
        const unsigned char c = coded[j];
        if (c == ms[8]) {
            // A wildcard belongs to the position before it: that position may repeat.
            if (p > 1) pos[static_cast<size_t>(p - 1)].wild = true;
        } else if (c == ms[5]) {
            in_exact = true;
            nesting++;
        } else if (c == ms[6]) {
            in_exact = false;
            if (--nesting < 0) return fail(UNMATCHED_ANGLE, true);
        } else if (c == ms[3]) {
            Position &q = pos[static_cast<size_t>(p)];
            if (in_exact) q.exact = true;
            q.kind = ORDINARY;
            if (j + 1 < len && coded[j + 1] == ms[7]) {
                q.kind = NEGATED;
                j++;
            }
            bool first = true;
            for (j++;; j++) {
                if (j >= len) return fail(UNMATCHED_BRACKET, true);
                unsigned char x = coded[j];
                if (x == ms[4]) break;
                if (x == ms[13]) {
                    // A hyphen without a byte before it or with the class end after it is a
                    // member, not a range.
                    if (first || j + 1 >= len || coded[j + 1] == ms[4]) {
                        q.ranges.emplace_back('-', '-');
                    } else {
                        q.ranges.back().second = coded[++j];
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
            pos[static_cast<size_t>(p)].kind = SEPARATOR;
            pos[static_cast<size_t>(p)].separator_end = true;
            p++;
        } else if (c == ms[11]) {
            pos[static_cast<size_t>(p)].kind = SEPARATOR;
            if (p > D_length) AND = 1;
            if (seen_or || (REGEX == 1 && p > D_length))
                return fail("illegal pattern: cannot handle AND (';') and OR (',')/regular-expressions "
                            "simultaneously\n", false);
            pos[static_cast<size_t>(p)].separator_end = true;
            p++;
        } else if (c == '\n') {
            pos[static_cast<size_t>(p)].exact = true;
            pos[static_cast<size_t>(p)].ranges = {{'\n', '\n'}};
            p++;
        } else if (c == ms[0]) {
            Position &q = pos[static_cast<size_t>(p)];
            q.exact = true;
            q.ranges = {{0x01, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}};
            // Character codes: every code that is no word character is a boundary (the
            // metasymbol bytes are no codes, and one of them would read as "any byte" here).
            if (UTF8_CODES)
                for (int x = 0x80; x < 256; x++)
                    if (!UTF8_WORD_CODE[x] && std::memchr(ms, x, MAXSYM) == nullptr) q.ranges.emplace_back(x, x);
            p++;
        } else if (c == ms[15]) {
            pos[static_cast<size_t>(p)].exact = true;
            pos[static_cast<size_t>(p)].ranges = {{'\n', '\n'}, {ms[15], ms[15]}};
            p++;
        } else if (c == ms[12] || c == ms[9] || c == ms[1] || c == ms[2]) {
            // Operators of a full regular expression: they shape the follow table only.
        } else {
            if (in_exact) pos[static_cast<size_t>(p)].exact = true;
            pos[static_cast<size_t>(p)].ranges = {{c, c}};
            p++;
        }
    }
    if (nesting != 0) return fail(UNMATCHED_ANGLE, true);

    const int m = p - 1;
    build_rows(pos, m, ms);
    // The regular-expression engines of one word hold a state of m + 1 bits in 32, the coded
    // ones m positions and an outside bit; longer patterns are the wide engines' alone.
    if (m <= ONE_WORD_POSITIONS) one_word_from_rows();
    return m;
}
