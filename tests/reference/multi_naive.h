// A naive multi-pattern matcher: every pattern tried at every position of every line.
//
// A pattern is one line of a pattern file: a leading "^" or "$" and a trailing one (not after a
// backslash) stand for a newline, a backslash makes the next character literal, and with
// whole-line matching the pattern is framed by newlines. A line is selected when some non-empty
// pattern occurs in the line framed by newlines ("\n" + line + "\n"), comparing through the fold
// table; with whole words the match must not touch a letter or digit on a side that is not a
// newline. A last line without its newline is a line like any other.
#pragma once

#include <string>
#include <vector>

namespace naive_multi {

struct Options {
    bool wholeline = false;
    bool word = false;
    const unsigned char *fold = nullptr;  // 256 bytes, or none for exact bytes
};

inline std::string convert(std::string s, bool wholeline) {
    if (wholeline) s = "\n" + s + "\n";
    size_t n = s.size();
    if (n >= 1 && (s[0] == '^' || s[0] == '$')) s[0] = '\n';
    if (n > 1 && (s[n - 1] == '^' || s[n - 1] == '$') && s[n - 2] != '\\') s[n - 1] = '\n';
    std::string out;
    for (size_t k = 0; k < n; ++k) {
        if (s[k] == '\\') {
            if (k + 1 < n) out += s[++k];
        } else {
            out += s[k];
        }
    }
    return out;
}

inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t k = 0;
    while (k < text.size()) {
        size_t nl = text.find('\n', k);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(k, nl - k));
        k = nl + 1;
    }
    return lines;
}

inline bool word_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when some pattern occurs in the line.
inline bool line_matches(const std::string &line, const std::vector<std::string> &pats, const Options &o) {
    std::string f = "\n" + line + "\n";
    auto fold = [&](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return o.fold ? o.fold[u] : u;
    };
    for (const std::string &p : pats) {
        if (p.empty() || p.size() > f.size()) continue;
        for (size_t s = 0; s + p.size() <= f.size(); ++s) {
            size_t k = 0;
            while (k < p.size() && fold(p[k]) == fold(f[s + k])) ++k;
            if (k < p.size()) continue;
            if (o.word) {
                if (f[s] != '\n' && s > 0 && word_char(static_cast<unsigned char>(f[s - 1]))) continue;
                size_t e = s + p.size();
                if (f[e - 1] != '\n' && e < f.size() && word_char(static_cast<unsigned char>(f[e]))) continue;
            }
            return true;
        }
    }
    return false;
}

// The selected lines (each with a newline) of text for the lines of a pattern file.
inline std::string select(const std::string &text, const std::string &pattern_file, const Options &o,
                          bool inverse, int *count) {
    std::vector<std::string> pats;
    for (const std::string &l : split_lines(pattern_file)) pats.push_back(convert(l, o.wholeline));
    std::string out;
    *count = 0;
    for (const std::string &line : split_lines(text)) {
        if (line_matches(line, pats, o) != inverse) {
            out += line + "\n";
            ++*count;
        }
    }
    return out;
}

}  // namespace naive_multi
