// UTF-8 text searched from a file and from the caller's memory: the same records, prefixes and
// counts, with texts longer than a chunk of the UTF-8 search (so that a chunk ends in the middle
// of the memory text) and characters of one to four bytes and invalid bytes around every cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "quarn.h"
#include "driver/state.h"
#include "unit/library_words.h"

namespace {

std::string random_text(std::mt19937 &rng, size_t size) {
    static const char *const pieces[] = {"é", "É", "ж", "Ж", "σ", "ς", "Σ", "😀", "中", "e\xcc\x81", "\xff",
                                         "\xe2\x82", "caf", "café", "école", "résumé", " ", " ", "a", "b",
                                         "x", "-", "\n", "\n", "\n"};
    std::string t;
    while (t.size() < size) t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    return t + "\n";
}

std::string from_file(std::vector<std::string> words, const std::string &path) {
    words.push_back(path);
    auto argv = argv_of(words);
    FILE *out = std::tmpfile();
    filequarn(static_cast<int>(words.size()), argv.data(), 0, out);
    return read_back_and_close(out);
}

std::string from_memory(std::vector<std::string> words, const std::string &text) {
    auto argv = argv_of(words);
    // The text, then the room behind it that memory mode asks for.
    std::vector<char> in(text.begin(), text.end());
    in.resize(text.size() + static_cast<size_t>(QUARN_MEM_ROOM));
    std::vector<char> out(text.size() * 2 + 4096);
    int r = memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), in.data(),
                     static_cast<int>(out.size()), out.data());
    if (r < 0) return "(failed)";
    return std::string(out.data(), static_cast<size_t>(quarn_outpointer));
}

}  // namespace

TEST(Utf8Memory, FileAndMemoryAgree) {
    EXITONERROR = 0;
    std::mt19937 rng(7);
    const std::string text = random_text(rng, (1 << 20) + 300000);
    char path[] = "/tmp/quarn_utf8_memXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    const std::vector<std::vector<std::string>> option_sets = {
        {"-i", "ÉCOLE"}, {"-1", "résumé"}, {"-w", "caf"}, {"-n", "[éè]"}, {"-i", "σ"}, {"-b", "-n", "-i", "σ"},
        {"-q", "-2", "xcafé"}, {"-c", "-v", "a"}, {"-ia", "ecole"}, {"-n", "ж.ж"}, {"-x", "-i", "café"},
        {"-w", "-1", "ecole"}, {"-i", "caf;ÉC"}};
    for (const auto &opts : option_sets) {
        std::vector<std::string> words{"quarn", "-V0", "-CPUTF8"};
        words.insert(words.end(), opts.begin(), opts.end());
        const std::string file_out = from_file(words, path);
        const std::string mem_out = from_memory(words, text);
        EXPECT_FALSE(file_out.empty()) << opts.back();
        size_t at = 0;
        while (at < file_out.size() && at < mem_out.size() && file_out[at] == mem_out[at]) at++;
        EXPECT_TRUE(file_out == mem_out) << opts.back() << ": " << file_out.size() << " vs " << mem_out.size()
                                         << ", first difference at " << at << ": "
                                         << file_out.substr(at > 40 ? at - 40 : 0, 80) << " | "
                                         << mem_out.substr(at > 40 ? at - 40 : 0, 80);
    }
    std::remove(path);
}
