// Option reading: from an argument vector to the search state, the pattern and the file list.
//
// quarn_init resets the state, puts the default options in front of the command line, reads the
// option letters, settles the code page, reads a pattern file, takes the pattern and builds the
// file list, where (and only where) list files and wildcards are expanded. Every message the
// option reader writes is in this file.
//
// Tested by tests/cli/driver.cases (option letters, their messages and exit statuses),
// tests/cli/standard_input.cases and long_options.cases (standard input in the file list, --help and
// --version) and tests/unit/options_test.cpp (the library paths, where fatal errors return
// instead of exiting).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../include/quarn.h"
#include "driver/codepage.h"
#include "driver/driver.h"
#include "driver/help.h"
#include "driver/library.h"
#include "driver/parallel_search.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/multi_pattern.h"
#include "platform/common/argexpand.h"
#include "platform/common/locale_codepage.h"
#include "platform/common/standard_input.h"

namespace {

constexpr const char *VERSION = "3.35";
constexpr const char *VERSION_DATE = "Jan  4 1998";
constexpr int MAXDELIMTEXT = 16;  // longest -d text
constexpr int MAX_WORKERS_OPTION = 1024;  // most workers -j takes

// Releases the file list of a previous call.
void release_file_list() {
    if (copied_from_argv && Textfiles) {
        for (int k = 0; k < Numfiles; k++) std::free(Textfiles[k]);
        std::free(Textfiles);
    }
    Textfiles = nullptr;
    Numfiles = 0;
    copied_from_argv = 0;
}

// "does not fit": errno 3 and the result 0 of quarn_init.
int pattern_does_not_fit(const char *pattern) {
    report_error(QUARN_ERROR_PATTERN, "pattern '%s' does not fit in specified buffer", pattern);
    errno = 3;
    return 0;
}

// No pattern where one was due. The program shows its help; a library call, whose process has no
// user to page through it, says so in a message instead. -1 (errno 123) from quarn_usage.
int no_pattern_given() {
    if (!EXITONERROR) report_error(QUARN_ERROR_OPTION, "no pattern given");
    return quarn_usage();
}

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

// Appends text to Pattern if the result stays within limit bytes; false otherwise.
bool append_pattern(const char *text, int limit) {
    size_t have = std::strlen(Pattern), add = std::strlen(text);
    if (have + add > static_cast<size_t>(limit)) return false;
    std::memcpy(Pattern + have, text, add + 1);
    return true;
}

// The end of a run that did what was asked without a search (--help, --version): the program
// exits with status 0; a library caller gets 0, as after -V.
int finished_without_search() {
    if (EXITONERROR) {
        std::fflush(stdout);
        std::exit(0);
    }
    return 0;
}

bool is_metasymbol_byte(unsigned char c) {
    for (int k = 0; k < MAXSYM; k++)
        if (metasymb[k] != 0 && metasymb[k] == c) return true;
    return false;
}

// The pattern as the compiler will see it: a warning for a byte that the code page uses as an
// internal metasymbol code, and a backslash in front of every '-' outside a class (a range is
// only meant inside brackets). The warning ends the scan; the rest is kept as typed.
std::string scan_pattern(const char *p) {
    std::string out;
    size_t n = std::strlen(p);
    bool in_class = false;
    for (size_t k = 0; k < n; k++) {
        unsigned char c = static_cast<unsigned char>(p[k]);
        // UTF-8 text has no metasymbol bytes: its characters get codes of their own.
        if (!UTF8_MODE && is_metasymbol_byte(c)) {
            std::fprintf(stderr, "Warning: pattern has some meta-characters interpreted by quarn!\n");
            out.append(p + k);
            break;
        }
        if (c == '\\') {
            out += p[k];
            if (k + 1 < n) out += p[++k];
            continue;
        }
        if (c == '[')
            in_class = true;
        else if (c == ']')
            in_class = false;
        else if (c == '-' && !in_class)
            out += '\\';
        out += p[k];
    }
    return out;
}

}  // namespace

int quarn_init(int argc, char **argv, int initialfd, int patbuflen, char *patbuf) {
    return read_command_line(argc, argv, initialfd, patbuflen, patbuf, nullptr);
}

