// Argument-vector expansion: default options, list files and wildcards.
//
// Only the words that stand where file names go are expanded: an option's argument and the
// pattern are taken as typed, so a pattern such as "@secrets" is searched for and never read as a
// list of names (a program that passes an untrusted pattern must not make quarn open a file).
//
// Tested by tests/unit/argexpand_test.cpp and the QUARNOPTS and @listfile cases of
// tests/cli/driver.cases.
#include "core/diagnostics.h"
#include "platform/common/argexpand.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "driver/state.h"

namespace {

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
bool read_list_file(const char *name, std::vector<std::string> &out) {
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
            diagnostic("%s: list file too long (more than %zu bytes): %s\n", Progname, LIST_MAX, name);
            return false;
        }
    }
    close(fd);
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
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

std::vector<ArgumentWord> argument_words(int argc, char **argv, const char *defaults) {
    std::vector<ArgumentWord> words;
    words.push_back({argc > 0 && argv && argv[0] ? argv[0] : "quarn", false});
    for (const std::string &w : split_words(defaults)) words.push_back({w, true});
    for (int k = 1; k < argc; k++) words.push_back({argv[k] ? argv[k] : "", false});
    return words;
}

std::vector<std::string> expand_file_names(const std::vector<ArgumentWord> &words, size_t first, bool *empty_list) {
    if (empty_list) *empty_list = false;
    std::vector<std::string> names;
    for (size_t k = first; k < words.size(); k++) {
        const ArgumentWord &w = words[k];
        // A list file naming another is not followed; its lines are names no shell has seen.
        std::vector<std::string> listed;
        if (w.text.size() > 1 && w.text[0] == '@' && read_list_file(w.text.c_str() + 1, listed)) {
            if (listed.empty() && empty_list) *empty_list = true;
            for (const std::string &line : listed) {
                if (has_wildcard(line))
                    append_matches(line, names);
                else
                    names.push_back(line);
            }
            continue;
        }
        if (w.from_defaults && has_wildcard(w.text))
            append_matches(w.text, names);
        else
            names.push_back(w.text);
    }
    return names;
}
