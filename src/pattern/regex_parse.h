// Parser of full regular expressions (regex_parse.cpp): syntax tree, positions, position sets.
//
// Every character, class and `.` of the expression is a leaf with its own position number, given
// in text order. Each node carries `nullable`, `firstpos` and `lastpos`, from which regex_follow.cpp
// derives the follow-position table. The tree lives only during `build_follow_table`.
//
// Tested by tests/unit/regex_parse_test.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

// A position set: a list of cells in a defined order (see pset_union). Sets share tails, so a
// cell may belong to many sets; cells come from an arena that `pset_release_all` drops at once.
struct pset_cell {
    int32_t pos;
    pset_cell *next;
};
using pset = pset_cell *;

// A class's list of byte ranges; a single character x is the range (x, x).
struct char_range {
    unsigned char *bounds;   // two bytes: the low and the high end
    char_range *next;
};

constexpr short LEAF_CHAR = 0, LEAF_SET = 1;
struct re_leaf {
    int32_t pos;
    short kind;
    union {
        unsigned char c;         // LEAF_CHAR
        char_range *ranges;      // LEAF_SET
    } value;
};

constexpr short RE_END = 0, RE_LEAF = 1, RE_STAR = 2, RE_ALT = 3, RE_OPT = 4, RE_CAT = 5;
struct re_tree {
    short type;
    union {
        re_leaf *leaf;           // RE_END, RE_LEAF
        re_tree *tree;           // RE_STAR, RE_OPT: the operand; RE_ALT, RE_CAT: the left one
    } left;
    re_tree *right;              // RE_ALT, RE_CAT
    short nullable;
    pset firstpos;
    pset lastpos;
};

constexpr short TOK_END = 0, TOK_LEAF = 1, TOK_STAR = 2, TOK_BAR = 3, TOK_OPT = 4,
                TOK_LPAREN = 6, TOK_RPAREN = 7;
struct re_token {
    short type;
    re_tree *node;               // TOK_LEAF: the leaf already built
};

// The operand stack, top first; `size` counts the cells from this one to the bottom.
struct re_stack {
    re_tree *value;
    int32_t size;
    re_stack *next;
};

// The expression's tree, or none; the end marker's number goes to the compiled pattern's
// `final_pos` (core/engine_state.h).
re_tree *parse(char *text);
re_tree *parse_re(char **cursor, short end);
re_token *get_token(char **cursor);
re_tree *parse_cset(char **cursor);
re_tree *parse_wildcard();
re_tree *parse_chlit(unsigned char x);
re_tree *mk_leaf(short type, short kind, unsigned char ch, char_range *ranges);
re_stack *cat2(re_stack **stack);
re_stack *mk_alt(re_stack **stack, re_tree *right);
re_stack *wrap(re_stack **stack, short type);
void free_tok(re_token *token);
void free_re(re_tree *tree);

re_stack *Push(re_stack **stack, re_tree *value);
re_tree *Pop(re_stack **stack);
re_tree *Top(re_stack *stack);
int Size(re_stack *stack);

pset create_pos(int n);
pset pset_union(pset s1, pset s2);
int occurs_in(int n, pset s);
// Drops every position-set cell made so far; all sets are invalid afterwards.
void pset_release_all();

// Allocation for the parser's records. On failure it writes "malloc failure in new_node\n" (once
// for a parse) and takes the fatal path: the program ends with status 2; for a library caller it
// returns null with errno 123 and `regex_allocation_failed` turns true.
void *new_node(unsigned long size);
// Whether an allocation failed since the failure was last cleared; `parse` and
// `build_follow_table` clear it when they begin.
bool regex_allocation_failed();
void regex_clear_allocation_failure();
// Test switch: where `new_node` takes its memory from: std::malloc, or a failing stand-in in the
// tests.
extern void *(*regex_allocate)(std::size_t);

// Releases a class's range list (regex_follow.cpp).
void free_cset(char_range *ranges);
