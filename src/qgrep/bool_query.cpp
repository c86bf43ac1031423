// --bool queries (see bool_query.h): a tokenizer and a recursive descent over
//   query    = and-expr
//   and-expr = or-expr { [AND] or-expr }        (blanks between them mean AND)
//   or-expr  = unary { ("|" | OR) unary }
//   unary    = ("-" | NOT) unary | "(" query ")" | term
// Tested by tests/qgrep/bool_query_test.cpp.
#include "qgrep/bool_query.h"

#include <algorithm>

namespace qgrep {
namespace {

// The kind, not the text, decides meaning: a quoted "AND" is kind quoted and so searchable, while
// a bare AND is an operator. For operators the text is kept for error messages.
struct Token {
    enum Kind { term, quoted, open, close, bar, minus, and_word, or_word, not_word, end } kind;
    std::string text;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// On success the list closes with an end token, which lets the parser look at the current token
// without a bounds check. After an unclosed quote that token is absent, so the caller must test
// error before parsing.
std::vector<Token> tokenize(const std::string &text, std::string &error) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == '(' || c == ')' || c == '|') {
            out.push_back({c == '(' ? Token::open : c == ')' ? Token::close : Token::bar, std::string(1, c)});
            ++i;
            continue;
        }
        // A minus is an operator only at the start of a word and directly before a non-blank. So
        // "a -b" negates b, "a-b" is one term because the term loop below does not stop at a
        // minus, and in "a - b" the minus is itself a term.
        if (c == '-' && i + 1 < text.size() && !is_blank(text[i + 1])) {
            out.push_back({Token::minus, "-"});
            ++i;
            continue;
        }
        if (c == '"') {
            std::string term;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                // Only an escaped quote loses its backslash here; other backslashes stay in the
                // term as typed.
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
                    term += '"';
                    i += 2;
                    continue;
                }
                if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                term += text[i++];
            }
            if (!closed) {
                error = "a quote of the query is not closed";
                return out;
            }
            out.push_back({Token::quoted, term});
            continue;
        }
        // A term: up to a blank or an operator that is not escaped.
        std::string term;
        while (i < text.size() && !is_blank(text[i]) && text[i] != '(' && text[i] != ')' && text[i] != '|') {
            // The backslash is kept along with the character it protects: a\|b becomes one term
            // that still reads a\|b.
            if (text[i] == '\\' && i + 1 < text.size()) term += text[i++];
            term += text[i++];
        }
        // Operators are matched in capitals only, and on the raw text, so \AND is a term.
        Token::Kind kind = term == "AND" ? Token::and_word : term == "OR" ? Token::or_word
                           : term == "NOT"                ? Token::not_word
                                                          : Token::term;
        out.push_back({kind, term});
    }
    out.push_back({Token::end, ""});
    return out;
}

// Each grammar method fills q and leaves pos_ at the first token it did not use; on false, the
// error text has been set. OR binds tighter than AND: "a b|c" becomes all(a, any(b, c)).
class QueryParser {
public:
    QueryParser(std::vector<Token> tokens, ParsedQuery &out) : tokens_(std::move(tokens)), out_(out) {}

    bool parse(Query &q) {
        if (!and_expr(q)) return false;
        // A successful and_expr can stop only at a ')' or at the end token, so this one test finds
        // all leftover input.
        if (tokens_[pos_].kind == Token::close) return fail("a ')' of the query has no '('");
        return true;
    }

private:
    bool fail(const std::string &message) {
        if (out_.error.empty()) out_.error = message;
        return false;
    }
    Token::Kind kind() const { return tokens_[pos_].kind; }
    bool starts_unary() const {
        Token::Kind k = kind();
        return k == Token::term || k == Token::quoted || k == Token::open || k == Token::minus || k == Token::not_word;
    }

