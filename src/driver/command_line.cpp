// quarn_init: from an argument vector to the search state, the pattern and the file list.
//
// The steps, in this order: reset the state (initial_value); read the options into a value
// (read_options, options.cpp) and apply it (apply_options, options_apply.cpp); take the pattern
// sources of -f and -m; settle the code page (codepage.cpp); prepare the pattern sets, whose tables
// fold through it (pattern_set_options.cpp); take the pattern; build the file list
// (file_list.cpp); and last scan the pattern for the compiler. A reading that stopped early
// (--help, --version, -V, an error) is answered here, with the settings read until then applied,
// as a search that may still follow from a library call always found them.
//
// Tested by tests/unit/options_test.cpp (the library path, where fatal errors return instead of
// exiting), tests/cli/driver.cases (statuses and messages), tests/cli/standard_input.cases and
// long_options.cases (standard input in the file list, --help and --version).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diagnostics.h"
#include "../include/quarn.h"
#include "driver/codepage.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "driver/help.h"
#include "driver/library.h"
#include "driver/options.h"
#include "driver/state.h"
#include "driver/utf8_text.h"

namespace {

constexpr const char *VERSION = "3.35";
constexpr const char *VERSION_DATE = "Jan  4 1998";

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

// The end of a run that did what was asked without a search (--help, --version): the program
// exits with status 0; a library caller gets 0, as after -V.
int finished_without_search() {
    if (EXITONERROR) {
        std::fflush(stdout);
        std::exit(0);
    }
    return 0;
}

// quarn_init's answer to a reading that ended before a search: the options read until then are
// applied, and the pattern holds what -e and -k gave so far.
int answer_stopped_reading(const Options &o, const OptionsReading &reading) {
    using End = OptionsReading::End;
    if (reading.end == End::no_words) return no_pattern_given();
    std::memcpy(Pattern, o.pattern.c_str(), o.pattern.size() + 1);  // held to the room by the reader
    switch (reading.end) {
        case End::help:
            quarn_full_help(stdout);
            return finished_without_search();
        case End::version:
            std::printf("This is quarn version %s for %s, %s.\n", VERSION, quarn_platform_name(), VERSION_DATE);
            return finished_without_search();
        case End::version_lines:
            std::printf("\nThis is quarn version %s for %s, %s.\n\n", VERSION, quarn_platform_name(), VERSION_DATE);
            if (code_page_is_utf8(o.codepage.c_str()))
                std::printf("UTF-8 text: Unicode %s (utf8proc %s).\n\n", utf8_unicode_version(),
                            utf8_library_version());
            return 0;
        case End::usage:
            keep_library_error(reading.error_kind, reading.error_message.c_str());
            return quarn_usage();
        case End::pattern_too_long:
            keep_library_error(reading.error_kind, reading.error_message.c_str());
            errno = 3;
            return 0;
        default:
            keep_library_error(reading.error_kind, reading.error_message.c_str());
            return fatal_error();
    }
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
            diagnostic("Warning: pattern has some meta-characters interpreted by quarn!\n");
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
        diagnostic("quarn_init: pattern length %d too small\n", patbuflen);
        const std::string message = "pattern length " + std::to_string(patbuflen) + " too small";
        keep_library_error(QUARN_ERROR_OPTION, message.c_str());
        errno = 3;
        return -1;
    }
    quarn_initialfd = initialfd;

    // The longest pattern that the caller's buffer (and Pattern itself) can hold.
    const int limit = std::min(patbuflen - 1, MAXCODED - 1);
    Options options;
    OptionsReading reading;
    const int read = read_options(argc, argv, options, reading, static_cast<size_t>(limit));
    apply_options(options, read == 0);
    if (take_pattern_sources(options, reading.pattern_file_fd, !reading.refused()) < 0) return -1;
    if (read != 0) return answer_stopped_reading(options, reading);

    settle_codepage();
    if (prepare_option_pattern_sets() < 0) return -1;
    if (options.file_names_only && options.no_file_names)
        diagnostic("%s: -h and -l options are mutually exclusive\n", Progname);

    using Source = Options::PatternSource;
    if (options.pattern_source == Source::none && !PAT_FILE && !PAT_BUFFER) {
        no_pattern_given();
        return 0;
    }
    if (options.pattern.size() > static_cast<size_t>(limit)) return pattern_does_not_fit(options.pattern.c_str());
    std::memcpy(Pattern, options.pattern.c_str(), options.pattern.size() + 1);

    // The file list. Memory mode searches the caller's text, so it takes no names (and reads no
    // list file).
    release_file_list();
    if (initialfd != -1 && build_file_list(options) < 0) return 0;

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
