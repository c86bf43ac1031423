// AND/OR pattern trees: splitting a boolean pattern into its terms and judging a record by them.
//
// ";" is AND, "," is OR, "~" negates a term or a group and "{" "}" group. An expression with only
// one kind of operator and no "~" is kept flat: its terms plus one flag word (FLAT_AND or FLAT_OR)
// stand for the whole. Anything else becomes a binary tree built by a right-recursive descent
// parser without precedence, so a;b,c is a AND (b OR c). The leaves live in the fixed table
// `aterminals` (their texts are heap copies owned by the table); only the inner nodes are
// allocated, and `destroy_tree` frees exactly those.
//
// A failed split is no refusal: the pattern is then coded for the bit-parallel engines, where ","
// and ";" still join terms and "~", "{", "}" are plain characters (a name such as "notes.txt~"
// is searched as typed). The tree form still says where it could not read the pattern, with the
// program's name and the pattern, since the search that follows is not the boolean one.
//
// The multi-pattern engine (multi_pattern.cpp) marks in `amatched_terminals` which terms occur in a
// record and asks `eval_tree` whether the record is selected.
//
// Tested by tests/unit/andor_tree_test.cpp (a table of expressions, limits, messages, evaluation).
#include "core/diagnostics.h"
#include "pattern/andor_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pattern/pattern_quote.h"
#include "pattern/simple_check.h"

namespace {

const char MSG_PARSE_OFFSET[] = "%s: '%s': parse error at offset %d\n";
const char MSG_TOO_LARGE[] = "Pattern expression too large (> %d)\n";
const char MSG_TOO_MANY[] = "boolean expression has too many terms\n";
const char MSG_PARSE_CHAR[] = "parse error at character '%c'\n";
const char MSG_TOO_MANY_WORDS[] = "Warning: too many words in pattern (> %d): ignoring...\n";
const char MSG_EMPTY_TREE[] = "Eval on empty tree: returning true\n";
const char MSG_BAD_TREE[] = "Eval on bad tree: returning false\n";

// The tree form cannot read the pattern: the offset is where the tokens read so far end.
void parse_error(const char *pattern, int length, int offset) {
    const std::string text(pattern, static_cast<size_t>(length));
    diagnostic(MSG_PARSE_OFFSET, Progname, pattern_for_message(text.c_str()).c_str(), offset);
}

bool is_operator(char c) { return c == ',' || c == ';' || c == '~' || c == '{' || c == '}'; }

// Whether the multi-pattern engine reads the term as the bit-parallel engines would: it knows
// only a leading "^" or "$", a trailing one and escapes. The simple-pattern check stops looking at
// an anchor, so an anchored term with a class, a wildcard or an inner anchor is caught here.
bool plain_term(const char *t) {
    size_t n = std::strlen(t);
    for (size_t k = 0; k < n; ++k) {
        char c = t[k];
        if (c == '\\') {
            ++k;
        } else if (c == '^' || c == '$') {
            if (k != 0 && k != n - 1) return false;
        } else if (std::strchr("#()*.<>[]|", c) != nullptr) {
            return false;
        }
    }
    return true;
}

char *copy_text(const char *text, int n) {
    char *s = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (s == nullptr) return nullptr;
    std::memcpy(s, text, static_cast<size_t>(n));
    s[n] = '\0';
    return s;
}

// Stores a new leaf in the next free entry of the table; nullptr when the table is full or no
// memory is left. The caller writes the message that fits its form.
ParseTree *make_leaf(ParseTree *terms, int *count, const char *text, int n) {
    if (*count >= MAXTERM) return nullptr;
    char *s = copy_text(text, n);
    if (s == nullptr) return nullptr;
    ParseTree *leaf = &terms[*count];
    leaf->op = 0;
    leaf->flags = 0;
    leaf->kind = KIND_LEAF;
    leaf->terminalindex = static_cast<unsigned char>(*count);
    leaf->left = nullptr;
    leaf->data.value = s;
    ++*count;
    return leaf;
}

ParseTree *tree_leaf(ParseTree *terms, int *count, const char *text, int n) {
    if (*count >= MAXTERM) {
        diagnostic(MSG_TOO_LARGE, MAXTERM);
        return nullptr;
    }
    return make_leaf(terms, count, text, n);
}

ParseTree *inner_node(int op_token, ParseTree *left, ParseTree *right) {
    ParseTree *node = static_cast<ParseTree *>(std::malloc(sizeof(ParseTree)));
    if (node == nullptr) return nullptr;
    node->op = op_token == ';' ? metasymb[11] : metasymb[10];
    node->flags = 0;
    node->kind = KIND_INNER;
    node->terminalindex = 0;
    node->left = left;
    node->data.right = right;
    return node;
}

// After a group or a negated primary: the token that follows decides whether the expression ends
// here ("}" is left for the caller) or goes on with an operator.
ParseTree *after_primary(const char *pattern, int length, int *pos, ParseTree *terms, int *count,
                         ParseTree *primary) {
    char tok[TOKEN_MAX];
    int toklen = 0;
    int t = get_token_bool(pattern, length, pos, tok, &toklen);
    if (t == TOKEN_END) return primary;
    if (t == '}') {
        *pos -= toklen;  // push back: the caller reads the "}" again
        return primary;
    }
    if (t == ',' || t == ';') {
        ParseTree *rest = parse_andor_tree(pattern, length, pos, terms, count);
        if (rest == nullptr) {
            destroy_tree(primary);
            return nullptr;
        }
        ParseTree *node = inner_node(t, primary, rest);
        if (node == nullptr) {
            destroy_tree(primary);
            destroy_tree(rest);
        }
        return node;
    }
    destroy_tree(primary);
    parse_error(pattern, length, *pos);
    return nullptr;
}

// "{" was read: the group's expression and its closing "}".
ParseTree *parse_group(const char *pattern, int length, int *pos, ParseTree *terms, int *count) {
    ParseTree *group = parse_andor_tree(pattern, length, pos, terms, count);
    if (group == nullptr) return nullptr;
    char tok[TOKEN_MAX];
    int toklen = 0;
    if (get_token_bool(pattern, length, pos, tok, &toklen) != '}') {
        parse_error(pattern, length, *pos);
        destroy_tree(group);
        return nullptr;
    }
    return group;
}

}  // namespace

