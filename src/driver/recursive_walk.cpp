// -r: each name is walked depth first; the plain files found are searched in batches of ten, each
// batch one exec call with a file list of its own.
//
// Entries of a directory are read whole and sorted by name before any is entered (list_directory,
// directory_listing.cpp), so that a walk meets files in the same order on every run and holds one
// directory open at a time. The walk keeps its own stack of directories (each with the entries it
// has yet to visit), not the call stack, so a tree of any depth is walked in bounded stack space.
// Paths are strings of any length up to MAXPATHNAME - 1 bytes (the room of CurrentFileName, which
// names the file in the output); the system resolves only PATH_MAX - 1 bytes in one call, so a
// longer path is opened and looked up through long_path.cpp. A longer path still is refused with
// its reason, never cut.
//
// The exit status of a run is num_of_matched at its end, the records selected in the whole walk:
// exec returns the running total, so adding up what the batches return would count records twice.
// A name the walk cannot read (a missing name, a dangling link, a link loop, a directory it may
// not list, a path too long) gets "quarn: NAME: reason" and the run's failure
// (note_run_failure): the walk goes on and the run ends with the failure status, as for a file
// that cannot be opened.
//
// With workers (parallel_search.cpp) the walk runs in a walker process of its own, which sends
// each batch to the parent instead of searching it, and reads directories ahead on threads; its
// messages are held and come out in their place among the files' output.
//
// Tested by tests/cli/walk.cases, the -r cases of tests/cli/driver.cases, and
// tests/cli/parallel_random.py and parallel_faults.py.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "driver/directory_listing.h"
#include "driver/driver.h"
#include "driver/long_path.h"
#include "driver/parallel_search.h"
#include "driver/state.h"
#include "platform/common/standard_input.h"

namespace {

constexpr size_t BATCH = 10;

std::vector<std::string> batch;  // the files found and not yet searched
bool walk_failed = false;        // an exec of the walk returned -1: the run ends with -1

bool limits_reached() {
    return (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
           (LIMITTOTALFILE > 0 && files_matched >= LIMITTOTALFILE);
}

bool walk_stops() { return walk_failed || limits_reached(); }

// A name the walk cannot read (its status, or a directory's entries): the run goes on and ends
// with the failure status.
void cannot_read(const char *path, int err) {
    diagnostic("%s: %s: %s\n", Progname, path, std::strerror(err));
    note_run_failure();
}

// Whether a path fits the room the search names its files in; if not, it is reported.
bool path_fits(const std::string &path) {
    if (path.size() < static_cast<size_t>(MAXPATHNAME)) return true;
    cannot_read(path.c_str(), ENAMETOOLONG);
    return false;
}

void send_batch() {
    if (batch.empty()) return;
    Numfiles = static_cast<int>(batch.size());
    if (!walk_stops()) {
        std::vector<char *> names;
        for (std::string &name : batch) names.push_back(&name[0]);
        // With workers the batch is queued; its output comes out in order as they finish.
        const int r = parallel_walk_active() ? parallel_walk_batch(names.data(), Numfiles) : exec(3, names.data());
        if (r == -1) walk_failed = true;
    }
    batch.clear();
}

void add_to_batch(const std::string &path) {
    batch.push_back(path);
    if (batch.size() == BATCH) send_batch();
}

// A directory being walked: where its path ends in the walk's path, and its entries from `next` on.
struct Level {
    size_t path_length;
    DirectoryEntries entries;
    size_t next = 0;
};

// Reads directory `path` onto the stack of directories being walked.
void enter_directory(std::string &path, std::vector<Level> &stack) {
    Level level{path.size(), DirectoryEntries()};
    // A directory that fails part way is reported, and what it gave is walked.
    if (const int error = list_directory(path.c_str(), level.entries)) cannot_read(path.c_str(), error);
    list_ahead(path.c_str(), level.entries);  // when threads read ahead
    stack.push_back(std::move(level));
}

// The walk below directory `path`, depth first; path is the same again at the end.
void walk_directory(std::string &path) {
    std::vector<Level> stack;
    enter_directory(path, stack);
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next == level.entries.size() || walk_stops()) {
            path.resize(level.path_length);
            stack.pop_back();
            continue;
        }
        const auto &entry = level.entries[level.next++];
        path.resize(level.path_length);
        // "dir/" names its entries "dir/x", not "dir//x".
        if (path.empty() || path.back() != '/') path += '/';
        path += entry.first;
        if (!path_fits(path)) continue;
        // A plain file or directory as the directory says needs no status of its own: that is
        // most entries of a tree, and one system call less each.
        if (entry.second == DT_REG) {
            add_to_batch(path);
            continue;
        }
        if (entry.second == DT_DIR) {
            enter_directory(path, stack);  // `level` is not used again: the stack may have moved
            continue;
        }
        struct stat st;
        if (stat_path(path.c_str(), &st, false) != 0) {
            cannot_read(path.c_str(), errno);
            continue;
        }
        // A link inside the tree is followed to a file but not into a directory: a link back up
        // the tree would walk it again and again.
        const bool link = S_ISLNK(st.st_mode);
        if (link && stat_path(path.c_str(), &st, true) != 0) {
            cannot_read(path.c_str(), errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!link) enter_directory(path, stack);
        } else if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
            // A device met in a walk holds no records and may never end (a copy of /dev/zero);
            // it is searched only when named on the command line.
            add_to_batch(path);
        }
    }
}

// One name of the command line.
void walk_name(const char *name) {
    std::string path(name);
    // "-" is standard input, searched as one input like a named file.
    if (names_standard_input(name)) {
        add_to_batch(path);
        return;
    }
    if (!path_fits(path)) return;
    struct stat st;
    if (stat_path(name, &st, true) != 0) {
        cannot_read(name, errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        walk_directory(path);
        return;
    }
    add_to_batch(path);
}

}  // namespace

int walk_recursive(int n, char **names) {
    walk_failed = false;
    batch.clear();
    if (parallel_walk_begin() == WalkSide::PARENT) {
        // The walker walks; the parent has the batches searched as they come.
        const int r = parallel_walk_search();
        Numfiles = n;
        return r == -1 ? -1 : num_of_matched;
    }
    for (int k = 0; k < n && !walk_stops(); k++) {
        try {
            walk_name(names[k]);
        } catch (const std::bad_alloc &) {
            diagnostic("%s: malloc failure in %s:%d\n", Progname, "recursive_walk.cpp", __LINE__);
            walk_failed = true;
            break;
        }
        send_batch();
    }
    batch.clear();
    if (parallel_walk_active()) parallel_walk_end(walk_failed);
    Numfiles = n;  // the list handed in is the driver's; the batches only borrowed the count
    return walk_failed ? -1 : num_of_matched;
}
