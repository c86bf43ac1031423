// The block read of every engine: a block is read whole, across short reads from pipes.
//
// Tested by tests/unit/input_buffer_test.cpp (reads across short reads from a pipe).
#include "engines/input_buffer.h"

#include <cerrno>
#include <unistd.h>

int fill_buf(int fd, unsigned char *buf, int len) {
    if (fd < 0) return 0;
    int got = 0;
    while (got < len) {
        ssize_t r = ::read(fd, buf + got, static_cast<size_t>(len - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    return got;
}
