// A brute-force matcher for coded patterns, for comparing the bit-parallel search with.
//
// It reads the coded pattern the way the pattern syntax defines it, not the way the masks encode
// it: the delimiter term, then terms joined by AND or OR codes, each a row of elements (a byte, a
// class, any character, a newline, a word boundary, a line start), where a wildcard code lets any
// run of bytes follow the element before it. A record is judged on its match text: the last byte
// of the delimiter that opened it, its own bytes and the delimiter that closes it. Everything is
// a plain simulation of the set of matched prefixes, one byte at a time.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ref {

struct Element {
    enum Kind { BYTE, CLASS, ANY, GAP } kind = BYTE;
    unsigned char byte = 0;
    bool member[256] = {};
    bool negated = false;
};

using Term = std::vector<Element>;

struct Coded {
    std::string delimiter;   // the delimiter bytes as the text holds them
    std::vector<Term> terms;
    bool all = false;        // AND (every term) rather than OR (any term)
};

// Parses a coded pattern that begins with its delimiter part; ms are the 16 metasymbol codes.
inline Coded parse(const std::string &coded, const unsigned char *ms, bool regex_any = false) {
    Coded c;
    size_t j = 0;
    for (; j < coded.size() && static_cast<unsigned char>(coded[j]) != ms[11]; j++) {
        unsigned char x = static_cast<unsigned char>(coded[j]);
        if (x != ms[5] && x != ms[6]) c.delimiter += static_cast<char>(x);
    }
    j++;
    c.terms.emplace_back();
    auto any_but_newline = [&](bool *set) {
        for (int b = 0; b < 256; b++) set[b] = regex_any || b != '\n';
    };
    for (; j < coded.size(); j++) {
        unsigned char x = static_cast<unsigned char>(coded[j]);
        Term &t = c.terms.back();
        Element e;
        if (x == ms[5] || x == ms[6] || x == ms[1] || x == ms[2]) continue;
        if (x == ms[11] || x == ms[10]) {
            c.all = x == ms[11];
            c.terms.emplace_back();
            continue;
        }
        if (x == ms[8]) {
            e.kind = Element::GAP;
        } else if (x == ms[14]) {
            e.kind = Element::CLASS;
            any_but_newline(e.member);
        } else if (x == ms[0]) {
            e.kind = Element::CLASS;
            for (int b = 1; b < 128; b++)
                e.member[b] = !((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'));
        } else if (x == ms[15]) {
            e.kind = Element::CLASS;
            e.member['\n'] = e.member[ms[15]] = true;
        } else if (x == ms[3]) {
            e.kind = Element::CLASS;
            j++;
            if (j < coded.size() && static_cast<unsigned char>(coded[j]) == ms[7]) {
                e.negated = true;
                j++;
            }
            int prev = -1;
            for (; j < coded.size() && static_cast<unsigned char>(coded[j]) != ms[4]; j++) {
                unsigned char y = static_cast<unsigned char>(coded[j]);
                if (y == ms[13] && prev >= 0 && j + 1 < coded.size()) {
                    unsigned char hi = static_cast<unsigned char>(coded[++j]);
                    for (int b = prev; b <= hi; b++) e.member[b] = true;
                    prev = -1;
                } else if (y == ms[14]) {
                    any_but_newline(e.member);
                    prev = -1;
                } else {
                    e.member[y] = true;
                    prev = y;
                }
            }
            if (e.negated)
                for (bool &m : e.member) m = !m;
        } else {
            e.kind = Element::BYTE;
            e.byte = x;
        }
        t.push_back(e);
    }
    return c;
}

inline bool element_matches(const Element &e, unsigned char b) {
    return e.kind == Element::BYTE ? e.byte == b : e.member[b];
}

// Does the term occur in the text (as a subsequence with gaps when spread is set)? A set of
// states, one for each number of elements matched so far: a match may begin at every byte, a
// wildcard lets its state wait over any bytes, and with spread every state may wait.
inline bool term_occurs(const Term &t, const std::string &text, bool spread) {
    const size_t m = t.size();
    std::vector<char> now(m + 1, 0), next(m + 1, 0);
    auto close = [&](std::vector<char> &st) {
        st[0] = 1;
        for (size_t k = 0; k < m; k++)
            if (st[k] && t[k].kind == Element::GAP) st[k + 1] = 1;
    };
    close(now);
    if (now[m]) return true;
    for (unsigned char b : text) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t k = 0; k < m; k++) {
            if (!now[k]) continue;
            if (t[k].kind == Element::GAP || spread) next[k] = 1;
            if (t[k].kind != Element::GAP && element_matches(t[k], b)) next[k + 1] = 1;
        }
        close(next);
        if (next[m]) return true;
        now.swap(next);
    }
    return false;
}

inline bool record_matches(const Coded &c, const std::string &text, bool spread) {
    if (c.all) {
        for (const Term &t : c.terms)
            if (!term_occurs(t, text, spread)) return false;
        return true;
    }
    for (const Term &t : c.terms)
        if (term_occurs(t, text, spread)) return true;
    return false;
}

struct Record {
    std::string bytes;   // opening delimiter (none for the first record) and the record's own bytes
    size_t at;           // where the bytes begin in the newline, text and delimiter
    std::string match_text;
    int number;          // as the engine counts it
};

// Splits a text into records: the text stands between a newline in front and a closing copy of
// the delimiter behind; the empty rest after a final delimiter is no record, and the text's last
// bytes stay in the last record even when they begin the delimiter that closes it.
inline std::vector<Record> records(const std::string &file, const std::string &delim, bool delimiter_option) {
    const std::string s = "\n" + file + delim;
    const size_t k = delim.size();
    std::vector<Record> out;
    int n = (delimiter_option && file.compare(0, k, delim) == 0 && file.size() >= k) ? -1 : 0;
    size_t open = std::string::npos;   // S index of the opening delimiter
    size_t from = 0;
    for (size_t o = 0; o + k <= s.size();) {
        if (s.compare(o, k, delim) != 0) {
            o++;
            continue;
        }
        n++;
        Record r;
        r.number = n;
        // A delimiter that the copy behind the text only completes leaves the text's own bytes
        // of it in the record (a file ending in one newline, with a two-newline delimiter).
        const size_t text_end = 1 + file.size();
        const size_t stop = o < text_end && o + k > text_end ? text_end : o;
        if (open == std::string::npos) {
            r.bytes = stop >= 1 ? s.substr(1, stop - 1) : std::string();
            r.at = 1;
            r.match_text = s.substr(0, o + k);
        } else {
            r.bytes = s.substr(open, stop - open);
            r.at = open;
            r.match_text = s.substr(open + k - 1, o + k - (open + k - 1));
        }
        size_t own = open == std::string::npos ? (o >= 1 ? o - 1 : 0) : o - open - k;
        bool closed_by_added = o >= 1 + file.size();
        if (!(closed_by_added && own == 0)) out.push_back(r);
        open = o;
        from = o + k;
        o = from;
    }
    return out;
}

}  // namespace ref
