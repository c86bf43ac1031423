// Parser of full regular expressions.
//
// A recursive-descent parser over a one-token look-ahead: each level (the whole text, or one group)
// keeps an operand stack that never holds more than two operands once one has been added: below,
// the concatenation of everything before the last operand; on top, the last operand alone, so that
// a following `*` or `?` applies to it only. `|` has the lowest precedence and groups to the right.
// Leaves are numbered from `pos_cnt` as their tokens are read, so positions follow the text order.
//
// Position sets are lists that share tails: pset_union(s1, s2) lists the numbers of s1 missing from
// s2, in s1's order, then s2 itself. The follow-position table depends on that order. Cells come
// from an arena (the union never frees anything); `build_follow_table` drops the arena when it is done.
//
// Every record comes from `new_node`. A failed allocation is a fatal error: the program ends there
// with status 2; a library caller gets null back, `regex_allocation_failed` turns true, and every
// step that allocates gives up, releasing what it holds, so that the parse fails without a leak and
// the caller can tell running out of memory from a syntax error.
//
// Tested by tests/unit/regex_parse_test.cpp (grammar, refused texts, numbering and position sets)
// and tests/unit/regex_follow_test.cpp (every allocation failing in turn).
#include "core/diagnostics.h"
#include "pattern/regex_parse.h"

#include <cstdio>
#include <cstdlib>

#include "driver/state.h"

// A switch for the tests only (regex_parse.h): they put a failing allocator here.
void *(*regex_allocate)(std::size_t) = std::malloc;

bool regex_allocation_failed() { return default_search().pat.engines.regex_allocation_failed; }

void *new_node(unsigned long size) {
    void *p = regex_allocate(size ? size : 1);
    if (p == nullptr) {
        // One message for the parse, however many steps then find no memory.
        bool &failed = default_search().pat.engines.regex_allocation_failed;
        if (!failed) diagnostic("malloc failure in new_node\n");
        failed = true;
        fatal_error();
    }
    return p;
}

// ---- position sets ----

namespace {
constexpr int CELLS_PER_CHUNK = 256;
}  // namespace

// The cells of one allocation; the compiled pattern's `pset_arena` is the newest chunk.
struct pset_chunk {
    pset_chunk *prev;
    int used;
    pset_cell cells[CELLS_PER_CHUNK];
};

namespace {
// A new cell, or null when no memory is left.
pset_cell *new_cell(int n, pset_cell *next) {
    pset_chunk *&arena = default_search().pat.engines.pset_arena;
    if (arena == nullptr || arena->used == CELLS_PER_CHUNK) {
        auto *c = static_cast<pset_chunk *>(new_node(sizeof(pset_chunk)));
        if (c == nullptr) return nullptr;
        c->prev = arena;
        c->used = 0;
        arena = c;
    }
    pset_cell *cell = &arena->cells[arena->used++];
    cell->pos = n;
    cell->next = next;
    return cell;
}
}  // namespace

void regex_clear_allocation_failure() { default_search().pat.engines.regex_allocation_failed = false; }

void pset_release_all() {
    pset_chunk *&arena = default_search().pat.engines.pset_arena;
    while (arena) {
        pset_chunk *prev = arena->prev;
        std::free(arena);
        arena = prev;
    }
}

pset create_pos(int n) { return new_cell(n, nullptr); }

int occurs_in(int n, pset s) {
    for (; s; s = s->next)
        if (s->pos == n) return 1;
    return 0;
}

pset pset_union(pset s1, pset s2) {
    pset head = nullptr;
    pset *tail = &head;
    for (; s1; s1 = s1->next) {
        if (occurs_in(s1->pos, s2)) continue;
        pset cell = new_cell(s1->pos, nullptr);
        if (cell == nullptr) break;   // out of memory: still a well-formed list
        *tail = cell;
        tail = &cell->next;
    }
    *tail = s2;
    return head;
}

// ---- operand stack ----

