// qgrep's searcher: reads one input, asks the matcher for the matching records of each block, and
// writes what grep writes for them (selected lines with their prefixes, context and separators,
// -o parts, colours), keeping the counts that -c, -l, -L, -q, -m and the exit status need.
//
// A regular file of 16 MiB or more is mapped (mapped_file.h) and searched in place, block by
// block as it would be read; its lost pages (a file cut meanwhile) end it with an error.
//
// An input is read in blocks of READ_SIZE bytes into a buffer that holds whole records: the
// partial record at the end of a block, and the lines a match at the start of the next block may
// need as leading context, move to the front and the next block is read behind them. So the
// buffer never holds more than one block beyond the longest record and the -B lines, and the
// matcher sees each block as one text.
//
// With --decompress an input that begins with the magic number of gzip, bzip2, xz or zstd is read
// through its decoder (decompress.h): everything after, offsets and line numbers included, counts
// decompressed bytes. A stream that turns out corrupt ends the input after what was decoded before
// it, with the decoder's message.
//
// Binary inputs are judged as grep judges them. A NUL byte in a block (unless -a, -z) makes the
// input binary from that block on: NULs then end records too, nothing more is printed, the search
// stops at the next selected record, and "NAME: binary file matches" is written on standard error
// when one was selected after that point. In a UTF-8 locale a line to be printed that is not valid
// UTF-8 is left out and earns the same message at the end.
//
// One Searcher serves the inputs of a run one after the other (the group separator depends on
// whether anything was written before); it holds no global state.
//
// Tested by tests/qgrep/grep_differential.py and tests/qgrep/qgrep_cases.py.
#ifndef QGREP_SEARCH_H
#define QGREP_SEARCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "qgrep/matcher.h"
#include "qgrep/options.h"
#include "qgrep/output.h"

namespace qgrep {

class MappedFile;

// What the searcher needs of the options, settled once for the run.
struct SearchSettings {
    char eol = '\n';
    bool invert = false;
    bool only_matching = false;
    bool count_matches = false;  // -c (off under -l, -L, -q)
    bool done_on_match = false;  // -l, -L, -q: an input is done at its first selected record
    bool exit_on_match = false;  // -q: the run is done at the first selected record
    bool line_number = false;
    bool byte_offset = false;
    bool initial_tab = false;
    bool line_buffered = false;
    bool null_after_name = false;
    intmax_t before = -1, after = -1;  // -1 when no context option was given
    // -m as given (INTMAX_MAX without it). A negative one, which grep accepts, selects without
    // limit, and under -v selects nothing: the count left is compared with 0 only.
    intmax_t max_count = INTMAX_MAX;
    bool group_separator_enabled = true;
    std::string group_separator = "--";
    BinaryFiles binary_files = BinaryFiles::binary;
    bool utf8 = false;  // invalid UTF-8 in a printed line makes the input binary
    bool decompress = false;  // --decompress: compressed inputs are searched decompressed
    bool json = false;  // --json: events in place of grep's lines (no -c, -l, -L here)
    bool sort_by_errors = false;  // --sort=errors: records kept, written by write_sorted (no context)
    // --delimiter (eol is then '\0'): the input is cut into records where it occurs
    // (delimited_input.h); line numbers count newlines, offsets leave out the record ends put in.
    std::string delimiter;
};

class Searcher {
public:
    static constexpr size_t READ_SIZE = 98304;

    Searcher(const SearchSettings &settings, const Matcher &matcher, const Colors &colors,
             OutputWriter &out, FILE *err);

    struct Result {
        intmax_t selected = 0;  // records selected (up to -m)
        int read_error = 0;  // errno of a failed read, 0 if none
        std::string read_message;  // "NAME: reason" of a failure under --decompress
        bool stopped_run = false;  // -q found a record: the run ends now with status 0
        bool matcher_failed = false;
    };
    // Searches the open descriptor fd; name is printed before records when print_name, and in the
    // binary message. standard_input: leave a seekable descriptor just after the last selected
    // record when -m stopped the search, as grep does.
    Result search(int fd, const std::string &name, bool print_name, bool standard_input);

    // The name prefix of -c and -l/-L lines: the coloured name, then the separator or NUL.
    void write_name(const std::string &name);
    void write_separator(char separator);
    // --sort=errors: the records kept from every input so far, those with the fewest errors first
    // (in the order found among equals).
    void write_sorted();

private:
    struct FileState;
    void prtext(FileState &state, size_t begin, size_t limit, const MatchedRecord *record);
    void prpending(FileState &state, size_t limit);
    bool prline(FileState &state, size_t begin, size_t limit, char separator, const MatchedRecord *record);
    bool print_line_head(FileState &state, size_t line_start, size_t begin, size_t length, char separator);
    size_t print_line_middle(FileState &state, size_t begin, size_t limit, const std::string &line_color,
                             const std::string &match_color, char separator, const std::vector<Span> &spans);
    size_t print_line_tail(size_t begin, size_t limit, const std::string &line_color);
    void print_offset(uintmax_t value, const std::string &color);
    void spans_of_line(size_t begin, size_t limit, std::vector<Span> &spans) const;
    void count_upto(FileState &state, size_t position);
    uintmax_t line_number(FileState &state, size_t line_start);
    uintmax_t text_offset(FileState &state, size_t line_start, size_t position);
    size_t record_text_end(size_t begin, size_t limit) const;
    void json_line(FileState &state, size_t begin, size_t limit, bool context, const MatchedRecord *record);
    size_t grepbuf(FileState &state, size_t begin, size_t limit);

    const SearchSettings &settings_;
    const Matcher &matcher_;
    const Colors &colors_;
    OutputWriter &out_;
    FILE *err_;
    std::vector<char> buffer_;  // the blocks read (a mapped file is searched in place)
    char *buf_ = nullptr;  // the current input's text: buffer_, or the mapping at FileState::file_offset
    const MappedFile *mapped_ = nullptr;  // the current input's mapping, if it is mapped
    int offset_width_ = 0;  // of line numbers and byte offsets (-T)
    bool used_ = false;  // something was written before: a group separator may be due
    struct SortedRecord {
        int errors;  // the fewest of its spans (INT_MAX without any)
        std::string bytes;  // as it is written
    };
    std::vector<SortedRecord> sorted_;
};

}  // namespace qgrep

#endif
