// The block read of every engine: a block is read whole, across short reads from pipes.
//
// A plain file ends at the first read that returns 0: the driver names the plain file it hands
// to an engine (fill_buf_plain_input), and once a read of it returned 0 the engine's next call
// returns 0 without asking the system again. That is what one read loop over the file sees, and
// it saves a system call for every file (an engine asks again after the short block that held
// the file's end). Other inputs (pipes, terminals, FIFOs) are always read again.
//
// Tested by tests/unit/input_buffer_test.cpp (reads across short reads from a pipe; the end of a
// plain file seen once).
#include "engines/input_buffer.h"

#include <cerrno>
#include <unistd.h>

namespace {

int plain_input = -1;
bool plain_input_ended = false;

}  // namespace

void fill_buf_plain_input(int fd) {
    plain_input = fd;
    plain_input_ended = false;
}

int fill_buf(int fd, unsigned char *buf, int len) {
    if (fd < 0 || (fd == plain_input && plain_input_ended)) return 0;
    int got = 0;
    while (got < len) {
        ssize_t r = ::read(fd, buf + got, static_cast<size_t>(len - got));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && fd == plain_input) plain_input_ended = true;
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    return got;
}
