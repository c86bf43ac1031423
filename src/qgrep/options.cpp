// qgrep's option reader (see options.h): a reader of its own in place of the C library's, so that
// it keeps no global state, can put qgrep's own long options behind grep's in the abbreviation
// rules, and writes every message in one place, byte for byte as grep writes it.
//
// The rules it follows: a word "--" ends the options; "-" and any word not starting with '-' is
// an operand, and the options go on after it unless POSIXLY_CORRECT is set. A long option is its
// exact name or a prefix of names that all mean the same; the first grep option with the prefix
// wins over qgrep's own. Digits given as options (-5, -12) build one context length while they
// follow each other in one word.
//
// Tested by tests/qgrep/qgrep_cases.py and tests/qgrep/grep_differential.py.
#include "qgrep/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <initializer_list>

namespace qgrep {
namespace {

// Parsing is one pass over argv that turns words into fields of Options. The run loop splits a
// word into options, finds long names in two tables and letters in one string, and hands the
// identity and its argument to a single switch that stores the result. The steps share one return
// convention: -1 means go on, 0 or more ends the parse and is the exit status, with the message
// already written. Context digits such as -12 are held back and stored before the next option that
// is not a digit, or at the end. What was stored before a failure stays in Options.
enum ArgKind { no_argument, required_argument, optional_argument };

// Option identities: a short option's letter, or one of these for long-only options.
enum LongOnly : int {
    // Starts above every letter's code, so that letters and long-only options share one int and
    // one switch without colliding.
    BINARY_FILES_OPTION = 256,
    COLOR_OPTION,
    EXCLUDE_OPTION,
    EXCLUDE_FROM_OPTION,
    EXCLUDE_DIRECTORY_OPTION,
    GROUP_SEPARATOR_OPTION,
    NO_GROUP_SEPARATOR_OPTION,
    HELP_OPTION,
    INCLUDE_OPTION,
    NO_IGNORE_CASE_OPTION,
    LABEL_OPTION,
    LINE_BUFFERED_OPTION,
    AND_OPTION,
    BEST_OPTION,
    BOOL_OPTION,
    DECOMPRESS_OPTION,
    DELETE_COST_OPTION,
    DELIMITER_OPTION,
    ERRORS_OPTION,
    GITIGNORE_OPTION,
    HIDDEN_OPTION,
    IGNORE_ACCENTS_OPTION,
    INSERT_COST_OPTION,
    JSON_OPTION,
    NOT_OPTION,
    SORT_OPTION,
    SUBSTITUTE_COST_OPTION,
};

// Two rows with the same arg and id are synonyms: an abbreviation that fits both, as --colo fits
// color and colour, is not ambiguous.
struct LongOption {
    const char *name;
    ArgKind arg;
    int id;
};

// grep's long options in grep's order: the order decides which name an abbreviation resolves to
// and how the names of an ambiguous one are listed.
constexpr LongOption GREP_LONG_OPTIONS[] = {
    {"basic-regexp", no_argument, 'G'},
    {"extended-regexp", no_argument, 'E'},
    {"fixed-regexp", no_argument, 'F'},
    {"fixed-strings", no_argument, 'F'},
    {"perl-regexp", no_argument, 'P'},
    {"after-context", required_argument, 'A'},
    {"before-context", required_argument, 'B'},
    {"binary-files", required_argument, BINARY_FILES_OPTION},
    {"byte-offset", no_argument, 'b'},
    {"context", required_argument, 'C'},
    {"color", optional_argument, COLOR_OPTION},
    {"colour", optional_argument, COLOR_OPTION},
    {"count", no_argument, 'c'},
    {"devices", required_argument, 'D'},
    {"directories", required_argument, 'd'},
    {"dereference-recursive", no_argument, 'R'},
    {"exclude", required_argument, EXCLUDE_OPTION},
    {"exclude-from", required_argument, EXCLUDE_FROM_OPTION},
    {"exclude-dir", required_argument, EXCLUDE_DIRECTORY_OPTION},
    {"file", required_argument, 'f'},
    {"files-with-matches", no_argument, 'l'},
    {"files-without-match", no_argument, 'L'},
    {"group-separator", required_argument, GROUP_SEPARATOR_OPTION},
    {"help", no_argument, HELP_OPTION},
    {"include", required_argument, INCLUDE_OPTION},
    {"ignore-case", no_argument, 'i'},
    {"no-ignore-case", no_argument, NO_IGNORE_CASE_OPTION},
    {"initial-tab", no_argument, 'T'},
    {"label", required_argument, LABEL_OPTION},
    {"line-buffered", no_argument, LINE_BUFFERED_OPTION},
    {"line-number", no_argument, 'n'},
    {"line-regexp", no_argument, 'x'},
    {"max-count", required_argument, 'm'},
    {"no-filename", no_argument, 'h'},
    {"no-group-separator", no_argument, NO_GROUP_SEPARATOR_OPTION},
    {"no-messages", no_argument, 's'},
    {"null", no_argument, 'Z'},
    {"null-data", no_argument, 'z'},
    {"only-matching", no_argument, 'o'},
    {"quiet", no_argument, 'q'},
    {"recursive", no_argument, 'r'},
    {"regexp", required_argument, 'e'},
    {"invert-match", no_argument, 'v'},
    {"silent", no_argument, 'q'},
    {"text", no_argument, 'a'},
    {"binary", no_argument, 'U'},
    {"unix-byte-offsets", no_argument, 'u'},
    {"version", no_argument, 'V'},
    {"with-filename", no_argument, 'H'},
    {"word-regexp", no_argument, 'w'},
};

// qgrep's own: quarn's powers.
constexpr LongOption QGREP_LONG_OPTIONS[] = {
    {"and", required_argument, AND_OPTION},
    {"best", no_argument, BEST_OPTION},
    {"bool", no_argument, BOOL_OPTION},
    {"decompress", no_argument, DECOMPRESS_OPTION},
    {"delete-cost", required_argument, DELETE_COST_OPTION},
    {"delimiter", required_argument, DELIMITER_OPTION},
    {"errors", required_argument, ERRORS_OPTION},
    {"gitignore", no_argument, GITIGNORE_OPTION},
    {"hidden", no_argument, HIDDEN_OPTION},
    {"ignore-accents", no_argument, IGNORE_ACCENTS_OPTION},
    {"insert-cost", required_argument, INSERT_COST_OPTION},
    {"jobs", required_argument, 'j'},
    {"json", no_argument, JSON_OPTION},
    {"not", required_argument, NOT_OPTION},
    {"sort", required_argument, SORT_OPTION},
    {"substitute-cost", required_argument, SUBSTITUTE_COST_OPTION},
};

// grep's short options, a colon after those that take an argument; 'j' is qgrep's.
constexpr const char SHORT_OPTIONS[] = "0123456789A:B:C:D:EFGHIPTUVX:abcd:e:f:hij:Llm:noqRrsuvwxyZz";

// The argument of a short option: 0 none, 1 required; -1 not an option.
int short_option_arg(char letter) {
    // Both would be found by strchr below: the colon is a marker inside SHORT_OPTIONS, and a
    // search for the null byte finds the string's end. Without this test -: would pass as an
    // option.
    if (letter == ':' || letter == '\0') return -1;
    const char *at = std::strchr(SHORT_OPTIONS, letter);
    if (!at) return -1;
    // Looking one past the letter stays inside the string, since the last letter is followed by
    // the terminator. 'A' is followed by a colon and gives 1, 'E' by 'F' and gives 0.
    return at[1] == ':' ? 1 : 0;
}

constexpr const char PROGRAM[] = "qgrep";

// The state of one parse. It keeps references to the environment and the options, so both must
// outlive it; the digit fields carry a context length that is still being typed from one letter to
// the next.
class Reader {
public:
    Reader(const ParseEnvironment &env, Options &options) : env_(env), options_(options) {}
    int run(int argc, char *const *argv);

private:
    // One option with its argument (nullptr when it has none).
    int apply(int id, const char *arg);
    int apply_pending_digits();
    int unknown_long(const char *word);
    bool read_pattern_file(const char *name);
    bool read_lines_file(const char *name, std::string &content);

