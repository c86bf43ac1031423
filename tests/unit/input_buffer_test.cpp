// fill_buf reads whole blocks from pipes that deliver them in pieces, and stops at end of input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "engines/input_buffer.h"

TEST(FillBuf, ReadsAcrossShortReadsUntilEndOfInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string text(5000, 'x');
    ASSERT_EQ(write(fds[1], text.data(), 3000), 3000);
    ASSERT_EQ(write(fds[1], text.data(), 2000), 2000);
    close(fds[1]);
    unsigned char buf[8192];
    EXPECT_EQ(fill_buf(fds[0], buf, 4096), 4096);
    EXPECT_EQ(fill_buf(fds[0], buf, 4096), 904);
    EXPECT_EQ(fill_buf(fds[0], buf, 4096), 0);
    close(fds[0]);
    EXPECT_EQ(fill_buf(-1, buf, 10), 0);
}

// A plain file named by fill_buf_plain_input ends at the first read that returns 0, even when it
// grows after that; unnamed (or after the next call) it is read again, as a pipe always is.
TEST(FillBuf, PlainFileEndsAtFirstEnd) {
    char name[] = "/tmp/fill_buf_plain_XXXXXX";
    const int writer = mkstemp(name);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "abc\n", 4), 4);
    const int fd = open(name, O_RDONLY);
    ASSERT_GE(fd, 0);
    unlink(name);
    unsigned char buf[64];
    fill_buf_plain_input(fd);
    EXPECT_EQ(fill_buf(fd, buf, sizeof buf), 4);
    ASSERT_EQ(write(writer, "def\n", 4), 4);
    EXPECT_EQ(fill_buf(fd, buf, sizeof buf), 0);
    EXPECT_EQ(fill_buf(fd, buf, sizeof buf), 0);
    fill_buf_plain_input(-1);
    EXPECT_EQ(fill_buf(fd, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "def\n");

    // Another descriptor is not taken for it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fill_buf_plain_input(fd);
    EXPECT_EQ(fill_buf(fd, buf, sizeof buf), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    close(fds[1]);
    EXPECT_EQ(fill_buf(fds[0], buf, sizeof buf), 1);
    fill_buf_plain_input(-1);
    close(fds[0]);
    close(fd);
    close(writer);
}
