// The span finder from the command line, for tests/cli/spans_random.py: compiles a pattern with
// options through the library as a caller does, asks the engine about each record on its own
// (the record alone in memory), and prints the record's verdict and its spans with their edits.
//
// Input, one command a line, every byte string in hex:
//   JOB hex(delimiter) hex(word) ...   the -d delimiter as the engines see it (empty: lines), then
//                            the options and the pattern as words after the program name
//   REC hex(record)          a record to judge (a line, or with -d the text between delimiters)
//   END                      runs the job: one output line per record, then "DONE"
// Output per record: "<selected> <span> ..." where a span is start,end,errors,term,edits,deletions
// (edits one letter a byte: e exact, s substituted, i inserted; deletions the offsets joined by
// ':', or '-'); a job that fails to compile prints "FAIL" for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/state.h"
#include "engines/match_spans.h"

namespace {

std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

// The record with its closing boundary, as the engine meets it at the end of a text.
bool selected(int patlen, char *pattern, const std::string &text, std::vector<char> &out) {
    std::vector<char> block(text.size() + QUARN_MEM_ROOM, 0);
    std::memcpy(block.data(), text.data(), text.size());
    const int rc = memquarn_search(patlen, pattern, static_cast<int>(text.size()), block.data(),
                                   static_cast<int>(out.size()), out.data());
    return rc >= 0 && num_of_matched > 0;
}

void run(const std::string &delimiter_text, const std::vector<std::string> &words,
         const std::vector<std::string> &records) {
    std::vector<std::string> storage{"quarn"};
    for (const auto &w : words) storage.push_back(w);
    std::vector<char *> argv;
    for (auto &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXITONERROR = 0;
    static char pattern[MAXPATT + 16];
    const int patlen = memquarn_init(static_cast<int>(storage.size()), argv.data(), MAXPATT, pattern);
    std::vector<char> out(1 << 20);
    // The delimiter of -d records as the engines see it, and the bytes before and after a record.
    const std::string delimiter = delimiter_text.empty() ? "\n" : delimiter_text;
    bool ok = patlen >= 0;
    for (size_t r = 0; ok && r < records.size(); ++r) {
        const std::string text = delimiter_text.empty() ? records[r] + "\n" : delimiter + records[r] + delimiter;
        const bool sel = selected(patlen, pattern, text, out);
        SpanFinder finder;
        std::vector<MatchSpan> spans;
        std::vector<SpanEdits> edits;
        const auto *bytes = reinterpret_cast<const unsigned char *>(records[r].data());
        const unsigned char before = static_cast<unsigned char>(delimiter.back());
        const unsigned char after = static_cast<unsigned char>(delimiter.front());
        finder.find(bytes, records[r].size(), before, after, spans, &edits);
        std::string line = sel ? "1" : "0";
        for (size_t i = 0; i < spans.size(); ++i) {
            const MatchSpan &s = spans[i];
            line += " " + std::to_string(s.start) + "," + std::to_string(s.end) + "," + std::to_string(s.errors) +
                    "," + std::to_string(s.term) + ",";
            for (SpanByte b : edits[i].bytes)
                line += b == SpanByte::exact ? 'e' : b == SpanByte::substituted ? 's' : 'i';
            if (edits[i].bytes.empty()) line += '-';
            line += ",";
            if (edits[i].deletions.empty()) line += "-";
            for (size_t d = 0; d < edits[i].deletions.size(); ++d)
                line += (d ? ":" : "") + std::to_string(edits[i].deletions[d]);
        }
        std::cout << line << "\n";
    }
    if (!ok) std::cout << "FAIL\n";
    std::cout << "DONE" << std::endl;
}

}  // namespace

int main() {
    std::string line;
    std::vector<std::string> words, records;
    std::string delimiter;
    while (std::getline(std::cin, line)) {
        auto parts = split(line);
        if (parts.empty()) continue;
        if (parts[0] == "JOB") {
            words.clear();
            records.clear();
            delimiter = parts.size() > 1 && parts[1] != "-" ? unhex(parts[1]) : std::string();
            for (size_t i = 2; i < parts.size(); ++i) words.push_back(unhex(parts[i]));
        } else if (parts[0] == "REC") {
            records.push_back(parts.size() > 1 ? unhex(parts[1]) : std::string());
        } else if (parts[0] == "END") {
            run(delimiter, words, records);
        }
    }
    return 0;
}
