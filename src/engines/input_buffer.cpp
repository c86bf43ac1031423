// Input primitives: whole-block reads and the per-input text buffer.
//
// Tested by tests/unit/input_buffer_test.cpp (reads across short reads from a pipe).
#include "engines/input_buffer.h"

#include <cerrno>
#include <cstdlib>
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

void alloc_buf(int fd, unsigned char **buf, int size) {
    if (fd == -1) return;
    *buf = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
}

void free_buf(int fd, unsigned char *buf) {
    if (fd != -1) std::free(buf);
}
