// Drives the simple-pattern dispatcher on one input with the search state set by hand, as the run
// driver would for one file, and collects what it wrote.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "driver/state.h"
#include "engines/simple_search.h"

namespace sgrep_harness {

// The state of a plain run over one file named f.txt: identity translation, no options.
inline void reset() {
    for (int i = 0; i < 256; ++i) LUT[i] = static_cast<unsigned char>(i);
    INVERSE = WORDBOUND = WHOLELINE = COUNT = FILENAMEONLY = FNAME = POST_FILTER = 0;
    BYTECOUNT = PRINTOFFSET = DELIMITER = OUTTAIL = NOUPPER = DNA = 0;
    PRINTRECORD = 1;
    LIMITOUTPUT = LIMITPERFILE = LIMITTOTALFILE = 0;
    num_of_matched = prev_num_of_matched = 0;
    NEW_FILE = 1;
    CurrentByteOffset = 0;
    EXITONERROR = 0;
    std::strcpy(Progname, "quarn");
    std::strcpy(CurrentFileName, "f.txt");
    std::strcpy(D_pattern, "\n; ");
    D_length = 2;
    quarn_finalfp = nullptr;
    quarn_outbuffer = nullptr;
    quarn_outlen = quarn_outpointer = 0;
}

// ASCII case folding, as -i gives it.
inline void fold_case() {
    NOUPPER = 1;
    for (int c = 'A'; c <= 'Z'; ++c) LUT[c] = static_cast<unsigned char>(c - 'A' + 'a');
}

struct Result {
    int rc;
    int count;        // records selected in this input
    std::string out;  // what was written
};

inline std::string read_all(FILE *f) {
    std::string s;
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Searches text, given as a regular file or (through_pipe) on a pipe fed in pieces, with the
// pattern and errors; output into a temporary stream unless a caller's buffer is set up.
inline Result run(const std::string &text, const std::string &pattern, bool through_pipe = false,
                  int errors = 0) {
    FILE *out = nullptr;
    if (quarn_outbuffer == nullptr) {
        out = std::tmpfile();
        quarn_finalfp = out;
    }
    int fd;
    std::thread writer;
    FILE *in = nullptr;
    if (through_pipe) {
        int fds[2];
        if (pipe(fds) != 0) return {-99, 0, ""};
        fd = fds[0];
        writer = std::thread([&text, w = fds[1]] {
            size_t at = 0;
            while (at < text.size()) {  // odd piece sizes, so reads come back short
                size_t piece = std::min<size_t>(text.size() - at, 7001);
                ssize_t k = ::write(w, text.data() + at, piece);
                if (k <= 0) break;
                at += static_cast<size_t>(k);
            }
            ::close(w);
        });
    } else {
        in = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), in);
        std::fflush(in);
        fd = dup(fileno(in));
        lseek(fd, 0, SEEK_SET);
    }
    prev_num_of_matched = num_of_matched;
    NEW_FILE = 1;
    CurrentByteOffset = 0;
    std::string pat = pattern;
    int rc = simple_search(pat.data(), static_cast<int>(pat.size()), fd, errors, 1);
    if (writer.joinable()) {
        // Drain what the search left unread so the writer can finish.
        char sink[4096];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
        writer.join();
    }
    ::close(fd);
    if (in) std::fclose(in);
    Result r{rc, num_of_matched - prev_num_of_matched, ""};
    if (out) {
        std::fflush(out);
        r.out = read_all(out);
        std::fclose(out);
        quarn_finalfp = nullptr;
    } else {
        r.out.assign(quarn_outbuffer, static_cast<size_t>(quarn_outpointer));
    }
    return r;
}

}  // namespace sgrep_harness
