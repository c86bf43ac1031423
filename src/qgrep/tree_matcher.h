// The exact matcher over grep's pattern trees (grep_syntax.h): grep's answer for one record at a
// time, where quarn's engines, which search whole blocks at full speed, would give a superset or
// do not say where the matches lie.
//
// It finds what grep finds: the leftmost match, then the longest there; with -w a match whose
// neighbours are no word characters, trying shorter matches at the same start and then later
// starts, as grep does; with -o the matches one after the other, each search starting where the
// last match ended (and, with -w, not held back by the word character before that place).
//
// Method: each pattern becomes a Thompson automaton over characters (instructions for a
// character, a set, any character, a split, a jump, an assertion and the match). A search runs
// all threads of the automaton side by side over the record's characters, adding a thread that
// starts at each place until a match is found; two threads in the same state are one, the one
// that started first, so the first match found with the smallest start and the last end reached
// from it are the leftmost-longest match. Time is the record's length times the automaton's size;
// no backtracking, so no pattern makes it slow beyond that.
//
// A set of fixed strings (every pattern a row of characters, as -F -f gives) is searched
// through a trie of the patterns' folded characters instead: at each place one walk down the
// trie finds every pattern that matches there, so thousands of patterns cost no more per place
// than their longest.
//
// Characters are decoded once per record (TextRecord): in UTF-8 a valid sequence is one character
// and any other byte one of its own, which only the same byte in the pattern matches (never "."
// or a set); in a single-byte locale every byte. Case folding compares characters by their
// lower-case form of the upper-case form; with accents folded also by the base letter of their
// canonical decomposition, as quarn's -ia does.
//
// A TreeMatcher is const after construction and keeps its per-search state in a Scratch that the
// caller owns, so matchers may be shared between threads.
//
// Tested by tests/qgrep/tree_matcher_test.cpp (leftmost-longest, -w retries, -o sequences,
// anchors and word assertions, folding, encoding errors) and through the command against GNU
// grep by tests/qgrep/grep_differential.py.
#ifndef QGREP_TREE_MATCHER_H
#define QGREP_TREE_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qgrep/grep_syntax.h"

namespace qgrep {

enum class Folding { none, case_only, case_and_accents };

// A record as characters: chars[i] begins at byte offsets[i]; offsets has one more entry, the
// record's length.
struct TextRecord {
    std::vector<uint32_t> chars;
    std::vector<size_t> offsets;
    void assign(const char *text, size_t length, TextCoding coding);
    size_t size() const { return chars.size(); }
};

struct CharSpan {
    size_t start, end;  // in characters
};

// The key by which folding compares characters: two are the same when their keys are.
uint32_t folding_key(uint32_t c, TextCoding coding, Folding folding);

class TreeMatcher {
public:
    struct Scratch;

    // Builds the automaton; throws std::length_error when it would exceed kMaxInstructions.
    TreeMatcher(const Node &tree, TextCoding coding, Folding folding);
    TreeMatcher(TreeMatcher &&) noexcept;
    TreeMatcher &operator=(TreeMatcher &&) noexcept;
    ~TreeMatcher();

    static constexpr size_t kMaxInstructions = size_t(1) << 20;

    // The leftmost-longest match that starts at or after `from`; false when there is none.
    bool find(const TextRecord &text, size_t from, CharSpan &match, Scratch &scratch) const;
    // The end of the longest match that starts at `start` and ends at or before `limit`, or
    // npos when none does.
    size_t longest_at(const TextRecord &text, size_t start, size_t limit, Scratch &scratch) const;

    static constexpr size_t npos = static_cast<size_t>(-1);

    struct Program;  // the automaton (opaque outside tree_matcher.cpp)

private:
    Program *program_;
};

// The threads of one step of a search: a sparse set of automaton states, each with the start of
// the match it carries.
struct ThreadList {
    std::vector<uint32_t> states, where;
    std::vector<size_t> starts;
    size_t size = 0;
};

struct TreeMatcher::Scratch {
    ThreadList current, next;
    std::vector<uint32_t> stack;
};

// Several patterns, any of which may match (grep's -e and -f), with grep's -w and -x rules.
class PatternSetMatcher {
public:
    // fixed_strings: grep searches the patterns with its matcher of fixed strings, whose -o
    // takes a word that begins right where the match before it ended without looking at the
    // character in front of it.
    PatternSetMatcher(const std::vector<const Node *> &trees, TextCoding coding, Folding folding,
                      bool whole_words, bool whole_records, bool fixed_strings = false);

    // Whether the record matches.
    bool matches(const TextRecord &text, TreeMatcher::Scratch &scratch) const;
    // The matches grep -o writes (in characters): leftmost, then longest, not overlapping, none
    // empty.
    void spans(const TextRecord &text, std::vector<CharSpan> &out, TreeMatcher::Scratch &scratch) const;

private:
    // Fixed strings (every pattern a row of characters) are searched through a trie of their
    // folded characters instead of one automaton each: a place costs the walk down the trie, not
    // a step of every pattern.
    struct Trie {
        std::unordered_map<uint64_t, uint32_t> edges;  // (node << 32 | key) -> child
        std::vector<bool> terminal;  // a pattern ends at the node
        std::vector<uint32_t> depth;
    };
    // The ends of the patterns that match at text[start...], shortest first.
    void trie_ends(const TextRecord &text, size_t start, std::vector<size_t> &ends) const;
    bool trie_match(const TextRecord &text, size_t from, size_t search_start, CharSpan &match) const;
    // The first match of pattern k at or after `from` that passes -w; `search_start` is where
    // this search began (a match there needs no boundary before it).
    // Whether pattern k's match text[start, end) (the longest there), or a shorter one at the same
    // start, passes -w; the one that does into match.
    bool word_match_at(size_t k, const TextRecord &text, size_t start, size_t end, size_t search_start,
                       CharSpan &match, TreeMatcher::Scratch &scratch) const;
    bool first_word_match(size_t k, const TextRecord &text, size_t from, size_t search_start, CharSpan &match,
                          TreeMatcher::Scratch &scratch) const;
    // What a search of one pattern found from `from` on: reused by the next search while it
    // still is the answer (a later search from at most its start finds the same).
    struct Found {
        bool known = false, any = false;
        size_t from = 0;
        CharSpan span{0, 0};
    };
    bool pattern_match(size_t k, const TextRecord &text, size_t from, size_t search_start, CharSpan &match,
                       Found &cache, TreeMatcher::Scratch &scratch) const;
    // The leftmost (then longest) match of any pattern at or after from, under -w and -x.
    bool first_match(const TextRecord &text, size_t from, size_t search_start, CharSpan &match,
                     std::vector<Found> &cache, TreeMatcher::Scratch &scratch) const;
    bool word_at(const TextRecord &text, size_t i) const;

    std::vector<TreeMatcher> matchers_;
    std::unique_ptr<Trie> trie_;  // fixed strings: in place of matchers_
    TextCoding coding_;
    Folding folding_;
    bool whole_words_, whole_records_, fixed_strings_;
};

}  // namespace qgrep

#endif
