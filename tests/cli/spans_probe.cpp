// The span finder from the command line, for tests/cli/spans_random.py: compiles a pattern with
// options through the library as a caller does, asks the engine about each record on its own
// (the record alone in memory, with delimiters around it as its placement says), and prints the
// record's verdict and its spans with their edits.
//
// Input, one command a line, every byte string in hex:
//   JOB hex(delimiter) hex(word) ...   the -d delimiter as the engines see it (-: lines), then
//                            the options and the pattern as words after the program name
//   XLAT hex(text)           a text to give back in the character codes of the job's pattern
//   REC hex(record) PLACE    a record to judge (a line, or with -d the text between delimiters);
//                            PLACE says what stands around it in the input: mid (delimiters on
//                            both sides), start (first in the input), end (last, nothing behind
//                            it), alone (both)
//   END                      runs the job: a CODES line, one line per record, then "DONE"
// Output: "CODES <codes> <word> <meta> <xlat> ..." (codes 1 when the engines search character
// codes, word the 256 word flags of the codes as hex bytes, meta the 16 metasymbol bytes, then
// the XLAT texts in codes); per record "<selected> <text> <span> ..." where text is the record
// as the finder saw it (codes in UTF-8 mode) and a span is start,end,errors,term,edits,deletions
// (edits one letter a byte: e exact, s substituted, i inserted; deletions the offsets joined by
// ':', or '-'), then the word "FORMS" when the record handed over with its delimiters (as the
// plain and set engines print it) gave other spans, and "FAST" when a finder without its fast
// paths (the general dynamic program alone) gave other spans or edits; a job that fails to
// compile prints "FAIL".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/match_spans.h"

