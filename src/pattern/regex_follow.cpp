// Follow-position tables of full regular expressions.
//
// `build_follow_table` prefixes the skeleton with ".*(" (position 0, an any-character loop that lets a match
// begin anywhere), parses it and computes, for every position, the positions that may follow it in
// a match: after each position that ends the left operand of a concatenation come the first
// positions of the right operand; after each last position of a starred operand come its first
// positions again. Each addition goes to the front of the follow list, so a row of `table` lists
// the positions added last first. Rows end at the first entry that is 0 or negative, which is why
// the table must be zero before `build_follow_table` runs (position 0 appears in row 0 only).
//
// The position-set cells all come from the parser's arena, which is dropped before `build_follow_table` returns.
// Every allocation goes through the parser's `new_node`, so running out of memory anywhere is
// reported once, releases everything and is told apart from an illegal expression.
//
// The rows also go to the compiled pattern's `follow_lists` (core/engine_state.h), whatever the number of positions; `table` has rows for
// fewer than MAXREG positions only and is left alone for a longer expression.
//
// Tested by tests/unit/regex_follow_test.cpp (the rows of small skeletons, the position limit,
// refusals, every allocation failing in turn).
#include "core/diagnostics.h"
#include "pattern/regex_follow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pattern/regex_parse.h"

char *extend_re(const char *s) {
    std::size_t n = std::strlen(s);
    auto *text = static_cast<char *>(new_node(n + 5));
    if (text == nullptr) return nullptr;
    std::memcpy(text, ".*(", 3);
    std::memcpy(text + 3, s, n);
    text[n + 3] = ')';
    text[n + 4] = '\0';
    return text;
}

void mk_followpos_1(re_tree *node, pset *follow) {
    if (node == nullptr) return;
    switch (node->type) {
    case RE_END:
    case RE_LEAF: return;
    case RE_CAT:
        for (pset p = node->left.tree->lastpos; p; p = p->next)
            follow[p->pos] = pset_union(node->right->firstpos, follow[p->pos]);
        mk_followpos_1(node->left.tree, follow);
        mk_followpos_1(node->right, follow);
        return;
    case RE_STAR:
        for (pset p = node->lastpos; p; p = p->next)
            follow[p->pos] = pset_union(node->firstpos, follow[p->pos]);
        mk_followpos_1(node->left.tree, follow);
        return;
    case RE_ALT:
        mk_followpos_1(node->left.tree, follow);
        mk_followpos_1(node->right, follow);
        return;
    case RE_OPT: mk_followpos_1(node->left.tree, follow); return;
    default: diagnostic("mk_followpos: unknown node type %d\n", node->type); return;
    }
}

pset *mk_followpos(re_tree *tree, int n) {
    if (n < 0) return nullptr;
    const std::size_t rows = static_cast<std::size_t>(n) + 1;
    auto *follow = static_cast<pset *>(new_node(rows * sizeof(pset)));
    if (follow == nullptr) return nullptr;
    for (std::size_t p = 0; p < rows; ++p) follow[p] = nullptr;
    mk_followpos_1(tree, follow);
    return follow;
}

// The cells belong to the parser's arena and go with it; only the array is ours.
void free_pos(pset *follow, int) { std::free(follow); }

void free_cset(char_range *ranges) {
    while (ranges) {
        char_range *next = ranges->next;
        std::free(ranges->bounds);
        std::free(ranges);
        ranges = next;
    }
}

namespace {
// With -x the skeleton is ".(N" + body + "\n)." (N the line start, the newline the line end). The
// two must bind to the body as a whole, also to every alternative of a top-level `|`, so the body
// is grouped; a body that is grouped already only gains a redundant group.
std::string whole_line(const char *skeleton) {
    std::string s = skeleton;
    if (!WHOLELINE || s.size() < 6 || s.compare(0, 3, ".(N") != 0 || s.compare(s.size() - 3, 3, "\n).") != 0)
        return s;
    return ".(N(" + s.substr(3, s.size() - 6) + ")\n).";
}
}  // namespace

int build_follow_table(char *skeleton, int follow_table[][MAXREG]) {
    regex_clear_allocation_failure();
    char *text = extend_re(whole_line(skeleton).c_str());
    if (text == nullptr) return FOLLOW_OUT_OF_MEMORY;
    re_tree *tree = parse(text);
    std::free(text);
    if (tree == nullptr) {
        pset_release_all();
        return regex_allocation_failed() ? FOLLOW_OUT_OF_MEMORY : -1;
    }
    int n = pos_cnt;
    pset *follow = mk_followpos(tree, n);
    if (follow == nullptr || regex_allocation_failed()) {
        // A union that found no memory left its follow set short: the follow_table would be wrong.
        if (follow != nullptr) free_pos(follow, n);
        free_re(tree);
        pset_release_all();
        return FOLLOW_OUT_OF_MEMORY;
    }
    std::vector<std::vector<int>> &follow_lists = default_search().pat.engines.follow_lists();
    follow_lists.assign(static_cast<size_t>(n) + 1, {});
    for (int p = 0; p <= n; ++p)
        for (pset s = follow[p]; s; s = s->next) follow_lists[static_cast<size_t>(p)].push_back(s->pos);
    if (n < MAXREG) {
        for (int p = 0; p <= n; ++p) {
            int k = 0;
            for (pset s = follow[p]; s && k < MAXREG; s = s->next) follow_table[p][k++] = s->pos;
        }
    }
    free_pos(follow, n);
    free_re(tree);
    pset_release_all();
    return n;
}
