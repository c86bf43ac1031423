// From the Options value to the option variables of the search state, which the engines read,
// and the settings that follow from several options together.
//
// apply_options is the one writer of the option variables: initial_value resets them through it
// (apply_options(Options())), quarn_init applies what was read. Each derived setting is one small
// function of the value, so the rule is written once; apply_options only copies.
//
// Tested by tests/unit/options_value_test.cpp (what apply_options sets, the derived settings) and
// tests/unit/options_test.cpp (the state quarn_init leaves).
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/options.h"
#include "driver/parallel_search.h"
#include "driver/state.h"
#include "platform/common/standard_input.h"

namespace {

// The record delimiter of line records, in the form the pattern compiler reads.
constexpr char LINE_DELIMITER_PATTERN[] = "\n; ";
constexpr int LINE_DELIMITER_LENGTH = 2;

// A C string into a fixed array, cut to its room as the option variables always were.
template <size_t N>
void set_text(char (&to)[N], const std::string &text) {
    std::snprintf(to, N, "%s", text.c_str());
}

}  // namespace

bool output_tail(const Options &o) { return o.tail && !o.no_tail; }

bool counts_records(const Options &o) { return o.count || o.whole_file_copy; }

bool lists_file_names_only(const Options &o) { return o.file_names_only && !counts_records(o); }

bool hides_file_names(const Options &o) { return o.no_file_names && (!counts_records(o) || o.whole_file_copy); }

bool writes_multiple_output(const Options &o) { return o.multiple_output || o.post_filter; }

int applied_insertion_cost(const Options &o) { return o.free_insertions ? 0 : o.insertion_cost; }

std::string delimiter_pattern(const Options &o) {
    return o.delimiter.empty() ? std::string(LINE_DELIMITER_PATTERN) : "<" + o.delimiter + ">; ";
}

bool file_names_shown(int file_count) { return ALWAYSFILENAME || (file_count > 1 && !NOFILENAME); }

void apply_options(const Options &o, bool read_to_the_end) {
    set_text(Progname, o.program_name);
    set_text(QUARNOPT_STR, o.defaults_given ? o.defaults : std::string("(no default options)"));

    APPROX = o.errors_given;
    D = o.errors;
    JUMP = o.costs_given;
    I = read_to_the_end ? applied_insertion_cost(o) : o.insertion_cost;
    DD = o.deletion_cost;
    S = o.substitution_cost;

    INVERSE = o.inverse;
    WORDBOUND = o.word_bound;
    WHOLELINE = o.whole_line;
    CONSTANT = o.literal;
    CP_MAPPING = o.case_mapping;
    NOUPPER = o.case_mapping != 0;
    CODEPAGE = -1;  // settle_codepage picks it
    set_text(CODEPAGE_STR, o.codepage);
    DELIMITER = !o.delimiter.empty();
    std::memset(D_pattern, 0, sizeof D_pattern);
    set_text(D_pattern, delimiter_pattern(o));
    D_length = DELIMITER ? static_cast<int>(o.delimiter.size()) + 1 : LINE_DELIMITER_LENGTH;
    std::memcpy(original_D_pattern, D_pattern, sizeof D_pattern);
    original_D_length = D_length;

    COUNT = counts_records(o);
    FILEOUT = o.whole_file_copy;
    FILENAMEONLY = read_to_the_end ? lists_file_names_only(o) : o.file_names_only;
    NOFILENAME = read_to_the_end ? hides_file_names(o) : o.no_file_names;
    ALWAYSFILENAME = o.always_file_names;
    PRINTFILENUMBER = o.file_numbers;
    LINENUM = o.line_numbers;
    BYTECOUNT = o.byte_counts;
    PRINTOFFSET = o.match_offsets;
    PRINTRECORD = o.print_records;
    SILENT = o.silent;
    NOOUTPUTZERO = o.no_zero_counts;
    MULTI_OUTPUT = writes_multiple_output(o);
    POST_FILTER = o.post_filter;
    PRINTPATTERN = o.print_pattern;
    OUTTAIL = read_to_the_end ? output_tail(o) : o.tail;
    VERBOSE = o.verbosity;
    MATCH_DISPLAY = o.display;

    BESTMATCH = o.best_match;
    NOPROMPT = o.no_prompt;
    RECURSIVE = o.recursive;
    LIMITOUTPUT = o.record_limit;
    LIMITTOTALFILE = o.file_limit;
    LIMITPERFILE = o.per_file_limit;
    parallel_workers_option = o.workers;

    PAT_FILE = o.pattern_file_given;
    set_text(PAT_FILE_NAME, o.pattern_file_given ? std::string(display_name(o.pattern_file.c_str())) : std::string());
    PAT_BUFFER = o.pattern_buffer_given;
}
