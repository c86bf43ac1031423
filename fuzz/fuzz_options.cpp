// Fuzz target: argument vectors through option reading and the compatibility checks.
//
// The input is split at NUL bytes into words after the program name. The library runs with
// EXITONERROR clear, so fatal paths return instead of ending the process; standard input is
// empty, so the help pager, which reads keys, ends at once.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/driver.h"
#include "driver/state.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::freopen("/dev/null", "r", stdin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    std::vector<std::string> words{"quarn"};
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    words.push_back(cur);
    if (words.size() > 64) return 0;
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXITONERROR = 0;
    VERBOSE = 0;
    char text[64 + QUARN_MEM_ROOM] = "alpha beta\ngamma delta\n";
    char out[4096];
    int n = memquarn_init(static_cast<int>(words.size()), argv.data(), 256, Pattern);
    if (n > 0) {
        VERBOSE = 0;  // options may raise it; keep the fuzzer quiet
        memquarn_search(n, Pattern, 23, text, sizeof out, out);
    }
    return 0;
}