int get_token_bool(const char *pattern, int length, int *pos, char *token, int *toklen) {
    int i = *pos;
    *toklen = 0;
    token[0] = '\0';
    while (i < length && (pattern[i] == ' ' || pattern[i] == '\t')) ++i;
    if (i >= length || pattern[i] == '\n' || pattern[i] == '\0') {
        *pos = i;
        return TOKEN_END;
    }
    char c = pattern[i];
    if (is_operator(c)) {
        token[0] = c;
        token[1] = '\0';
        *toklen = 1;
        *pos = i + 1;
        return static_cast<unsigned char>(c);
    }
    int n = 0;
    while (i < length && pattern[i] != '\n' && pattern[i] != '\0' && !is_operator(pattern[i])) {
        int step = (pattern[i] == '\\' && i + 1 < length) ? 2 : 1;
        for (int k = 0; k < step; ++k) {
            if (n < TOKEN_MAX - 1) token[n++] = pattern[i];
            ++i;
        }
    }
    token[n] = '\0';
    *toklen = n;
    *pos = i;
    return TOKEN_TERM;
}

ParseTree *parse_andor_tree(const char *pattern, int length, int *pos, ParseTree *terms, int *count) {
    char tok[TOKEN_MAX];
    int toklen = 0;
    int t = get_token_bool(pattern, length, pos, tok, &toklen);

    if (t == TOKEN_TERM) {
        char text[TOKEN_MAX];
        int textlen = toklen;
        std::memcpy(text, tok, static_cast<size_t>(toklen) + 1);
        int next = get_token_bool(pattern, length, pos, tok, &toklen);
        if (next != TOKEN_END && next != ',' && next != ';' && next != '}') {
            parse_error(pattern, length, *pos);
            return nullptr;
        }
        if (next == '}') *pos -= toklen;
        ParseTree *leaf = tree_leaf(terms, count, text, textlen);
        if (leaf == nullptr) return nullptr;
        if (next == TOKEN_END || next == '}') return leaf;
        ParseTree *rest = parse_andor_tree(pattern, length, pos, terms, count);
        if (rest == nullptr) return nullptr;
        ParseTree *node = inner_node(next, leaf, rest);
        if (node == nullptr) destroy_tree(rest);
        return node;
    }

    if (t == '{') {
        ParseTree *group = parse_group(pattern, length, pos, terms, count);
        if (group == nullptr) return nullptr;
        return after_primary(pattern, length, pos, terms, count, group);
    }

    if (t == '~') {
        int n = get_token_bool(pattern, length, pos, tok, &toklen);
        ParseTree *primary = nullptr;
        if (n == TOKEN_TERM) {
            primary = tree_leaf(terms, count, tok, toklen);
            if (primary == nullptr) return nullptr;
            primary->flags |= NEGATE_FLAG;
        } else if (n == '{') {
            primary = parse_group(pattern, length, pos, terms, count);
            if (primary == nullptr) return nullptr;
            primary->flags ^= NEGATE_FLAG;  // so that a double negation cancels
        } else if (n == TOKEN_END) {
            return nullptr;
        } else {
            parse_error(pattern, length, *pos);
            return nullptr;
        }
        return after_primary(pattern, length, pos, terms, count, primary);
    }

    parse_error(pattern, length, *pos);
    return nullptr;
}

