// Fuzz target: pattern text with random options through the whole pattern compiler and a search.
//
// Byte 0 chooses options (bit flags), byte 1 the number of errors (its bit 40h UTF-8 text, 80h -d$$); the rest is the pattern. The
// pattern is compiled (simple-pattern check, preprocessing, AND/OR split, regular-expression
// parser and follow tables, masks) and searched over a small fixed text in memory, with the
// prefilter of the bit-parallel and regular-expression engines on, as in the program.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/state.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::freopen("/dev/null", "r", stdin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 300) return 0;
    static const char *const flags[] = {"-i", "-w", "-x", "-v", "-c", "-n", "-p", "-ia"};
    std::vector<std::string> words{"quarn", "-V0"};
    for (int b = 0; b < 8; b++)
        if (data[0] & (1 << b)) words.push_back(flags[b]);
    if (data[0] & 4 && data[0] & 2) words.pop_back();  // -w with -x is refused anyway
    words.push_back("-" + std::to_string(data[1] % 9));
    if (data[1] & 0x80) words.push_back("-d$$");
    if (data[1] & 0x40) words.push_back("-CPUTF8");
    words.push_back("-e");
    std::string pattern(reinterpret_cast<const char *>(data + 2), size - 2);
    if (pattern.find('\0') != std::string::npos) return 0;
    words.push_back(pattern);
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXITONERROR = 0;
    static char text[] =
        "the colour of the sky\nabc abd [x] a-b\n\nword, words; wordy\nline five\n"
        "\0................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................"
        "................................................................................................";
    static_assert(sizeof text > 68 + QUARN_MEM_ROOM, "room after the text");
    char out[8192];
    memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(std::strlen(text)), text, sizeof out, out);
    return 0;
}
