// The approximate bit-parallel engines against the dynamic-programming reference: random coded
// patterns (classes, exact positions, wildcards, AND and OR terms) on random texts with planted
// near-occurrences, with unit and with random costs, and long records across block boundaries.
//
// The first tests build the masks here from their definition (bit M - p for position p of M; Init
// the outside bits and the separators; Init1 adds the kept positions and the term ends;
// NO_ERR_MASK 0 at the exact positions), so the engines are tested apart from the pattern
// compiler. The last one runs typed patterns through the whole library and reads the reference's
// positions back from the masks that the compiler made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/state.h"
#include "engines/bitap_approx.h"
#include "quarn.h"
#include "reference/approx.h"

namespace {

using ref_approx::Costs;
using ref_approx::Pattern;
using ref_approx::Position;
using ref_approx::Term;

Position byte_pos(unsigned char b, bool exact = false, bool keep = false) {
    Position p;
    p.bytes.set(b);
    p.exact = exact;
    p.keep = keep;
    return p;
}

Term literal(const std::string &s) {
    Term t;
    for (unsigned char c : s) t.push_back(byte_pos(c));
    return t;
}

// Fills the globals of the compiled pattern for the delimiter term "\n", a separator, and the
// body's terms with a separator between each two.
void compile(const Pattern &pat) {
    std::vector<Position> all;
    std::vector<int> kind;   // 0 position, 1 separator, 2 term end
    all.push_back(byte_pos('\n', true));
    kind.push_back(2);
    all.emplace_back();
    kind.push_back(1);
    for (size_t t = 0; t < pat.terms.size(); ++t) {
        if (t > 0) {
            all.emplace_back();
            kind.push_back(1);
        }
        for (size_t j = 0; j < pat.terms[t].size(); ++j) {
            all.push_back(pat.terms[t][j]);
            kind.push_back(j + 1 == pat.terms[t].size() ? 2 : 0);
        }
    }
    M = static_cast<int>(all.size());
    ASSERT_LE(M, 31);
    std::memset(Mask, 0, sizeof Mask);
    Init[0] = ~0u << M;
    Init1 = 0;
    NO_ERR_MASK = ~0u;
    endposition = 0;
    for (int p = 1; p <= M; ++p) {
        const uint32_t bit = 1u << (M - p);
        const Position &pos = all[p - 1];
        if (kind[p - 1] == 1) {
            Init[0] |= bit;
            continue;
        }
        for (int b = 0; b < 256; ++b)
            if (pos.bytes[b]) Mask[b] |= bit;
        if (pos.exact) NO_ERR_MASK &= ~bit;
        if (pos.keep) Init1 |= bit;
        if (kind[p - 1] == 2 && p > 1) endposition |= bit;
    }
    D_endpos = 1u << (M - 1);
    Init1 |= Init[0] | endposition | D_endpos;
    AND = pat.all_terms ? 1 : 0;
}

void set_output_state() {
    D_pattern[0] = '\n';
    D_pattern[1] = 0;
    D_length = 1;
    std::strcpy(old_D_pat, "\n");
    DELIMITER = 0;
    OUTTAIL = 0;
    LINENUM = 1;
    FIRSTOUTPUT = 0;
    FNAME = 0;
    COUNT = SILENT = 0;
    PRINTRECORD = 1;
    INVERSE = 0;
    FILENAMEONLY = 0;
    LIMITOUTPUT = LIMITPERFILE = 0;
    num_of_matched = prev_num_of_matched = 0;
}

// Runs one engine over text as a file (or, with memory, as the caller's text in memory) and
// returns what it wrote.
std::string run_file(const std::string &text, bool costed, int d, bool memory = false) {
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    int fd = fileno(f);
    lseek(fd, 0, SEEK_SET);
    std::string in = text;
    if (memory) {
        fd = -1;
        quarn_inbuffer = in.data();
        quarn_inlen = static_cast<int>(in.size());
    }
    std::vector<char> out(3 * text.size() + 65536);
    quarn_finalfp = nullptr;
    quarn_outbuffer = out.data();
    quarn_outlen = static_cast<int>(out.size());
    quarn_outpointer = 0;
    CurrentByteOffset = 0;
    num_of_matched = prev_num_of_matched = 0;
    char delim[] = "\n";
    const int rc = costed ? bitap_costs(delim, fd, d) : bitap_approx(delim, fd, d);
    std::fclose(f);
    EXPECT_EQ(rc, 0);
    return std::string(out.data(), static_cast<size_t>(quarn_outpointer));
}

// Sets the costs for an engine run; costed runs use bitap_costs.
void set_costs(Costs c, bool subsequence) {
    I = subsequence ? 0 : c.ins;
    DD = c.del;
    S = c.sub;
}

Costs reference_costs(Costs c, bool subsequence) {
    if (subsequence) c.ins = 0;
    return c;
}

Pattern with_keep_all(Pattern p) {
    for (Term &t : p.terms)
        for (Position &pos : t) pos.keep = true;
    return p;
}

const char ALPHABET[] = "abcd x";

Position random_position(std::mt19937 &rng) {
    Position p;
    const int r = static_cast<int>(rng() % 20);
    if (r < 13) {
        p.bytes.set(static_cast<unsigned char>(ALPHABET[rng() % 5]));
    } else if (r < 16) {
        for (int k = 0; k < 2; ++k) p.bytes.set(static_cast<unsigned char>(ALPHABET[rng() % 6]));
    } else if (r < 18) {
        p.bytes.set();
        p.bytes.reset(static_cast<unsigned char>(ALPHABET[rng() % 5]));   // [^a]: newline too
    } else {
        p.bytes.set();
        p.bytes.reset('\n');   // any character
    }
    p.exact = rng() % 6 == 0;
    p.keep = rng() % 12 == 0;
    return p;
}

Pattern random_pattern(std::mt19937 &rng) {
    Pattern pat;
    const int terms = rng() % 4 == 0 ? 2 : 1;
    for (int t = 0; t < terms; ++t) {
        Term term;
        const int len = 1 + static_cast<int>(rng() % (terms == 1 ? 9 : 5));
        for (int j = 0; j < len; ++j) term.push_back(random_position(rng));
        pat.terms.push_back(term);
    }
    pat.all_terms = rng() % 2 == 0;
    return pat;
}

// A byte that position p admits (or any byte when it admits none but the newline).
char sample(const Position &p, std::mt19937 &rng) {
    for (int tries = 0; tries < 20; ++tries) {
        const unsigned char c = static_cast<unsigned char>(ALPHABET[rng() % 6]);
        if (p.bytes[c]) return static_cast<char>(c);
    }
    return 'y';
}

// An occurrence of term with a few random edits.
std::string plant(const Term &term, std::mt19937 &rng) {
    std::string s;
    for (const Position &p : term) {
        const int r = static_cast<int>(rng() % 10);
        if (r == 0) continue;                                  // deleted
        if (r == 1) s += ALPHABET[rng() % 6];                  // substituted
        else s += sample(p, rng);
        if (r == 2) s += ALPHABET[rng() % 6];                  // inserted
    }
    return s;
}

std::string random_text(const Pattern &pat, std::mt19937 &rng, int lines) {
    std::string text;
    for (int l = 0; l < lines; ++l) {
        const int len = static_cast<int>(rng() % 30);
        for (int k = 0; k < len; ++k) {
            if (rng() % 12 == 0) text += plant(pat.terms[rng() % pat.terms.size()], rng);
            else text += ALPHABET[rng() % 6];
        }
        if (l + 1 < lines || rng() % 2) text += '\n';
    }
    return text;
}

TEST(BitapApproxRandom, UnitCostsMatchTheReference) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        set_output_state();
        const Pattern pat = random_pattern(rng);
        compile(pat);
        const int d = 1 + static_cast<int>(rng() % 8);
        const bool subsequence = rng() % 8 == 0;
        INVERSE = rng() % 6 == 0;
        const Costs unit;
        set_costs(unit, subsequence);
        const std::string text = random_text(pat, rng, 40);
        const std::string want = ref_approx::expected_lines(
            subsequence ? with_keep_all(pat) : pat, text, d, reference_costs(unit, subsequence),
            INVERSE != 0);
        SCOPED_TRACE("seed " + std::to_string(seed) + " D " + std::to_string(d));
        // Odd seeds search the text in memory, which must give what the file gives.
        ASSERT_EQ(run_file(text, false, d, seed % 2), want);
        // With all costs 1 the costed engine gives the same records.
        ASSERT_EQ(run_file(text, true, d), want);
    }
}

