// The prefilter of the bit-parallel and regular-expression engines: the piece finder against a
// plain scan, the pieces that typed patterns require, and the whole search with the prefilter
// against the search without it, on random patterns (classes, wildcards, exact parts,
// alternations, anchors, AND and OR terms, 0 to 4 errors, error costs, -p) and random texts in
// which the required pieces occur often, rarely, at block edges and in records far longer than a
// block, in memory and in files, under the output options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/state.h"
#include "engines/literal_filter.h"
#include "engines/prefilter.h"
#include "quarn.h"
#include "unit/library_words.h"

namespace {

constexpr int BLOCK = 49152;

ByteSet set_of(const std::string &members) {
    ByteSet s;
    for (unsigned char c : members) s.add(c);
    return s;
}

long plain_find(const std::vector<Piece> &pieces, const std::string &t, long from, long to) {
    for (long s = from; s < to; ++s)
        for (const Piece &p : pieces) {
            if (s + static_cast<long>(p.size()) > to) continue;
            size_t j = 0;
            while (j < p.size() && p[j].has(static_cast<unsigned char>(t[static_cast<size_t>(s) + j]))) ++j;
            if (j == p.size()) return s;
        }
    return to;
}

}  // namespace

// Every place, in order, with the wide and the narrow vector loops, near the ends of the range:
// texts shorter than one step of the wide loop and several steps long, pieces of one to four
// (the loop kept in registers, with and without a second member to compare, with a first anchor
// shared by all pieces or not, with two anchors a piece or three where a sample of few letters
// makes two agree often), more pieces or members (the bucketed loop, which finds pieces out
// of their order), anchors chosen by the model or by a sample of the text.
TEST(PieceFinder, FindsWhatAPlainScanFinds) {
    std::mt19937 rng(15);
    const bool wide = lit_wide;
    for (int round = 0; round < 4000; ++round) {
        std::vector<Piece> pieces;
        const int count = 1 + static_cast<int>(rng() % (rng() % 3 ? 4 : 12));
        for (int k = 0; k < count; ++k) {
            Piece p;
            const int len = 1 + static_cast<int>(rng() % 5);
            for (int j = 0; j < len; ++j) {
                static const char *sets[] = {"a", "b", "c", "ab", "aA", "bc", "abcd", "x"};
                p.push_back(set_of(sets[rng() % 8]));
            }
            pieces.push_back(p);
        }
        // Pieces that begin with the same rare byte, as the words of an alternation may: the
        // loop that tests their shared anchor once.
        if (count > 1 && rng() % 3 == 0)
            for (Piece &p : pieces) p[0] = set_of("x");
        const char *alphabet = (rng() % 2) ? "aabcxyzA" : "yyyyyyyyyyyyyyyya";
        const size_t alen = std::strlen(alphabet);
        std::string sample;
        if (rng() % 2)
            for (int k = 4096 + static_cast<int>(rng() % 2000); k > 0; --k) sample += "abcxyzAAAAAA"[rng() % 12];
        PieceFinder f;
        if (!f.prepare(pieces, reinterpret_cast<const unsigned char *>(sample.data()), static_cast<long>(sample.size())))
            continue;
        std::string t;
        const int len = static_cast<int>(rng() % (rng() % 4 ? 200 : 700));
        for (int k = 0; k < len; ++k) t += alphabet[rng() % alen];
        const long from = len ? static_cast<long>(rng() % static_cast<unsigned>(len)) : 0;
        const long to = from + static_cast<long>(rng() % static_cast<unsigned>(len - from + 1));
        const auto *data = reinterpret_cast<const unsigned char *>(t.data());
        for (bool w : {true, false}) {
            lit_wide = w && wide;
            EXPECT_EQ(f.find(data, from, to), plain_find(pieces, t, from, to))
                << "text '" << t << "' [" << from << ", " << to << ") wide " << w;
        }
    }
    lit_wide = wide;
}

// The bucketed loop lines pieces up by their rarest three bytes, so a piece may be seen after one
// that begins later: "abcdexyz" is seen by "xyz", "cde" two places after its start by its start.
// Both stand at every place around a step of the loop; the first must be reported.
TEST(PieceFinder, ReportsThePieceThatBeginsFirst) {
    std::vector<Piece> pieces;
    for (const char *word : {"abcdexyz", "cde", "qqqq", "jjjj", "kkkk"}) {
        Piece p;
        for (const char *c = word; *c; ++c) p.push_back(set_of(std::string(1, *c)));
        pieces.push_back(p);
    }
    PieceFinder f;
    ASSERT_TRUE(f.prepare(pieces));
    const bool wide = lit_wide;
    for (int at = 0; at < 80; ++at) {
        const std::string t = std::string(static_cast<size_t>(at), 'm') + "abcdexyz" + std::string(50, 'm');
        const auto *data = reinterpret_cast<const unsigned char *>(t.data());
        for (bool w : {true, false}) {
            lit_wide = w && wide;
            EXPECT_EQ(f.find(data, 0, static_cast<long>(t.size())), at) << "at " << at << " wide " << w;
        }
    }
    lit_wide = wide;
}

