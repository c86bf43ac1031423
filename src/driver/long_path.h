// Opening and looking up paths of any length (long_path.cpp): a path longer than the system takes
// in one call is followed from directory to directory.
#pragma once

#include <sys/stat.h>

// open(2) for a path of any length: the descriptor, or -1 with errno set.
int open_path(const char *path, int flags);
// stat(2) (follow_links) or lstat(2) for a path of any length: 0, or -1 with errno set.
int stat_path(const char *path, struct stat *st, bool follow_links);