TEST(BitapApproxRandom, CostsMatchTheReference) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed * 7919u);
        set_output_state();
        const Pattern pat = random_pattern(rng);
        compile(pat);
        const int d = 1 + static_cast<int>(rng() % 8);
        Costs c;
        c.ins = 1 + static_cast<int>(rng() % 5);
        c.del = 1 + static_cast<int>(rng() % 5);
        c.sub = 1 + static_cast<int>(rng() % 5);
        const bool subsequence = rng() % 8 == 0;
        INVERSE = rng() % 6 == 0;
        set_costs(c, subsequence);
        const std::string text = random_text(pat, rng, 40);
        const std::string want = ref_approx::expected_lines(
            subsequence ? with_keep_all(pat) : pat, text, d, reference_costs(c, subsequence),
            INVERSE != 0);
        SCOPED_TRACE("seed " + std::to_string(seed) + " D " + std::to_string(d) + " costs I" +
                     std::to_string(c.ins) + " D" + std::to_string(c.del) + " S" +
                     std::to_string(c.sub));
        ASSERT_EQ(run_file(text, true, d), want);
        // The clamping of a cost above D stays inside one search.
        ASSERT_EQ(I, subsequence ? 0 : c.ins);
        ASSERT_EQ(DD, c.del);
        ASSERT_EQ(S, c.sub);
    }
}

