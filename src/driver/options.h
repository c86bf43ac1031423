// The options of one run as one value: what the command line and QUARNOPTS say, read without
// touching the search state, and the one function that applies them to it.
//
// read_options (options.cpp) fills an Options from an argument vector and writes no process-wide
// variable; apply_options (options_apply.cpp) then sets the option variables of driver/state.h,
// which the engines read. An Options owns everything it holds (strings, no pointer into argv),
// so one value can be copied and read by several searches at once.
//
// Settings that follow from several options together (OUTTAIL, what -c takes back, -p over -I,
// FNAME) are each decided by one function below; the options that check_option_conflicts
// (option_conflicts.cpp) switches off are decided there, at search time, because the pattern's
// engine is chosen with them first.
//
// Tested by tests/unit/options_value_test.cpp (the value of a table of command lines, that reading
// changes no global, what apply_options sets) and tests/unit/options_test.cpp (through quarn_init).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/match_display.h"
#include "platform/common/argexpand.h"

struct Options {
    // Where the words came from.
    std::string program_name = "quarn";  // argv[0]; messages begin with it
    bool defaults_given = false;         // QUARNOPTS is set (perhaps to nothing)
    std::string defaults;                // its text

    // Errors and their costs.
    bool errors_given = false;   // -0 ... -8, even -0
    int errors = 0;
    bool costs_given = false;    // -I, -D or -S
    int insertion_cost = 1;      // -I, or 0 from a -p after it (applied_insertion_cost has the rule)
    int deletion_cost = 1;       // -D
    int substitution_cost = 1;   // -S
    bool free_insertions = false;  // -p

    // How a record matches.
    bool inverse = false;        // -v
    bool word_bound = false;     // -w
    bool whole_line = false;     // -x
    bool literal = false;        // -k: the pattern is taken byte for byte
    char case_mapping = 0;       // -i 'i', -ia 'a', -i# '#'; 0 case sensitive (-i0)
    std::string delimiter;       // -d, as typed (1 to 16 bytes); empty for records of one line
    std::string codepage;        // -CP, as typed (digits or a UTF-8 name); empty for the default

    // What is written.
    bool count = false;              // -c
    bool whole_file_copy = false;    // -G
    bool file_names_only = false;    // -l
    bool no_file_names = false;      // -h
    bool always_file_names = false;  // -A
    bool file_numbers = false;       // -g
    bool line_numbers = false;       // -n
    bool byte_counts = false;        // -b
    bool match_offsets = false;      // -q
    bool print_records = true;       // -u clears it
    bool silent = false;             // -s
    bool no_zero_counts = false;     // -z
    bool multiple_output = false;    // -M
    bool post_filter = false;        // -O
    bool print_pattern = false;      // -P
    bool tail = false;               // the delimiter ends a record: -t, or -d of a newline, '$' or '^'
    bool no_tail = false;            // -o: it begins one
    int verbosity = 1;               // -V0 ... -V5, -VV
    MatchDisplay display;            // --color, --only-matching, --json, --sort=errors

    // The run.
    bool best_match = false;         // -B
    bool no_prompt = false;          // -y
    bool recursive = false;          // -r
    int record_limit = 0;            // -L records:files:per-file; 0 is no limit
    int file_limit = 0;
    int per_file_limit = 0;
    std::string compare_directory;   // -H
    int workers = 0;                 // -j; 0 for the default

    // The patterns and the inputs.
    bool pattern_file_given = false;    // -f (a name followed it)
    std::string pattern_file;           // its name as typed; "-" is standard input
    bool pattern_buffer_given = false;  // -m (with a text)
    std::string pattern_buffer;         // its text
    enum class PatternSource { none, option, word };
    PatternSource pattern_source = PatternSource::none;  // -e/-k, the word after the options, or none
    std::string pattern;                // -e texts joined, the -k text, or that word
    std::vector<ArgumentWord> file_words;  // the words where file names go, not yet expanded
};

// How a reading of the options ended, and what it found besides the value.
struct OptionsReading {
    enum class End {
        search,            // every option read; the pattern, the file list and a search follow
        no_words,          // no word but the program's name (nothing written)
        help,              // --help
        version,           // --version
        version_lines,     // -V alone
        usage,             // an illegal option letter: message written, the usage follows
        refused,           // a bad option or argument: message written
        pattern_too_long,  // -e or -k text beyond the room given: message written
    };
    End end = End::search;
    // The command line cannot be run (the program ends, a library call fails).
    bool refused() const { return end == End::no_words || end == End::usage || end == End::refused; }
    int error_kind = 0;          // QUARN_ERROR_* of include/quarn.h when refused
    std::string error_message;   // as written on standard error, without name and newline
    // The file of -f, opened where -f stood, so that one that cannot be opened is refused before
    // any later word is read, and a FIFO is opened once; -1 for none (and for "-", standard input,
    // which the pattern set opens). The caller owns it.
    int pattern_file_fd = -1;
};

// Reads argv (argv[0] the program's name) with the words of QUARNOPTS in front of the others.
// Writes no variable of the search state: its messages go to standard error (and "no such option:
// -C" to standard output) as they always did, and what ended the reading is in `reading`. `out`
// holds the options read until then; the pattern of -e and -k is held to pattern_room bytes.
// 0 when a search may follow, 1 for --help, --version and -V, -1 otherwise.
int read_options(int argc, char **argv, Options &out, OptionsReading &reading, size_t pattern_room);

// Sets the option variables of driver/state.h (and the -j workers) from the value. A reading that
// stopped early (read_to_the_end false) leaves the settings that only the whole command line
// decides (-p over -I, -o, what -c takes back) as the words so far had set them, so that what
// follows such a stop sees the state it always saw. apply_options(Options()) resets the options.
void apply_options(const Options &, bool read_to_the_end = true);

// The settings that follow from several options; each one is decided here only.
// OUTTAIL: the delimiter ends a record (-t, and the default for -d of a newline, '$' or '^');
// under -o it begins one, whatever -t or -d said.
bool output_tail(const Options &);
// -c writes a count per file instead of the names of -l, and with the names that -h would hide
// (only -G, which copies the files, keeps -h).
bool lists_file_names_only(const Options &);
bool hides_file_names(const Options &);
// -G copies each file with a match and counts; -O filters what -M writes.
bool counts_records(const Options &);
bool writes_multiple_output(const Options &);
// -p makes insertions free, whatever -I says.
int applied_insertion_cost(const Options &);
// The -d text in the form the pattern compiler reads: "<text>; ", or the newline of line records.
std::string delimiter_pattern(const Options &);

// FNAME: records and count lines begin with the file's name under -A, never under -h (as
// hides_file_names leaves it), else when more than one file is searched. Decided from the settings
// that apply_options set; a walk's batch of more than one file turns it on for the rest of the run.
bool file_names_shown(int file_count);