namespace {

struct Result {
    int rc;
    std::string out;
    bool operator==(const Result &o) const { return rc == o.rc && out == o.out; }
};

constexpr int OUTLEN = 1 << 21;

Result in_memory(const std::string &options, const std::string &pattern, const std::string &text) {
    auto words = words_of(options, pattern);
    auto argv = argv_of(words);
    std::vector<char> block(text.size() + QUARN_MEM_ROOM, 'Q');
    std::memcpy(block.data(), text.data(), text.size());
    std::vector<char> out(OUTLEN);
    EXITONERROR = 0;
    Result r{memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), block.data(),
                      OUTLEN, out.data()),
             ""};
    r.out.assign(out.data(), static_cast<size_t>(quarn_outpointer));
    return r;
}

Result in_file(const std::string &options, const std::string &pattern, const std::string &name) {
    auto words = words_of(options, pattern);
    words.push_back(name);
    auto argv = argv_of(words);
    std::vector<char> out(OUTLEN);
    EXITONERROR = 0;
    Result r{filequarn(static_cast<int>(words.size()), argv.data(), OUTLEN, out.data()), ""};
    r.out.assign(out.data(), static_cast<size_t>(quarn_outpointer));
    return r;
}

// Words that the patterns below are made of, so that their pieces occur.
const char *const kWords[] = {"magnolia", "there", "where", "is", "was", "the", "end", "water", "a",
                              "magnet", "wher", "ther", "lia", "ab", "Magnolia", "THERE"};

struct Gen {
    std::mt19937 rng;
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    std::string word() { return kWords[pick(sizeof kWords / sizeof *kWords)]; }

    // A word with some of its letters made a class, a wildcard or an error.
    std::string item(bool regex) {
        std::string w = word(), out;
        for (char c : w) {
            switch (pick(14)) {
            case 0: out += std::string("[") + c + "e]"; break;
            case 1: out += "[aeiou]"; break;
            case 2: out += "."; break;
            case 3: out += regex ? ".*" : "#"; out += c; break;
            case 4: out += "[a-z]"; break;
            default: out += c;
            }
        }
        return out;
    }

    // A bit-parallel pattern: terms of items, exact parts, anchors, AND or OR.
    std::string coded() {
        const int terms = pick(4) == 0 ? 2 : 1;
        const char sep = pick(2) ? ',' : ';';
        std::string p;
        for (int t = 0; t < terms; ++t) {
            if (t) p += sep;
            if (pick(6) == 0) p += "^";
            const int items = 1 + pick(2);
            for (int k = 0; k < items; ++k) {
                if (k) p += pick(2) ? " " : "#";
                std::string it = item(false);
                if (pick(5) == 0) it = "<" + it + ">";
                p += it;
            }
            if (pick(6) == 0) p += "$";
        }
        return p;
    }

    std::string regex() {
        std::string a = item(true), b = item(true);
        switch (pick(6)) {
        case 0: return "(" + a + "|" + b + ") (is|was)";
        case 1: return a + "|" + b;
        case 2: return "(" + a + ")*" + b;
        case 3: return "^" + a + "(x|y)*" + b;
        case 4: return a + " (is|was)$";
        default: return "(" + a + "|" + b + ")(s|ed)*";
        }
    }

    // Records of words with typos, some of them long; the size at or around a block boundary.
    std::string text(const std::string &delimiter) {
        static const int sizes[] = {0, 1, 90, 4000, BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK + 7, 130000};
        const int size = sizes[pick(9)];
        const bool rare = pick(2);
        const int line = pick(3) == 0 ? 70000 : 5 + pick(80);
        std::string t;
        while (static_cast<int>(t.size()) < size) {
            if (pick(line) == 0) {
                t += delimiter.empty() || pick(3) == 0 ? std::string("\n") : delimiter;
            } else if (rare && pick(8) != 0) {
                t += "xyz qv "[pick(7)];
            } else {
                std::string w = word();
                if (pick(4) == 0) w[static_cast<size_t>(pick(static_cast<int>(w.size())))] = "aeiox "[pick(6)];
                t += w;
                t += pick(5) ? ' ' : (pick(2) ? '\n' : '.');
            }
        }
        t.resize(static_cast<size_t>(size));
        return t;
    }
};

