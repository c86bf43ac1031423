// fill_buf reads whole blocks from pipes that deliver them in pieces, and stops at end of input.
#include <gtest/gtest.h>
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
