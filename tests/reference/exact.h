// Brute-force reference for the exact simple engines: the records (lines) that a plain pattern
// selects, with -i (ASCII case folding), -w, -x and -v. Slow and obvious on purpose.
#pragma once
#include <string>
#include <vector>

namespace exact_ref {

struct Options {
    bool icase = false, word = false, line = false, inverse = false;
};

inline char fold(char c, bool icase) { return icase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool is_word(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the line (without its newline) holds the pattern under the options.
inline bool line_matches(const std::string &line, const std::string &pat, const Options &o) {
    const size_t m = pat.size();
    if (m > line.size()) return false;
    for (size_t at = 0; at + m <= line.size(); ++at) {
        if (o.line && (at != 0 || m != line.size())) return false;
        bool same = true;
        for (size_t i = 0; i < m && same; ++i) same = fold(line[at + i], o.icase) == fold(pat[i], o.icase);
        if (!same) continue;
        if (o.word && ((at > 0 && is_word(line[at - 1])) || (at + m < line.size() && is_word(line[at + m]))))
            continue;
        return true;
    }
    return false;
}

// The selected lines, each with its newline (a last line without one gets it added).
inline std::vector<std::string> select(const std::string &text, const std::string &pat, const Options &o) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        if (line_matches(line, pat, o) != o.inverse) out.push_back(line + "\n");
        start = end + 1;
    }
    return out;
}

// Records cut by a delimiter (one that cannot overlap itself): with outtail the delimiter ends a
// record, else it begins one. Records are written as they stand, nothing added.
inline std::vector<std::string> split_records(const std::string &text, const std::string &delim, bool outtail) {
    std::vector<std::string> recs;
    size_t start = 0, at = 0;
    while ((at = text.find(delim, at)) != std::string::npos) {
        size_t cut = outtail ? at + delim.size() : at;
        if (cut > start) recs.push_back(text.substr(start, cut - start));
        start = cut;
        at += delim.size();
    }
    if (start < text.size()) recs.push_back(text.substr(start));
    return recs;
}

inline std::vector<std::string> select_delimited(const std::string &text, const std::string &pat,
                                                 const std::string &delim, bool outtail, const Options &o) {
    std::vector<std::string> out;
    for (const auto &r : split_records(text, delim, outtail)) {
        bool has = false;
        for (size_t at = 0; !has && at + pat.size() <= r.size(); ++at) {
            has = true;
            for (size_t i = 0; i < pat.size() && has; ++i) has = fold(r[at + i], o.icase) == fold(pat[i], o.icase);
        }
        if (has != o.inverse) out.push_back(r);
    }
    return out;
}

}  // namespace exact_ref
