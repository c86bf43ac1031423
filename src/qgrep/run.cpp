// The run over the inputs (see run.h), in grep's order of checks: --version, --help, the pattern
// (the first operand unless -e or -f gave some), the cases where nothing can be selected (-m 0, no
// pattern at all) which end the run at once unless -L lists files, then every operand: "-" is
// standard input (named by --label), a directory is walked under -r, read (and refused by the
// system) under the default action, or skipped; devices, FIFOs and sockets are read when named
// and passed over in a walk, unless -D says otherwise.
//
// Tested by tests/qgrep/grep_differential.py and tests/qgrep/qgrep_cases.py.
#include "qgrep/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "qgrep/file_filter.h"
#include "qgrep/matcher_factory.h"
#include "qgrep/output.h"
#include "qgrep/search.h"
#include "qgrep/tree_walk.h"

namespace qgrep {
namespace {

bool is_device(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode) || S_ISFIFO(mode); }

class Run final : public WalkVisitor {
public:
    Run(const Options &options, const RunEnvironment &env, const SearchSettings &settings, const Matcher &matcher,
        const Colors &colors, const FileFilter &filter)
        : options_(options), env_(env), out_(env.out_fd), searcher_(settings, matcher, colors, out_, env.err),
          settings_(settings), filter_(filter) {
        struct stat status;
        if (fstat(env.out_fd, &status) == 0 && S_ISREG(status.st_mode)) {
            out_is_regular_ = true;
            out_status_ = status;
        }
    }

    // Searches one operand; false when the run is over (-q found a record, output failed).
    bool operand(const std::string &operand, bool print_names, bool omit_dot_slash) {
        omit_dot_slash_ = omit_dot_slash;
        print_names_ = print_names;
        if (operand == "-") return descriptor(env_.in_fd, options_.label, true, true);
        int fd = open(operand.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (skip_devices(true) ? O_NONBLOCK : 0));
        if (fd < 0) {
            error(operand, errno);
            return true;
        }
        bool go_on = descriptor(fd, operand, true, false);
        close(fd);
        return go_on;
    }

    bool file(const std::string &path, const struct stat &status) override {
        if (skip_devices(false) && is_device(status.st_mode)) return true;
        std::string name = display(path);
        int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error(name, errno);
            return true;
        }
        bool go_on = descriptor(fd, name, false, false);
        close(fd);
        return go_on;
    }

    void error(const std::string &path, int error_number) override {
        if (!options_.no_messages)
            std::fprintf(env_.err, "qgrep: %s: %s\n", display(path).c_str(), std::strerror(error_number));
        error_seen_ = true;
    }

    void loop(const std::string &path) override {
        if (!options_.no_messages)
            std::fprintf(env_.err, "qgrep: %s: warning: recursive directory loop\n", display(path).c_str());
    }

    // An ignore file that exists but cannot be read: its rules are missing from the walk, so the
    // run reports it as it reports a file it cannot read.
    void filter_message(const std::string &text) override {
        if (!options_.no_messages) std::fprintf(env_.err, "qgrep: %s\n", display(text).c_str());
        error_seen_ = true;
    }

    bool selected() const { return selected_; }
    bool error_seen() const { return error_seen_; }
    bool stopped_by_quiet() const { return stopped_by_quiet_; }
    // Writes what is left; false (after the message) when output failed.
    bool finish() {
        if (settings_.sort_by_errors) searcher_.write_sorted();
        if (settings_.json && !settings_.exit_on_match)
            out_.write(json_summary(inputs_with_match_, static_cast<uintmax_t>(records_selected_)));
        out_.flush();
        return check_output();
    }

private:
    bool skip_devices(bool command_line) const {
        return options_.devices == DeviceAction::skip ||
               (options_.devices == DeviceAction::read_command_line && !command_line);
    }

    std::string display(const std::string &path) const {
        if (omit_dot_slash_ && path.size() > 2 && path.compare(0, 2, "./") == 0) return path.substr(2);
        return path;
    }

    bool check_output() {
        if (!out_.failed()) return true;
        if (output_failed_) return false;
        std::fprintf(env_.err, "qgrep: write error: %s\n", std::strerror(out_.error()));
        output_failed_ = true;
        return false;
    }

