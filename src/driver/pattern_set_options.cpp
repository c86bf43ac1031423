// The pattern sets the options name: the file of -f and the text of -m, taken into the search state
// and prepared for the multi-pattern engine.
//
// The sources are taken as soon as the options are applied (the descriptor of -f's file, which the
// option reader opened, standard input for "-f -", a copy of the -m text), but prepared only once
// the code page is settled, because their tables fold through LUT: a -i given after -m counts too.
//
// Tested by tests/unit/options_test.cpp (a pattern buffer at its size limit), tests/cli/driver.cases
// and multi_pattern.cases (-f and -m, their files and messages) and tests/cli/standard_input.cases
// (-f -).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "../include/quarn.h"
#include "driver/command_line.h"
#include "driver/library.h"
#include "driver/options.h"
#include "driver/state.h"
#include "engines/multi_pattern.h"
#include "platform/common/standard_input.h"

int take_pattern_sources(const Options &o, int pattern_file_fd, bool open_standard_input_now) {
    multifd = pattern_file_fd;
    if (o.pattern_file_given && names_standard_input(o.pattern_file.c_str()) && open_standard_input_now) {
        // Opened as for a second read: a pipe is first copied whole.
        const int fd = open_standard_input(true);
        if (fd < 0)
            return report_fatal(QUARN_ERROR_INPUT, "can't open pattern file for reading: %s", o.pattern_file.c_str());
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        multifd = fd;
    }
    if (o.pattern_buffer_given && !o.pattern_buffer.empty()) {
        multibuf = static_cast<char *>(std::malloc(o.pattern_buffer.size() + 1));
        if (multibuf == nullptr)
            return report_fatal(QUARN_ERROR_MEMORY, "malloc failure in %s:%d", "pattern_set_options.cpp", __LINE__);
        std::memcpy(multibuf, o.pattern_buffer.c_str(), o.pattern_buffer.size() + 1);
        multilen = static_cast<int>(o.pattern_buffer.size());
    }
    return 0;
}

int prepare_option_pattern_sets() {
    set_library_call_phase(QUARN_ERROR_PATTERN);
    if (PAT_BUFFER && multibuf) {
        if (prepare_pattern_set(-1, multibuf, multilen) < 0) {
            std::free(multibuf);
            multibuf = nullptr;
            multilen = 0;
            PAT_BUFFER = 0;
            return report_fatal(QUARN_ERROR_PATTERN, "error in processing pattern buffer");
        }
    }
    if (PAT_FILE) {
        if (prepare_pattern_set(multifd, nullptr, 0) < 0) {
            close(multifd);
            multifd = -1;
            PAT_FILE = 0;
            return report_fatal(QUARN_ERROR_PATTERN, "error in processing pattern file: %s", PAT_FILE_NAME);
        }
    }
    set_library_call_phase(QUARN_ERROR_OPTION);
    return 0;
}