    int usage_error();
    int die(const std::string &message);
    std::string quoted(const std::string &text) const;
    int argmatch_error(const char *kind, const std::string &arg, const char *option,
                       std::initializer_list<const char *> choices);
    int set_syntax(PatternSyntax syntax);
    void add_patterns(const std::string &text);

    const ParseEnvironment &env_;
    Options &options_;
    // Context digits not yet stored in the options; empty when none are waiting.
    std::string digits_;
    // The argv index of the word the last digit came from, so that digits of two words are not
    // joined.
    int digits_word_ = -1;
    // True while nothing but digits has followed the last digit in its word; storing the digits
    // resets it.
    bool last_was_digit_ = false;
};

// For errors in the form of the command line. The caller has written the message first; this adds
// the usage hint and gives status 2.
int Reader::usage_error() {
    write_usage_hint(env_.err);
    return 2;
}

// For an option whose value or combination is refused: one line and status 2, without the usage
// hint. The message comes without program name and newline.
int Reader::die(const std::string &message) {
    std::fprintf(env_.err, "%s: %s\n", PROGRAM, message.c_str());
    return 2;
}

// Curly quotes in a UTF-8 locale, plain apostrophes elsewhere. The text between them is not
// escaped.
std::string Reader::quoted(const std::string &text) const {
    return env_.utf8 ? "\u2018" + text + "\u2019" : "'" + text + "'";
}

// An argument that is not one of the choices, or a prefix of more than one: grep's message, the
// list of choices and the usage hint, with status 1.
int Reader::argmatch_error(const char *kind, const std::string &arg, const char *option,
                           std::initializer_list<const char *> choices) {
    std::fprintf(env_.err, "%s: %s argument %s for %s\n", PROGRAM, kind, quoted(arg).c_str(),
                 quoted(option).c_str());
    std::fputs("Valid arguments are:\n", env_.err);
    for (const char *choice : choices) std::fprintf(env_.err, "  - %s\n", quoted(choice).c_str());
    write_usage_hint(env_.err);
    return 1;
}

// Matches an argument against choices by exact name or unique prefix; -1 none, -2 ambiguous.
int match_choice(const std::string &arg, std::initializer_list<const char *> choices) {
    // found moves from -1 to an index at the first prefix match and to -2 at the second, where it
    // stays.
    int found = -1, index = 0;
    for (const char *choice : choices) {
        // An exact name wins at once, even after prefix matches have made the result ambiguous.
        if (arg == choice) return index;
        // For read, recurse and skip, "rec" gives 1 and "re" gives -2. The test for an empty
        // argument is needed because a comparison of zero bytes succeeds: an empty --sort= would
        // otherwise be taken for its one choice.
        if (!arg.empty() && std::strncmp(choice, arg.c_str(), arg.size()) == 0) found = found == -1 ? index : -2;
        ++index;
    }
    return found;
}

// A number as grep reads one: optional blanks and sign, decimal digits and nothing after them.
// Returns 0 when valid, 1 when valid but out of range (value clamped), -1 when invalid.
int read_number(const char *text, intmax_t &value) {
    // This pointer checks the form only; the conversion below starts again from text and skips the
    // same blanks and sign.
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    // Demands a digit before converting. strtoimax would turn an empty string into 0 with end at
    // the terminator, which would then look valid.
    if (*p < '0' || *p > '9') return -1;
    // strtoimax sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    char *end = nullptr;
    value = std::strtoimax(text, &end, 10);
    // Trailing text is tested before the range, so "5k" is invalid whatever its size. value has
    // been written by then, and a caller must not use it after -1.
    if (*end != '\0') return -1;
    // On overflow value holds the nearest limit of intmax_t. Callers choose: context lengths and
    // -m accept that, the cost options and -j refuse it.
    return errno == ERANGE ? 1 : 0;
}

// The same syntax may be asked for again, also under another name: -E with -X egrep agrees, -E
// with -F is refused. syntax_given tells an explicit -G from the default, so that -E alone is no
// conflict.
int Reader::set_syntax(PatternSyntax syntax) {
    if (options_.syntax_given && options_.match.syntax != syntax)
        return die("conflicting matchers specified");
    options_.match.syntax = syntax;
    options_.syntax_given = true;
    return -1;
}

// Cuts text at newlines so that no stored pattern contains one, as MatcherRequest requires. An
// empty text gives one empty pattern, and "a\n" gives "a" and an empty one; read_pattern_file
// removes the last newline beforehand for that reason.
void Reader::add_patterns(const std::string &text) {
    size_t start = 0;
    for (;;) {
        size_t newline = text.find('\n', start);
        // Without a further newline the length is npos less start, which substr cuts down to the
        // rest of the text.
        options_.match.patterns.push_back(text.substr(start, newline - start));
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
}

// Appends the whole file to content, with "-" naming the standard input descriptor of the
// environment. On false the message has been written and content may hold a part of the file.
bool Reader::read_lines_file(const char *name, std::string &content) {
    bool standard_input = std::strcmp(name, "-") == 0;
    int fd = standard_input ? env_.standard_input : open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(env_.err, "%s: %s: %s\n", PROGRAM, name, std::strerror(errno));
        return false;
    }
    char block[65536];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        // A signal that interrupts the read before any byte arrived is no error; the read is made
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved because close may change errno before the message is written.
            int error = errno;
            if (!standard_input) close(fd);
            std::fprintf(env_.err, "%s: %s: %s\n", PROGRAM, name, std::strerror(error));
            return false;
        }
        if (got == 0) break;
        content.append(block, static_cast<size_t>(got));
    }
    // The standard input descriptor belongs to the environment and stays open.
    if (!standard_input) close(fd);
    return true;
}