    bool descriptor(int fd, const std::string &name, bool command_line, bool standard_input) {
        struct stat status;
        if (fstat(fd, &status) != 0) {
            error(name, errno);
            return true;
        }
        if (!standard_input && skip_devices(command_line) && is_device(status.st_mode)) return true;
        // A name on the command line meets grep's rules only: a directory --exclude-dir (not the
        // "." that -r walks when no name is given), anything else --include and --exclude.
        if (!standard_input && command_line) {
            if (!S_ISDIR(status.st_mode) ? !filter_.take_operand_file(name)
                                         : !omit_dot_slash_ && !filter_.enter_operand_dir(name))
                return true;
        }
        if (options_.directories == DirectoryAction::recurse && S_ISDIR(status.st_mode)) {
            bool names_before = print_names_;
            if (options_.with_filename != 0) print_names_ = true;
            std::vector<std::string> messages;
            DirState root = filter_.start(name, &messages);
            for (const std::string &text : messages) filter_message(text);
            bool go_on = walk_tree(name, status, options_.dereference_recursive, filter_, root, *this);
            print_names_ = names_before;
            return go_on;
        }
        if (!standard_input && options_.directories == DirectoryAction::skip && S_ISDIR(status.st_mode)) return true;
        if (!settings_.count_matches && !settings_.done_on_match && options_.list_files == ListFiles::none &&
            settings_.max_count > 1 && out_is_regular_ && S_ISREG(status.st_mode) &&
            status.st_dev == out_status_.st_dev && status.st_ino == out_status_.st_ino) {
            if (!options_.no_messages) std::fprintf(env_.err, "qgrep: %s: input file is also the output\n", name.c_str());
            error_seen_ = true;
            return true;
        }
        Searcher::Result result = searcher_.search(fd, name, print_names_, standard_input);
        if (result.read_error != 0) error(name, result.read_error);
        if (!result.read_message.empty()) {
            if (!options_.no_messages) std::fprintf(env_.err, "qgrep: %s\n", result.read_message.c_str());
            error_seen_ = true;
        }
        if (result.matcher_failed) error_seen_ = true;
        if (result.selected > 0) {
            selected_ = true;
            ++inputs_with_match_;
            records_selected_ += result.selected;
        }
        if (result.stopped_run) {
            if (!check_output()) return false;
            if (settings_.exit_on_match) {
                stopped_by_quiet_ = true;
                return false;
            }
        }
        if (settings_.count_matches) {
            if (print_names_) {
                searcher_.write_name(name);
                if (options_.null_after_name) out_.put('\0');
                else searcher_.write_separator(':');
            }
            out_.write(std::to_string(result.selected));
            out_.put('\n');
            if (options_.line_buffered) out_.flush();
        }
        ListFiles listed = result.selected > 0 ? ListFiles::matching : ListFiles::nonmatching;
        if (options_.list_files == listed) {
            searcher_.write_name(name);
            out_.put(options_.null_after_name ? '\0' : '\n');
            if (options_.line_buffered) out_.flush();
        }
        return check_output();
    }

    const Options &options_;
    const RunEnvironment &env_;
    OutputWriter out_;
    Searcher searcher_;
    const SearchSettings &settings_;
    const FileFilter &filter_;  // --include, --exclude, --exclude-dir, --gitignore
    bool print_names_ = false;
    bool omit_dot_slash_ = false;
    bool selected_ = false;
    uintmax_t inputs_with_match_ = 0;
    intmax_t records_selected_ = 0;
    bool error_seen_ = false;
    bool stopped_by_quiet_ = false;
    bool output_failed_ = false;
    bool out_is_regular_ = false;
    struct stat out_status_ {};
};

// --best: passes over the inputs with 0, 1, 2, ... errors, each stopping at the first record it
// selects, until one selects something; the run is then searched with that count (one count for
// all the inputs, the fewest with which any of them has a selected record). A count the pattern
// cannot be searched with (too short for it, or a part that errors cannot take) ends the passes.
// Standard input is read again for each pass: rewound when it is a regular file, else first
// copied into an unlinked temporary file.
class BestPasses {
public:
    ~BestPasses() {
        if (discard_fd_ >= 0) close(discard_fd_);
        if (copy_) std::fclose(copy_);
        if (silent_) std::fclose(silent_);
    }

