// The regular-expression engines on tables built as the compiler builds them: the transition
// tables, the record end, the output options and long records.
#include <gtest/gtest.h>

#include <string>

#include "regex_support.h"

namespace {

using re_support::compile;
using re_support::search;

TEST(ComputeNext, WorkedExample) {
    int M = compile("ab|c");
    ASSERT_EQ(M, 5);
    compute_next(M, Next, Next1);
    EXPECT_EQ(Next[48], 26u);
    EXPECT_EQ(Next[56], 30u);
    EXPECT_EQ(Next[52], 27u);
    EXPECT_EQ(Next[49], 26u);
    EXPECT_EQ(power_of_two(0), 1);
    EXPECT_EQ(power_of_two(-3), 1);
    EXPECT_EQ(power_of_two(15), 32768);
}

// The follow set of every single position, straight from the table rows.
uint32_t follow_of_state(int M, uint32_t r) {
    uint32_t v = 1u << (M - 1);
    for (int p = 1; p < M; ++p) {
        if (!(r & (1u << (M - p)))) continue;
        for (int k = 0; k < MAXREG && table[p][k] > 0; ++k) v |= 1u << (M - table[p][k]);
    }
    return v;
}

TEST(ComputeNext, SplitTablesGiveTheFollowSetOfEveryState) {
    for (const char *body : {"abcdefghijklm|n", "a(b|c)*d(e|fg)*hijk?l*mnopq|rs"}) {
        int M = compile(body);
        ASSERT_GE(M, 16) << body;
        compute_next(M, Next, Next1);
        int mid = M / 2;
        uint32_t low = (1u << mid) - 1;
        for (uint32_t r = 1u << M; r < (2u << M); r += (M > 20 ? 97 : 1))
            ASSERT_EQ(Next[r >> mid] | Next1[r & low], follow_of_state(M, r)) << body << " " << r;
    }
}

TEST(ComputeNext, RowsLongerThanTenEntries) {
    int M = compile("x(a|b|c|d|e|f|g|h|i|j|k)");
    ASSERT_EQ(M, 14);
    compute_next(M, Next, Next1);
    uint32_t with_x = (1u << M) | (1u << (M - 2));
    EXPECT_EQ(Next[with_x], follow_of_state(M, with_x));
    EXPECT_NE(Next[with_x] & (1u << (M - 13)), 0u);  // k, the 11th follower
}

struct Case {
    const char *body;
    int D;
    const char *opts;  // v -v, n -n, b -b, q offsets, l -l, c -c, u -u, h file names, L limit 1
    std::string text;
    std::string out;
};

void set_options(const char *opts) {
    re_support::reset_options();
    for (const char *o = opts; *o; ++o) {
        switch (*o) {
        case 'v': INVERSE = 1; break;
        case 'n': LINENUM = 1; break;
        case 'b': BYTECOUNT = 1; break;
        case 'q': PRINTOFFSET = 1; break;
        case 'l': FILENAMEONLY = 1; break;
        case 'c': COUNT = 1; break;
        case 'u': PRINTRECORD = 0; break;
        case 'h': FNAME = 1; break;
        case 'O': FNAME = 1; POST_FILTER = 1; break;
        case 'L': LIMITOUTPUT = 1; break;
        }
    }
}

TEST(Engines, RecordsAndOptions) {
    const Case cases[] = {
        {"ab|c", 0, "", "xaby\nxab\nxa\nq\nc\n", "xaby\nxab\nc\n"},
        {"ab|c", 0, "", "ab\n", "ab\n"},
        {"ab|c", 0, "v", "xaby\nxa\n\n", "xa\n\n"},
        {"ab$", 0, "", "xab\nxabz\n", "xab\n"},
        {"^ab", 0, "", "abx\nxab\n", "abx\n"},
        {"^$", 0, "n", "a\n\nb\n", "2: \n"},
        {"^(ab)*$", 0, "", "abab\naba\n\nab\n", "abab\n\nab\n"},
        {"abc|xyz", 1, "", "abx\nabxc\nac\nzz\nxqyz\n", "abx\nabxc\nac\nxqyz\n"},
        {"abc|xyz", 0, "", "abx\nabxc\nac\n", ""},
        {"abc|xyz", 2, "", "a\nzz\nq\n", "a\nzz\n"},
        {"x(a|b|c|d|e|f|g|h|i|j|k)", 0, "", "xa\nxj\nxk\nxl\n", "xa\nxj\nxk\n"},
        {"abcdefghijklm|n", 0, "",
         "xxabcdefghijklmyy\nxny\nabcdefghijklXm\nabcdefghijkm\n", "xxabcdefghijklmyy\nxny\n"},
        // One substitution lets n take any byte, one deletion the empty record.
        {"abcdefghijklm|n", 1, "", "abcdefghijklXm\nabcdefghijkm\nq\n\n",
         "abcdefghijklXm\nabcdefghijkm\nq\n\n"},
        {"abcdefghijklm|nn", 1, "", "abcdefghijklXm\nabcdefghXXklm\nxnx\nx\n", "abcdefghijklXm\nxnx\n"},
        {"abcdefghijklmn*o", 0, "", "abcdefghijklmo\nabcdefghijklmnnnno\nabcdefghijklm\n",
         "abcdefghijklmo\nabcdefghijklmnnnno\n"},
        // A last line without a newline is judged, and written with one.
        {"ab|c", 0, "", "zz\nxab", "xab\n"},
        {"ab$", 0, "n", "x\nxab", "2: xab\n"},
        {"ab|c", 0, "v", "ab\nzz", "zz\n"},
        {"abcdefghijklm|n", 2, "", "q\nabcdefghijkl", "q\nabcdefghijkl\n"},
        {"a*", 0, "c", "x\ny", ""},
        // Line numbers, offsets of the closing newline, offset and length of the record.
        {"b", 0, "n", "a\na\nb\n", "3: b\n"},
        {"b", 0, "b", "aa\nb\n", "4= b\n"},
        {"b", 0, "q", "aa\nxb\n", "@3{2} xb\n"},
        {"b", 0, "nbu", "aa\nxb\n", "2: 5= \n"},
        {"b", 0, "u", "aa\nxb\n", ""},
        {"b", 0, "h", "b\nb\n", "f.txt: b\nf.txt: b\n"},
        {"b", 0, "O", "b\nb\n", "\nf.txt:\nb\nb\n"},
        {"b", 0, "L", "b\nb\n", "b\n"},
        // -l: the name once; the sentinel's record end never lists a file.
        {"b", 0, "l", "a\nb\nb\n", "f.txt\n"},
        {"b", 0, "l", "a\na\n", ""},
        {"b", 0, "lv", "b\nb\n", ""},
        {"b", 0, "lv", "b\nc", "f.txt\n"},
        {"^", 0, "lv", "b\n", ""},
        {"abcdefghijklm|n", 0, "lv", "n\n", ""},
        {"b", 0, "l", "", ""},
        {"a*", 0, "", "", ""},
    };
    for (const Case &c : cases) {
        int M = compile(c.body);
        ASSERT_GT(M, 0) << c.body;
        set_options(c.opts);
        auto run = search(c.text, M, c.D);
        EXPECT_EQ(run.result, 0) << c.body;
        EXPECT_EQ(run.out, c.out) << c.body << " D=" << c.D << " opts=" << c.opts << " text=" << c.text;
    }
}

TEST(Engines, CountsAndTheSecondFile) {
    int M = compile("a|b");
    set_options("c");
    search("a\nb\nc\na", M, 0);
    EXPECT_EQ(num_of_matched, 3);
    set_options("cv");
    num_of_matched = 0;
    search("a\nb\nc\n\n", M, 1);
    EXPECT_EQ(num_of_matched, 0);  // one error lets every line match
    // The tables built for the first file serve the next (FIRST_IN_RE is now clear).
    EXPECT_EQ(FIRST_IN_RE, 0);
    set_options("");
    EXPECT_EQ(search("c\nb\n", M, 0).out, "b\n");
}

TEST(Engines, LongRecordsStayWhole) {
    const std::string tail = "xabcdefghijklmny";
    std::string huge(200000, 'q');
    std::string mid(3000, 'r');
    std::string text = "z\n" + mid + "ab\n" + huge + tail + "\nz\n" + mid + "\n" + huge + "ab";
    for (const char *body : {"ab", "abcdefghijklmn"}) {
        int M = compile(body);
        for (int D = 0; D <= 1; ++D) {
            set_options("n");
            auto run = search(text, M, D);
            std::string want = std::string(body) == "ab"
                                   ? "2: " + mid + "ab\n3: " + huge + tail + "\n6: " + huge + "ab\n"
                                   : "3: " + huge + tail + "\n";
            EXPECT_EQ(run.out.size(), want.size()) << body << " D=" << D;
            EXPECT_TRUE(run.out == want) << body << " D=" << D;
        }
    }
}

TEST(Engines, OutputBufferOverflow) {
    int M = compile("b");
    set_options("");
    char small[6];
    quarn_outbuffer = small;
    quarn_outlen = sizeof small;
    quarn_outpointer = 0;
    FILE *in = std::tmpfile();
    std::fputs("b\nbb\nbbbb\n", in);
    std::fflush(in);
    lseek(fileno(in), 0, SEEK_SET);
    testing::internal::CaptureStderr();
    EXPECT_EQ(regex_search(fileno(in), M, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(small, static_cast<std::size_t>(quarn_outpointer)), "b\nbb\n");
    EXPECT_EQ(err.rfind("Output buffer overflow after 5 bytes @ ", 0), 0u) << err;
    std::fclose(in);
    quarn_outbuffer = nullptr;
    quarn_outlen = 0;
}

TEST(Engines, InMemoryText) {
    int M = compile("^ab|c");
    set_options("n");
    std::string text = "ab\nx\nc";
    FILE *out = std::tmpfile();
    quarn_finalfp = out;
    quarn_inbuffer = &text[0];
    quarn_inlen = static_cast<int>(text.size());
    EXPECT_EQ(regex_search(-1, M, 0), 0);
    EXPECT_EQ(regex_search(-1, M, 1), 0);
    std::fflush(out);
    std::rewind(out);
    char got[64] = {};
    std::size_t n = std::fread(got, 1, sizeof got - 1, out);
    // As in a file: lines numbered from 1, the last one judged without its newline.
    EXPECT_EQ(std::string(got, n), "1: ab\n3: c\n1: ab\n2: x\n3: c\n");
    std::fclose(out);
    quarn_finalfp = nullptr;
    quarn_inbuffer = nullptr;
    quarn_inlen = 0;
}

TEST(Engines, TooLongForTheSplitTables) {
    EXITONERROR = 0;
    std::strcpy(Progname, "quarn");
    testing::internal::CaptureStderr();
    EXPECT_EQ(regex_long_search(0, 31, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: regular expression too long\n");
}

}  // namespace

#include "coded_setup.h"

namespace {

struct Typed {
    const char *pattern;
    int D;
    bool wholeline;
    std::string text;
    std::string out;
};

TEST(Engines, ThroughTheCompiler) {
    const Typed cases[] = {
        {"ab|c", 0, false, "xaby\nxa\nc\n", "xaby\nc\n"},
        {"a(b|c)*d", 0, false, "ad\nabcbd\nabxd\n", "ad\nabcbd\n"},
        {"^ab|z$", 0, false, "abx\nxab\nxz\nzx\n", "abx\nxz\n"},
        {"[a-c]x*|\\*", 0, false, "q\nbxx\n*\nd\n", "bxx\n*\n"},
        {"colou?r|zz", 0, false, "colour\ncolou?r\n", "colou?r\n"},
        {"a#b|zz", 0, false, "axxxb\nab\nba\n", "axxxb\nab\n"},
        {"a.c|zz", 0, false, "abc\nac\n", "abc\n"},
        // -x binds the line start and end to every alternative.
        {"ab|c", 0, true, "ab\nc\nxab\ncx\nabc\n", "ab\nc\n"},
        {"a*|b", 0, true, "aaa\n\nb\nab\n", "aaa\n\nb\n"},
        {"abc|xyz", 1, true, "abx\nzabc\nzzabc\nxyzz\nxy\n", "abx\nzabc\nxyzz\nxy\n"},
        // Positions inside < > admit no errors.
        {"<abc>d|xyz", 1, false, "abcX\naXcd\nabcd\n", "abcX\nabcd\n"},
        {"abcdefghijklm|n", 0, true, "n\nxn\nabcdefghijklm\n", "n\nabcdefghijklm\n"},
        // A newline position admits no errors, not even before the first byte: else the line end
        // would match the newline that opens a record.
        {"^(b|c)$", 2, false, "bxxdd\nb\nxxb\nxxxb\n", "b\nxxb\n"},
        {"b|c", 2, true, "bxxdd\nbx\nbxx\nbxxx\n", "bx\nbxx\n"},
        {"abcdefghijklmn|x$", 2, true, "abcdefghijklmnqqq\nabcdefghijklmnqq\n", "abcdefghijklmnqq\n"},
        {"<abcdefghijk>lm|xyz", 1, false, "abcdefghijkXm\nabcdefghXjklm\n", "abcdefghijkXm\n"},
    };
    for (const Typed &c : cases) {
        re_support::reset_pattern_state();
        coded::fresh();
        WHOLELINE = c.wholeline;
        D = c.D;
        int M = coded::compile(c.pattern);
        ASSERT_GT(M, 0) << c.pattern;
        // The skeleton and the coded pattern must agree on the positions.
        EXPECT_EQ(M, pos_cnt - 1) << c.pattern;
        set_options("");
        auto run = search(c.text, M, c.D);
        EXPECT_EQ(run.out, c.out) << c.pattern << " D=" << c.D << " -x=" << c.wholeline;
    }
    WHOLELINE = 0;
    D = 0;
}

}  // namespace
