// The entries of a directory for the -r walk, read by the walk itself or ahead of it by listing
// threads (directory_listing.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

// A name of a directory with the type the directory gives for it (DT_UNKNOWN where the file
// system gives none), sorted by name; "." and ".." left out.
using DirectoryEntries = std::vector<std::pair<std::string, unsigned char>>;

// Starts `threads` listing threads for this process (the walker of a parallel walk). From now on
// each directory read, by them or by list_directory, has its subdirectories read ahead (those
// whose path is shorter than path_room, the ones the walk enters).
void start_listing_threads(int threads, size_t path_room);

// Asks for the subdirectories of a directory that the walk read itself, unless they were asked
// for already or too many listings wait.
void list_ahead(const char *path, const DirectoryEntries &entries);

// The entries of directory `path`: 0, or the errno of the failure to open or read it (the entries
// read before a read error are kept). A listing asked for ahead is taken when it is done or under
// way; one no thread has begun is read here and now.
int list_directory(const char *path, DirectoryEntries &entries);