// Long records and block boundaries (blocks are 49152 bytes). Each text is judged by the
// reference, so a record cut at a block end or a byte lost at a carry shows as a difference.
TEST(BitapApproxRandom, LongRecordsStayWhole) {
    const int B = 49152;
    const std::string filler(200000, 'x');
    struct Case {
        const char *what;
        std::string text;
    };
    const Case cases[] = {
        {"carried part of exactly one block", "\nabd" + filler.substr(0, 60000) + "\n"},
        {"occurrence across the first block end", filler.substr(0, B - 10) + "\nzz" +
                                                      std::string(6, 'y') + "abcd" + "zz\nabd\n"},
        {"record of four blocks, match at its end", "q\n" + filler + "abdc\nx\n"},
        {"record of four blocks, match at its start", "abcd" + filler + "\nx\n"},
        {"length two blocks, no final newline", filler.substr(0, 2 * B - 4) + "abc"},
        {"length one block, final newline", filler.substr(0, B - 5) + "abc\n"},
    };
    Pattern pat;
    pat.terms.push_back(literal("abcd"));
    set_output_state();
    compile(pat);
    I = DD = S = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = ref_approx::expected_lines(pat, c.text, 1, Costs{}, false);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(run_file(c.text, false, 1), want);
        EXPECT_EQ(run_file(c.text, true, 1), want);
        EXPECT_EQ(run_file(c.text, false, 1, true), want);
    }
}

// The positions of the compiled pattern, read from the masks by their definition.
Pattern pattern_from_masks() {
    Pattern pat;
    pat.all_terms = AND != 0;
    int first_body = 1;
    for (int p = 1; p <= M; ++p)
        if (D_endpos & (1u << (M - p))) first_body = p + 2;   // the delimiter, then a separator
    Term term;
    for (int p = first_body; p <= M + 1; ++p) {
        const uint32_t bit = p <= M ? 1u << (M - p) : 0;
        if (p > M || (Init[0] & bit)) {
            if (!term.empty()) pat.terms.push_back(term);
            term.clear();
            continue;
        }
        Position pos;
        for (int b = 0; b < 256; ++b)
            if (Mask[b] & bit) pos.bytes.set(b);
        pos.exact = (NO_ERR_MASK & bit) == 0;
        pos.keep = (Init1 & bit) != 0;
        term.push_back(pos);
    }
    return pat;
}

// A piece of a typed pattern: a letter, a class, any character, a wildcard or an exact part.
std::string random_piece(std::mt19937 &rng, bool may_wild) {
    switch (rng() % 12) {
    case 0: return "[ab]";
    case 1: return "[^a]";
    case 2: return ".";
    case 3: return may_wild ? "#" : "c";
    case 4: return "<ab>";
    default: return std::string(1, "abcdx"[rng() % 5]);
    }
}

TEST(BitapApproxRandom, CompiledPatternsMatchTheReference) {
    int searched = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed * 104729u);
        std::string typed;
        const int terms = rng() % 5 == 0 ? 2 : 1;
        for (int t = 0; t < terms; ++t) {
            if (t > 0) typed += ';';
            const int pieces = 3 + static_cast<int>(rng() % 5);
            for (int k = 0; k < pieces; ++k) typed += random_piece(rng, k > 0);
        }
        const int d = 1 + static_cast<int>(rng() % 3);
        std::vector<std::string> words = {"quarn", "-V0", "-n", "-" + std::to_string(d)};
        const bool word = rng() % 4 == 0, fold = rng() % 4 == 0, inverse = rng() % 6 == 0;
        const bool costed = rng() % 3 == 0;
        if (word) words.push_back("-w");
        if (fold) words.push_back("-i");
        if (inverse) words.push_back("-v");
        Costs c;
        if (costed) {
            c.ins = 1 + static_cast<int>(rng() % 3);
            c.del = 1 + static_cast<int>(rng() % 3);
            c.sub = 1 + static_cast<int>(rng() % 3);
            words.push_back("-I" + std::to_string(c.ins));
            words.push_back("-D" + std::to_string(c.del));
            words.push_back("-S" + std::to_string(c.sub));
        }
        words.push_back(typed);

        // Empty lines too, the first one included: each is written as its prefix and its newline.
        std::string text;
        for (int l = 0; l < 30; ++l) {
            const int len = static_cast<int>(rng() % 25);
            for (int k = 0; k < len; ++k) text += "abcdx AB.,"[rng() % 10];
            text += '\n';
        }
        std::vector<char> in(text.begin(), text.end());
        in.resize(text.size() + QUARN_MEM_ROOM);
        std::vector<char> out(1 << 16);
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        const int rc = memquarn(static_cast<int>(argv.size()), argv.data(), static_cast<int>(text.size()),
                                in.data(), static_cast<int>(out.size()), out.data());
        SCOPED_TRACE("seed " + std::to_string(seed) + " pattern '" + typed + "' D " + std::to_string(d));
        if (rc < 0 || SIMPLE_ENGINE || REGEX) continue;   // refused, or not for these engines
        ++searched;
        const Pattern pat = pattern_from_masks();
        ASSERT_FALSE(pat.terms.empty());
        const std::string want = ref_approx::expected_lines(pat, text, d, c, inverse);
        ASSERT_EQ(std::string(out.data(), static_cast<size_t>(quarn_outpointer)), want);
    }
    EXPECT_GT(searched, 200);
}

}  // namespace
