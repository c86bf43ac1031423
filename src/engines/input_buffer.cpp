// The block read of every engine: a block is read whole, across short reads from pipes.
//
// A plain file ends at the first read that returns 0: the driver names the plain file it hands
// to an engine (fill_buf_plain_input), and once a read of it returned 0 the engine's next call
// returns 0 without asking the system again. That is what one read loop over the file sees, and
// it saves a system call for every file (an engine asks again after the short block that held
// the file's end). Other inputs (pipes, terminals, FIFOs) are always read again. Which file that
// is, and whether it ended, is the search's (InputScratch, core/input_state.h): the default
// search's, which the engines read for.
//
// Tested by tests/unit/input_buffer_test.cpp (reads across short reads from a pipe; the end of a
// plain file seen once).
#include "engines/input_buffer.h"

#include <cerrno>
#include <unistd.h>

#include "core/search.h"

void fill_buf_plain_input(int fd) {
    InputScratch &input = default_search().run.input;
    input.plain_input = fd;
    input.plain_input_ended = false;
}

int fill_buf(int fd, unsigned char *buf, int len) {
    InputScratch &input = default_search().run.input;
    if (fd < 0 || (fd == input.plain_input && input.plain_input_ended)) return 0;
    int got = 0;
    while (got < len) {
        ssize_t r = ::read(fd, buf + got, static_cast<size_t>(len - got));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && fd == input.plain_input) input.plain_input_ended = true;
        if (r <= 0) break;
        got += static_cast<int>(r);
    }
    return got;
}
