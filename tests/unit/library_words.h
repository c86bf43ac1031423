// Argument vectors for the library entry points, as the tests that call filequarn and memquarn
// build them: the words a caller would pass, and the char* vector that points into them; and the
// read-back of what filequarn wrote into a temporary stream; a pattern compiled into the default
// search through the library, for the tests of what reads the compiled pattern.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/state.h"
#include "quarn.h"

// "quarn -V0", the blank-separated options, then "-e" and the pattern (so that a pattern may begin
// with "-").
inline std::vector<std::string> words_of(const std::string &options, const std::string &pattern) {
    std::vector<std::string> words{"quarn", "-V0"};
    size_t pos = 0;
    while (pos < options.size()) {
        size_t sp = options.find(' ', pos);
        if (sp == std::string::npos) sp = options.size();
        if (sp > pos) words.push_back(options.substr(pos, sp - pos));
        pos = sp + 1;
    }
    words.push_back("-e");
    words.push_back(pattern);
    return words;
}

// The words as argv, null-terminated; valid while words lives and is not changed.
inline std::vector<char *> argv_of(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// What a filequarn call wrote into `out` (a std::tmpfile()), read back from its start; closes it.
inline std::string read_back_and_close(FILE *out) {
    std::fflush(out);
    std::rewind(out);
    std::string got;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, out)) > 0) got.append(block, n);
    std::fclose(out);
    return got;
}

// Compiles `words` (after the program name) into the library's default search as a search does:
// memquarn_init, then one memquarn_search of a one-line text, which runs the pattern compiler
// and the steps in front of it (the UTF-8 codes of the pattern included). False if init refused.
inline bool compile_default_search(const std::vector<std::string> &words) {
    std::vector<std::string> storage{"quarn"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char *> argv = argv_of(storage);
    EXITONERROR = 0;
    static char pattern[MAXPATT + 16];
    const int n = memquarn_init(static_cast<int>(storage.size()), argv.data(), MAXPATT, pattern);
    if (n < 0) return false;
    std::vector<char> text(QUARN_MEM_ROOM + 8, 0);
    std::memcpy(text.data(), "x\n", 2);
    std::vector<char> out(1 << 12);
    memquarn_search(n, pattern, 2, text.data(), static_cast<int>(out.size()), out.data());
    return true;
}
