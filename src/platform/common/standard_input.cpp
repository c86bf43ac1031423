// Standard input as an input of the search: the name "-", rewinding, and a copy for a second read.
//
// Engines read an input through a descriptor that they close when done, so standard input is
// handed out as a duplicate of descriptor 0 and stays open for a later read. A duplicate shares
// the file offset: a regular file is rewound to the offset it had when it was first opened (a
// script may hand over a file already partly read), so that every read sees the same text. A pipe
// or a terminal cannot be rewound; when the search must read it twice it is first copied into an
// unnamed temporary file (made in TMPDIR, else /tmp, and unlinked at once), which is read instead.
//
// Tested by tests/cli/standard_input.cases (names, prefixes, -G, -B and -c on a pipe and on a file).
#include "core/diagnostics.h"
#include "platform/common/standard_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/state.h"

namespace {

constexpr int STANDARD_INPUT_FD = 0;

bool start_known = false;   // start_offset has been looked at since the last reset
off_t start_offset = -1;    // where a regular file on standard input began, or -1
int copy_fd = -1;           // the temporary copy of a pipe or terminal, or -1
bool was_read = false;

// Copies the rest of standard input into an unlinked temporary file; its descriptor, or -1.
int copy_standard_input() {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/quarn-stdin-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) return -1;
    unlink(path.c_str());
    static char block[65536];
    for (;;) {
        ssize_t n = read(STANDARD_INPUT_FD, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(fd, block + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                close(fd);
                return -1;
            }
            done += w;
        }
    }
    return fd;
}

}  // namespace

bool names_standard_input(const char *name) {
    return name != nullptr && std::strcmp(name, STANDARD_INPUT_ARGUMENT) == 0;
}

const char *display_name(const char *name) {
    return names_standard_input(name) ? STANDARD_INPUT_NAME : name;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool standard_input_is_searchable() {
    return fcntl(STANDARD_INPUT_FD, F_GETFD) != -1 && !is_terminal(STANDARD_INPUT_FD);
}

int open_standard_input(bool read_again) {
    was_read = true;
    if (copy_fd >= 0) {
        lseek(copy_fd, 0, SEEK_SET);
        return dup(copy_fd);
    }
    if (!start_known) {
        start_known = true;
        struct stat st;
        if (fstat(STANDARD_INPUT_FD, &st) == 0 && S_ISREG(st.st_mode))
            start_offset = lseek(STANDARD_INPUT_FD, 0, SEEK_CUR);
    }
    if (start_offset >= 0) {
        lseek(STANDARD_INPUT_FD, start_offset, SEEK_SET);
        return dup(STANDARD_INPUT_FD);
    }
    if (read_again && fcntl(STANDARD_INPUT_FD, F_GETFD) != -1) {
        copy_fd = copy_standard_input();
        if (copy_fd >= 0) {
            lseek(copy_fd, 0, SEEK_SET);
            return dup(copy_fd);
        }
        diagnostic("%s: cannot keep a copy of standard input to read it again: %s\n", Progname,
                     std::strerror(errno));
    }
    return dup(STANDARD_INPUT_FD);
}

bool standard_input_was_read() { return was_read; }

void standard_input_reset() {
    if (copy_fd >= 0) close(copy_fd);
    copy_fd = -1;
    start_known = false;
    start_offset = -1;
    was_read = false;
}
