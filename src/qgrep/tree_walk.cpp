// The recursive walk (see tree_walk.h).
//
// Each directory is read whole before any entry is visited, then its entries are visited in the
// order read, subdirectories entered as they come. The chain of directories being walked (device
// and inode) is kept on the way down: under -R a directory that matches one of them is a loop.
// Without -R a directory cannot be its own ancestor, and the entry's type comes from lstat. The
// filter's state of a directory (the ignore rules that apply in it) is made when the walk enters
// it and lives as long as its walk.
//
// Tested by tests/qgrep/grep_differential.py, tests/qgrep/grep_options_random.py and
// tests/qgrep/ignore_random.py.
#include "qgrep/tree_walk.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qgrep {
namespace {

struct Ancestor {
    dev_t device;
    ino_t inode;
};

std::string join(const std::string &directory, const char *name) {
    std::string path = directory;
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += '/';
    path += name;
    return path;
}

class Walker {
public:
    Walker(bool follow_links, const FileFilter &filter, WalkVisitor &visitor)
        : follow_links_(follow_links), filter_(filter), visitor_(visitor) {}

    bool directory(const std::string &path, const struct stat &status, const DirState &state) {
        DIR *listing = opendir(path.c_str());
        if (!listing) {
            visitor_.error(path, errno);
            return true;
        }
        std::vector<std::string> names;
        errno = 0;
        while (struct dirent *entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            names.emplace_back(entry->d_name);
        }
        int read_error = errno;
        closedir(listing);
        if (read_error != 0) {
            visitor_.error(path, read_error);
            return true;
        }
        ancestors_.push_back({status.st_dev, status.st_ino});
        bool go_on = true;
        for (const std::string &name : names) {
            if (!(go_on = entry(path, name, state))) break;
        }
        ancestors_.pop_back();
        return go_on;
    }

private:
    bool entry(const std::string &directory_path, const std::string &name, const DirState &state) {
        std::string path = join(directory_path, name.c_str());
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) {
            visitor_.error(path, errno);
            return true;
        }
        if (S_ISLNK(status.st_mode)) {
            if (!follow_links_) return true;
            if (stat(path.c_str(), &status) != 0) {
                visitor_.error(path, errno);
                return true;
            }
        }
        if (S_ISDIR(status.st_mode)) {
            if (!filter_.enter_dir(state, name)) return true;
            for (const Ancestor &ancestor : ancestors_) {
                if (ancestor.device == status.st_dev && ancestor.inode == status.st_ino) {
                    visitor_.loop(path);
                    return true;
                }
            }
            std::vector<std::string> messages;
            DirState inner = filter_.descend(state, name, path, &messages);
            for (const std::string &text : messages) visitor_.filter_message(text);
            return directory(path, status, inner);
        }
        if (!filter_.take_file(state, name)) return true;
        return visitor_.file(path, status);
    }

    bool follow_links_;
    const FileFilter &filter_;
    WalkVisitor &visitor_;
    std::vector<Ancestor> ancestors_;
};

}  // namespace

bool walk_tree(const std::string &root, const struct stat &root_status, bool follow_links, const FileFilter &filter,
               const DirState &root_state, WalkVisitor &visitor) {
    Walker walker(follow_links, filter, visitor);
    return walker.directory(root, root_status, root_state);
}

}  // namespace qgrep