// -f: one pattern a line; the newline of the last line is not an empty pattern after it, and an
// empty file gives no pattern at all.
bool Reader::read_pattern_file(const char *name) {
    std::string content;
    if (!read_lines_file(name, content)) return false;
    // Set before the test for an empty file, so that such a file still counts as patterns given
    // although it adds none.
    options_.patterns_given = true;
    if (content.empty()) return true;
    // Takes off one newline at most: "a\n\n" still gives "a" and an empty pattern, and a file of a
    // single newline gives one empty pattern.
    if (content.back() == '\n') content.pop_back();
    add_patterns(content);
    return true;
}

// Stores the waiting digits as the context length. It does nothing when none wait, so run can call
// it before every option that is not a digit and once more at the end.
int Reader::apply_pending_digits() {
    if (digits_.empty()) return -1;
    std::string digits = digits_;
    digits_.clear();
    last_was_digit_ = false;
    intmax_t value = 0;
    // Digits beyond the range of intmax_t are accepted at its largest value: read_number returns 1
    // for them, and only -1 is refused here.
    if (read_number(digits.c_str(), value) < 0 || value < 0)
        return die(digits + ": invalid context length argument");
    options_.context = value;
    return -1;
}

// Stores one option. arg is null for options without an argument and for --color without a value;
// for the others run has made sure that there is one, so the cases use it unchecked. Most fields
// are simply overwritten, so the last option given wins, while patterns, terms and file rules pile
// up.
int Reader::apply(int id, const char *arg) {
    // Shared by -A, -B and -C. A number too large is accepted at the limit of intmax_t; target is
    // left as it was when the argument is refused.
    auto context_arg = [&](intmax_t &target) {
        intmax_t value = 0;
        if (read_number(arg, value) < 0 || value < 0)
            return die(std::string(arg) + ": invalid context length argument");
        target = value;
        return -1;
    };
    // Both bounds are allowed values. Unlike a context length, a number out of range is refused
    // and not clamped: with 0 to 8, "+3" is taken, "9" and "-1" are not.
    auto small_number = [&](const char *option, int low, int high, int &target) {
        intmax_t value = 0;
        if (read_number(arg, value) != 0 || value < low || value > high)
            return die(std::string("invalid argument ") + quoted(arg) + " for " + quoted(option) +
                       " (a number from " + std::to_string(low) + " to " + std::to_string(high) + ")");
        target = static_cast<int>(value);
        return -1;
    };
    switch (id) {
    case 'A': return context_arg(options_.after_context);
    case 'B': return context_arg(options_.before_context);
    case 'C': return context_arg(options_.context);
    case 'D':
        // The exact word is needed here, where -d also takes a prefix.
        if (std::strcmp(arg, "read") == 0) options_.devices = DeviceAction::read;
        else if (std::strcmp(arg, "skip") == 0) options_.devices = DeviceAction::skip;
        else return die("unknown devices method");
        return -1;
    case 'E': return set_syntax(PatternSyntax::extended);
    case 'F': return set_syntax(PatternSyntax::fixed);
    case 'P': return set_syntax(PatternSyntax::perl);
    case 'G': return set_syntax(PatternSyntax::basic);
    // The names map onto the same syntaxes as -G, -E, -F and -P and pass through the same conflict
    // check, so -X awk with -F is refused.
    case 'X':
        if (std::strcmp(arg, "grep") == 0) return set_syntax(PatternSyntax::basic);
        if (std::strcmp(arg, "egrep") == 0 || std::strcmp(arg, "awk") == 0 ||
            std::strcmp(arg, "gawk") == 0 || std::strcmp(arg, "posixawk") == 0)
            return set_syntax(PatternSyntax::extended);
        if (std::strcmp(arg, "fgrep") == 0) return set_syntax(PatternSyntax::fixed);
        if (std::strcmp(arg, "perl") == 0) return set_syntax(PatternSyntax::perl);
        return die(std::string("invalid matcher ") + arg);
    // -H and -h write 1 and 0 to one field; the later of the two counts.
    case 'H': options_.with_filename = 1; return -1;
    // Shares its field with -a and --binary-files, so the last of them decides.
    case 'I': options_.binary_files = BinaryFiles::without_match; return -1;
    case 'T': options_.initial_tab = true; return -1;
    case 'U': return -1;  // no carriage returns to keep or strip on this system
    case 'u':
        // Nothing is stored: the option gives this warning and the parse goes on.
        std::fprintf(env_.err, "%s: warning: --unix-byte-offsets (-u) is obsolete\n", PROGRAM);
        return -1;
    // A flag only, as for --help: the words after it are still parsed, and a bad one among them
    // ends the parse with its own status.
    case 'V': options_.show_version = true; return -1;
    case 'a': options_.binary_files = BinaryFiles::text; return -1;
    case 'b': options_.byte_offset = true; return -1;
    case 'c': options_.count = true; return -1;
    case 'd': {
        // The index returned is the position in this list, which the assignment below relies on;
        // the list repeated for the message must stay the same.
        int choice = match_choice(arg, {"read", "recurse", "skip"});
        if (choice < 0)
            return argmatch_error(choice == -2 ? "ambiguous" : "invalid", arg, "--directories",
                                  {"read", "recurse", "skip"});
        options_.directories = choice == 0   ? DirectoryAction::read
                               : choice == 1 ? DirectoryAction::recurse
                                             : DirectoryAction::skip;
        return -1;
    }
    case 'e':
        add_patterns(arg);
        options_.patterns_given = true;
        return -1;
    // The message has been written by the reading, so only the status is left to give.
    case 'f': return read_pattern_file(arg) ? -1 : 2;
    case 'h': options_.with_filename = 0; return -1;
    case 'i':
    case 'y': options_.match.ignore_case = true; return -1;
    case NO_IGNORE_CASE_OPTION: options_.match.ignore_case = false; return -1;
    case 'L': options_.list_files = ListFiles::nonmatching; return -1;
    case 'l': options_.list_files = ListFiles::matching; return -1;
    case 'm': {
        intmax_t value = 0;
        // Negative numbers pass and are stored as they are, and a number out of range is stored at
        // its limit; text that is no number is refused.
        if (read_number(arg, value) < 0) return die("invalid max count");
        options_.max_count = value;
        options_.max_count_given = true;
        return -1;
    }
    case 'n': options_.line_number = true; return -1;
    case 'o': options_.only_matching = true; return -1;
    case 'q': options_.quiet = true; return -1;
    // Falls through so that -R recurses as -r does. The flag stays set when -r follows, while a
    // later -d can still replace the directory action.
    case 'R': options_.dereference_recursive = true; [[fallthrough]];
    case 'r': options_.directories = DirectoryAction::recurse; return -1;
    case 's': options_.no_messages = true; return -1;
    case 'v': options_.invert = true; return -1;
    case 'w': options_.match.whole_words = true; return -1;
    case 'x': options_.match.whole_records = true; return -1;
    case 'Z': options_.null_after_name = true; return -1;
    case 'z':
        // The two fields say the same to different readers and must change together: match.eol is
        // the byte at which the matcher ends records.
        options_.null_data = true;
        options_.match.eol = '\0';
        return -1;
    case 'j': {
        intmax_t value = 0;
        // Zero, negative numbers and numbers out of range are refused, so a stored count is at
        // least 1.
        if (read_number(arg, value) != 0 || value < 1)
            return die(std::string("invalid number of jobs: ") + quoted(arg));
        options_.jobs = value;
        return -1;
    }
    case BINARY_FILES_OPTION:
        if (std::strcmp(arg, "binary") == 0) options_.binary_files = BinaryFiles::binary;
        else if (std::strcmp(arg, "text") == 0) options_.binary_files = BinaryFiles::text;
        else if (std::strcmp(arg, "without-match") == 0) options_.binary_files = BinaryFiles::without_match;
        else return die("unknown binary-files type");
        return -1;
    case COLOR_OPTION: {
        // No value was attached with '='. The next word is not taken for one: in "--color always"
        // the word "always" becomes an operand.
        if (!arg) {
            options_.color = ColorWhen::automatic;
            return -1;
        }
        std::string when(arg);
        // Folds ASCII letters only, by hand, so that the result does not depend on the locale:
        // "Always" is accepted.
        for (char &c : when) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        if (when == "always" || when == "yes" || when == "force") options_.color = ColorWhen::always;
        else if (when == "never" || when == "no" || when == "none") options_.color = ColorWhen::never;
        else if (when == "auto" || when == "tty" || when == "if-tty") options_.color = ColorWhen::automatic;
        else options_.show_help = true;  // grep answers a bad WHEN with its help text
        return -1;
    }
    // Rules of the four include and exclude options go into one list, which keeps their order on
    // the command line.
    case EXCLUDE_OPTION: options_.file_rules.push_back({FileRule::exclude, arg}); return -1;
    case INCLUDE_OPTION: options_.file_rules.push_back({FileRule::include, arg}); return -1;
    case EXCLUDE_DIRECTORY_OPTION: options_.file_rules.push_back({FileRule::exclude_dir, arg}); return -1;
    case EXCLUDE_FROM_OPTION: {
        std::string content;
        if (!read_lines_file(arg, content)) return 2;
        size_t start = 0;
        // One exclude rule a line. The loop ends by itself after a last line without newline:
        // newline is then the size of the content, and start moves one past it.
        while (start < content.size()) {
            size_t newline = content.find('\n', start);
            if (newline == std::string::npos) newline = content.size();
            // Trailing white space is no part of a glob (as in grep).
            size_t end = newline;
            // Carriage returns count as white space here, so a file with CRLF line ends gives the
            // same globs. White space in front of a glob is kept.
            while (end > start && (content[end - 1] == ' ' || (content[end - 1] >= '\t' && content[end - 1] <= '\r')))
                --end;
            // Blank lines are skipped, as they would otherwise add an empty glob.
            if (end > start) options_.file_rules.push_back({FileRule::exclude, content.substr(start, end - start)});
            start = newline + 1;
        }
        return -1;
    }
    case GROUP_SEPARATOR_OPTION:
        // Takes back an earlier --no-group-separator, which clears this flag but leaves the
        // separator's text.
        options_.group_separator_enabled = true;
        options_.group_separator = arg;
        return -1;
    case NO_GROUP_SEPARATOR_OPTION: options_.group_separator_enabled = false; return -1;
    case HELP_OPTION: options_.show_help = true; return -1;
    case LABEL_OPTION: options_.label = arg; return -1;
    case LINE_BUFFERED_OPTION: options_.line_buffered = true; return -1;
    // Kept whole, newlines included: make_matcher splits the text and makes one term of it, so a
    // repeated --and adds a further term that must match too.
    case AND_OPTION: options_.match.and_terms.push_back(arg); return -1;
    // make_matcher puts the terms of all --not options under one negation, so a match of one of
    // them rules the record out.
    case NOT_OPTION: options_.match.not_terms.push_back(arg); return -1;
    case BEST_OPTION: options_.match.best = true; return -1;
    // Only a flag: the queries are the patterns themselves, and make_matcher reads each stored
    // pattern as a query of its own and joins several as alternatives.
    case BOOL_OPTION: options_.match.has_bool_query = true; return -1;
    case DECOMPRESS_OPTION: options_.decompress = true; return -1;
    case GITIGNORE_OPTION: options_.gitignore = true; return -1;
    case HIDDEN_OPTION: options_.hidden = true; return -1;
    case DELIMITER_OPTION:
        options_.match.delimiter = arg;
        options_.match.has_delimiter = true;
        return -1;
    case ERRORS_OPTION: return small_number("--errors", 0, 8, options_.match.errors);
    case INSERT_COST_OPTION: return small_number("--insert-cost", 0, 8, options_.match.insert_cost);
    case DELETE_COST_OPTION: return small_number("--delete-cost", 0, 8, options_.match.delete_cost);
    case SUBSTITUTE_COST_OPTION: return small_number("--substitute-cost", 0, 8, options_.match.substitute_cost);
    case IGNORE_ACCENTS_OPTION: options_.match.ignore_accents = true; return -1;
    case JSON_OPTION: options_.json = true; return -1;
    case SORT_OPTION: {
        int choice = match_choice(arg, {"errors"});
        // With a single choice a prefix cannot be ambiguous, so "invalid" covers every failure;
        // "err" is accepted for "errors".
        if (choice < 0) return argmatch_error("invalid", arg, "--sort", {"errors"});
        options_.sort_by_errors = true;
        return -1;
    }
    // An identity without a case is passed over in silence, so a new row in a table or a new
    // letter needs a case here to have an effect.
    default: return -1;
    }
}