void compare(const std::string &options, const std::string &pattern, const std::string &text,
             const std::string &file) {
    SCOPED_TRACE(testing::Message() << "options '" << options << "' pattern '" << pattern << "' text of "
                                    << text.size() << " bytes");
    // Both memory searches first: with -l they write the name the last file search left.
    prefilter_enabled = false;
    const Result mem_off = in_memory(options, pattern, text);
    prefilter_enabled = true;
    const Result mem_on = in_memory(options, pattern, text);
    prefilter_enabled = false;
    const Result file_off = in_file(options, pattern, file);
    prefilter_enabled = true;
    const Result file_on = in_file(options, pattern, file);
    EXPECT_TRUE(mem_on == mem_off) << "memory: " << mem_on.out.size() << " bytes with, " << mem_off.out.size()
                                   << " without";
    EXPECT_TRUE(file_on == file_off) << "file: " << file_on.out.size() << " bytes with, " << file_off.out.size()
                                     << " without";
}

void run_random(bool regex, unsigned seed, int rounds) {
    Gen g{std::mt19937(seed)};
    char name[] = "/tmp/quarn_prefilter_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    static const char *outputs[] = {"", "-n", "-c", "-l", "-b", "-v", "-v -c", "-n -v", "-q", "-t", "-s"};
    for (int round = 0; round < rounds; ++round) {
        std::string options = outputs[g.pick(sizeof outputs / sizeof *outputs)];
        std::string delimiter;
        const int errors = g.pick(regex ? 4 : 5);
        if (errors) options += " -" + std::to_string(errors);
        if (g.pick(4) == 0) options += " -i";
        if (!regex) {
            switch (g.pick(10)) {
            case 0: options += " -w"; break;
            case 1: options += " -x"; break;
            case 2: options += " -d @"; delimiter = "@"; break;
            case 3: options += " -d $$"; break;
            case 4: options += " -p"; break;
            case 5: options += " -I2 -S1 -D3"; break;
            case 6: options += " -I2 -S2 -D2"; break;
            default: break;
            }
        } else if (g.pick(8) == 0) {
            options += " -x";
        }
        const std::string pattern = regex ? g.regex() : g.coded();
        const std::string text = g.text(delimiter);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        FILE *f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        compare(options, pattern, text, name);
        if (testing::Test::HasFailure()) break;
    }
    unlink(name);
}

}  // namespace

TEST(Prefilter, BitParallelSearchAsWithout) { run_random(false, 1501, 400); }

TEST(Prefilter, RegularExpressionSearchAsWithout) { run_random(true, 1502, 300); }

// The pieces of typed patterns: what a match must hold, and nothing where nothing is required.
TEST(Prefilter, RequiresWhatEveryMatchHolds) {
    // Each search must find these records with and without the prefilter.
    struct Case {
        const char *options, *pattern, *text;
    };
    const Case cases[] = {
        {"", "magn[aeiou]l#a", "x\nmagnolia\nmagnil tea\nmagnxl a\n"},
        {"-1", "magn[aeiou]l#a", "magnolia\nmagxolia\nmxgnolia\nnothing\n"},
        {"-2", "magnolia", "mxgnxlia\nmagnolia\nmag\n"},
        {"", "(there|where) (is|was)", "there is\nwhere was\nthere  is\n"},
        {"-1", "(there|where) (is|was)", "thera is\nwhere wax\nthere  is\n"},
        {"-w", "wat[eo]r", "water\nwaterfall\nthe wator\n"},
        {"-x", "the#end", "the end\n the end\nthe end \n"},
        {"-i", "MAGN[aeiou]lia", "magnolia\nMAGNOLIA\n"},
        {"", "#", "a\n\nb\n"},
        {"", "[a-z]", "a\n\n1\n"},
        {"", ".*", "a\n\n"},
        {"-1 -p", "mgnl", "magnolia\nmxgnolia\n"},
        {"-2 -I1 -D3 -S3", "magnolia", "m a g n o l i a\nmagnoXlia\nmagXnolia\n"},
        {"-1", "^the", "the\nxthe\n\the\n"},
        {"-1", "lia$", "magnolia\nmagnoliax\n"},
        {"-1", "<magn>ol#a", "magnxola\nmaxgnola\n"},
        {"", "lighthouse|magnolia|water|there|where", "the water\nwher\nthe lighthouse\nthere\n"},
        {"-1", "lighthouse|magnolia|water", "watr\nlighthose\nmagnoliia\nmagma\n"},
    };
    char name[] = "/tmp/quarn_prefilter_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Case &c : cases) {
        FILE *f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(c.text, f);
        std::fclose(f);
        compare(c.options, c.pattern, c.text, name);
        // Spread over two blocks, the records between are passed over.
        std::string big(BLOCK + 100, 'y');
        for (size_t k = 50; k < big.size(); k += 50) big[k] = '\n';
        const std::string text = big + c.text + big + c.text;
        f = std::fopen(name, "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        compare(c.options, c.pattern, text, name);
    }
    unlink(name);
}
