// Reference for the approximate bit-parallel engines: a dynamic-programming matcher, one record at
// a time, over the positions of a coded pattern.
//
// A position is a set of bytes with two marks: exact (no substitution may put a byte there and no
// deletion may skip it; insertions after it are allowed) and keep (once reached it stays reached:
// a wildcard follows it, or -p is in force). The body of a coded pattern is one or more terms
// joined by AND (all must match) or OR (one must). A term matches a record with cost c when some
// substring of the record's text turns into the term by insertions, deletions and substitutions of
// total cost c; the last position of a term is kept, so the match may end anywhere.
//
// The text of a record, as the engines see it: the last byte of the delimiter in front of it (for
// the first record, the newline in front of the file), the record's bytes, and the delimiter that
// closes it. Nothing is matched before that first byte.
#pragma once

#include <algorithm>
#include <bitset>
#include <string>
#include <vector>

namespace ref_approx {

struct Position {
    std::bitset<256> bytes;
    bool exact = false;
    bool keep = false;
};

using Term = std::vector<Position>;

struct Pattern {
    std::vector<Term> terms;
    bool all_terms = false;   // AND; else OR
};

struct Costs {
    int ins = 1, del = 1, sub = 1;
};

constexpr int INF = 1 << 20;

// The smallest cost with which term occurs in text (INF when it cannot).
inline int term_cost(const Term &term, const std::string &text, Costs c) {
    const int L = static_cast<int>(term.size());
    std::vector<int> cur(L + 1, INF), nxt(L + 1);
    cur[0] = 0;
    int best = INF;
    for (unsigned char ch : text) {
        nxt[0] = 0;
        for (int j = 1; j <= L; ++j) {
            const Position &p = term[j - 1];
            int v = INF;
            if (p.bytes[ch]) v = std::min(v, cur[j - 1]);
            if (!p.exact) v = std::min(v, cur[j - 1] + c.sub);
            const bool kept = p.keep || j == L;
            v = std::min(v, cur[j] + (kept ? 0 : c.ins));
            if (!p.exact) v = std::min(v, nxt[j - 1] + c.del);
            nxt[j] = std::min(v, INF);
        }
        best = std::min(best, nxt[L]);
        std::swap(cur, nxt);
    }
    return best;
}

inline bool record_matches(const Pattern &pat, const std::string &text, int D, Costs c) {
    int within = 0;
    for (const Term &t : pat.terms)
        if (term_cost(t, text, c) <= D) ++within;
    return pat.all_terms ? within == static_cast<int>(pat.terms.size()) : within > 0;
}

// What an engine writes for newline records with record numbers (-n) and no other prefix: "k: "
// and the line with its newline, for each selected line k of file. A last line without a newline
// is closed by one. An empty line is written as its newline followed by the prefix, as the record
// output writes the empty lines at the head of a record before the prefixes.
inline std::string expected_lines(const Pattern &pat, const std::string &file, int D, Costs c,
                                  bool inverse) {
    std::string out;
    size_t pos = 0;
    int k = 0;
    while (pos < file.size()) {
        size_t nl = file.find('\n', pos);
        if (nl == std::string::npos) nl = file.size();
        const std::string line = file.substr(pos, nl - pos);
        ++k;
        if (record_matches(pat, "\n" + line + "\n", D, c) != inverse) {
            out += std::to_string(k) + ": " + line + "\n";
        }
        pos = nl + 1;
    }
    return out;
}

}  // namespace ref_approx
