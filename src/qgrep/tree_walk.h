// The recursive walk of -r and -R: every file under a directory, depth first, each directory's
// entries in the order the directory lists them (so a walk meets files in the order grep's does),
// each entry first offered to the file filter (--include, --exclude, --exclude-dir, the ignore
// files and hidden names of --gitignore).
//
// -r (follow_links false) passes over symbolic links found in the walk; -R follows them, reports a
// link that leads nowhere as the file it names, and a directory that is one of its own ancestors
// as a loop instead of entering it again. Names are joined as grep joins them: the directory as
// given, its trailing slashes dropped, '/', the entry's name.
//
// Tested by tests/qgrep/grep_differential.py (random trees with links, loops, FIFOs and
// unreadable entries against grep -r and -R), tests/qgrep/grep_options_random.py (the selection
// options against grep -r) and tests/qgrep/ignore_random.py (--gitignore against git).
#ifndef QGREP_TREE_WALK_H
#define QGREP_TREE_WALK_H

#include <sys/stat.h>

#include <string>

#include "qgrep/file_filter.h"

namespace qgrep {

class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    // A file to search (not a directory): its path and what stat (or lstat) said of it. Returns
    // false to end the walk.
    virtual bool file(const std::string &path, const struct stat &status) = 0;
    // A failure on path (a directory that cannot be read, a dangling link under -R).
    virtual void error(const std::string &path, int error_number) = 0;
    virtual void loop(const std::string &path) = 0;
    // A message of the file filter ("NAME: reason": an ignore file that cannot be read).
    virtual void filter_message(const std::string &text) = 0;
};

// Walks the directory root (already known to be one, with the status given), whose filter state
// is root_state; false when the visitor ended the walk.
bool walk_tree(const std::string &root, const struct stat &root_status, bool follow_links, const FileFilter &filter,
               const DirState &root_state, WalkVisitor &visitor);

}  // namespace qgrep

#endif