int read_command_line(int argc, char **argv, int initialfd, int patbuflen, char *patbuf, bool *pattern_empty) {
    if (pattern_empty) *pattern_empty = false;
    begin_library_call(QUARN_ERROR_OPTION);
    initial_value();
    if (patbuflen < 1) {
        std::fprintf(stderr, "quarn_init: pattern length %d too small\n", patbuflen);
        const std::string message = "pattern length " + std::to_string(patbuflen) + " too small";
        keep_library_error(QUARN_ERROR_OPTION, message.c_str());
        errno = 3;
        return -1;
    }
    quarn_initialfd = initialfd;
    const char *name = (argc > 0 && argv && argv[0]) ? argv[0] : "quarn";
    std::snprintf(Progname, sizeof Progname, "%s", name);

    const char *defaults = std::getenv("QUARNOPTS");
    const std::vector<ArgumentWord> argument = argument_words(argc > 0 && argv ? argc : 0, argv, defaults);
    std::vector<std::string> words;
    for (const ArgumentWord &a : argument) words.push_back(a.text);
    std::snprintf(QUARNOPT_STR, sizeof QUARNOPT_STR, "%s", defaults ? defaults : "(no default options)");
    if (words.size() <= 1) return no_pattern_given();

    // The longest pattern that the caller's buffer (and Pattern itself) can hold.
    const int limit = std::min(patbuflen - 1, MAXCODED - 1);

    CODEPAGE = -1;
    CODEPAGE_STR[0] = '\0';
    CP_MAPPING = 0;
    Pattern[0] = '\0';
    bool pattern_given = false;  // by -e or -k
    bool clear_outtail = false;  // -o
    bool free_insertions = false;  // -p: a cost given with -I does not undo it
    bool patterns_from_standard_input = false;  // -f -: no text can come from there

    const size_t nwords = words.size();
    size_t w = 1;
    for (; w < nwords; w++) {
        const std::string &word = words[w];
        if (word.empty() || word[0] != '-') break;
        if (word.size() == 1) continue;  // a lone "-"
        // The two long options of every command-line tool; any other "--" word is refused below as
        // an illegal option letter '-'.
        if (word == "--help") {
            quarn_full_help(stdout);
            return finished_without_search();
        }
        if (word == "--version") {
            std::printf("This is quarn version %s for %s, %s.\n", VERSION, quarn_platform_name(), VERSION_DATE);
            return finished_without_search();
        }
        const char *s = word.c_str();
        // The argument of a letter at index j: the rest of the word, else the next word.
        auto argument = [&](size_t j) -> const char * {
            if (s[j + 1] != '\0') return s + j + 1;
            if (w + 1 < nwords) return words[++w].c_str();
            return nullptr;
        };
        bool word_done = false;
        for (size_t j = 1; !word_done && s[j] != '\0'; j++) {
            char c = s[j];
            switch (c) {
                case '0': case '1': case '2': case '3': case '4':
                case '5': case '6': case '7': case '8': case '9': {
                    APPROX = 1;
                    long errors = std::strtol(s + j, nullptr, 10);
                    if (errors > MAXERRORS) {
                        return report_fatal(QUARN_ERROR_OPTION, "the maximum number of errors is %d", MAXERRORS);
                    }
                    D = static_cast<int>(errors);
                    word_done = true;
                    break;
                }
                case 'A': ALWAYSFILENAME = 1; break;
                case 'b': BYTECOUNT = 1; break;
                case 'B': BESTMATCH = 1; break;
                case 'c': COUNT = 1; break;
                case 'C': {
                    if (s[j + 1] != 'P') {
                        std::printf("no such option: -C\n");
                        break;  // the next letter is read as an option of its own
                    }
                    const char *arg = argument(j + 1);
                    if (arg == nullptr) {
                        return report_fatal(QUARN_ERROR_OPTION, "a codepage number must follow the -CP option");
                    }
                    int number = 0;
                    if (!codepage_name_is_utf8(arg) && !read_count(arg, std::strlen(arg), &number)) {
                        return report_fatal(QUARN_ERROR_OPTION, "invalid codepage number %s for -CP", arg);
                    }
                    std::snprintf(CODEPAGE_STR, sizeof CODEPAGE_STR, "%s", arg);
                    word_done = true;
                    break;
                }
                case 'd': {
                    // An empty word is no delimiter either: the engines would each cut the text
                    // differently (one record, or none).
                    const char *arg = argument(j);
                    if (arg == nullptr || arg[0] == '\0') {
                        return report_fatal(QUARN_ERROR_OPTION, "the -d option must have a delimiter argument");
                    }
                    size_t len = std::strlen(arg);
                    if (len > static_cast<size_t>(MAXDELIMTEXT)) {
                        return report_fatal(QUARN_ERROR_OPTION,
                                            "delimiter pattern too long (has > %d chars)", MAXDELIMTEXT);
                    }
                    DELIMITER = 1;
                    std::snprintf(D_pattern, sizeof D_pattern, "<%s>; ", arg);
                    D_length = static_cast<int>(len) + 1;
                    std::memcpy(original_D_pattern, D_pattern, sizeof D_pattern);
                    original_D_length = D_length;
                    if (len == 1 && (arg[0] == '\n' || arg[0] == '$' || arg[0] == '^')) OUTTAIL = 1;
                    word_done = true;
                    break;
                }
                case 'D':
                case 'I':
                case 'S': {
                    // The cost is the rest of the word; none at all is 0, which the option checks
                    // refuse with their own message.
                    const char *text = s + j + 1;
                    int cost = 0;
                    if (text[0] != '\0' && !read_count(text, std::strlen(text), &cost)) {
                        return report_fatal(QUARN_ERROR_OPTION, "invalid error cost %s for -%c", text, c);
                    }
                    (c == 'D' ? DD : c == 'I' ? I : S) = cost;
                    JUMP = 1;
                    word_done = true;
                    break;
                }
                case 'e':
                case 'k': {
                    const char *arg = argument(j);
                    if (arg == nullptr) {
                        return report_fatal(QUARN_ERROR_OPTION, "the -%c option must have a pattern argument", c);
                    }
                    if (c == 'k') {
                        CONSTANT = 1;
                        if (w + 1 < nwords && words[w + 1].c_str()[0] == '-') {
                            return report_fatal(QUARN_ERROR_OPTION, "-k should be the last option in the command");
                        }
                    } else if (arg[0] == '-') {
                        // A pattern that begins with '-' is marked literal at its first byte.
                        if (Pattern[0] == '\0') Pattern[1] = '\0';
                        Pattern[0] = '\\';
                    }
                    if (!append_pattern(arg, limit)) return pattern_does_not_fit(arg);
                    pattern_given = true;
                    word_done = true;
                    break;
                }
                case 'f': {
                    word_done = true;
                    if (w + 1 >= nwords) break;
                    const char *fname = words[++w].c_str();
                    if (PAT_FILE) {
                        if (multifd >= 0) close(multifd);
                        multifd = -1;
                        return report_fatal(QUARN_ERROR_OPTION, "multiple -f options");
                    }
                    if (PAT_BUFFER) {
                        std::free(multibuf);
                        multibuf = nullptr;
                        multilen = 0;
                        return report_fatal(QUARN_ERROR_OPTION, "-f and -m are incompatible");
                    }
                    // Without waiting for a writer: a FIFO is refused as not a regular file
                    // when the patterns are read, instead of blocking here. "-" reads the
                    // patterns from standard input, from a copy when it is a pipe.
                    patterns_from_standard_input = names_standard_input(fname);
                    int fd = patterns_from_standard_input ? open_standard_input(true)
                                                          : open(fname, O_RDONLY | O_NONBLOCK);
                    if (fd < 0) {
                        return report_fatal(QUARN_ERROR_INPUT, "can't open pattern file for reading: %s", fname);
                    }
                    int flags = fcntl(fd, F_GETFL);
                    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                    PAT_FILE = 1;
                    multifd = fd;
                    std::snprintf(PAT_FILE_NAME, sizeof PAT_FILE_NAME, "%s", display_name(fname));
                    break;
                }
                case 'g': PRINTFILENUMBER = 1; break;
                case 'G': FILEOUT = 1; COUNT = 1; break;
                case 'h': NOFILENAME = 1; break;
                case 'H': {
                    const char *arg = argument(j);
                    if (arg == nullptr) {
                        return report_fatal(QUARN_ERROR_OPTION, "a directory name must follow the -H option");
                    }
                    std::snprintf(COMP_DIR, sizeof COMP_DIR, "%s", arg);
                    word_done = true;
                    break;
                }
                case 'i': {
                    char next = s[j + 1];
                    if (next == 'a' || next == '#') {
                        NOUPPER = 1;
                        CP_MAPPING = next;
                        j++;
                    } else if (next == '0') {
                        NOUPPER = 0;
                        CP_MAPPING = 0;
                        j++;
                    } else {
                        NOUPPER = 1;
                        CP_MAPPING = 'i';
                    }
                    break;
                }
                case 'j': {
                    // -jN: N workers search files at once (1: one file after the other).
                    const char *arg = argument(j);
                    if (arg == nullptr) {
                        return report_fatal(QUARN_ERROR_OPTION, "the -j option must have a number of workers");
                    }
                    char *rest = nullptr;
                    errno = 0;
                    long n = std::strtol(arg, &rest, 10);
                    if (!std::isdigit(static_cast<unsigned char>(arg[0])) || *rest != '\0' || errno != 0 || n < 1 ||
                        n > MAX_WORKERS_OPTION) {
                        return report_fatal(QUARN_ERROR_OPTION,
                                            "invalid number of workers %s (1 to %d)", arg, MAX_WORKERS_OPTION);
                    }
                    parallel_workers_option = static_cast<int>(n);
                    word_done = true;
                    break;
                }
                case 'l': FILENAMEONLY = 1; break;
                case 'L': {
                    const char *arg = argument(j);
                    if (arg == nullptr) {
                        return report_fatal(QUARN_ERROR_OPTION, "the -L option must have an output-limit argument");
                    }
                    if (!read_limits(arg, &LIMITOUTPUT, &LIMITTOTALFILE, &LIMITPERFILE)) {
                        return report_fatal(QUARN_ERROR_OPTION, "invalid output limit %s", arg);
                    }
                    word_done = true;
                    break;
                }
                case 'm': {
                    word_done = true;
                    if (w + 1 >= nwords) break;
                    const std::string &text = words[++w];
                    if (text.empty()) break;
                    if (PAT_BUFFER) {
                        return report_fatal(QUARN_ERROR_OPTION, "multiple -m options");
                    }
                    if (PAT_FILE) {
                        if (multifd >= 0) close(multifd);
                        multifd = -1;
                        return report_fatal(QUARN_ERROR_OPTION, "-f and -m are incompatible");
                    }
                    multibuf = static_cast<char *>(std::malloc(text.size() + 1));
                    if (multibuf == nullptr) {
                        return report_fatal(QUARN_ERROR_MEMORY, "malloc failure in %s:%d", "options.cpp", __LINE__);
                    }
                    std::memcpy(multibuf, text.c_str(), text.size() + 1);
                    multilen = static_cast<int>(text.size());
                    PAT_BUFFER = 1;
                    break;
                }
                case 'M': MULTI_OUTPUT = 1; break;
                case 'n': LINENUM = 1; break;
                case 'o': clear_outtail = true; break;
                case 'O': POST_FILTER = 1; MULTI_OUTPUT = 1; break;
                case 'p': I = 0; free_insertions = true; break;
                case 'P': PRINTPATTERN = 1; break;
                case 'q': PRINTOFFSET = 1; break;
                case 'r': RECURSIVE = 1; break;
                case 's': SILENT = 1; break;
                case 't': OUTTAIL = 1; break;
                case 'u': PRINTRECORD = 0; break;
                case 'v': INVERSE = 1; break;
                case 'V': {
                    char next = s[j + 1];
                    if (next >= '0' && next <= '5') {
                        VERBOSE = next - '0';
                        j++;
                    } else if (next == 'V') {
                        VERBOSE = 2;
                        j++;
                    } else if (next == '\0') {
                        std::printf("\nThis is quarn version %s for %s, %s.\n\n", VERSION, quarn_platform_name(),
                                    VERSION_DATE);
                        if (CODEPAGE_STR[0] ? codepage_name_is_utf8(CODEPAGE_STR) : locale_is_utf8())
                            std::printf("UTF-8 text: Unicode %s (utf8proc %s).\n\n", utf8_unicode_version(),
                                        utf8_library_version());
                        return 0;
                    }
                    // any other character is read as the next option letter
                    break;
                }
                case 'w':
                    if (WHOLELINE) {
                        return report_fatal(QUARN_ERROR_OPTION, "illegal option combination (-w and -x)");
                    }
                    WORDBOUND = 1;
                    break;
                case 'x':
                    if (WORDBOUND) {
                        return report_fatal(QUARN_ERROR_OPTION, "illegal option combination (-x and -w)");
                    }
                    WHOLELINE = 1;
                    break;
                case 'y': NOPROMPT = 1; break;
                case 'z': NOOUTPUTZERO = 1; break;
                case 'Z': break;
                default:
                    report_error(QUARN_ERROR_OPTION, "illegal option  -%c", c);
                    return quarn_usage();
            }
        }
    }

    if (free_insertions) I = 0;
    settle_codepage();

    // The pattern set is prepared once the translation table is settled: its tables fold
    // through it, and a -i given after -m must count as well.
    set_library_call_phase(QUARN_ERROR_PATTERN);
    if (PAT_BUFFER && multibuf) {
        if (prepare_pattern_set(-1, multibuf, multilen) < 0) {
            std::free(multibuf);
            multibuf = nullptr;
            multilen = 0;
            PAT_BUFFER = 0;
            return report_fatal(QUARN_ERROR_PATTERN, "error in processing pattern buffer");
        }
    }
    if (PAT_FILE) {
        if (prepare_pattern_set(multifd, nullptr, 0) < 0) {
            close(multifd);
            multifd = -1;
            PAT_FILE = 0;
            return report_fatal(QUARN_ERROR_PATTERN, "error in processing pattern file: %s", PAT_FILE_NAME);
        }
    }
    set_library_call_phase(QUARN_ERROR_OPTION);
    if (clear_outtail) OUTTAIL = 0;
    if (FILENAMEONLY && NOFILENAME)
        std::fprintf(stderr, "%s: -h and -l options are mutually exclusive\n", Progname);
    if (COUNT) {
        FILENAMEONLY = 0;
        if (!FILEOUT) NOFILENAME = 0;
    }

    if (!PAT_FILE && !PAT_BUFFER && !pattern_given) {
        if (w >= nwords) {
            no_pattern_given();
            return 0;
        }
        const std::string &pat = words[w++];
        if (pat.size() > static_cast<size_t>(limit)) return pattern_does_not_fit(pat.c_str());
        std::memcpy(Pattern, pat.c_str(), pat.size() + 1);
    }

    // The file list. Memory mode searches the caller's text, so it takes no names (and reads no
    // list file).
    release_file_list();
    if (initialfd != -1) {
        // Only now are list files and wildcards expanded: in the words where file names go.
        bool list_was_empty = false;
        std::vector<std::string> names = expand_file_names(argument, w, &list_was_empty);
        // With no name left, standard input is searched, unless it is a terminal (nobody would
        // type the text there unasked) or a list file stood where the names go and held none.
        const bool from_standard_input =
            names.empty() && !list_was_empty && !patterns_from_standard_input && standard_input_is_searchable();
        if (names.empty() && !from_standard_input) {
            report_fatal(QUARN_ERROR_INPUT, "no target files found.");
            return 0;
        }
        if (from_standard_input) names.emplace_back(STANDARD_INPUT_ARGUMENT);
        char **list = static_cast<char **>(std::calloc(names.size(), sizeof(char *)));
        if (list == nullptr) {
            report_fatal(QUARN_ERROR_MEMORY, "malloc failure in %s:%d", "options.cpp", __LINE__);
            return 0;
        }
        int count = 0;
        std::string missing;  // the message of the last name that does not exist
        for (const std::string &name : names) {
            const char *fname = name.c_str();
            if (patterns_from_standard_input && names_standard_input(fname)) {
                for (int k = 0; k < count; k++) std::free(list[k]);
                std::free(list);
                report_fatal(QUARN_ERROR_OPTION, "standard input holds the patterns of -f, not a text to search");
                return 0;
            }
            // With -r a name that does not exist is left to the walk, which reports it.
            if (!RECURSIVE && !names_standard_input(fname) && check_file(fname) == -3) {
                std::fprintf(stderr, "%s: '%s' no such file or directory\n", Progname, fname);
                missing = "'" + name + "' no such file or directory";
                continue;
            }
            list[count] = strdup(fname);
            if (list[count] == nullptr) {
                for (int k = 0; k < count; k++) std::free(list[k]);
                std::free(list);
                report_fatal(QUARN_ERROR_MEMORY, "malloc failure in %s:%d", "options.cpp", __LINE__);
                return 0;
            }
            count++;
        }
        Textfiles = list;
        Numfiles = count;
        copied_from_argv = 1;
        if (count == 0) {
            keep_library_error(QUARN_ERROR_INPUT, missing.c_str());
            return 0;
        }
    }

    if (Pattern[0] == '\0') {
        if (pattern_empty && !PAT_FILE && !PAT_BUFFER) *pattern_empty = true;
        return 0;
    }

    std::string scanned = scan_pattern(Pattern);
    if (scanned.size() > static_cast<size_t>(limit)) return pattern_does_not_fit(scanned.c_str());
    std::memcpy(Pattern, scanned.c_str(), scanned.size() + 1);
    if (patbuf != Pattern && patbuf != nullptr) std::memcpy(patbuf, Pattern, scanned.size() + 1);
    return static_cast<int>(scanned.size());
}
