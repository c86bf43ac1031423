// Paths of any length for the walk and the inputs it finds.
//
// The system resolves at most PATH_MAX - 1 bytes of path in one call, but a tree may be deeper:
// a walk reaches such paths one directory at a time. A path that does not fit is cut at a slash
// within the first PATH_MAX - 1 bytes, the directory before the cut is opened (O_PATH: it needs
// the right to pass through it, as resolving the whole path would), and the rest is resolved from
// it, again in pieces while it is too long. Resolving from the directory's descriptor is the
// resolution of the whole path: a link met on the way is followed as it would be, and ".." leads
// to the parent of where a link led. A path that fits costs exactly the one call it always did.
//
// Why it stays fast: the directories opened at the cuts are kept (each thread its own, a few
// dozen at most for the longest path), so the next path below the same directories, which is
// what a depth-first walk asks for next, starts from the deepest of them and costs one call
// again. Without them each path would be resolved from the top, and a deep tree would cost the
// square of its depth. A kept directory that no longer prefixes the path asked for is let go.
//
// Tested by tests/cli/parallel_faults.py (a tree deeper than PATH_MAX, its files searched and
// named, serial and with workers) and the long-path cases of tests/cli/walk.cases.
#include "driver/long_path.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A directory opened at a cut: the path up to and including the slash of the cut, and its
// descriptor. Each prefixes the next.
struct Anchor {
    std::string prefix;
    int fd;
};
thread_local std::vector<Anchor> anchors;

bool starts_with(const char *path, size_t length, const std::string &prefix) {
    return prefix.size() <= length && std::memcmp(path, prefix.data(), prefix.size()) == 0;
}

// The directory from which `*rest` names the path, the rest shorter than PATH_MAX: AT_FDCWD for
// a path that fits (which then is the rest), else a kept directory (the caller does not close
// it); -1 with errno set when a directory on the way cannot be opened.
int walk_to_rest(const char *path, const char **rest) {
    const size_t length = std::strlen(path);
    *rest = path;
    if (length < static_cast<size_t>(PATH_MAX)) return AT_FDCWD;
    while (!anchors.empty() && !starts_with(path, length, anchors.back().prefix)) {
        close(anchors.back().fd);
        anchors.pop_back();
    }
    int dir = anchors.empty() ? AT_FDCWD : anchors.back().fd;
    const char *left = path + (anchors.empty() ? 0 : anchors.back().prefix.size());
    while (*left == '/' && !anchors.empty()) left++;  // "a//b": the rest must not look absolute
    while (std::strlen(left) >= static_cast<size_t>(PATH_MAX)) {
        // The last slash that leaves a directory part the system takes in one call.
        const char *cut = nullptr;
        for (const char *p = left; p < left + PATH_MAX - 1; p++)
            if (*p == '/') cut = p;
        if (cut == nullptr) {  // one name longer than any path: no system takes it
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string part(left, static_cast<size_t>(cut - left) + 1);  // "a/b/", or "/"
        const int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return -1;
        anchors.push_back({std::string(path, static_cast<size_t>(cut - path) + 1), next});
        dir = next;
        left = cut + 1;
        while (*left == '/') left++;
    }
    *rest = left;
    return dir;
}

}  // namespace

int open_path(const char *path, int flags) {
    const char *rest;
    const int dir = walk_to_rest(path, &rest);
    if (dir == -1) return -1;
    // A path cut right after its last slash names the directory reached (an empty path that was
    // never cut names nothing, as for open).
    return openat(dir, *rest || dir == AT_FDCWD ? rest : ".", flags);
}

int stat_path(const char *path, struct stat *st, bool follow_links) {
    const char *rest;
    const int dir = walk_to_rest(path, &rest);
    if (dir == -1) return -1;
    if (*rest == '\0' && dir != AT_FDCWD) return fstatat(dir, "", st, AT_EMPTY_PATH);  // the directory reached
    return fstatat(dir, rest, st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}