// Looks a long option up in one table: 1 found (into found), 0 none, -1 ambiguous (the message
// written).
int find_long(const LongOption *table, size_t size, const std::string &name, const char *word,
              const LongOption *&found, FILE *err) {
    // The first row that fits stands for the abbreviation; later rows are compared with it.
    const LongOption *first = nullptr;
    bool ambiguous = false;
    std::vector<bool> listed(size, false);
    for (size_t i = 0; i < size; ++i) {
        // An empty name, as in "--=x", is a prefix of every row and ends as ambiguous.
        if (std::strncmp(table[i].name, name.c_str(), name.size()) != 0) continue;
        // An exact name ends the search even when longer names came first: for "binary" the row
        // "binary-files" is met earlier and is dropped here.
        if (std::strlen(table[i].name) == name.size()) {
            found = &table[i];
            return 1;
        }
        if (!first) {
            first = &table[i];
            listed[i] = true;
        } else if (first->arg != table[i].arg || first->id != table[i].id) {
            // Synonyms of the first row neither make the name ambiguous nor are listed. "--fixed"
            // fits fixed-regexp and fixed-strings, both 'F', and resolves; "--fi" also fits file
            // and others, and the message lists fixed-regexp without fixed-strings.
            ambiguous = true;
            listed[i] = true;
        }
    }
    if (!first) return 0;
    if (!ambiguous) {
        found = first;
        return 1;
    }
    std::fprintf(err, "%s: option '%s' is ambiguous; possibilities:", PROGRAM, word);
    for (size_t i = 0; i < size; ++i)
        if (listed[i]) std::fprintf(err, " '--%s'", table[i].name);
    std::fputc('\n', err);
    return -1;
}