namespace {

std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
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

// Text in the codes the engines search, or as it is when they search bytes.
std::string coded(const std::string &text) {
    if (!UTF8_CODES) return text;
    std::vector<unsigned char> codes(2 * text.size() + 1);
    const long n = utf8_translate(reinterpret_cast<const unsigned char *>(text.data()), static_cast<long>(text.size()),
                                  codes.data());
    return std::string(reinterpret_cast<const char *>(codes.data()), static_cast<size_t>(n));
}

bool selected(int patlen, char *pattern, const std::string &text, std::vector<char> &out) {
    std::vector<char> block(text.size() + QUARN_MEM_ROOM, 0);
    std::memcpy(block.data(), text.data(), text.size());
    const int rc = memquarn_search(patlen, pattern, static_cast<int>(text.size()), block.data(),
                                   static_cast<int>(out.size()), out.data());
    return rc >= 0 && num_of_matched > 0;
}

std::string describe(const std::vector<MatchSpan> &spans, const std::vector<SpanEdits> &edits, long shift) {
    std::string line;
    for (size_t i = 0; i < spans.size(); ++i) {
        const MatchSpan &s = spans[i];
        line += " " + std::to_string(s.start - shift) + "," + std::to_string(s.end - shift) + "," +
                std::to_string(s.errors) + "," + std::to_string(s.term) + ",";
        for (SpanByte b : edits[i].bytes) line += b == SpanByte::exact ? 'e' : b == SpanByte::substituted ? 's' : 'i';
        if (edits[i].bytes.empty()) line += '-';
        line += ",";
        if (edits[i].deletions.empty()) line += "-";
        for (size_t d = 0; d < edits[i].deletions.size(); ++d)
            line += (d ? ":" : "") + std::to_string(edits[i].deletions[d] - shift);
    }
    return line;
}

struct Record {
    std::string bytes, place;
};

void run(const std::string &delimiter_text, const std::vector<std::string> &words, const std::vector<std::string> &xlat,
         const std::vector<Record> &records) {
    std::vector<std::string> storage{"quarn"};
    for (const auto &w : words) storage.push_back(w);
    std::vector<char *> argv;
    for (auto &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXITONERROR = 0;
    static char pattern[MAXPATT + 16];
    const int patlen = memquarn_init(static_cast<int>(storage.size()), argv.data(), MAXPATT, pattern);
    std::vector<char> out(1 << 20);
    const bool lines = delimiter_text.empty();
    bool ok = patlen >= 0;
    // One search compiles the pattern, so that the codes and the finder's state are there.
    if (ok) selected(patlen, pattern, "x\n", out);
    if (ok) {
        std::string head = "CODES " + std::string(UTF8_CODES ? "1" : "0") + " ";
        std::string word(256, '\0');
        for (int b = 0; b < 256; ++b) word[static_cast<size_t>(b)] = UTF8_WORD_CODE[b] ? 1 : 0;
        head += hex(word) + " " + hex(std::string(reinterpret_cast<const char *>(metasymb), 16));
        for (const auto &x : xlat) head += " " + (x.empty() ? std::string("-") : hex(coded(x)));
        std::cout << head << "\n";
    }
    const SpanFinder finder;
    const SpanFinder general(SpanFinder::Paths::general_only);
    const std::string delimiter = coded(delimiter_text);
    for (size_t r = 0; ok && r < records.size(); ++r) {
        const Record &rec = records[r];
        const bool front = lines || rec.place == "mid" || rec.place == "end";
        const bool back = lines ? rec.place != "alone" && rec.place != "end" : rec.place == "mid" || rec.place == "start";
        const std::string sep = lines ? std::string("\n") : delimiter_text;
        const std::string text = (front && !lines ? sep : "") + rec.bytes + (back ? sep : "");
        const bool sel = selected(patlen, pattern, text, out);
        const std::string own = coded(rec.bytes);
        const std::string before = front ? (lines ? std::string("\n") : delimiter) : std::string();
        const std::string after = back ? (lines ? std::string("\n") : delimiter) : std::string();
        std::vector<MatchSpan> spans;
        std::vector<SpanEdits> edits;
        finder.find(reinterpret_cast<const unsigned char *>(own.data()), own.size(), before, after, spans, &edits);
        std::string line = (sel ? "1 " : "0 ") + (own.empty() ? std::string("-") : hex(own));
        line += describe(spans, edits, 0);
        // The same record as the plain and set engines print it: with the delimiter in front
        // (and with -t behind) inside the text handed over.
        const std::string printed = before + own + (OUTTAIL ? after : std::string());
        SpanRecord whole;
        whole.text = reinterpret_cast<const unsigned char *>(printed.data());
        whole.size = printed.size();
        whole.own_begin = before.size();
        whole.own_end = before.size() + own.size();
        if (!OUTTAIL) whole.after = after;
        std::vector<MatchSpan> spans2;
        std::vector<SpanEdits> edits2;
        finder.find(whole, spans2, &edits2);
        if (describe(spans2, edits2, static_cast<long>(before.size())) != describe(spans, edits, 0)) line += " FORMS";
        std::vector<MatchSpan> spans3;
        std::vector<SpanEdits> edits3;
        general.find(reinterpret_cast<const unsigned char *>(own.data()), own.size(), before, after, spans3, &edits3);
        if (describe(spans3, edits3, 0) != describe(spans, edits, 0)) line += " FAST";
        std::cout << line << "\n";
    }
    if (!ok) std::cout << "FAIL\n";
    std::cout << "DONE" << std::endl;
}

}  // namespace

int main() {
    std::string line;
    std::vector<std::string> words, xlat;
    std::vector<Record> records;
    std::string delimiter;
    while (std::getline(std::cin, line)) {
        auto parts = split(line);
        if (parts.empty()) continue;
        if (parts[0] == "JOB") {
            words.clear();
            records.clear();
            xlat.clear();
            delimiter = parts.size() > 1 && parts[1] != "-" ? unhex(parts[1]) : std::string();
            for (size_t i = 2; i < parts.size(); ++i) words.push_back(unhex(parts[i]));
        } else if (parts[0] == "XLAT") {
            xlat.push_back(parts.size() > 1 ? unhex(parts[1]) : std::string());
        } else if (parts[0] == "REC") {
            Record r;
            r.bytes = parts.size() > 1 && parts[1] != "-" ? unhex(parts[1]) : std::string();
            r.place = parts.size() > 2 ? parts[2] : "mid";
            records.push_back(r);
        } else if (parts[0] == "END") {
            run(delimiter, words, xlat, records);
        }
    }
    return 0;
}
