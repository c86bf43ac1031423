// The input of --delimiter: the text cut into records where a delimiter string occurs, each record
// followed by a NUL byte, so that the searcher and the matcher take the records as they take the
// records of -z (a NUL inside the text ends a record too).
//
// A delimiter that ends in a newline ends the record it closes (as a line's newline does: "\n\n"
// makes paragraphs the records, each with the empty line behind it); any other delimiter begins
// the record it opens ("From " makes each message of a mailbox a record), and the text before its
// first occurrence is a record of its own. Every occurrence counts, also one that overlaps the one
// before (three newlines hold "\n\n" twice), and no record is empty where a cut would fall at the
// start of the text.
//
// Streamed: the reader holds one block of the text and the bytes that may begin an occurrence not
// yet complete, so a file of any size is cut in bounded memory, and an occurrence split by two
// reads of the source is found as any other.
//
// Tested by tests/qgrep/approximate_random.py (records against quarn2 -d) and
// tests/qgrep/qgrep_cases.py.
#ifndef QGREP_DELIMITED_INPUT_H
#define QGREP_DELIMITED_INPUT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qgrep {

class DelimitedInput {
public:
    // source reads up to n bytes into its buffer as read(2) does: a count, 0 at the end, -1 after
    // an error.
    using Source = std::function<long(char *buffer, size_t n)>;
    DelimitedInput(std::string delimiter, Source source);

    // Up to size bytes of the cut text: a count, 0 at the end, -1 after the source's error (the
    // bytes before it come first).
    long read(char *out, size_t size);

    // Whether a delimiter ends the records it closes (else it begins the records it opens).
    static bool ends_records(const std::string &delimiter) { return !delimiter.empty() && delimiter.back() == '\n'; }

private:
    bool refill();

    std::string delimiter_;
    bool ends_records_;
    Source source_;
    std::vector<char> raw_;
    size_t begin_ = 0, end_ = 0;  // raw_[begin_, end_) is the text from offset at_ on
    uintmax_t at_ = 0;
    uintmax_t scanned_ = 0;  // occurrences that begin before this offset are known
    std::deque<uintmax_t> cuts_;  // offsets before which a record ends, increasing
    bool ended_ = false, failed_ = false;
};

}  // namespace qgrep

#endif
