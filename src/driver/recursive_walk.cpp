// -r: each name is walked depth first; the plain files found are searched in batches of ten, each
// batch one exec call with a file list of its own.
//
// Entries of a directory are read whole and sorted by name before any is entered (list_directory,
// directory_listing.cpp), so that a walk meets files in the same order on every run and holds one
// directory open at a time. Paths live
// in name_buf (256 bytes) and each batch name in a 256-byte copy: a path that does not fit is
// refused with "name too long", never cut or overflowed.
//
// The exit status of a run is num_of_matched at its end, the records selected in the whole walk:
// exec returns the running total, so adding up what the batches return would count records twice.
// A name the walk cannot read (a missing name, a dangling link, a link loop, a directory it may
// not list) gets "quarn: NAME: reason" and the run's failure (note_run_failure): the walk goes on
// and the run ends with the failure status, as for a file that cannot be opened.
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
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/directory_listing.h"
#include "driver/driver.h"
#include "driver/parallel_search.h"
#include "driver/state.h"
#include "platform/common/standard_input.h"

void treewalk(char *path);
void directory(char *path);

namespace {

constexpr int NAMELEN = WALK_NAME_ROOM;  // name_buf and every batch entry
constexpr int BATCH = 10;

char name_buf[NAMELEN];
char *file_list[BATCH];
int fdx = 0;
bool walk_failed = false;  // an exec of the walk returned -1: the run ends with -1

bool limits_reached() {
    return (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
           (LIMITTOTALFILE > 0 && files_matched >= LIMITTOTALFILE);
}

bool walk_stops() { return walk_failed || limits_reached(); }

void name_too_long(const char *path) { std::fprintf(stderr, "name too long: %.32s...\n", path); }

// A name the walk cannot read (its status, or a directory's entries): the run goes on and ends
// with the failure status.
void cannot_read(const char *path, int err) {
    std::fprintf(stderr, "%s: %s: %s\n", Progname, path, std::strerror(err));
    note_run_failure();
}

void send_batch() {
    if (fdx == 0) return;
    Numfiles = fdx;
    if (!walk_stops()) {
        // With workers the batch is queued; its output comes out in order as they finish.
        const int r = parallel_walk_active() ? parallel_walk_batch(file_list, fdx) : exec(3, file_list);
        if (r == -1) walk_failed = true;
    }
    for (int k = 0; k < fdx; k++) {
        std::free(file_list[k]);
        file_list[k] = nullptr;
    }
    fdx = 0;
}

void add_to_batch(const char *path) {
    char *copy = static_cast<char *>(std::malloc(NAMELEN));
    if (copy == nullptr) {
        std::fprintf(stderr, "%s: malloc failure in %s:%d\n", Progname, "recursive_walk.cpp", __LINE__);
        walk_failed = true;
        return;
    }
    std::snprintf(copy, NAMELEN, "%s", path);
    file_list[fdx++] = copy;
    if (fdx == BATCH) send_batch();
}

}  // namespace

void treewalk(char *path) {
    // "-" is standard input, searched as one input like a named file.
    if (names_standard_input(path)) {
        add_to_batch(path);
        return;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        cannot_read(path, errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        directory(path);
        return;
    }
    add_to_batch(path);
}

void directory(char *path) {
    size_t len = std::strlen(path);
    if (len + 16 >= static_cast<size_t>(NAMELEN)) {
        name_too_long(path);
        return;
    }
    DirectoryEntries entries;
    // A directory that fails part way is reported, and what it gave is walked.
    if (const int error = list_directory(path, entries)) cannot_read(path, error);
    list_ahead(path, entries);  // when threads read ahead

    // "dir/" names its entries "dir/x", not "dir//x".
    size_t base = len;
    if (base == 0 || path[base - 1] != '/') path[base++] = '/';
    path[base] = '\0';
    for (const auto &entry : entries) {
        const std::string &e = entry.first;
        if (walk_stops()) break;
        if (base + e.size() >= static_cast<size_t>(NAMELEN)) {
            name_too_long((std::string(path) + e).c_str());
            continue;
        }
        std::memcpy(path + base, e.c_str(), e.size() + 1);
        // A plain file or directory as the directory says needs no status of its own: that is
        // most entries of a tree, and one system call less each.
        if (entry.second == DT_REG) {
            add_to_batch(path);
            continue;
        }
        if (entry.second == DT_DIR) {
            directory(path);
            continue;
        }
        struct stat st;
        if (lstat(path, &st) != 0) {
            cannot_read(path, errno);
            continue;
        }
        // A link inside the tree is followed to a file but not into a directory: a link back up
        // the tree would walk it again and again.
        bool link = S_ISLNK(st.st_mode);
        if (link && stat(path, &st) != 0) {
            cannot_read(path, errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!link) directory(path);
        } else if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
            // A device met in a walk holds no records and may never end (a copy of /dev/zero);
            // it is searched only when named on the command line.
            add_to_batch(path);
        }
    }
    path[len] = '\0';
}

int walk_recursive(int n, char **names) {
    walk_failed = false;
    fdx = 0;
    if (parallel_walk_begin() == WalkSide::PARENT) {
        // The walker walks; the parent has the batches searched as they come.
        const int r = parallel_walk_search();
        Numfiles = n;
        return r == -1 ? -1 : num_of_matched;
    }
    for (int k = 0; k < n && !walk_stops(); k++) {
        if (std::strlen(names[k]) >= static_cast<size_t>(NAMELEN)) {
            name_too_long(names[k]);
            continue;
        }
        std::snprintf(name_buf, sizeof name_buf, "%s", names[k]);
        treewalk(name_buf);
        send_batch();
    }
    for (int k = 0; k < fdx; k++) std::free(file_list[k]);
    fdx = 0;
    if (parallel_walk_active()) parallel_walk_end(walk_failed);
    Numfiles = n;  // the list handed in is the driver's; the batches only borrowed the count
    return walk_failed ? -1 : num_of_matched;
}