    // Replaces matcher by the one of the fewest errors that select something (it stays the exact
    // one when no count does): that count, or -1 after a message (standard input unreadable).
    int fewest_errors(const Options &options, RunEnvironment &env, const SearchSettings &settings,
                      const FileFilter &filter, bool print_names, bool omit_dot_slash,
                      std::unique_ptr<Matcher> &matcher) {
        bool reads_standard_input = false;
        for (const std::string &operand : options.operands) reads_standard_input |= operand == "-";
        if (reads_standard_input && !rewindable_input(env)) return -1;
        discard_fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
        silent_ = std::fopen("/dev/null", "w");
        if (discard_fd_ < 0 || !silent_) {
            std::fprintf(env.err, "qgrep: /dev/null: %s\n", std::strerror(errno));
            return -1;
        }
        Options counting = options;
        counting.no_messages = true;
        counting.list_files = ListFiles::none;
        counting.count = false;
        SearchSettings first_only = settings;
        first_only.exit_on_match = first_only.done_on_match = true;
        first_only.count_matches = first_only.json = first_only.sort_by_errors = false;
        RunEnvironment quiet_env = env;
        quiet_env.out_fd = discard_fd_;
        quiet_env.err = silent_;
        MatcherRequest request = options.match;
        request.warnings = silent_;  // written once, by the first matcher
        Colors no_colors;
        for (int errors = 0; errors <= 8; ++errors) {
            if (errors > 0) {
                request.errors = errors;
                std::string refusal;
                matcher.reset();  // quarn holds one compiled search at a time
                matcher = make_matcher(request, refusal);
                if (!matcher) break;
            }
            if (!rewind(env)) return -1;
            Run pass(counting, quiet_env, first_only, *matcher, no_colors, filter);
            for (const std::string &operand : options.operands)
                if (!pass.operand(operand, print_names, omit_dot_slash)) break;
            if (pass.selected() || pass.stopped_by_quiet()) return rewind(env) ? errors : -1;
        }
        request.errors = 0;
        std::string refusal;
        matcher.reset();
        matcher = make_matcher(request, refusal);
        return rewind(env) && matcher ? 0 : -1;
    }

private:
    bool rewindable_input(RunEnvironment &env) {
        struct stat status;
        if (fstat(env.in_fd, &status) == 0 && S_ISREG(status.st_mode)) {
            start_ = lseek(env.in_fd, 0, SEEK_CUR);
            if (start_ >= 0) return true;
        }
        copy_ = std::tmpfile();
        if (!copy_) {
            std::fprintf(env.err, "qgrep: (standard input): %s\n", std::strerror(errno));
            return false;
        }
        char block[65536];
        for (;;) {
            ssize_t got = read(env.in_fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                std::fprintf(env.err, "qgrep: (standard input): %s\n", std::strerror(errno));
                return false;
            }
            if (got == 0) break;
            if (std::fwrite(block, 1, static_cast<size_t>(got), copy_) != static_cast<size_t>(got)) {
                std::fprintf(env.err, "qgrep: (standard input): %s\n", std::strerror(errno));
                return false;
            }
        }
        if (std::fflush(copy_) != 0) return false;
        env.in_fd = fileno(copy_);
        start_ = 0;
        return true;
    }

    bool rewind(const RunEnvironment &env) const {
        return start_ < 0 || lseek(env.in_fd, start_, SEEK_SET) == start_;
    }

    int discard_fd_ = -1;
    FILE *silent_ = nullptr;
    FILE *copy_ = nullptr;
    off_t start_ = -1;  // where standard input is read from again, -1 when it is not read
};

}  // namespace

