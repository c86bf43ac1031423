// The option letters: from an argument vector (QUARNOPTS in front) to an Options value.
//
// The words are read left to right, one letter after the other; a letter that takes an argument
// takes the rest of its word or, where the option allows it, the next word. Reading stops at the
// first word that is not an option (the pattern, unless -e, -k, -f or -m gave one), at --help,
// --version and -V, and at the first error, whose message is written at once: so a run says what
// is wrong with the first bad word, and a later word is never looked at. Nothing here writes the
// search state (driver/state.h); apply_options does that from the value. The only thing acquired is
// the descriptor of -f's file, opened where -f stands (see OptionsReading).
//
// Every message of the option letters is in this file; those of the steps after them (the code
// page, the pattern sets, the pattern and the file list) are in the units of those steps.
//
// Tested by tests/unit/options_value_test.cpp (the value of each letter, no global written),
// tests/unit/options_test.cpp (through quarn_init) and tests/cli/driver.cases (the letters, their
// messages and exit statuses).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "../include/quarn.h"
#include "driver/options.h"
#include "driver/state.h"
#include "platform/common/argexpand.h"
#include "platform/common/locale_codepage.h"
#include "platform/common/standard_input.h"

namespace {

constexpr size_t MAXDELIMTEXT = 16;       // longest -d text
constexpr int MAX_WORKERS_OPTION = 1024;  // most workers -j takes

// A number as the options take it: decimal digits only (no sign, no blank, no other base) and no
// more than INT_MAX. A value that fails is refused with a message naming the option, never read
// as the part that looks like a number.
bool read_count(const char *text, size_t length, int *value) {
    if (length == 0) return false;
    long long n = 0;
    for (size_t k = 0; k < length; k++) {
        if (text[k] < '0' || text[k] > '9') return false;
        n = n * 10 + (text[k] - '0');
        if (n > INT_MAX) return false;
    }
    *value = static_cast<int>(n);
    return true;
}

// The argument of -L: up to three numbers "records:files:per-file"; a number left out (-L ::3)
// is 0, no limit.
bool read_limits(const char *text, int *records, int *files, int *per_file) {
    int *fields[3] = {records, files, per_file};
    for (int *f : fields) *f = 0;
    const char *p = text;
    for (int k = 0; k < 3; k++) {
        const char *colon = std::strchr(p, ':');
        const size_t length = colon ? static_cast<size_t>(colon - p) : std::strlen(p);
        if (length > 0 && !read_count(p, length, fields[k])) return false;
        if (colon == nullptr) return true;
        p = colon + 1;
    }
    return false;  // a fourth number
}

// The letters that only switch a setting.
struct FlagLetter {
    char letter;
    bool Options::*setting;
    bool value;
};
constexpr FlagLetter FLAG_LETTERS[] = {
    {'A', &Options::always_file_names, true}, {'b', &Options::byte_counts, true},
    {'B', &Options::best_match, true},        {'c', &Options::count, true},
    {'g', &Options::file_numbers, true},      {'G', &Options::whole_file_copy, true},
    {'h', &Options::no_file_names, true},     {'l', &Options::file_names_only, true},
    {'M', &Options::multiple_output, true},   {'n', &Options::line_numbers, true},
    {'o', &Options::no_tail, true},           {'O', &Options::post_filter, true},
    {'P', &Options::print_pattern, true},     {'q', &Options::match_offsets, true},
    {'r', &Options::recursive, true},         {'s', &Options::silent, true},
    {'t', &Options::tail, true},              {'u', &Options::print_records, false},
    {'v', &Options::inverse, true},           {'y', &Options::no_prompt, true},
    {'z', &Options::no_zero_counts, true},
};

using End = OptionsReading::End;

// One reading: the words, the place in them, and where the value and the outcome go.
class OptionReader {
  public:
    OptionReader(std::vector<ArgumentWord> words, Options &out, OptionsReading &reading, size_t pattern_room)
        : words_(std::move(words)), out_(out), reading_(reading), pattern_room_(pattern_room) {}

    int read();

  private:
    // What a letter leaves to do: read the next letter of the word, go on with the next word,
    // or stop reading (reading_.end says why).
    enum class Step { next_letter, next_word, stop };

