// Pattern-set preparation (limits and messages) and the multi-pattern search's record handling:
// AND/OR patterns, -v with counts per file, -l, -M/-P/-O, limits, long records, buffer overflow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "driver/state.h"
#include "engines/multi_pattern.h"
#include "pattern/andor_tree.h"

namespace {

// Writes the text to a new file and returns its path. mkstemp replaces the X's in name in place,
// so name must be a writable array. The file stays on disk until the caller unlinks it.
std::string temp_file(const std::string &text) {
    char name[] = "/tmp/mgrep_test_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return name;
}

// The preparation and the search take their options from globals, so each test starts here, and so
// does each row of a table. It has to run before the patterns are prepared, because it clears
// options such as WHOLELINE that change how they are converted.
void reset_state() {
    std::snprintf(Progname, sizeof Progname, "quarn");
    EXITONERROR = 0;
    INVERSE = COUNT = SILENT = FILENAMEONLY = FNAME = POST_FILTER = MULTI_OUTPUT = PRINTPATTERN = 0;
    BYTECOUNT = PRINTOFFSET = WORDBOUND = WHOLELINE = NOUPPER = DELIMITER = OUTTAIL = 0;
    LIMITOUTPUT = LIMITPERFILE = 0;
    PRINTRECORD = 1;
    D = 0;
    // An identity table: each byte maps to itself, so upper and lower case stay distinct.
    for (int c = 0; c < 256; ++c) LUT[c] = static_cast<unsigned char>(c);
    metasymb[10] = 0xC5;
    metasymb[11] = 0xC6;
    // AParse is treated as a tree pointer only while AComplexBoolean is set. The tree must be
    // released before the two variables are zeroed, or its address would be lost.
    if (AComplexBoolean) destroy_tree(reinterpret_cast<ParseTree *>(AParse));
    AParse = 0;
    AComplexBoolean = 0;
    free_terminals(aterminals, &anum_terminals);
    num_of_matched = prev_num_of_matched = 0;
    CurrentByteOffset = 0;
    std::snprintf(CurrentFileName, sizeof CurrentFileName, "f1");
}

// Holds what a search writes. quarn_outbuffer points into this vector, so the vector may be
// resized only through capture_output, which sets the pointer again.
std::vector<char> outbuf;

// Sends output to memory by clearing quarn_finalfp, and drops earlier output by setting
// quarn_outpointer back to 0. Searches that run without a new call in between append to the same
// output.
void capture_output(size_t size = 1 << 20) {
    outbuf.assign(size, 0);
    quarn_finalfp = nullptr;
    quarn_outbuffer = outbuf.data();
    quarn_outlen = static_cast<int>(size);
    quarn_outpointer = 0;
}

std::string output() { return std::string(outbuf.data(), static_cast<size_t>(quarn_outpointer)); }

// Descriptor -1 selects the memory buffer instead of a file. The vector is gone on return, yet
// tests read the patterns and search with them later, so the prepared set must not point into it.
int prep_lines(const std::string &lines) {
    std::vector<char> b(lines.begin(), lines.end());
    return prepare_pattern_set(-1, b.data(), static_cast<int>(b.size()));
}

// Splits an AND/OR pattern the way pattern preprocessing does and prepares its terms.
void prep_boolean(const std::string &expr) {
    // The terminator is added for the C interface but left out of the length passed to the split.
    // The helper returns void because the ASSERT macros need that; a failed one leaves this
    // helper, not the calling test.
    std::vector<char> pat(expr.begin(), expr.end());
    pat.push_back('\0');
    ASSERT_GT(split_andor_pattern(pat.data(), static_cast<int>(expr.size()), aterminals, &anum_terminals, &AParse), 0);
    std::vector<char> terms(2 * expr.size() + 2);
    int len = 0;
    ASSERT_GT(terms_as_pattern_set(0, anum_terminals, terms.data(), &len), 0);
    ASSERT_EQ(prepare_pattern_set(-1, terms.data(), len), 0);
}

// Runs one search over a temporary file and removes it again, returning the result of
// multi_search. AParse is passed on as the last split or reset_state left it: 0 means a plain
// pattern set.
int search_file(const std::string &text) {
    std::string name = temp_file(text);
    int fd = open(name.c_str(), O_RDONLY);
    NEW_FILE = 1;
    int r = multi_search(fd, AParse);
    close(fd);
    unlink(name.c_str());
    return r;
}

TEST(MgrepPrepTest, SizeAndCountLimits) {
    reset_state();
    // Together with its newline this is exactly MAXSPOOLFILE bytes, the largest size accepted. The
    // single 'b' added below makes it one byte too many.
    std::string big(multi_pattern::MAXSPOOLFILE - 1, 'a');
    big += "\n";
    std::vector<char> b(big.begin(), big.end());
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepare_pattern_set(-1, b.data(), static_cast<int>(b.size())), 0);
    b.push_back('b');
    EXPECT_EQ(prepare_pattern_set(-1, b.data(), static_cast<int>(b.size())), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: pattern buffer too large (> 340000 B)\n");

    // The same limits for a file, whose name the message gives.
    std::string name = temp_file(big);
    // The message takes the file's name from this global, since prepare_pattern_set is given only
    // a descriptor.
    std::snprintf(PAT_FILE_NAME, sizeof PAT_FILE_NAME, "%s", name.c_str());
    int fd = open(name.c_str(), O_RDONLY);
    EXPECT_EQ(prepare_pattern_set(fd, nullptr, 0), 0);
    close(fd);
    // Patterns are numbered from 1, so the only one is at index 1. Its length leaves out the
    // newline that ended the line.
    EXPECT_EQ(default_search().pat.multi.num_pat, 1);
    EXPECT_EQ(default_search().pat.multi.pat_len[1], multi_pattern::MAXSPOOLFILE - 1);
    unlink(name.c_str());
    name = temp_file(big + "b");
    std::snprintf(PAT_FILE_NAME, sizeof PAT_FILE_NAME, "%s", name.c_str());
    fd = open(name.c_str(), O_RDONLY);
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepare_pattern_set(fd, nullptr, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quarn: pattern file too large (> 340000 B): " + name + "\n");
    close(fd);
    unlink(name.c_str());

    // 39999 patterns are the most; the message names 40000.
    std::string many;
    // The names p0 to p39998 with their newlines take 268883 bytes, which is below the 340000 byte
    // limit, so only the number of patterns can cause the refusal that follows.
    for (int i = 0; i < MAXPATFILE - 1; ++i) many += "p" + std::to_string(i) + "\n";
    EXPECT_EQ(prep_lines(many), 0);
    EXPECT_EQ(default_search().pat.multi.num_pat, MAXPATFILE - 1);
    testing::internal::CaptureStderr();
    // Cleared first, so that the 123 checked below must come from this call.
    errno = 0;
    EXPECT_EQ(prep_lines(many + "x\n"), -1);
    EXPECT_EQ(errno, 123);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: maximum number of patterns is 40000\n");
}

// Five calls are refused but only three messages are expected: a null buffer and a length of 0
// return -1 without writing anything.
TEST(MgrepPrepTest, RefusedSets) {
    reset_state();
    std::snprintf(PAT_FILE_NAME, sizeof PAT_FILE_NAME, "pats");
    testing::internal::CaptureStderr();
    // Blank lines alone count as an empty set, although a blank line among other patterns is
    // accepted and keeps its number, as the conversion test shows.
    EXPECT_EQ(prep_lines("\n\n\n"), -1);
    std::string empty = temp_file("");
    int fd = open(empty.c_str(), O_RDONLY);
    EXPECT_EQ(prepare_pattern_set(fd, nullptr, 0), -1);
    close(fd);
    unlink(empty.c_str());
    // A directory can be opened for reading, so the refusal has to come from the check of the file
    // type and not from open.
    fd = open("/tmp", O_RDONLY);
    EXPECT_EQ(prepare_pattern_set(fd, nullptr, 0), -1);
    close(fd);
    EXPECT_EQ(prepare_pattern_set(-1, nullptr, 5), -1);
    char one[] = "a";
    EXPECT_EQ(prepare_pattern_set(-1, one, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quarn: the pattern file is empty\n"
              "quarn: the pattern file is empty\n"
              "quarn: pattern file not regular file: pats\n");
}

TEST(MgrepPrepTest, PatternsAreConverted) {
    reset_state();
    // An anchor becomes a newline in the stored pattern: ^ at the start, $ at the end, and also ^
    // at the end, as in "abc^". A backslash makes the next character literal, so a\$ is stored as
    // "a$". The last line counts without a newline of its own.
    ASSERT_EQ(prep_lines("^ab\nab$\na\\$\n\\\\x\n\nabc^"), 0);
    EXPECT_EQ(default_search().pat.multi.num_pat, 6);
    EXPECT_STREQ(default_search().pat.multi.patt[1], "\nab");
    EXPECT_STREQ(default_search().pat.multi.patt[2], "ab\n");
    EXPECT_STREQ(default_search().pat.multi.patt[3], "a$");
    EXPECT_STREQ(default_search().pat.multi.patt[4], "\\x");
    EXPECT_EQ(default_search().pat.multi.pat_len[5], 0);
    EXPECT_STREQ(default_search().pat.multi.patt[6], "abc\n");
    // The nonempty patterns have lengths 3, 3, 2, 2 and 4, so the shortest is 2. The empty fifth
    // pattern does not pull this down to 0.
    EXPECT_EQ(default_search().pat.multi.p_size, 2);
    EXPECT_EQ(default_search().pat.multi.SHORT, 0);
    // Set before the preparation, because the newlines on both sides are put into the pattern
    // there and not during the search.
    WHOLELINE = 1;
    ASSERT_EQ(prep_lines("ab"), 0);
    EXPECT_STREQ(default_search().pat.multi.patt[1], "\nab\n");
}

// In these expressions ; is and, a comma is or, ~ is not, and braces group. Without braces the
// rest of the expression groups to the right: "a1;~b2,~c3" means a1 and (no b2 or no c3). Grouped
// the other way, it would also have selected the record "nothing".
TEST(MgrepSearchTest, BooleanPatternsJudgeEveryRecord) {
    const std::string text = "a1 b2\nb2 c3\nnothing\na1 c3 b2\na1\nc3\n";
    struct Case {
        const char *expr;
        bool inverse;
        const char *want;
    } cases[] = {
        {"a1;b2", false, "a1 b2\na1 c3 b2\n"},
        {"b2;a1", false, "a1 b2\na1 c3 b2\n"},
        {"a1,c3", false, "a1 b2\nb2 c3\na1 c3 b2\na1\nc3\n"},
        {"~a1", false, "b2 c3\nnothing\nc3\n"},
        {"a1;~b2,~c3", false, "a1 b2\na1\n"},
        {"~{a1,b2};~c3", false, "nothing\n"},
        {"~b2,~c3", false, "a1 b2\nnothing\na1\nc3\n"},
        {"{a1;b2},c3", false, "a1 b2\nb2 c3\na1 c3 b2\nc3\n"},
        {"a1;b2", true, "b2 c3\nnothing\na1\nc3\n"},
        {"~a1", true, "a1 b2\na1 c3 b2\na1\n"},
        {"~b2,~c3", true, "b2 c3\na1 c3 b2\n"},
    };
    for (const Case &c : cases) {
        reset_state();
        // Inverts the verdict on the whole expression, not on its terms: "a1;b2" then selects each
        // record that lacks at least one of the two.
        INVERSE = c.inverse;
        prep_boolean(c.expr);
        capture_output();
        ASSERT_EQ(search_file(text), 0);
        EXPECT_EQ(output(), c.want) << c.expr << " inverse " << c.inverse;
        // Each selected record is written as one line here, so the newlines in the wanted text
        // give the expected count as well.
        int lines = 0;
        for (const char *p = c.want; *p; ++p) lines += *p == '\n';
        EXPECT_EQ(num_of_matched, lines) << c.expr;
    }
}

TEST(MgrepSearchTest, InverseCountsPerFileAndPrefixesEachRecord) {
    reset_state();
    ASSERT_EQ(prep_lines("x\nyy\n"), 0);
    INVERSE = 1;
    FNAME = 1;
    capture_output();
    ASSERT_EQ(search_file("a\nx\nb\nc\n"), 0);
    // num_of_matched runs on over all files. The count for one file is its distance from
    // prev_num_of_matched, which the caller moves up after each file, as the next line does.
    EXPECT_EQ(num_of_matched - prev_num_of_matched, 3);
    prev_num_of_matched = num_of_matched;
    std::snprintf(CurrentFileName, sizeof CurrentFileName, "f2");
    // The last record has no newline in the file, but is still judged and is written with one.
    ASSERT_EQ(search_file("yy\nd"), 0);
    EXPECT_EQ(num_of_matched - prev_num_of_matched, 1);
    EXPECT_EQ(num_of_matched, 4);
    EXPECT_EQ(output(), "f1: a\nf1: b\nf1: c\nf2: d\n");

    // Counting writes nothing; each file has its own count.
    reset_state();
    ASSERT_EQ(prep_lines("x\nyy\n"), 0);
    INVERSE = COUNT = 1;
    capture_output();
    ASSERT_EQ(search_file("x\nx\nq\n"), 0);
    EXPECT_EQ(num_of_matched, 1);
    prev_num_of_matched = num_of_matched;
    ASSERT_EQ(search_file("x\n"), 0);
    EXPECT_EQ(num_of_matched - prev_num_of_matched, 0);
    EXPECT_EQ(output(), "");
}

TEST(MgrepSearchTest, OutputModes) {
    const std::string text = "ab cd ab\nzz\ncd\n";
    struct Case {
        // The columns are set into the globals of the loop below in this order. With bytes on, the
        // prefix counts from 1: "ab cd ab" and its newline take 9 bytes and "zz" with its newline
        // 3, so "cd" starts at offset 12 and is shown as 13.
        int multi, post, pattern, fname, names_only, bytes;
        const char *want;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, "ab cd ab\ncd\n"},
        {0, 0, 1, 0, 0, 0, "2- ab cd ab\n1- cd\n"},
        {1, 0, 1, 0, 0, 0, "2- ab cd ab\n1- ab cd ab\n2- ab cd ab\n1- cd\n"},
        {1, 0, 0, 1, 0, 0, "f1: ab cd ab\nf1: ab cd ab\nf1: ab cd ab\nf1: cd\n"},
        {1, 1, 0, 1, 0, 0, "\nf1:\nab cd ab\nab cd ab\nab cd ab\ncd\n"},
        {0, 0, 0, 1, 1, 0, "f1\n"},
        {0, 0, 0, 0, 0, 1, "1= ab cd ab\n13= cd\n"},
    };
    for (const Case &c : cases) {
        reset_state();
        // "cd" comes first and so is pattern 1, "ab" is pattern 2. The record "ab cd ab" gives 2,
        // 1, 2 with MULTI_OUTPUT, which writes a record once for each occurrence; without it the
        // record is written once, with the first number found.
        ASSERT_EQ(prep_lines("cd\nab\n"), 0);
        MULTI_OUTPUT = c.multi;
        POST_FILTER = c.post;
        PRINTPATTERN = c.pattern;
        FNAME = c.fname;
        FILENAMEONLY = c.names_only;
        BYTECOUNT = c.bytes;
        capture_output();
        ASSERT_EQ(search_file(text), 0);
        EXPECT_EQ(output(), c.want) << "case " << (&c - cases);
    }
}

TEST(MgrepSearchTest, HigherPatternWinsAtTheSameWindow) {
    reset_state();
    // In "xabcx" both "abc" (1) and "ab" (3) match at the same place. The one with the higher
    // number is reported, even though the other is longer.
    ASSERT_EQ(prep_lines("abc\nabd\nab\n"), 0);
    PRINTPATTERN = 1;
    capture_output();
    ASSERT_EQ(search_file("xabcx\nabd\n"), 0);
    EXPECT_EQ(output(), "3- xabcx\n3- abd\n");
}

TEST(MgrepSearchTest, LimitsStopTheSearch) {
    reset_state();
    ASSERT_EQ(prep_lines("a\n"), 0);
    LIMITOUTPUT = 2;
    capture_output();
    ASSERT_EQ(search_file("a1\na2\na3\n"), 0);
    EXPECT_EQ(output(), "a1\na2\n");
    reset_state();
    ASSERT_EQ(prep_lines("a\n"), 0);
    LIMITPERFILE = 1;
    // Stands for five records found in earlier files. The limit per file must be measured from
    // prev_num_of_matched: after "a1" the difference is 6 - 5 = 1 and the search stops.
    prev_num_of_matched = num_of_matched = 5;
    capture_output();
    ASSERT_EQ(search_file("a1\na2\n"), 0);
    EXPECT_EQ(output(), "a1\n");
}

TEST(MgrepSearchTest, PlainSetAfterAFailedSplit) {
    reset_state();
    // The brace is never closed, so the split fails after it has already seen a term. Nothing it
    // leaves behind may turn the plain set prepared next into a boolean one, as search_file still
    // passes AParse on.
    char bad[] = "~a{b";
    testing::internal::CaptureStderr();
    EXPECT_EQ(split_andor_pattern(bad, 4, aterminals, &anum_terminals, &AParse), -1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(prep_lines("a\n"), 0);
    capture_output();
    ASSERT_EQ(search_file("a1\nb\n"), 0);
    EXPECT_EQ(output(), "a1\n");
}

TEST(MgrepSearchTest, LongRecordsStayWhole) {
    reset_state();
    ASSERT_EQ(prep_lines("needle\n"), 0);
    // The match stands at the end of a record of 70006 bytes, at the start of one of 3006 and
    // inside one of 150006, so a record must be kept whole on both sides of its match.
    std::string line1 = std::string(70000, 'x') + "needle";
    std::string line2 = "needle" + std::string(3000, 'y');
    std::string line3 = std::string(100000, 'z') + "needle" + std::string(50000, 'z');
    capture_output(1 << 20);
    ASSERT_EQ(search_file(line1 + "\nshort\n" + line2 + "\n" + line3), 0);
    EXPECT_EQ(output(), line1 + "\n" + line2 + "\n" + line3 + "\n");
    EXPECT_EQ(num_of_matched, 3);
}

TEST(MgrepSearchTest, MemoryModeLeavesTheCallersBufferAlone) {
    reset_state();
    ASSERT_EQ(prep_lines("^ab\n"), 0);
    std::string text = "ab first\nxab\nab second\nab tail";
    std::vector<char> in(text.begin(), text.end());
    // With descriptor -1 the search reads this buffer. "^ab" must match in the first record, which
    // has no newline before it, and the last record has none after it. The vector has no spare
    // byte for either, and its contents must be the same afterwards.
    quarn_inbuffer = in.data();
    quarn_inlen = static_cast<int>(in.size());
    capture_output();
    ASSERT_EQ(multi_search(-1, 0), 0);
    EXPECT_EQ(output(), "ab first\nab second\nab tail\n");
    EXPECT_EQ(std::string(in.begin(), in.end()), text);
}

TEST(MgrepSearchTest, DelimitedRecords) {
    reset_state();
    ASSERT_EQ(prep_lines("key\n"), 0);
    DELIMITER = 1;
    std::snprintf(D_pattern, sizeof D_pattern, "##");
    D_length = 2;
    capture_output();
    // The records are "one\nkey", "two\nthree", "four key\nfive" and "six"; a newline is ordinary
    // text here. Without OUTTAIL the delimiter is written in front of a record, so the first one
    // has none.
    ASSERT_EQ(search_file("one\nkey##two\nthree##four key\nfive##six"), 0);
    EXPECT_EQ(output(), "one\nkey##four key\nfive");
    D_length = 2;
    // Now the delimiter is written after each record, so the output ends with "##" and no record
    // has one in front.
    OUTTAIL = 1;
    capture_output();
    num_of_matched = 0;
    ASSERT_EQ(search_file("one\nkey##two\nthree##four key\nfive##six"), 0);
    EXPECT_EQ(output(), "one\nkey##four key\nfive##");
}

TEST(MgrepSearchTest, FullOutputBufferFails) {
    reset_state();
    ASSERT_EQ(prep_lines("a\n"), 0);
    // Two records of 3 bytes would fill the 6 bytes exactly, yet the second is refused: the output
    // must stay smaller than the buffer.
    capture_output(6);
    testing::internal::CaptureStderr();
    EXPECT_EQ(search_file("a1\na2\n"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output(), "a1\n");
    // A position of 0 means that the text begins with this message. What follows the colon is left
    // open.
    EXPECT_EQ(err.rfind("Output buffer overflow after 3 bytes @ multi_pattern.cpp:", 0), 0u) << err;
}

}  // namespace