    bool and_expr(Query &q) {
        std::vector<Query> parts(1);
        if (!or_expr(parts.back())) return false;
        for (;;) {
            // After an explicit AND an operand is required, so "a AND" fails in unary; without
            // one, the loop ends quietly when no operand can start.
            if (kind() == Token::and_word) {
                ++pos_;
            } else if (!starts_unary()) {
                break;
            }
            parts.emplace_back();
            if (!or_expr(parts.back())) return false;
        }
        // A single operand is passed up as it is, so no all node has just one part.
        if (parts.size() == 1) {
            q = std::move(parts.front());
        } else {
            q.op = Query::Op::all;
            q.parts = std::move(parts);
        }
        return true;
    }

    bool or_expr(Query &q) {
        std::vector<Query> parts(1);
        if (!unary(parts.back())) return false;
        while (kind() == Token::bar || kind() == Token::or_word) {
            ++pos_;
            parts.emplace_back();
            if (!unary(parts.back())) return false;
        }
        if (parts.size() == 1) {
            q = std::move(parts.front());
        } else {
            q.op = Query::Op::any;
            q.parts = std::move(parts);
        }
        return true;
    }

    bool unary(Query &q) {
        switch (kind()) {
        case Token::minus:
        case Token::not_word: {
            ++pos_;
            q.op = Query::Op::negation;
            q.parts.emplace_back();
            return unary(q.parts.back());
        }
        case Token::open: {
            ++pos_;
            // Parentheses leave no node of their own: the inner expression is written straight
            // into q.
            if (!and_expr(q)) return false;
            if (kind() != Token::close) return fail("a '(' of the query has no ')'");
            ++pos_;
            return true;
        }
        case Token::term:
        case Token::quoted:
            q.op = Query::Op::term;
            // The term's number is its index in both terms and literal, which must grow together.
            // A repeated word gets a new number each time.
            q.term = out_.terms.size();
            out_.terms.push_back(tokens_[pos_].text);
            out_.literal.push_back(kind() == Token::quoted);
            ++pos_;
            return true;
        case Token::end: return fail("the query ends where a term is due");
        default: return fail("'" + tokens_[pos_].text + "' of the query stands where a term is due");
        }
    }

    std::vector<Token> tokens_;
    ParsedQuery &out_;
    size_t pos_ = 0;
};

}  // namespace

ParsedQuery parse_bool_query(const std::string &text) {
    ParsedQuery out;
    std::vector<Token> tokens = tokenize(text, out.error);
    if (!out.error.empty()) return out;
    if (tokens.size() == 1) {
        out.error = "the query is empty";
        return out;
    }
    // The result of parse is dropped because a failure shows in out.error; the query and terms may
    // then be partly filled.
    QueryParser(std::move(tokens), out).parse(out.query);
    return out;
}

// Finds a set of terms of which every match must contain at least one; false means no such set was
// found, as for any negation. For "a b|c" the choice is between {0} and {1, 2}, and {0} wins.
bool necessary_terms(const Query &query, std::vector<size_t> &terms) {
    switch (query.op) {
    case Query::Op::term: terms = {query.term}; return true;
    case Query::Op::negation: return false;
    case Query::Op::all: {
        // The part with the fewest terms to look for.
        bool found = false;
        for (const Query &part : query.parts) {
            std::vector<size_t> some;
            if (!necessary_terms(part, some)) continue;
            if (!found || some.size() < terms.size()) terms = some;
            found = true;
        }
        return found;
    }
    case Query::Op::any: {
        std::vector<size_t> all;
        for (const Query &part : query.parts) {
            std::vector<size_t> some;
            // One alternative without a set spoils the whole OR: "a|-b" can match with neither
            // term present.
            if (!necessary_terms(part, some)) return false;
            all.insert(all.end(), some.begin(), some.end());
        }
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        terms = all;
        return true;
    }
    }
    return false;
}

// Adds to terms without clearing it. Each negation flips the flag, so "a -(b -c)" yields 0 and 2:
// c is negated twice and counts as positive.
void positive_terms(const Query &query, std::vector<size_t> &terms, bool negated) {
    if (query.op == Query::Op::term) {
        if (!negated && std::find(terms.begin(), terms.end(), query.term) == terms.end()) terms.push_back(query.term);
        return;
    }
    for (const Query &part : query.parts) positive_terms(part, terms, negated != (query.op == Query::Op::negation));
}

}  // namespace qgrep
