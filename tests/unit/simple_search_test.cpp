// The simple-pattern dispatcher, Boyer-Moore and pair hashing: their tables, the inline printers'
// formats, long records across blocks, the memory mode's bounds, and the failure paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "engines/simple_search_text.h"
#include "quarn.h"
#include "unit/simple_search_harness.h"

namespace {

using sgrep_harness::reset;
using sgrep_harness::run;

const std::string P21 = "abcdefghijklmnopqrstu";  // long enough for pair hashing

// Options as letters: i fold case, v inverse, w word, x line, c count, l names, b byte offset,
// q offset and length, u no record text, F file names, O file name once.
void set_options(const std::string &o) {
    if (o.find('i') != std::string::npos) sgrep_harness::fold_case();
    INVERSE = o.find('v') != std::string::npos;
    WORDBOUND = o.find('w') != std::string::npos;
    WHOLELINE = o.find('x') != std::string::npos;
    COUNT = o.find('c') != std::string::npos;
    FILENAMEONLY = o.find('l') != std::string::npos;
    BYTECOUNT = o.find('b') != std::string::npos;
    PRINTOFFSET = o.find('q') != std::string::npos;
    PRINTRECORD = o.find('u') == std::string::npos;
    FNAME = o.find('F') != std::string::npos;
    POST_FILTER = o.find('O') != std::string::npos;
}

struct Case {
    const char *name;
    std::string text, pattern, options;
    int per_file_limit;
    std::string expected;
    int count;
};

TEST(Sgrep, SelectsAndWritesRecords) {
    const std::string a23(23, 'a');
    const Case cases[] = {
        {"one-byte pattern", "xax\nbbb\nx\n", "x", "", 0, "xax\nx\n", 2},
        {"case folded both ways", "ABC\nabc\nAbx\n", "aBc", "i", 0, "ABC\nabc\n", 2},
        {"escape makes a byte literal", "a.b\naxb\n", "a\\.b", "", 0, "a.b\n", 1},
        {"a record with many occurrences once", "abcabcabc\nx\n", "abc", "", 0, "abcabcabc\n", 1},
        {"last line without newline", "abc\nxyz", "xyz", "", 0, "xyz\n", 1},
        {"words", "windows\nwin.\nwinwin win\n", "win", "w", 0, "win.\nwinwin win\n", 2},
        {"word on the last byte of the file", "a win", "win", "w", 0, "a win\n", 1},
        {"long word on the last byte", "x " + P21, P21, "w", 0, "x " + P21 + "\n", 1},
        {"whole lines", "abc\nxabc\nabcx\nabc", "abc", "x", 0, "abc\nabc\n", 2},
        {"long whole lines", P21 + "\nx" + P21 + "\n" + P21, P21, "x", 0, P21 + "\n" + P21 + "\n", 2},
        {"long: text is the pattern", P21, P21, "", 0, P21 + "\n", 1},
        {"long: case folded", "x\nABCDEFGHIJKLMNOPQRSTUv\n", P21, "i", 0, "ABCDEFGHIJKLMNOPQRSTUv\n", 1},
        {"long: repeated byte not found in the sentinel", std::string(22, 'a') + "\nb\n", a23, "v", 0,
         std::string(22, 'a') + "\nb\n", 2},
        {"inverse with file names", "a\nb\nc", "b", "vF", 0, "f.txt: a\nf.txt: c\n", 2},
        {"inverse counts unmatched records", "a\nb\nc\n", "b", "vc", 0, "", 2},
        {"inverse -l: a record without a match", "ab\nc\n", "b", "vl", 0, "f.txt\n", 1},
        {"inverse -l: every record matches", "ab\nb\n", "b", "vl", 0, "", 0},
        {"inverse with prefixes", "xx\nab\ncd\n", "b", "vbq", 0, "0= @0{3} xx\n6= @6{3} cd\n", 2},
        {"byte offset of the match's end", "xx\nab\n", "b", "b", 0, "4= ab\n", 1},
        {"record offset and length", "xx\nab\n", "b", "q", 0, "@3{3} ab\n", 1},
        {"long: offsets", "xx\n" + P21 + "\n", P21, "bq", 0, "23= @3{22} " + P21 + "\n", 1},
        {"-u writes a newline for the prefixes", "xx\nab\n", "b", "bu", 0, "4= \n", 1},
        {"-u without prefixes writes nothing", "xx\nab\n", "b", "u", 0, "", 1},
        {"file names", "a1\nb\n", "a", "F", 0, "f.txt: a1\n", 1},
        {"file name once, on its own line", "a1\nb\na2\n", "a", "FO", 0, "\nf.txt:\na1\na2\n", 2},
        {"-l writes the name once", "x\nab\nab\n", "ab", "l", 0, "f.txt\n", 1},
        {"-c writes nothing", "x\nab\nab\n", "ab", "c", 0, "", 2},
        {"per-file limit", "a1\na2\na3\n", "a", "", 2, "a1\na2\n", 2},
        {"per-file limit with -v", "a1\nb\nc\nd\n", "a", "v", 2, "b\nc\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        set_options(c.options);
        LIMITPERFILE = c.per_file_limit;
        auto r = run(c.text, c.pattern);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.count, c.count);
    }
}

TEST(Sgrep, PrepBmTables) {
    reset();
    int m = 1;
    unsigned char one[4] = "x";
    char_tr(one, &m);
    prep_bm(one, 1);
    EXPECT_EQ(default_search().pat.engines.SHIFT['x'], 0);
    EXPECT_EQ(default_search().pat.engines.SHIFT['y'], 1);
    EXPECT_EQ(default_search().pat.engines.shift_1, 1);

    unsigned char p[8] = "abcab";
    prep_bm(p, 5);
    EXPECT_EQ(default_search().pat.engines.SHIFT['b'], 0);
    EXPECT_EQ(default_search().pat.engines.SHIFT['a'], 1);
    EXPECT_EQ(default_search().pat.engines.SHIFT['c'], 2);
    EXPECT_EQ(default_search().pat.engines.SHIFT['z'], 5);
    EXPECT_EQ(default_search().pat.engines.shift_1, 3);  // the other b is 3 from the end

    // Folded: every byte that folds to a pattern byte shares its shift.
    sgrep_harness::fold_case();
    m = 5;
    char_tr(p, &m);
    prep_bm(p, 5);
    EXPECT_EQ(default_search().pat.engines.SHIFT['A'], 1);
    EXPECT_EQ(default_search().pat.engines.SHIFT['B'], 0);
}

TEST(Sgrep, PairHashTable) {
    reset();
    int m = 21;
    unsigned char p[32];
    std::memcpy(p, P21.c_str(), 22);
    char_tr(p, &m);
    pair_hash_prepare(p);
    auto h = [](char x, char y) { return 8 * static_cast<unsigned char>(y) + static_cast<unsigned char>(x); };
    const unsigned char *SHIFT_2 = default_search().pat.multi.SHIFT_2;
    EXPECT_EQ(SHIFT_2[h('t', 'u')], 0);             // the last pair
    EXPECT_EQ(SHIFT_2[h('a', 'b')], 21 - 1 - 1);    // a pair of the pattern: distance to the end
    EXPECT_EQ(SHIFT_2[0], 0);                       // two bytes that translate to 0
    EXPECT_LE(SHIFT_2[h('\n', 'a')], 20);           // an occurrence may start right after the pair
    EXPECT_EQ(SHIFT_2[h('A', 'A')], 21);            // neither byte in the pattern
}

TEST(Sgrep, MaskAndHelpers) {
    unsigned char p[8] = "a^b";
    uint32_t mask[256], end = 0;
    build_short_approx_masks(p, mask, 3, 0, &end);
    EXPECT_EQ(end, 1u << 29);
    EXPECT_EQ(p[1], '^');   // a literal character here: anchors never reach the simple engines
    EXPECT_EQ(mask['a'], ~(1u << 31));
    EXPECT_EQ(mask['^'], ~(1u << 30));
    EXPECT_EQ(mask['z'], ~0u);
    build_short_approx_masks(p, mask, 3, 1, &end);
    EXPECT_EQ(end, (3u << 30) >> 1);

    char s[] = "a\\bcb";
    EXPECT_EQ(find_unescaped(s, 'b'), s + 4);
    EXPECT_EQ(find_unescaped(s, 'z'), nullptr);

    reset();
    WHOLELINE = 1;
    unsigned char w[8] = "ab";
    int m = 2;
    char_tr(w, &m);
    EXPECT_EQ(m, 4);
    EXPECT_STREQ(reinterpret_cast<char *>(w), "\nab\n");
}

// Called directly on a text that the sentinel copies follow at once (the layout of a last block
// without a final newline): an occurrence on the last byte is found, and -w takes the end of the
// text as a non-word character, whatever the sentinel holds.
TEST(Sgrep, OccurrenceOnTheLastByteBeforeTheSentinel) {
    for (const std::string &pat : {std::string("win"), P21 + "n"}) {
        SCOPED_TRACE(pat);
        reset();
        WORDBOUND = 1;
        std::string text = "a " + pat;
        std::vector<unsigned char> buf(text.begin(), text.end());
        buf.insert(buf.end(), pat.size() + 2, static_cast<unsigned char>(pat.back()));
        std::vector<unsigned char> p(pat.begin(), pat.end());
        p.push_back(0);
        int m = static_cast<int>(pat.size());
        char_tr(p.data(), &m);
        FILE *out = std::tmpfile();
        quarn_finalfp = out;
        unsigned char *t = buf.data(), *te = buf.data() + text.size() - 1;
        if (m <= 20) {
            prep_bm(p.data(), m);
            EXPECT_EQ(bm(p.data(), m, t, te, nullptr, 0), 0);
        } else {
            pair_hash_prepare(p.data());
            EXPECT_EQ(pair_hash_search(p.data(), m, t, te, nullptr, 0), 0);
        }
        EXPECT_EQ(sgrep_harness::read_all(out), text + "\n");
        EXPECT_EQ(num_of_matched, 1);
        std::fclose(out);
    }
}

// Records longer than the carry area or the block stay whole and are searched throughout.
TEST(Sgrep, LongRecordsStayWhole) {
    for (const std::string &pat : {std::string("needle"), P21}) {
        SCOPED_TRACE(pat);
        const std::string huge = std::string(100000, 'y') + pat + std::string(50, 'y') + "\n";
        const std::string noeol = std::string(40000, 'z') + pat + std::string(40000, 'z');
        const std::string across = std::string(32768 - 1000, 'x') + "\n" + std::string(1990, 'w') + pat + "\n";
        struct {
            std::string text, expected;
        } cases[] = {
            {"a\n" + huge + "b\n", huge},
            {noeol, noeol + "\n"},  // full blocks without a newline, file without a final one
            {across, across.substr(32768 - 999)},
        };
        for (auto &c : cases) {
            reset();
            auto r = run(c.text, pat);
            EXPECT_EQ(r.count, 1);
            EXPECT_TRUE(r.out == c.expected) << "output of " << r.out.size() << " bytes";
            reset();
            INVERSE = 1;
            r = run(c.text, pat, true);
            EXPECT_EQ(r.out.size() + c.expected.size(), c.text.size() + (c.text.back() == '\n' ? 0 : 1));
        }
    }
}

// A record longer than the buffer may grow ends its input with std::bad_alloc, its buffer let go;
// the driver names the file, searches the next one, and the search fails at the end.
TEST(Sgrep, OutOfMemoryForARecordSkipsTheRestOfTheFile) {
    char name[] = "/tmp/quarn_sgrep_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text = "ab\n" + std::string(100000, 'y') + "ab\nab\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    char other[] = "/tmp/quarn_sgrep_XXXXXX";
    const int fd2 = mkstemp(other);
    ASSERT_GE(fd2, 0);
    ASSERT_EQ(write(fd2, "x ab\n", 5), 5);
    close(fd2);
    const size_t saved = sg_max_buffer;
    sg_max_buffer = 60000;
    std::vector<std::string> words{"quarn", "-V0", "-j1", "-h", "ab", name, other};
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    FILE *out = std::tmpfile();
    EXITONERROR = 0;
    testing::internal::CaptureStderr();
    const int status = filequarn(static_cast<int>(words.size()), argv.data(), 0, out);
    const std::string err = testing::internal::GetCapturedStderr();
    sg_max_buffer = saved;
    std::fflush(out);
    std::rewind(out);
    char got[64] = {};
    const size_t n = std::fread(got, 1, sizeof got - 1, out);
    std::fclose(out);
    unlink(name);
    unlink(other);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(std::string(got, n), "ab\nx ab\n");
    EXPECT_EQ(err, "quarn: " + std::string(name) + ": not enough memory for a record of this file\n");
}

// Memory mode: the whole text is searched in place, a last line without its newline included
// (written with one); nothing before it is read
// (the text starts a heap block, so a read in front would be caught), the room behind it is
// restored.
TEST(Sgrep, MemoryModeStaysInItsBounds) {
    struct {
        std::string text, pattern, options, expected;
    } cases[] = {
        {"abc\nxabc\ntail abc", "abc", "", "abc\nxabc\ntail abc\n"},
        {"abc\nxabc\ntail abc", "abc", "x", "abc\n"},
        {"ab\nxabc\nabc", "abc", "x", "abc\n"},
        {"abc\nxabc\n", "abc", "x", "abc\n"},
        {P21 + "\n" + P21 + "x\n", P21, "x", P21 + "\n"},
        {"ab cd\n", "ab", "w", "ab cd\n"},
        {"no newline abc", "abc", "", "no newline abc\n"},
        {"no newline abc", "abc", "v", ""},
        {"abc\nno newline", "abc", "v", "no newline\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        reset();
        set_options(c.options);
        const size_t room = 1024;
        auto *block = static_cast<char *>(std::malloc(c.text.size() + room));
        std::memcpy(block, c.text.data(), c.text.size());
        std::memset(block + c.text.size(), 0x5a, room);
        quarn_inbuffer = block;
        quarn_inlen = static_cast<int>(c.text.size());
        FILE *out = std::tmpfile();
        quarn_finalfp = out;
        std::string pat = c.pattern;
        EXPECT_EQ(simple_search(pat.data(), static_cast<int>(pat.size()), -1, 0, 0), 0);
        EXPECT_EQ(sgrep_harness::read_all(out), c.expected);
        std::fclose(out);
        EXPECT_EQ(std::memcmp(block, c.text.data(), c.text.size()), 0);
        EXPECT_EQ(std::string(block + c.text.size(), room), std::string(room, 0x5a));
        std::free(block);
    }
}

TEST(Sgrep, CallersBufferAndItsOverflow) {
    // Boyer-Moore writes "%d=" without the blank into a buffer; pair hashing keeps it.
    for (const std::string &pat : {std::string("b"), P21}) {
        reset();
        BYTECOUNT = 1;
        std::vector<char> out(100);
        quarn_outbuffer = out.data();
        quarn_outlen = 100;
        auto r = run("x\n" + pat + "\n", pat);
        EXPECT_EQ(r.out, pat.size() == 1 ? "2=b\n" : "22= " + pat + "\n");
    }
    reset();
    std::vector<char> small(8);
    quarn_outbuffer = small.data();
    quarn_outlen = 8;
    testing::internal::CaptureStderr();
    auto r = run("abc\nabc\nabc\n", "abc");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.out, "abc\n");
    EXPECT_EQ(err.rfind("Output buffer overflow after 4 bytes @ ", 0), 0u) << err;
}

TEST(Sgrep, RefusedPatterns) {
    reset();
    WHOLELINE = 1;
    testing::internal::CaptureStderr();
    auto r = run("abc\n", std::string(254, 'a'));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: pattern too long (has > 256 chars)\n");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(errno, 123);

    reset();
    testing::internal::CaptureStderr();
    r = run("abc\n", "a\\b", false, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: size of pattern 'a\\b' must be > #of errors 2\n");
    EXPECT_EQ(r.rc, -1);
}

}  // namespace
