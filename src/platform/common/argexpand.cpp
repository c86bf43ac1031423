// Argument-vector expansion: default options, list files and wildcards.
//
// Tested by tests/unit/argexpand_test.cpp and the QUARNOPTS and @listfile cases of
// tests/cli/driver.cases.
#include "platform/common/argexpand.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "driver/state.h"

namespace {

struct Word {
    std::string text;
    bool expandable;  // came from the default options or a list file: no shell has seen it
};

bool has_wildcard(const std::string &w) { return w.find_first_of("*?") != std::string::npos; }

// Appends the names matching w in glob's order, or w itself when nothing matches.
void append_matches(const std::string &w, std::vector<std::string> &out) {
    glob_t g;
    std::memset(&g, 0, sizeof g);
    if (glob(w.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
        for (size_t k = 0; k < g.gl_pathc; k++) out.emplace_back(g.gl_pathv[k]);
    } else {
        out.push_back(w);
    }
    globfree(&g);
}

// A list file holds names, one a line; one longer than this is no list (an endless device such
// as /dev/zero would otherwise be read until memory runs out).
constexpr size_t LIST_MAX = 16u << 20;

// Reads the lines of a list file; false when it cannot be opened or is too long. It is opened
// without waiting for a writer, so a FIFO that nobody writes to reads as an empty list instead of
// blocking.
bool read_list_file(const char *name, std::vector<Word> &out) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n <= 0) break;
        text.append(block, static_cast<size_t>(n));
        if (text.size() > LIST_MAX) {
            close(fd);
            std::fprintf(stderr, "%s: list file too long (more than %zu bytes): %s\n", Progname, LIST_MAX, name);
            return false;
        }
    }
    close(fd);
    std::vector<Word> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back({line, true});
        pos = nl + 1;
    }
    out.insert(out.end(), lines.begin(), lines.end());
    return true;
}

}  // namespace

std::vector<std::string> split_words(const char *text) {
    std::vector<std::string> words;
    if (text == nullptr) return words;
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (!*p) break;
        std::string w;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            if (*p == '"' || *p == '\'') {
                char q = *p++;
                while (*p && *p != q) w += *p++;
                if (*p == q) p++;
            } else {
                w += *p++;
            }
        }
        words.push_back(w);
    }
    return words;
}

std::vector<std::string> expand_arguments(int argc, char **argv, const char *defaults,
                                          std::vector<size_t> *empty_lists) {
    std::vector<Word> words;
    for (const std::string &w : split_words(defaults)) words.push_back({w, true});
    for (int k = 1; k < argc; k++) words.push_back({argv[k] ? argv[k] : "", false});

    // List files are replaced by their lines; a list file naming another is not followed.
    std::vector<Word> listed;
    std::vector<size_t> empty_at;  // indices in listed where a list file held no line
    for (const Word &w : words) {
        const size_t before = listed.size();
        if (w.text.size() > 1 && w.text[0] == '@' && read_list_file(w.text.c_str() + 1, listed)) {
            if (listed.size() == before) empty_at.push_back(before);
            continue;
        }
        listed.push_back(w);
    }

    std::vector<std::string> out;
    out.emplace_back(argc > 0 && argv[0] ? argv[0] : "quarn");
    size_t next_empty = 0;
    for (size_t k = 0; k <= listed.size(); k++) {
        for (; next_empty < empty_at.size() && empty_at[next_empty] == k; next_empty++)
            if (empty_lists) empty_lists->push_back(out.size());
        if (k == listed.size()) break;
        const Word &w = listed[k];
        if (w.expandable && has_wildcard(w.text))
            append_matches(w.text, out);
        else
            out.push_back(w.text);
    }
    return out;
}