int split_flat_pattern(char *pattern, int length, ParseTree *terms, int *count, intptr_t *flags) {
    intptr_t word = 0;
    int begin = 0;
    for (int i = 0; i <= length; ++i) {
        bool at_end = i == length;
        char c = at_end ? '\0' : pattern[i];
        if (!at_end && c == '\\' && i + 1 < length) {
            ++i;  // the escaped character belongs to the term
            continue;
        }
        if (!at_end && c != ',' && c != ';') continue;
        if (i > begin) {
            if (*count >= MAXTERM) {
                diagnostic(MSG_TOO_MANY);
                return -1;
            }
            if (make_leaf(terms, count, pattern + begin, i - begin) == nullptr) return -1;
        }
        begin = i + 1;
        if (at_end) break;
        if ((c == ',' && (word & 1)) || (c == ';' && (word & 2))) {
            diagnostic(MSG_PARSE_CHAR, c);
            return -1;
        }
        word |= c == ',' ? FLAT_OR : FLAT_AND;
    }
    *flags = word;
    return *count;
}

bool braces_balanced(const char *pattern, int length) {
    int depth = 0;
    bool in_class = false;
    for (int i = 0; i < length; ++i) {
        char c = pattern[i];
        if (c == '\\') {
            ++i;
        } else if (in_class) {
            in_class = c != ']';
        } else if (c == '[') {
            in_class = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth < 0) {
            return false;
        }
    }
    return depth == 0;
}

int split_andor_pattern(char *pattern, int length, ParseTree *terms, int *count, intptr_t *aparse) {
    free_terminals(terms, count);
    bool seen_and = false, seen_or = false, complex = false;
    for (int i = 0; i < length && !complex; ++i) {
        char c = pattern[i];
        if (c == '\\') {
            ++i;
        } else if (c == '~') {
            complex = true;
        } else if (c == ',') {
            if (seen_and) complex = true;
            seen_or = true;
        } else if (c == ';') {
            if (seen_or) complex = true;
            seen_and = true;
        }
    }

    if (complex) {
        AComplexBoolean = 1;
        *count = 0;
        int pos = 0;
        ParseTree *root = parse_andor_tree(pattern, length, &pos, terms, count);
        *aparse = reinterpret_cast<intptr_t>(root);
        return root == nullptr ? -1 : *count;
    }

    // The flat form drops its braces from the pattern itself; those inside a class are members.
    int n = 0;
    bool in_class = false;
    for (int i = 0; i < length; ++i) {
        char c = pattern[i];
        if (c == '\\' && i + 1 < length) {
            pattern[n++] = c;
            pattern[n++] = pattern[++i];
            continue;
        }
        if (in_class) {
            in_class = c != ']';
        } else if (c == '{' || c == '}') {
            continue;
        } else {
            in_class = c == '[';
        }
        pattern[n++] = c;
    }
    if (n < length) pattern[n] = '\0';
    AComplexBoolean = 0;
    *count = 0;
    return split_flat_pattern(pattern, n, terms, count, aparse);
}

int terms_as_pattern_set(int first, int count, char *buffer, int *length) {
    *length = 0;
    int copied = 0;
    for (int i = first; i < count; ++i) {
        char *text = aterminals[i].data.value;
        if (text == nullptr || text[0] == '\0') continue;
        if (copied >= MAXTERM) {
            diagnostic(MSG_TOO_MANY_WORDS, MAXTERM);
            break;
        }
        int r = check_simple_pattern(text, D, 0);
        if (r == -1 || r == 0 || !plain_term(text)) return -1;
        size_t n = std::strlen(text);
        std::memcpy(buffer + *length, text, n);
        *length += static_cast<int>(n);
        buffer[(*length)++] = '\n';
        ++copied;
    }
    return copied;
}

int eval_tree(ParseTree *node, unsigned char *matched) {
    if (node == nullptr) {
        diagnostic(MSG_EMPTY_TREE);
        return 1;
    }
    int v;
    if (node->kind == KIND_LEAF) {
        v = matched[node->terminalindex] != 0;
    } else if (node->kind == KIND_INNER) {
        if (node->op == metasymb[11]) {
            v = eval_tree(node->left, matched);
            if (v) v = eval_tree(node->data.right, matched);
        } else {
            v = eval_tree(node->left, matched);
            if (!v) v = eval_tree(node->data.right, matched);
        }
    } else {
        diagnostic(MSG_BAD_TREE);
        return 0;
    }
    return (node->flags & NEGATE_FLAG) ? !v : v;
}

void destroy_tree(ParseTree *node) {
    if (node == nullptr || node->kind != KIND_INNER) return;
    destroy_tree(node->left);
    destroy_tree(node->data.right);
    std::free(node);
}

void free_terminals(ParseTree *terms, int *count) {
    for (int i = 0; i < *count && i < MAXTERM; ++i) {
        std::free(terms[i].data.value);
        terms[i] = ParseTree{};
    }
    *count = 0;
}