// Returns -1 when every word was taken, else the exit status. index also moves inside the loop
// when an option takes the next word as its argument.
int Reader::run(int argc, char *const *argv) {
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        const char *word = argv[index];
        // With POSIXLY_CORRECT the first operand ends the options, so a later "-i" is an operand
        // too.
        if (options_ended || word[0] != '-' || word[1] == '\0') {
            options_.operands.push_back(word);
            if (env_.posixly_correct) options_ended = true;
            continue;
        }
        // Reached for the first "--" only; once the options have ended, another one is caught
        // above and becomes an operand.
        if (std::strcmp(word, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (word[1] == '-') {
            // Digits from earlier words are stored before the long option, so that in "-5
            // --context=2" the later 2 wins.
            int status = apply_pending_digits();
            if (status >= 0) return status;
            const char *body = word + 2;
            const char *equals = std::strchr(body, '=');
            // Cut at the first '=', so "--regexp=a=b" has the name "regexp" and the argument
            // "a=b".
            std::string name = equals ? std::string(body, equals) : std::string(body);
            const LongOption *option = nullptr;
            int found = find_long(GREP_LONG_OPTIONS, std::size(GREP_LONG_OPTIONS), name, word, option, env_.err);
            // qgrep's names are tried only when no grep name fits at all. "--s" is therefore
            // --silent, although sort and substitute-cost begin with s too, and an ambiguity among
            // grep's names is an error at once.
            if (found == 0)
                found = find_long(QGREP_LONG_OPTIONS, std::size(QGREP_LONG_OPTIONS), name, word, option, env_.err);
            if (found < 0) return usage_error();
            if (found == 0) {
                std::fprintf(env_.err, "%s: unrecognized option '%s'\n", PROGRAM, word);
                return usage_error();
            }
            const char *arg = nullptr;
            if (equals) {
                // Tests for the '=' itself, so "--count=" is refused although its argument is
                // empty.
                if (option->arg == no_argument) {
                    std::fprintf(env_.err, "%s: option '--%s' doesn't allow an argument\n", PROGRAM, option->name);
                    return usage_error();
                }
                arg = equals + 1;
            } else if (option->arg == required_argument) {
                if (index + 1 >= argc) {
                    std::fprintf(env_.err, "%s: option '--%s' requires an argument\n", PROGRAM, option->name);
                    return usage_error();
                }
                // The next word is taken whatever it looks like, even "--" or one that starts with
                // '-'.
                arg = argv[++index];
            }
            status = apply(option->id, arg);
            if (status >= 0) return status;
            continue;
        }
        // Letters may share a word, as in "-in", until one takes an argument.
        for (const char *letter = word + 1; *letter; ++letter) {
            int kind = short_option_arg(*letter);
            if (kind < 0) {
                // The digits in front of the bad letter are stored first, as before any other
                // letter that is not a digit.
                int status = apply_pending_digits();
                if (status >= 0) return status;
                std::fprintf(env_.err, "%s: invalid option -- '%c'\n", PROGRAM, *letter);
                return usage_error();
            }
            if (*letter >= '0' && *letter <= '9') {
                // Digits start afresh after another option or in a new word: "-12" gives 12, but
                // "-1 -2" gives 2, and the 1 is dropped without being stored.
                if (!last_was_digit_ || digits_word_ != index) digits_.clear();
                else if (digits_ == "0") digits_.clear();
                // Leading zeros have been dropped by the line above, so these are 21 significant
                // digits, and the 22nd is refused. This bounds the string; 20 or 21 digits are let
                // through and clamped later to the limit of a 64-bit intmax_t.
                if (digits_.size() == 21)
                    return die(digits_ + "...: invalid context length argument");
                digits_ += *letter;
                last_was_digit_ = true;
                digits_word_ = index;
                continue;
            }
            // In "-3A2" the context length 3 is stored here before A gets its argument.
            int status = apply_pending_digits();
            if (status >= 0) return status;
            const char *arg = nullptr;
            if (kind == 1) {
                // The rest of the word is the argument, digits included: the 5 of "-A5" is no
                // context digit. Otherwise the next word is used.
                if (letter[1] != '\0') {
                    arg = letter + 1;
                } else if (index + 1 < argc) {
                    arg = argv[++index];
                } else {
                    std::fprintf(env_.err, "%s: option requires an argument -- '%c'\n", PROGRAM, *letter);
                    return usage_error();
                }
            }
            status = apply(*letter, arg);
            if (status >= 0) return status;
            // The argument has used up the word, so its remaining characters must not be read as
            // options.
            if (arg) break;
        }
    }
    // Digits with no option after them, as in "-5 pattern", are stored here; without this call
    // they would be lost.
    return apply_pending_digits();
}

}  // namespace