    Step read_letter(char c);
    Step read_errors();
    Step read_codepage();
    Step read_delimiter();
    Step read_cost(char c);
    Step read_pattern(char c);
    Step read_pattern_file();
    Step read_pattern_buffer();
    Step read_compare_directory();
    Step read_case_mapping();
    Step read_workers();
    Step read_output_limits();
    Step read_verbosity();
    Step read_word_or_line(char c);
    // The long options of the match display; next_letter when the word is none of them (it is
    // then refused as an illegal option letter '-', as every other "--" word).
    Step read_long_option(const std::string &word);

    // The argument of the letter at index k of the word: the rest of the word, else the next word
    // (which is then used up); null when there is neither.
    const char *argument(size_t k);
    // Stops reading: `end`, with a message written as "PROGRAM: message" and kept in reading_.
    Step refuse(End end, int kind, const char *format, ...) __attribute__((format(printf, 4, 5)));
    void close_pattern_file();
    void take_operands();

    const std::vector<ArgumentWord> words_;
    Options &out_;
    OptionsReading &reading_;
    const size_t pattern_room_;
    size_t w_ = 1;             // the word being read
    const char *s_ = nullptr;  // its text
    size_t j_ = 0;             // the letter being read
};

int OptionReader::read() {
    if (words_.size() <= 1) {
        // What to say depends on who asked (the program shows its help): the caller says it.
        reading_.end = End::no_words;
        reading_.error_kind = QUARN_ERROR_OPTION;
        reading_.error_message = "no pattern given";
        return -1;
    }
    for (; w_ < words_.size(); w_++) {
        const std::string &word = words_[w_].text;
        if (word.empty() || word[0] != '-') break;
        if (word.size() == 1) continue;  // a lone "-"
        // The two long options of every command-line tool and those of the match display
        // (read_long_option); any other "--" word is refused below as an illegal option letter '-'.
        if (word == "--help") {
            reading_.end = End::help;
            return 1;
        }
        if (word == "--version") {
            reading_.end = End::version;
            return 1;
        }
        if (word.compare(0, 2, "--") == 0 && word.size() > 2) {
            const Step step = read_long_option(word);
            if (step == Step::stop) return -1;
            if (step == Step::next_word) continue;
        }
        s_ = word.c_str();
        for (j_ = 1; s_[j_] != '\0'; j_++) {
            const Step step = read_letter(s_[j_]);
            if (step == Step::stop) return reading_.end == End::version_lines ? 1 : -1;
            if (step == Step::next_word) break;
        }
    }
    // JSON writes every record as an event: counts, names and copies of files have no place in it,
    // nor an order of its own.
    const MatchDisplay &d = out_.display;
    const char *with = out_.count ? "-c" : out_.file_names_only ? "-l" : out_.whole_file_copy ? "-G"
                                                                 : d.sort_by_errors ? "--sort" : nullptr;
    if (d.json && with != nullptr) {
        refuse(End::refused, QUARN_ERROR_OPTION, "--json cannot be used with %s", with);
        return -1;
    }
    take_operands();
    return 0;
}

OptionReader::Step OptionReader::read_letter(char c) {
    for (const FlagLetter &f : FLAG_LETTERS) {
        if (f.letter == c) {
            out_.*f.setting = f.value;
            return Step::next_letter;
        }
    }
    if (c >= '0' && c <= '9') return read_errors();
    switch (c) {
        case 'C': return read_codepage();
        case 'd': return read_delimiter();
        case 'D':
        case 'I':
        case 'S': return read_cost(c);
        case 'e':
        case 'k': return read_pattern(c);
        case 'f': return read_pattern_file();
        case 'H': return read_compare_directory();
        case 'i': return read_case_mapping();
        case 'j': return read_workers();
        case 'L': return read_output_limits();
        case 'm': return read_pattern_buffer();
        case 'p':
            // Free insertions; a cost -I gives after it counts only until reading ends.
            out_.insertion_cost = 0;
            out_.free_insertions = true;
            return Step::next_letter;
        case 'V': return read_verbosity();
        case 'w':
        case 'x': return read_word_or_line(c);
        case 'Z': return Step::next_letter;
        default: return refuse(End::usage, QUARN_ERROR_OPTION, "illegal option  -%c", c);
    }
}

// -0 ... -8: the number is the rest of the word from this digit on.
OptionReader::Step OptionReader::read_errors() {
    out_.errors_given = true;
    const long errors = std::strtol(s_ + j_, nullptr, 10);
    if (errors > MAXERRORS)
        return refuse(End::refused, QUARN_ERROR_OPTION, "the maximum number of errors is %d", MAXERRORS);
    out_.errors = static_cast<int>(errors);
    return Step::next_word;
}

// -CP with a number or a UTF-8 name; a -C without P is no option, and the letter after it is
// read as one of its own.
OptionReader::Step OptionReader::read_codepage() {
    if (s_[j_ + 1] != 'P') {
        std::printf("no such option: -C\n");
        return Step::next_letter;
    }
    const char *arg = argument(j_ + 1);
    if (arg == nullptr)
        return refuse(End::refused, QUARN_ERROR_OPTION, "a codepage number must follow the -CP option");
    int number = 0;
    if (!codepage_name_is_utf8(arg) && !read_count(arg, std::strlen(arg), &number))
        return refuse(End::refused, QUARN_ERROR_OPTION, "invalid codepage number %s for -CP", arg);
    out_.codepage = arg;
    return Step::next_word;
}

OptionReader::Step OptionReader::read_delimiter() {
    // An empty word is no delimiter either: the engines would each cut the text differently (one
    // record, or none).
    const char *arg = argument(j_);
    if (arg == nullptr || arg[0] == '\0')
        return refuse(End::refused, QUARN_ERROR_OPTION, "the -d option must have a delimiter argument");
    const size_t length = std::strlen(arg);
    if (length > MAXDELIMTEXT)
        return refuse(End::refused, QUARN_ERROR_OPTION, "delimiter pattern too long (has > %zu chars)", MAXDELIMTEXT);
    out_.delimiter = arg;
    // A newline, '$' or '^' ends the record it delimits (unless -o says it begins one).
    if (length == 1 && (arg[0] == '\n' || arg[0] == '$' || arg[0] == '^')) out_.tail = true;
    return Step::next_word;
}

OptionReader::Step OptionReader::read_cost(char c) {
    // The cost is the rest of the word; none at all is 0, which the option checks refuse with
    // their own message.
    const char *text = s_ + j_ + 1;
    int cost = 0;
    if (text[0] != '\0' && !read_count(text, std::strlen(text), &cost))
        return refuse(End::refused, QUARN_ERROR_OPTION, "invalid error cost %s for -%c", text, c);
    (c == 'D' ? out_.deletion_cost : c == 'I' ? out_.insertion_cost : out_.substitution_cost) = cost;
    out_.costs_given = true;
    return Step::next_word;
}

// -e and -k: the pattern is the argument (several -e are joined); -k takes it byte for byte and
// must be the last option.
OptionReader::Step OptionReader::read_pattern(char c) {
    const char *arg = argument(j_);
    if (arg == nullptr)
        return refuse(End::refused, QUARN_ERROR_OPTION, "the -%c option must have a pattern argument", c);
    if (c == 'k') {
        out_.literal = true;
        if (w_ + 1 < words_.size() && words_[w_ + 1].text.c_str()[0] == '-')
            return refuse(End::refused, QUARN_ERROR_OPTION, "-k should be the last option in the command");
    } else if (arg[0] == '-') {
        // A pattern that begins with '-' is marked literal at its first byte.
        if (out_.pattern.empty())
            out_.pattern = "\\";
        else
            out_.pattern[0] = '\\';
    }
    if (out_.pattern.size() + std::strlen(arg) > pattern_room_)
        return refuse(End::pattern_too_long, QUARN_ERROR_PATTERN, "pattern '%s' does not fit in specified buffer", arg);
    out_.pattern += arg;
    out_.pattern_source = Options::PatternSource::option;
    return Step::next_word;
}

OptionReader::Step OptionReader::read_pattern_file() {
    if (w_ + 1 >= words_.size()) return Step::next_word;
    const char *name = words_[++w_].text.c_str();
    if (out_.pattern_file_given) {
        close_pattern_file();
        return refuse(End::refused, QUARN_ERROR_OPTION, "multiple -f options");
    }
    if (out_.pattern_buffer_given) {
        out_.pattern_buffer.clear();  // the set of -m is dropped, as the refusal says
        return refuse(End::refused, QUARN_ERROR_OPTION, "-f and -m are incompatible");
    }
    if (names_standard_input(name)) {
        // "-" is read from standard input, which take_pattern_sources opens (from a copy when it is
        // a pipe); here it only has to be open.
        if (fcntl(STDIN_FILENO, F_GETFD) == -1)
            return refuse(End::refused, QUARN_ERROR_INPUT, "can't open pattern file for reading: %s", name);
    } else {
        // Without waiting for a writer: a FIFO is read once it has one, instead of blocking here
        // while later words are still unread.
        const int fd = open(name, O_RDONLY | O_NONBLOCK);
        if (fd < 0) return refuse(End::refused, QUARN_ERROR_INPUT, "can't open pattern file for reading: %s", name);
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        reading_.pattern_file_fd = fd;
    }
    out_.pattern_file_given = true;
    out_.pattern_file = name;
    return Step::next_word;
}

OptionReader::Step OptionReader::read_pattern_buffer() {
    if (w_ + 1 >= words_.size()) return Step::next_word;
    const std::string &text = words_[++w_].text;
    if (text.empty()) return Step::next_word;
    if (out_.pattern_buffer_given) return refuse(End::refused, QUARN_ERROR_OPTION, "multiple -m options");
    if (out_.pattern_file_given) {
        close_pattern_file();
        return refuse(End::refused, QUARN_ERROR_OPTION, "-f and -m are incompatible");
    }
    out_.pattern_buffer = text;
    out_.pattern_buffer_given = true;
    return Step::next_word;
}

OptionReader::Step OptionReader::read_compare_directory() {
    const char *arg = argument(j_);
    if (arg == nullptr) return refuse(End::refused, QUARN_ERROR_OPTION, "a directory name must follow the -H option");
    out_.compare_directory = arg;
    return Step::next_word;
}

// -i folds case, -ia to ASCII, -i# to letter/digit/other classes, -i0 not at all.
OptionReader::Step OptionReader::read_case_mapping() {
    const char next = s_[j_ + 1];
    if (next == 'a' || next == '#') {
        out_.case_mapping = next;
        j_++;
    } else if (next == '0') {
        out_.case_mapping = 0;
        j_++;
    } else {
        out_.case_mapping = 'i';
    }
    return Step::next_letter;
}

// -jN: N workers search files at once (1: one file after the other).
OptionReader::Step OptionReader::read_workers() {
    const char *arg = argument(j_);
    if (arg == nullptr) return refuse(End::refused, QUARN_ERROR_OPTION, "the -j option must have a number of workers");
    char *rest = nullptr;
    errno = 0;
    const long n = std::strtol(arg, &rest, 10);
    if (!std::isdigit(static_cast<unsigned char>(arg[0])) || *rest != '\0' || errno != 0 || n < 1 ||
        n > MAX_WORKERS_OPTION)
        return refuse(End::refused, QUARN_ERROR_OPTION, "invalid number of workers %s (1 to %d)", arg,
                      MAX_WORKERS_OPTION);
    out_.workers = static_cast<int>(n);
    return Step::next_word;
}

OptionReader::Step OptionReader::read_output_limits() {
    const char *arg = argument(j_);
    if (arg == nullptr)
        return refuse(End::refused, QUARN_ERROR_OPTION, "the -L option must have an output-limit argument");
    if (!read_limits(arg, &out_.record_limit, &out_.file_limit, &out_.per_file_limit))
        return refuse(End::refused, QUARN_ERROR_OPTION, "invalid output limit %s", arg);
    return Step::next_word;
}

// -V0 ... -V5 and -VV (2) set the verbosity; -V alone asks for the version lines and ends the
// reading; -V before any other character leaves that character to be read as a letter.
OptionReader::Step OptionReader::read_verbosity() {
    const char next = s_[j_ + 1];
    if (next >= '0' && next <= '5') {
        out_.verbosity = next - '0';
        j_++;
    } else if (next == 'V') {
        out_.verbosity = 2;
        j_++;
    } else if (next == '\0') {
        reading_.end = End::version_lines;
        return Step::stop;
    }
    return Step::next_letter;
}

OptionReader::Step OptionReader::read_word_or_line(char c) {
    if (c == 'w') {
        if (out_.whole_line) return refuse(End::refused, QUARN_ERROR_OPTION, "illegal option combination (-w and -x)");
        out_.word_bound = true;
    } else {
        if (out_.word_bound) return refuse(End::refused, QUARN_ERROR_OPTION, "illegal option combination (-x and -w)");
        out_.whole_line = true;
    }
    return Step::next_letter;
}

const char *OptionReader::argument(size_t k) {
    if (s_[k + 1] != '\0') return s_ + k + 1;
    if (w_ + 1 < words_.size()) return words_[++w_].text.c_str();
    return nullptr;
}

OptionReader::Step OptionReader::read_long_option(const std::string &word) {
    const size_t eq = word.find('=');
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const bool has_value = eq != std::string::npos;
    const std::string value = has_value ? word.substr(eq + 1) : std::string();
    MatchDisplay &d = out_.display;
    if (name == "color" || name == "colour") {
        // grep's words for WHEN, its synonyms too.
        if (!has_value || value == "auto" || value == "tty" || value == "if-tty")
            d.colour = ColourWhen::automatic;
        else if (value == "always" || value == "yes" || value == "force")
            d.colour = ColourWhen::always;
        else if (value == "never" || value == "no" || value == "none")
            d.colour = ColourWhen::never;
        else
            return refuse(End::refused, QUARN_ERROR_OPTION, "invalid argument '%s' for --%s (always, never or auto)",
                          value.c_str(), name.c_str());
        return Step::next_word;
    }
    const bool flag = name == "only-matching" || name == "json";
    if (flag && has_value)
        return refuse(End::refused, QUARN_ERROR_OPTION, "option '--%s' doesn't allow an argument", name.c_str());
    if (name == "only-matching") {
        d.only_matching = true;
        return Step::next_word;
    }
    if (name == "json") {
        d.json = true;
        return Step::next_word;
    }
    if (name == "sort") {
        if (value != "errors")
            return refuse(End::refused, QUARN_ERROR_OPTION, "invalid argument '%s' for --sort (errors)", value.c_str());
        d.sort_by_errors = true;
        return Step::next_word;
    }
    return Step::next_letter;
}

OptionReader::Step OptionReader::refuse(End end, int kind, const char *format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) std::vsnprintf(&text[0], text.size(), format, ap);
    va_end(ap);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The name as the messages of the run show it (Progname holds at most MAXPATT - 1 bytes).
    const int name_length = static_cast<int>(std::min(out_.program_name.size(), static_cast<size_t>(MAXPATT - 1)));
    diagnostic("%.*s: %s\n", name_length, out_.program_name.c_str(), text.c_str());
    reading_.end = end;
    reading_.error_kind = kind;
    reading_.error_message = text;
    return Step::stop;
}

void OptionReader::close_pattern_file() {
    if (reading_.pattern_file_fd >= 0) close(reading_.pattern_file_fd);
    reading_.pattern_file_fd = -1;
}

// After the options: the pattern word, unless -e, -k, -f or -m gave the pattern, then the words
// where file names go.
void OptionReader::take_operands() {
    if (!out_.pattern_file_given && !out_.pattern_buffer_given &&
        out_.pattern_source != Options::PatternSource::option && w_ < words_.size()) {
        out_.pattern = words_[w_++].text;
        out_.pattern_source = Options::PatternSource::word;
    }
    if (w_ < words_.size()) out_.file_words.assign(words_.begin() + static_cast<long>(w_), words_.end());
}

}  // namespace

int read_options(int argc, char **argv, Options &out, OptionsReading &reading, size_t pattern_room) {
    out = Options();
    reading = OptionsReading();
    if (argc > 0 && argv && argv[0]) out.program_name = argv[0];
    const char *defaults = std::getenv("QUARNOPTS");
    out.defaults_given = defaults != nullptr;
    if (defaults) out.defaults = defaults;
    OptionReader reader(argument_words(argc > 0 && argv ? argc : 0, argv, defaults), out, reading, pattern_room);
    return reader.read();
}