re_stack *Push(re_stack **stack, re_tree *value) {
    if (stack == nullptr) return nullptr;
    auto *cell = static_cast<re_stack *>(new_node(sizeof(re_stack)));
    if (cell == nullptr) return nullptr;
    cell->value = value;
    cell->next = *stack;
    cell->size = Size(*stack) + 1;
    *stack = cell;
    return cell;
}

re_tree *Pop(re_stack **stack) {
    if (stack == nullptr || *stack == nullptr) return nullptr;
    re_stack *top = *stack;
    re_tree *value = top->value;
    *stack = top->next;
    std::free(top);
    return value;
}

re_tree *Top(re_stack *stack) { return stack ? stack->value : nullptr; }

int Size(re_stack *stack) { return stack ? stack->size : 0; }

// ---- leaves and inner nodes ----

re_tree *mk_leaf(short type, short kind, unsigned char ch, char_range *ranges) {
    auto *leaf = static_cast<re_leaf *>(new_node(sizeof(re_leaf)));
    if (leaf == nullptr) {
        if (kind == LEAF_SET) free_cset(ranges);
        return nullptr;
    }
    leaf->pos = pos_cnt++;
    leaf->kind = kind;
    if (kind == LEAF_CHAR)
        leaf->value.c = ch;
    else
        leaf->value.ranges = ranges;
    auto *node = static_cast<re_tree *>(new_node(sizeof(re_tree)));
    if (node == nullptr) {
        if (kind == LEAF_SET) free_cset(ranges);
        std::free(leaf);
        return nullptr;
    }
    node->type = type;
    node->left.leaf = leaf;
    node->right = nullptr;
    node->nullable = 0;
    node->firstpos = create_pos(leaf->pos);
    node->lastpos = create_pos(leaf->pos);
    return node;
}

namespace {
re_tree *mk_node(short type, re_tree *left, re_tree *right) {
    auto *node = static_cast<re_tree *>(new_node(sizeof(re_tree)));
    if (node == nullptr) return nullptr;
    node->type = type;
    node->left.tree = left;
    node->right = right;
    return node;
}

char_range *mk_range(unsigned char lo, unsigned char hi) {
    auto *r = static_cast<char_range *>(new_node(sizeof(char_range)));
    if (r == nullptr) return nullptr;
    r->bounds = static_cast<unsigned char *>(new_node(2));
    if (r->bounds == nullptr) {
        std::free(r);
        return nullptr;
    }
    r->bounds[0] = lo;
    r->bounds[1] = hi;
    r->next = nullptr;
    return r;
}
}  // namespace

re_tree *parse_chlit(unsigned char x) {
    if (x == 0) return nullptr;
    return mk_leaf(RE_LEAF, LEAF_CHAR, x, nullptr);
}

re_tree *parse_wildcard() {
    char_range *any = mk_range(0x01, 0xFF);
    return any ? mk_leaf(RE_LEAF, LEAF_SET, 0, any) : nullptr;
}

// Reads a class after its `[` and leaves the cursor on the closing `]`. Range ends compare as
// signed bytes, so a range from an ASCII byte up to a byte of 0x80 or above is refused.
re_tree *parse_cset(char **cursor) {
    char *p = *cursor;
    if (*p == ']' || *p == '\0') return nullptr;
    char_range *head = nullptr;
    char_range **tail = &head;
    while (*p != ']') {
        signed char x = static_cast<signed char>(*p);
        if (x == '\0' || x == '-') {
            free_cset(head);
            return nullptr;
        }
        ++p;
        if (*p == '\0') {
            free_cset(head);
            return nullptr;
        }
        signed char y = x;
        if (*p == '-') {
            ++p;
            y = static_cast<signed char>(*p);
            if (y == '\0' || y == '-' || y == ']' || y < x) {
                free_cset(head);
                return nullptr;
            }
            ++p;
        }
        *tail = mk_range(static_cast<unsigned char>(x), static_cast<unsigned char>(y));
        if (*tail == nullptr) {
            free_cset(head);
            return nullptr;
        }
        tail = &(*tail)->next;
    }
    *cursor = p;
    return mk_leaf(RE_LEAF, LEAF_SET, 0, head);
}

