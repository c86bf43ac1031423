// qgrep's command line: GNU grep's options with grep's parsing and messages, and qgrep's own long
// options for quarn's powers.
//
// parse_command_line reads the words in order, as grep does: short options clustered, long ones
// abbreviated to a unique prefix, "--opt=value" or "--opt value", -NUM, options after operands
// (unless after "--" or with POSIXLY_CORRECT), -e and -f repeated (patterns from -f are read at
// once, one a line). The first bad word ends the run with grep's message and status. qgrep's own
// long options are looked up only when no grep option has the prefix, so every abbreviation grep
// takes means what it means in grep.
//
// Tested by tests/qgrep/qgrep_cases.py (every message) and tests/qgrep/grep_differential.py.
#ifndef QGREP_OPTIONS_H
#define QGREP_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qgrep/matcher_factory.h"

namespace qgrep {

enum class BinaryFiles { binary, text, without_match };
enum class DirectoryAction { read, recurse, skip };
enum class DeviceAction { read_command_line, read, skip };
enum class ListFiles { none, matching, nonmatching };
enum class ColorWhen { never, always, automatic };

// A file-selection rule in the order given: --include, --exclude, --exclude-dir, or a line of an
// --exclude-from file.
struct FileRule {
    enum Kind { include, exclude, exclude_dir } kind;
    std::string glob;
};

struct Options {
    MatcherRequest match;  // syntax, patterns, -i -w -x, quarn's powers
    bool syntax_given = false;
    bool patterns_given = false;  // -e or -f (then every operand is a file)
    bool invert = false;
    bool null_data = false;  // -z
    bool no_messages = false;  // -s
    bool count = false;
    bool quiet = false;
    bool only_matching = false;
    bool byte_offset = false;
    bool line_number = false;
    bool line_buffered = false;
    bool initial_tab = false;
    bool null_after_name = false;  // -Z
    int with_filename = -1;  // -1 unless -H (1) or -h (0) was given
    std::string label = "(standard input)";
    intmax_t max_count = 0;  // as given (grep takes a negative one too)
    bool max_count_given = false;
    intmax_t before_context = -1, after_context = -1, context = -1;  // -1: not given
    bool group_separator_enabled = true;
    std::string group_separator = "--";
    BinaryFiles binary_files = BinaryFiles::binary;
    DirectoryAction directories = DirectoryAction::read;
    DeviceAction devices = DeviceAction::read_command_line;
    bool dereference_recursive = false;  // -R
    ListFiles list_files = ListFiles::none;
    ColorWhen color = ColorWhen::never;
    std::vector<FileRule> file_rules;
    bool gitignore = false;  // the tree's ignore files apply, hidden names are skipped
    bool hidden = false;  // hidden names are kept even under --gitignore
    bool decompress = false;
    bool json = false;
    bool sort_by_errors = false;
    intmax_t jobs = 0;  // 0: not given
    bool show_help = false;
    bool show_version = false;
    std::vector<std::string> operands;
};

struct ParseEnvironment {
    bool posixly_correct = false;
    bool utf8 = false;  // quotes of argument messages as the locale writes them
    FILE *out = stdout;  // --help
    FILE *err = stderr;
    int standard_input = 0;  // for -f -
};

// Reads argv into options. Returns -1 when the run goes on, else the exit status of a run that
// ends here (a message was written, or --help or --version).
int parse_command_line(int argc, char *const *argv, const ParseEnvironment &env, Options &options);

// The text of --help and of --version.
void write_help(FILE *out);
void write_version(FILE *out);
// The two lines after a bad command line, on err.
void write_usage_hint(FILE *err);

}  // namespace qgrep

#endif
