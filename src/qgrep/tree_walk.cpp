// The recursive walk (see tree_walk.h).
//
// Each directory is read whole before any entry is visited, then its entries are visited in the
// order read, subdirectories entered as they come. The chain of directories being walked (device
// and inode) is kept on the way down: under -R a directory that matches one of them is a loop.
// Without -R a directory cannot be its own ancestor, and the entry's type comes from lstat.
//
// Tested by tests/qgrep/grep_differential.py.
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
    if (!path.empty() && path.back() == '/') path.pop_back();
    path += '/';
    path += name;
    return path;
}

class Walker {
public:
    Walker(bool follow_links, const FileSelection &selection, WalkVisitor &visitor)
        : follow_links_(follow_links), selection_(selection), visitor_(visitor) {}

    bool directory(const std::string &path, const struct stat &status) {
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
            if (!(go_on = entry(join(path, name.c_str())))) break;
        }
        ancestors_.pop_back();
        return go_on;
    }

private:
    bool entry(const std::string &path) {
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
            if (!selection_.take_directory(path, false)) return true;
            for (const Ancestor &ancestor : ancestors_) {
                if (ancestor.device == status.st_dev && ancestor.inode == status.st_ino) {
                    visitor_.loop(path);
                    return true;
                }
            }
            return directory(path, status);
        }
        if (!selection_.take_file(path, false)) return true;
        return visitor_.file(path, status);
    }

    bool follow_links_;
    const FileSelection &selection_;
    WalkVisitor &visitor_;
    std::vector<Ancestor> ancestors_;
};

}  // namespace

bool walk_tree(const std::string &root, const struct stat &root_status, bool follow_links,
               const FileSelection &selection, WalkVisitor &visitor) {
    Walker walker(follow_links, selection, visitor);
    return walker.directory(root, root_status);
}

}  // namespace qgrep