re_token *get_token(char **cursor) {
    char *p = *cursor;
    short type = TOK_LEAF;
    re_tree *leaf = nullptr;
    switch (*p) {
    case '\0': type = TOK_END; break;
    case '(': type = TOK_LPAREN; ++p; break;
    case ')': type = TOK_RPAREN; ++p; break;
    case '*': type = TOK_STAR; ++p; break;
    case '?': type = TOK_OPT; ++p; break;
    case '|': type = TOK_BAR; ++p; break;
    case '.':
        leaf = parse_wildcard();
        if (leaf == nullptr) return nullptr;
        ++p;
        break;
    case '[':
        ++p;
        leaf = parse_cset(&p);
        if (leaf == nullptr) return nullptr;
        ++p;  // past the `]`
        break;
    case '\\':
        ++p;
        leaf = parse_chlit(static_cast<unsigned char>(*p));
        if (leaf == nullptr) return nullptr;  // a `\` at the very end, or no memory
        ++p;
        break;
    default:
        leaf = parse_chlit(static_cast<unsigned char>(*p));
        if (leaf == nullptr) return nullptr;
        ++p;
        break;
    }
    auto *tok = static_cast<re_token *>(new_node(sizeof(re_token)));
    if (tok == nullptr) {
        free_re(leaf);
        return nullptr;
    }
    *cursor = p;
    tok->type = type;
    tok->node = leaf;
    return tok;
}

void free_tok(re_token *token) {
    if (token == nullptr) return;
    if (token->type == TOK_LEAF) free_re(token->node);
    std::free(token);
}

void free_re(re_tree *tree) {
    if (tree == nullptr) return;
    switch (tree->type) {
    case RE_END:
    case RE_LEAF:
        if (tree->left.leaf) {
            if (tree->left.leaf->kind == LEAF_SET) free_cset(tree->left.leaf->value.ranges);
            std::free(tree->left.leaf);
        }
        break;
    case RE_STAR:
    case RE_OPT: free_re(tree->left.tree); break;
    case RE_ALT:
    case RE_CAT:
        free_re(tree->left.tree);
        free_re(tree->right);
        break;
    default: diagnostic("free_re: unknown node type %d\n", tree->type); break;
    }
    std::free(tree);
}

// The node builders below take their operands off the stack; when no memory is left for the node
// or its stack cell they release those operands and return null.

re_stack *cat2(re_stack **stack) {
    if (stack == nullptr || *stack == nullptr) return nullptr;
    if (Size(*stack) == 1) return *stack;
    re_tree *right = Pop(stack);
    re_tree *left = Pop(stack);
    re_tree *node = mk_node(RE_CAT, left, right);
    if (node == nullptr) {
        free_re(left);
        free_re(right);
        return nullptr;
    }
    node->nullable = left->nullable && right->nullable;
    node->firstpos = left->nullable ? pset_union(left->firstpos, right->firstpos) : left->firstpos;
    node->lastpos = right->nullable ? pset_union(left->lastpos, right->lastpos) : right->lastpos;
    re_stack *top = Push(stack, node);
    if (top == nullptr) free_re(node);
    return top;
}

re_stack *mk_alt(re_stack **stack, re_tree *right) {
    if (stack == nullptr || *stack == nullptr || right == nullptr) return nullptr;
    re_tree *left = Pop(stack);
    re_tree *node = mk_node(RE_ALT, left, right);
    if (node == nullptr) {
        free_re(left);
        free_re(right);
        return nullptr;
    }
    node->nullable = left->nullable || right->nullable;
    node->firstpos = pset_union(left->firstpos, right->firstpos);
    node->lastpos = pset_union(left->lastpos, right->lastpos);
    re_stack *top = Push(stack, node);
    if (top == nullptr) free_re(node);
    return top;
}

