// Test support for the wide engines: a search through the whole library (options, pattern
// compiler, dispatcher) of a text in memory or in a file, with or without the switch that sends
// every pattern to the wide engines.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/state.h"
#include "pattern/masks.h"
#include "quarn.h"
#include "unit/library_words.h"

namespace wide_support {

struct Result {
    int status;
    std::string out;
};

// Searches text with the blank-separated options and the pattern; the wide engines take every
// pattern when `wide` is set, else only those longer than one word.
inline Result search(const std::string &options, const std::string &pattern, const std::string &text, bool wide,
                     bool in_file = false) {
    force_wide_engines = wide;
    std::vector<std::string> words = words_of(options, pattern);
    Result r;
    if (in_file) {
        // One name for every search of the process, so that outputs that name the file compare.
        const std::string name = "/tmp/wide_support_" + std::to_string(getpid()) + ".txt";
        FILE *f = std::fopen(name.c_str(), "wb");
        if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return {-9, ""};
        std::fclose(f);
        words.push_back(name);
        std::vector<char *> argv = argv_of(words);
        FILE *out = std::tmpfile();
        r.status = filequarn(static_cast<int>(words.size()), argv.data(), 0, out);
        r.out = read_back_and_close(out);
        unlink(name.c_str());
    } else {
        std::vector<char> in(text.begin(), text.end());
        in.resize(text.size() + QUARN_MEM_ROOM);
        std::vector<char> out(3 * text.size() + 65536);
        std::vector<char *> argv = argv_of(words);
        r.status = memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), in.data(),
                            static_cast<int>(out.size()), out.data());
        r.out.assign(out.data(), static_cast<size_t>(quarn_outpointer > 0 ? quarn_outpointer : 0));
    }
    force_wide_engines = false;
    return r;
}

}  // namespace wide_support