int run(Options &options, const RunEnvironment &env) {
    if (options.show_version) {
        write_version(env.out);
        return std::fflush(env.out) == 0 ? 0 : 2;
    }
    if (options.show_help) {
        write_help(env.out);
        return std::fflush(env.out) == 0 ? 0 : 2;
    }
    if (!options.patterns_given) {
        if (options.operands.empty()) {
            write_usage_hint(env.err);
            return 2;
        }
        std::string text = options.operands.front();
        options.operands.erase(options.operands.begin());
        size_t start = 0;
        for (;;) {
            size_t newline = text.find('\n', start);
            options.match.patterns.push_back(text.substr(start, newline - start));
            if (newline == std::string::npos) break;
            start = newline + 1;
        }
    }
    // No pattern at all (-f of an empty file) selects what the empty pattern leaves under -v: the
    // run is that one, as in grep (colours and the checks below follow from it).
    if (options.match.patterns.empty()) {
        options.match.patterns.push_back("");
        options.invert = !options.invert;
        options.match.whole_words = options.match.whole_records = false;
    }
    // -q writes nothing, not even the names of -l and -L.
    if (options.quiet) options.list_files = ListFiles::none;
    // JSON writes every record as an event: counts and lists of names have no place in it, nor an
    // order of its own; records sorted by their errors are whole records, without context.
    if (options.json) {
        const char *with = options.count ? "-c"
                           : options.list_files == ListFiles::matching    ? "-l"
                           : options.list_files == ListFiles::nonmatching ? "-L"
                           : options.sort_by_errors                       ? "--sort"
                                                                          : nullptr;
        if (with) {
            std::fprintf(env.err, "qgrep: --json cannot be used with %s\n", with);
            return 2;
        }
    }
    if (options.sort_by_errors && (options.after_context > 0 || options.before_context > 0 || options.context > 0)) {
        std::fprintf(env.err, "qgrep: --sort=errors cannot be used with context lines (-A, -B, -C)\n");
        return 2;
    }

    if (options.match.has_delimiter) {
        const char *refusal = options.match.delimiter.empty() ? "--delimiter: the delimiter is empty"
                              : options.null_data               ? "--delimiter cannot be used with -z"
                                                                : nullptr;
        if (refusal) {
            std::fprintf(env.err, "qgrep: %s\n", refusal);
            return 2;
        }
        // Records end where the input was cut (at a NUL byte put in), as under -z.
        options.match.eol = '\0';
    }

    SearchSettings settings;
    settings.eol = options.null_data || options.match.has_delimiter ? '\0' : '\n';
    if (options.match.has_delimiter) settings.delimiter = options.match.delimiter;
    settings.invert = options.invert;
    settings.only_matching = options.only_matching;
    settings.exit_on_match = options.quiet;
    settings.count_matches = options.count;
    if (options.quiet || options.list_files != ListFiles::none) {
        settings.count_matches = false;
        settings.done_on_match = true;
    }
    settings.line_number = options.line_number;
    settings.byte_offset = options.byte_offset;
    settings.initial_tab = options.initial_tab;
    settings.line_buffered = options.line_buffered;
    settings.null_after_name = options.null_after_name;
    settings.after = options.after_context >= 0 ? options.after_context : options.context;
    settings.before = options.before_context >= 0 ? options.before_context : options.context;
    settings.max_count = options.max_count_given ? options.max_count : INTMAX_MAX;
    settings.group_separator_enabled = options.group_separator_enabled;
    settings.group_separator = options.group_separator;
    settings.binary_files = options.binary_files;
    settings.utf8 = env.utf8;
    settings.decompress = options.decompress;
    settings.json = options.json;
    settings.sort_by_errors = options.sort_by_errors;

    // Nothing can be selected (-m 0, or the empty pattern under -v): done before any input is
    // opened, unless -L is to list them all.
    bool only_empty_patterns = true;
    for (const std::string &pattern : options.match.patterns) only_empty_patterns &= pattern.empty();
    bool selects_nothing = only_empty_patterns && options.invert && !options.match.whole_words &&
                           !options.match.whole_records;
    if ((settings.max_count == 0 || selects_nothing) && options.list_files != ListFiles::nonmatching) return 1;

    // As grep, the colours (and the warning about GREP_COLOR) come before the patterns, which are
    // read only when something can be selected.
    Colors colors;
    if (options.color == ColorWhen::always ||
        (options.color == ColorWhen::automatic && env.stdout_is_terminal && env.term &&
         std::strcmp(env.term, "dumb") != 0)) {
        colors.enabled = true;
        colors.read_environment(env.grep_color, env.grep_colors, env.err);
    }
    options.match.utf8 = env.utf8;
    std::string refusal;
    std::unique_ptr<Matcher> matcher = make_matcher(options.match, refusal);
    if (!matcher) {
        std::fprintf(env.err, "qgrep: %s\n", refusal.c_str());
        return 2;
    }

    bool recursive = options.directories == DirectoryAction::recurse;
    bool omit_dot_slash = false;
    if (options.operands.empty()) {
        options.operands.push_back(recursive ? "." : "-");
        omit_dot_slash = recursive;
    }
    bool print_names = options.with_filename == 1 || (options.with_filename == -1 && options.operands.size() > 1);

    FileFilter filter;
    for (const FileRule &rule : options.file_rules) {
        switch (rule.kind) {
        case FileRule::include: filter.add_include(rule.glob); break;
        case FileRule::exclude: filter.add_exclude(rule.glob); break;
        case FileRule::exclude_dir: filter.add_exclude_dir(rule.glob); break;
        }
    }
    filter.set_ignore_files(options.gitignore);
    filter.set_skip_hidden(options.gitignore && !options.hidden);

    RunEnvironment search_env = env;
    BestPasses passes;
    if (options.match.best) {
        int found = passes.fewest_errors(options, search_env, settings, filter, print_names, omit_dot_slash, matcher);
        if (found < 0) return 2;
    }

    Run state(options, search_env, settings, *matcher, colors, filter);
    for (const std::string &operand : options.operands)
        if (!state.operand(operand, print_names, omit_dot_slash)) break;
    if (!state.finish()) return 2;
    if (state.stopped_by_quiet()) return 0;
    if (state.error_seen()) return 2;
    return state.selected() ? 0 : 1;
}

}  // namespace qgrep