// Gives -1 when the caller can go on, else the status to exit with. A PATTERNS word is not
// separated from the files here: it stays first among the operands, and patterns_given tells
// whether -e or -f supplied patterns.
int parse_command_line(int argc, char *const *argv, const ParseEnvironment &env, Options &options) {
    Reader reader(env, options);
    return reader.run(argc, argv);
}

// Needs the error message to be written before it, since it names no cause itself.
void write_usage_hint(FILE *err) {
    std::fprintf(err, "Usage: %s [OPTION]... PATTERNS [FILE]...\n", PROGRAM);
    std::fprintf(err, "Try '%s --help' for more information.\n", PROGRAM);
}

void write_version(FILE *out) {
    std::fprintf(out, "%s (quarn) %s\n", PROGRAM, QGREP_VERSION);
    std::fputs("grep's options and output over quarn's search engines.\n", out);
}

// The text is written by hand and not built from the option tables, so a new option needs a line
// here as well as its row. Only the first line is a format string; the rest goes through fputs,
// where a percent sign needs no escape.
void write_help(FILE *out) {
    std::fprintf(out, "Usage: %s [OPTION]... PATTERNS [FILE]...\n", PROGRAM);
    std::fputs(
        "Search for PATTERNS in each FILE.\n"
        "Example: qgrep -i 'hello world' menu.h main.c\n"
        "PATTERNS can contain multiple patterns separated by newlines.\n"
        "\n"
        "Pattern selection and interpretation:\n"
        "  -E, --extended-regexp     PATTERNS are extended regular expressions\n"
        "  -F, --fixed-strings       PATTERNS are strings\n"
        "  -G, --basic-regexp        PATTERNS are basic regular expressions\n"
        "  -e, --regexp=PATTERNS     use PATTERNS for matching\n"
        "  -f, --file=FILE           take PATTERNS from FILE\n"
        "  -i, --ignore-case         ignore case distinctions in patterns and data\n"
        "      --no-ignore-case      do not ignore case distinctions (default)\n"
        "  -w, --word-regexp         match only whole words\n"
        "  -x, --line-regexp         match only whole lines\n"
        "  -z, --null-data           a data line ends in 0 byte, not newline\n"
        "\n"
        "Approximate matching and quarn's other powers:\n"
        "      --errors=N            allow N errors (0 to 8) in every match\n"
        "      --insert-cost=N       an inserted character costs N (default 1)\n"
        "      --delete-cost=N       a deleted character costs N (default 1)\n"
        "      --substitute-cost=N   a substituted character costs N (default 1)\n"
        "      --best                search with the fewest errors that find anything\n"
        "      --ignore-accents      let accented letters match their base letters\n"
        "      --and=PATTERN         a record must also match PATTERN\n"
        "      --not=PATTERN         a record must not match PATTERN\n"
        "      --bool                PATTERNS are Boolean queries of terms\n"
        "      --delimiter=STRING    cut records where STRING occurs, not at newlines\n"
        "      --json                write the matches as JSON\n"
        "      --sort=errors         write the records with the fewest errors first\n"
        "  -j, --jobs=NUM            search with NUM threads\n"
        "\n"
        "Miscellaneous:\n"
        "  -s, --no-messages         suppress error messages\n"
        "  -v, --invert-match        select non-matching lines\n"
        "  -V, --version             display version information and exit\n"
        "      --help                display this help text and exit\n"
        "\n"
        "Output control:\n"
        "  -m, --max-count=NUM       stop after NUM selected lines\n"
        "  -b, --byte-offset         print the byte offset with output lines\n"
        "  -n, --line-number         print line number with output lines\n"
        "      --line-buffered       flush output on every line\n"
        "  -H, --with-filename       print file name with output lines\n"
        "  -h, --no-filename         suppress the file name prefix on output\n"
        "      --label=LABEL         use LABEL as the standard input file name prefix\n"
        "  -o, --only-matching       show only nonempty parts of lines that match\n"
        "  -q, --quiet, --silent     suppress all normal output\n"
        "      --binary-files=TYPE   assume that binary files are TYPE;\n"
        "                            TYPE is 'binary', 'text', or 'without-match'\n"
        "  -a, --text                equivalent to --binary-files=text\n"
        "  -I                        equivalent to --binary-files=without-match\n"
        "  -d, --directories=ACTION  how to handle directories;\n"
        "                            ACTION is 'read', 'recurse', or 'skip'\n"
        "  -D, --devices=ACTION      how to handle devices, FIFOs and sockets;\n"
        "                            ACTION is 'read' or 'skip'\n"
        "  -r, --recursive           like --directories=recurse\n"
        "  -R, --dereference-recursive  likewise, but follow all symlinks\n"
        "      --include=GLOB        search only files that match GLOB (a file pattern)\n"
        "      --exclude=GLOB        skip files that match GLOB\n"
        "      --exclude-from=FILE   skip files that match any file pattern from FILE\n"
        "      --exclude-dir=GLOB    skip directories that match GLOB\n"
        "      --gitignore           skip what .gitignore, .ignore and .git/info/exclude\n"
        "                            ignore, and hidden files, in a recursive search\n"
        "      --hidden              search hidden files too under --gitignore\n"
        "      --decompress          read gzip, bzip2, xz and zstd files decompressed\n"
        "  -L, --files-without-match  print only names of FILEs with no selected lines\n"
        "  -l, --files-with-matches  print only names of FILEs with selected lines\n"
        "  -c, --count               print only a count of selected lines per FILE\n"
        "  -T, --initial-tab         make tabs line up (if needed)\n"
        "  -Z, --null                print 0 byte after FILE name\n"
        "\n"
        "Context control:\n"
        "  -B, --before-context=NUM  print NUM lines of leading context\n"
        "  -A, --after-context=NUM   print NUM lines of trailing context\n"
        "  -C, --context=NUM         print NUM lines of output context\n"
        "  -NUM                      same as --context=NUM\n"
        "      --group-separator=SEP  print SEP on line between matches with context\n"
        "      --no-group-separator  do not print separator for matches with context\n"
        "      --color[=WHEN],\n"
        "      --colour[=WHEN]       use markers to highlight the matching strings;\n"
        "                            WHEN is 'always', 'never', or 'auto'\n"
        "  -U, --binary              do not strip CR characters at EOL (MSDOS/Windows)\n"
        "\n"
        "When FILE is '-', read standard input.  With no FILE, read '.' if\n"
        "recursive, '-' otherwise.  With fewer than two FILEs, assume -h.\n"
        "Exit status is 0 if any line is selected, 1 otherwise;\n"
        "if any error occurs and -q is not given, the exit status is 2.\n",
        out);
}

}  // namespace qgrep
