// The bit-parallel dispatcher and the exact search through the real record output: text in
// memory, file names of -l, limits, record numbers after a leading delimiter, and the refusal of
// too many errors for regular expressions.
#include <gtest/gtest.h>

#include <string>

#include "engines/bitap.h"
#include "unit/coded_setup.h"

namespace {

// Searches text in memory for a typed pattern; the records written go into a buffer of room
// bytes. Returns bitap's result and leaves the written bytes in *out.
int run_in_memory(const std::string &typed, const std::string &text, std::string *out, int room = 4096) {
    static char target[1 << 16];
    if (coded::compile(typed) < 0) return -2;
    quarn_finalfp = nullptr;
    quarn_outbuffer = target;
    quarn_outlen = room;
    quarn_outpointer = 0;
    FIRSTOUTPUT = 1;
    EATFIRST = 0;
    num_of_matched = prev_num_of_matched = 0;
    CurrentByteOffset = 0;
    std::string copy = text;
    quarn_inbuffer = &copy[0];
    quarn_inlen = static_cast<int>(copy.size());
    int r = bitap(old_D_pat, Pattern, -1, M, D);
    *out = std::string(target, static_cast<size_t>(quarn_outpointer));
    return r;
}

}  // namespace

TEST(Bitap, TextInMemoryKeepsItsFirstByteAndItsLastLine) {
    coded::fresh();
    std::string out;
    EXPECT_EQ(run_in_memory("b#", "abc\nxyz\nxbz", &out), 0);
    EXPECT_EQ(out, "abc\nxbz\n");
    EXPECT_EQ(num_of_matched, 2);
}

TEST(Bitap, RecordNumbersAfterALeadingDelimiter) {
    // The text begins with the delimiter: its empty record is number 0, so the next one prints as 1.
    coded::fresh("XY");
    LINENUM = 1;
    std::string out;
    EXPECT_EQ(run_in_memory("b#", "XYab XYcd XYbb", &out), 0);
    EXPECT_EQ(out, "1: XYab 3: XYbb");
}

TEST(Bitap, FileNamesAndLimits) {
    coded::fresh();
    FILENAMEONLY = 1;
    NEW_FILE = 1;
    std::strcpy(CurrentFileName, "notes");
    std::string out;
    EXPECT_EQ(run_in_memory("c.t", "dog\ncat\ncot\n", &out), 0);
    EXPECT_EQ(out, "notes\n");
    EXPECT_EQ(num_of_matched, 1);

    // The name and its newline need one byte to spare in the caller's buffer.
    coded::fresh();
    FILENAMEONLY = 1;
    NEW_FILE = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_in_memory("c.t", "cat\n", &out, 6), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Output buffer overflow after 0 bytes"), std::string::npos);

    coded::fresh();
    LIMITPERFILE = 2;
    EXPECT_EQ(run_in_memory("c.t", "cat\ncot\ncut\n", &out), 0);
    EXPECT_EQ(out, "cat\ncot\n");
}

TEST(Bitap, RegularExpressionsTakeAtMostEightErrors) {
    coded::fresh();
    REGEX = 1;
    testing::internal::CaptureStderr();
    char delim[] = "\n";
    EXPECT_EQ(bitap(delim, Pattern, -1, 5, 9), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quarn: the maximum number of erorrs allowed for full regular expressions is 8\n");
}

TEST(Bitap, DelimiterTurnsIntoText) {
    coded::fresh("$$");
    std::string out;
    EXPECT_EQ(run_in_memory("b#", "ab\n\ncd\n\nbb\n", &out), 0);
    EXPECT_STREQ(old_D_pat, "\n\n");
    EXPECT_EQ(D_length, 2);
    // The text's final newline and the first byte of the delimiter added behind it close the
    // last record; that newline is still the record's own, and is written with it.
    EXPECT_EQ(out, "ab\n\nbb\n");
}
