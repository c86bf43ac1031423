// Fuzz target: pattern, options and text through memquarn into a caller's buffer.
//
// Input layout: byte 0 options (-i, -v, -x, -w, -d @@, -t, -n, -c, one bit each), byte 1 the number of
// errors (0 to 3) and in its top bit UTF-8 text (-CPUTF8), byte 2 the pattern length,
// then the pattern, then the text. Whatever the input, the search must stay inside the caller's
// buffers and write exactly what a search of the same text in a file writes. For a plain pattern
// (letters and digits only, no option that changes what a record is), the records written must
// be exactly the lines that a brute-force edit-distance matcher selects.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/state.h"

#include <unistd.h>

static FILE *report = stderr;  // the real standard error, for disagreements

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    report = fdopen(dup(2), "w");
    std::freopen("/dev/null", "r", stdin);
    return 0;
}

namespace {

unsigned char fold(unsigned char c, bool icase) { return icase && c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool is_word(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The smallest number of edits that turns the pattern into some substring of line (or, with
// whole_line, into the whole line).
int distance(const std::string &pat, const std::string &line, bool icase, bool whole_line) {
    const size_t m = pat.size();
    std::vector<int> col(m + 1), prev(m + 1);
    for (size_t i = 0; i <= m; i++) prev[i] = static_cast<int>(i);
    int best = whole_line ? -1 : prev[m];
    for (size_t j = 0; j < line.size(); j++) {
        col[0] = whole_line ? static_cast<int>(j + 1) : 0;
        for (size_t i = 1; i <= m; i++) {
            int sub = prev[i - 1] + (fold(pat[i - 1], icase) == fold(line[j], icase) ? 0 : 1);
            col[i] = std::min({sub, prev[i] + 1, col[i - 1] + 1});
        }
        std::swap(col, prev);
        if (!whole_line) best = std::min(best, prev[m]);
    }
    return whole_line ? prev[m] : best;
}

// Exact whole-word occurrence test, for -w without errors.
bool has_word(const std::string &pat, const std::string &line, bool icase) {
    for (size_t s = 0; s + pat.size() <= line.size(); s++) {
        bool eq = true;
        for (size_t i = 0; i < pat.size() && eq; i++) eq = fold(pat[i], icase) == fold(line[s + i], icase);
        if (!eq) continue;
        bool before = s == 0 || !is_word(line[s - 1]);
        bool after = s + pat.size() == line.size() || !is_word(line[s + pat.size()]);
        if (before && after) return true;
    }
    return false;
}

std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start) + "<no newline>");
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const unsigned opts = data[0];
    const int errors = data[1] % 4;
    const size_t plen = std::min<size_t>(data[2] % 40, size - 3);
    std::string pattern(reinterpret_cast<const char *>(data + 3), plen);
    std::string text(reinterpret_cast<const char *>(data + 3 + plen), size - 3 - plen);
    if (pattern.empty() || pattern.find('\0') != std::string::npos || text.size() > 20000) return 0;
    // A word that starts with "@" names a list file to the argument expansion, in memory and file
    // mode alike: the words after it then shift, so that the file mode's path may become the
    // pattern and standard input the text. Such a pair of runs compares two different searches.
    if (pattern[0] == '@') return 0;
    const bool icase = opts & 1, invert = opts & 2, whole_line = opts & 4, word = (opts & 8) && !whole_line;
    std::vector<std::string> words{"quarn", "-V0", "-" + std::to_string(errors)};
    // UTF-8 text: on ASCII text and patterns it must select what the byte pages select.
    if (data[1] & 0x80) words.push_back("-CPUTF8");
    if (icase) words.push_back("-i");
    if (invert) words.push_back("-v");
    if (whole_line) words.push_back("-x");
    if (word) words.push_back("-w");
    // Options that change what a record is or how it is written: memory and file mode must
    // still agree, but the line reference below no longer applies.
    const bool records_changed = opts & 0xF0;
    if (opts & 16) {
        words.push_back("-d");
        words.push_back("@@");
    }
    if (opts & 32) words.push_back("-t");
    if (opts & 64) words.push_back("-n");
    if (opts & 128) words.push_back("-c");
    words.push_back("-e");
    words.push_back(pattern);
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The caller's buffers: the text with the documented room after it, poisoned guard bytes
    // around the output (checked afterwards).
    std::vector<char> in(text.size() + QUARN_MEM_ROOM, '\x5A');
    std::memcpy(in.data(), text.data(), text.size());
    const std::vector<char> in_before = in;
    const int outlen = 1 << 16;
    std::vector<char> out(outlen + 64, '\x77');
    EXITONERROR = 0;
    int r = memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), in.data(),
                     outlen, out.data());
    for (int i = outlen; i < outlen + 64; i++)
        if (out[static_cast<size_t>(i)] != '\x77') std::abort();  // written past the caller's buffer
    if (in != in_before) std::abort();                             // the caller's text was not restored

    // Any pattern: memory mode selects and writes exactly what a search of the same bytes in a
    // file does.
    const std::string got_mem(out.data(), static_cast<size_t>(quarn_outpointer));
    {
        static const std::string path = "/tmp/quarn-fuzz-memsearch-" + std::to_string(getpid());
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::vector<std::string> fwords = words;
        fwords.push_back(path);
        std::vector<char *> fargv;
        for (auto &w : fwords) fargv.push_back(w.data());
        fargv.push_back(nullptr);
        std::vector<char> fout(outlen);
        EXITONERROR = 0;
        int rf = filequarn(static_cast<int>(fwords.size()), fargv.data(), outlen, fout.data());
        std::string got_file(fout.data(), static_cast<size_t>(quarn_outpointer));
        if (rf != r || got_file != got_mem) {
            std::fprintf(report, "pattern '%s' errors %d opts %u: memory %d, file %d\nmemory:\n%s\nfile:\n%s\n",
                         pattern.c_str(), errors, opts, r, rf, got_mem.c_str(), got_file.c_str());
            std::fflush(report);
            std::abort();
        }
    }

    // The reference applies to plain patterns of letters and digits that the matcher can find.
    bool plain = std::all_of(pattern.begin(), pattern.end(), [](char c) { return is_word(static_cast<unsigned char>(c)); });
    if (!plain || records_changed || r < 0 || static_cast<int>(pattern.size()) <= errors || (word && errors > 0))
        return 0;
    if (text.find('\0') != std::string::npos || text.find('\r') != std::string::npos) return 0;
    for (unsigned char c : text)
        if (c >= 0x80) return 0;  // bytes above 127 fold by the code page, not by ASCII
    // Memory mode searches the whole text: a last line without its newline is written with one.
    std::string expected;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        bool hit = word ? has_word(pattern, line, icase) : distance(pattern, line, icase, whole_line) <= errors;
        if (hit != invert) expected += line + "\n";
        start = nl + 1;
    }
    // The engines agree on which records are selected; where an empty first record's newline is
    // written (first, or owed to the end of the output) differs by engine, so compare the records
    // as sorted lists.
    const std::string &got = got_mem;
    if (sorted_lines(got) != sorted_lines(expected)) {
        std::fprintf(report, "pattern '%s' errors %d opts %u\nexpected:\n%s\ngot:\n%s\n", pattern.c_str(),
                     errors, opts, expected.c_str(), got.c_str());
        std::fflush(report);
        std::abort();
    }
    return 0;
}
