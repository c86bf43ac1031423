// Reference matcher for full regular expressions with errors, for the randomized engine tests.
//
// Deliberately unlike the engines: the expression becomes a Thompson automaton (states joined by
// empty moves and single-byte moves), and a dynamic program over its states runs along the text,
// holding for every state the fewest errors with which some stretch of the text ending at the
// current byte leads there. A byte may be inserted (stay, +1), a byte move may be taken on a
// matching byte (+0), on another byte (+1, substitution) or without a byte (+1, deletion). A
// match may begin anywhere.
//
// Records are opened and closed by newlines: the opening one is an ordinary byte of the record's
// text, the closing one may only be matched exactly, with nothing deleted after it.
//
// Syntax: literal bytes, `.` (any byte), `^` and `$` (a newline), `[...]` (bytes and ranges a-z;
// `[^...]` every other byte, the newline included),
// `\x`, groups, `|`, `*`, `?`.
#pragma once

#include <bitset>
#include <string>
#include <vector>

namespace ref_regex {

struct State {
    std::vector<int> eps;
    std::bitset<256> bytes;  // a byte move to `to` on these bytes, when to >= 0
    int to = -1;
    bool exact = false;      // the move takes a matching byte only: no substitution, no deletion
};

class Matcher {
  public:
    // With exact_anchors, `^` and `$` admit no errors, as the compiler makes every newline
    // position of a pattern exact.
    explicit Matcher(const std::string &expr, bool exact_anchors = false)
        : s_(expr), exact_anchors_(exact_anchors) {
        auto f = alt();
        start_ = f.first;
        accept_ = f.second;
        ok_ = pos_ == s_.size();
    }
    bool ok() const { return ok_; }

    // Fewest errors with which the expression matches some stretch of text, capped at cap + 1.
    // `cost` is left holding the errors of every state after the last byte.
    int errors(const std::string &text, int cap, std::vector<int> &cost) const {
        const int inf = cap + 1;
        cost.assign(st_.size(), inf);
        std::vector<int> next(st_.size());
        int best = inf;
        for (std::size_t i = 0;; ++i) {
            cost[start_] = 0;
            close(cost, inf, true);
            if (cost[accept_] < best) best = cost[accept_];
            if (i == text.size()) break;
            unsigned char x = static_cast<unsigned char>(text[i]);
            for (std::size_t s = 0; s < st_.size(); ++s) next[s] = std::min(inf, cost[s] + 1);
            for (std::size_t s = 0; s < st_.size(); ++s) {
                if (st_[s].to < 0 || cost[s] >= inf) continue;
                if (!st_[s].bytes[x] && st_[s].exact) continue;
                int c = cost[s] + (st_[s].bytes[x] ? 0 : 1);
                if (c < next[st_[s].to]) next[st_[s].to] = c;
            }
            cost.swap(next);
        }
        return best;
    }

    // The newline that closes a record is taken by an exact move only, and nothing is deleted
    // after it: a record end carries no errors.
    bool record_matches(const std::string &record, int d) const {
        std::vector<int> cost;
        if (errors("\n" + record, d, cost) <= d) return true;
        const int inf = d + 1;
        std::vector<int> next(st_.size(), inf);
        for (std::size_t s = 0; s < st_.size(); ++s)
            if (st_[s].to >= 0 && st_[s].bytes['\n'] && cost[s] < next[st_[s].to])
                next[st_[s].to] = cost[s];
        close(next, inf, false);
        return next[accept_] <= d;
    }

  private:
    using Frag = std::pair<int, int>;
    std::string s_;
    bool exact_anchors_;
    std::size_t pos_ = 0;
    std::vector<State> st_;
    int start_ = 0, accept_ = 0;
    bool ok_ = false;

    int add() {
        st_.emplace_back();
        return static_cast<int>(st_.size()) - 1;
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    // Empty moves, and with `deletions` byte moves taken without a byte at one error each.
    void close(std::vector<int> &cost, int inf, bool deletions) const {
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t s = 0; s < st_.size(); ++s) {
                if (cost[s] >= inf) continue;
                for (int t : st_[s].eps)
                    if (cost[s] < cost[t]) cost[t] = cost[s], changed = true;
                if (deletions && st_[s].to >= 0 && !st_[s].exact && cost[s] + 1 < cost[st_[s].to])
                    cost[st_[s].to] = cost[s] + 1, changed = true;
            }
        }
    }

    Frag byte_move(const std::bitset<256> &set) {
        int a = add(), b = add();
        st_[a].bytes = set;
        st_[a].to = b;
        return {a, b};
    }
    Frag alt() {
        Frag l = cat();
        if (peek() != '|') return l;
        ++pos_;
        Frag r = alt();
        int a = add(), b = add();
        st_[a].eps = {l.first, r.first};
        st_[l.second].eps.push_back(b);
        st_[r.second].eps.push_back(b);
        return {a, b};
    }
    Frag cat() {
        Frag f = rep();
        while (peek() != '\0' && peek() != '|' && peek() != ')') {
            Frag g = rep();
            st_[f.second].eps.push_back(g.first);
            f.second = g.second;
        }
        return f;
    }
    Frag rep() {
        Frag f = atom();
        while (peek() == '*' || peek() == '?') {
            bool star = s_[pos_++] == '*';
            int a = add(), b = add();
            st_[a].eps = {f.first, b};
            st_[f.second].eps.push_back(b);
            if (star) st_[f.second].eps.push_back(f.first);
            f = {a, b};
        }
        return f;
    }
    Frag atom() {
        std::bitset<256> set;
        char c = peek();
        if (c == '(') {
            ++pos_;
            Frag f = alt();
            if (peek() == ')') ++pos_;
            return f;
        }
        ++pos_;
        if (c == '.') {
            set.set();
        } else if (c == '^' || c == '$') {
            set.set('\n');
            Frag f = byte_move(set);
            st_[f.first].exact = exact_anchors_;
            return f;
        } else if (c == '\\') {
            set.set(static_cast<unsigned char>(peek()));
            ++pos_;
        } else if (c == '[') {
            bool negate = peek() == '^';
            if (negate) ++pos_;
            while (pos_ < s_.size() && s_[pos_] != ']') {
                unsigned char lo = static_cast<unsigned char>(s_[pos_++]), hi = lo;
                if (peek() == '-') {
                    hi = static_cast<unsigned char>(s_[pos_ + 1]);
                    pos_ += 2;
                }
                for (int b = lo; b <= hi; ++b) set.set(static_cast<std::size_t>(b));
            }
            ++pos_;
            if (negate) set.flip();
        } else {
            set.set(static_cast<unsigned char>(c));
        }
        return byte_move(set);
    }
};

}  // namespace ref_regex