re_stack *wrap(re_stack **stack, short type) {
    if (stack == nullptr || *stack == nullptr) return nullptr;
    re_tree *operand = Pop(stack);
    re_tree *node = mk_node(type, operand, nullptr);
    if (node == nullptr) {
        free_re(operand);
        return nullptr;
    }
    node->nullable = 1;
    node->firstpos = operand->firstpos;
    node->lastpos = operand->lastpos;
    re_stack *top = Push(stack, node);
    if (top == nullptr) free_re(node);
    return top;
}

namespace {
// Keeps the level at two operands: the two below the top become their concatenation.
void fold_below_top(re_stack *stack) {
    if (Size(stack) < 3) return;
    cat2(&stack->next);
    stack->size = Size(stack->next) + 1;
}

void release_stack(re_stack **stack) {
    while (*stack) free_re(Pop(stack));
}

re_tree *fail(re_token *tok, re_stack **stack) {
    free_tok(tok);
    release_stack(stack);
    return nullptr;
}

// Pushes an operand; without memory for its cell the operand is released.
bool push_operand(re_stack **stack, re_tree *operand) {
    if (Push(stack, operand) != nullptr) return true;
    free_re(operand);
    return false;
}
}  // namespace

re_tree *parse_re(char **cursor, short end) {
    re_stack *stack = nullptr;
    const short other_end = end == TOK_END ? TOK_RPAREN : TOK_END;
    for (;;) {
        re_token *tok = get_token(cursor);
        if (tok == nullptr) return fail(nullptr, &stack);
        if (tok->type == end) {
            if (end == TOK_RPAREN) --*cursor;  // the group's caller reads the `)` again
            free_tok(tok);
            if (stack == nullptr) return nullptr;
            cat2(&stack);
            if (regex_allocation_failed()) return fail(nullptr, &stack);
            return Pop(&stack);
        }
        if (tok->type == other_end) return fail(tok, &stack);
        switch (tok->type) {
        case TOK_LEAF: {
            re_tree *leaf = tok->node;
            tok->node = nullptr;
            if (!push_operand(&stack, leaf)) return fail(tok, &stack);
            fold_below_top(stack);
            break;
        }
        case TOK_STAR:
        case TOK_OPT:
            if (stack == nullptr) return fail(tok, &stack);
            wrap(&stack, tok->type == TOK_STAR ? RE_STAR : RE_OPT);
            break;
        case TOK_BAR: {
            if (stack == nullptr) return fail(tok, &stack);
            cat2(&stack);
            if (regex_allocation_failed()) return fail(tok, &stack);
            re_tree *right = parse_re(cursor, end);
            if (right == nullptr) return fail(tok, &stack);
            mk_alt(&stack, right);
            break;
        }
        case TOK_LPAREN: {
            re_tree *group = parse_re(cursor, TOK_RPAREN);
            if (group == nullptr) return fail(tok, &stack);
            if (!push_operand(&stack, group)) return fail(tok, &stack);
            free_tok(tok);
            tok = get_token(cursor);
            if (tok == nullptr || tok->type != TOK_RPAREN) return fail(tok, &stack);
            fold_below_top(stack);
            break;
        }
        default: std::printf("parse_re: unknown token type %d\n", tok->type); break;
        }
        free_tok(tok);
        if (regex_allocation_failed()) return fail(nullptr, &stack);
    }
}

re_tree *parse(char *text) {
    regex_clear_allocation_failure();
    char *cursor = text;
    re_tree *body = parse_re(&cursor, TOK_END);
    if (body == nullptr) return nullptr;
    re_tree *marker = mk_leaf(RE_END, LEAF_CHAR, 0, nullptr);
    if (marker == nullptr) {
        free_re(body);
        return nullptr;
    }
    --pos_cnt;
    default_search().pat.engines.final_pos = pos_cnt;
    re_stack *stack = nullptr;
    if (!push_operand(&stack, body)) {
        free_re(marker);
        return nullptr;
    }
    if (!push_operand(&stack, marker)) return fail(nullptr, &stack);
    cat2(&stack);
    if (regex_allocation_failed()) return fail(nullptr, &stack);
    return Pop(&stack);
}
