// The hook where the file-selection rules (--include, --exclude, --exclude-dir, --exclude-from
// and ignore files) decide which files and directories a search takes.
//
// The run asks take_file for every file named on the command line (command_line) or found by the
// recursive walk, before opening it, and take_directory for every directory before the walk
// enters it. TakeEveryFile takes everything: it stands here until the rule-based selection is
// behind this interface.
//
// Tested through the command by tests/qgrep/grep_differential.py (the -r and -R walks).
#ifndef QGREP_FILE_SELECTION_H
#define QGREP_FILE_SELECTION_H

#include <string>

namespace qgrep {

class FileSelection {
public:
    virtual ~FileSelection() = default;
    // path as it is printed (relative to the walk's root as given on the command line).
    virtual bool take_file(const std::string &path, bool command_line) const = 0;
    virtual bool take_directory(const std::string &path, bool command_line) const = 0;
};

class TakeEveryFile final : public FileSelection {
public:
    bool take_file(const std::string &, bool) const override { return true; }
    bool take_directory(const std::string &, bool) const override { return true; }
};

}  // namespace qgrep

#endif
