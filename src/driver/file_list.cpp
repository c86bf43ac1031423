// The file list of a run: from the words where file names go to Textfiles and Numfiles.
//
// Only here are list files (@name) and wildcards expanded, and only in those words, so that a
// pattern or an option's argument is never taken for a file to open. With no name left, standard
// input is searched unless it is a terminal or a list file stood there and held none; a name that
// does not exist is dropped with a message (with -r the walk reports it instead).
//
// Tested by tests/unit/options_test.cpp (names kept and dropped, standard input, the list
// replaced), tests/cli/standard_input.cases and tests/cli/driver.cases (@lists, wildcards, missing
// files).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "../include/quarn.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "driver/library.h"
#include "driver/options.h"
#include "driver/state.h"
#include "platform/common/argexpand.h"
#include "platform/common/standard_input.h"

namespace {

void free_names(char **list, int count) {
    for (int k = 0; k < count; k++) std::free(list[k]);
    std::free(list);
}

}  // namespace

void release_file_list() {
    if (copied_from_argv && Textfiles) free_names(Textfiles, Numfiles);
    Textfiles = nullptr;
    Numfiles = 0;
    copied_from_argv = 0;
}

int build_file_list(const Options &o) {
    const bool patterns_from_standard_input = o.pattern_file_given && names_standard_input(o.pattern_file.c_str());
    bool list_was_empty = false;
    std::vector<std::string> names = expand_file_names(o.file_words, 0, &list_was_empty);
    // With no name left, standard input is searched, unless it is a terminal (nobody would type
    // the text there unasked) or a list file stood where the names go and held none.
    const bool from_standard_input =
        names.empty() && !list_was_empty && !patterns_from_standard_input && standard_input_is_searchable();
    if (names.empty() && !from_standard_input) {
        report_fatal(QUARN_ERROR_INPUT, "no target files found.");
        return -1;
    }
    if (from_standard_input) names.emplace_back(STANDARD_INPUT_ARGUMENT);
    char **list = static_cast<char **>(std::calloc(names.size(), sizeof(char *)));
    if (list == nullptr) {
        report_fatal(QUARN_ERROR_MEMORY, "malloc failure in %s:%d", "file_list.cpp", __LINE__);
        return -1;
    }
    int count = 0;
    std::string missing;  // the message of the last name that does not exist
    for (const std::string &name : names) {
        const char *fname = name.c_str();
        if (patterns_from_standard_input && names_standard_input(fname)) {
            free_names(list, count);
            report_fatal(QUARN_ERROR_OPTION, "standard input holds the patterns of -f, not a text to search");
            return -1;
        }
        // With -r a name that does not exist is left to the walk, which reports it.
        if (!o.recursive && !names_standard_input(fname) && check_file(fname) == -3) {
            diagnostic("%s: '%s' no such file or directory\n", Progname, fname);
            missing = "'" + name + "' no such file or directory";
            continue;
        }
        list[count] = strdup(fname);
        if (list[count] == nullptr) {
            free_names(list, count);
            report_fatal(QUARN_ERROR_MEMORY, "malloc failure in %s:%d", "file_list.cpp", __LINE__);
            return -1;
        }
        count++;
    }
    Textfiles = list;
    Numfiles = count;
    copied_from_argv = 1;
    if (count == 0) {
        keep_library_error(QUARN_ERROR_INPUT, missing.c_str());
        return -1;
    }
    return 0;
}
