// Boolean queries of --bool, and how a record is judged by a query over patterns.
//
// The syntax is the one ugrep users know: terms separated by blanks must all match (AND), `|`
// between terms means either (OR, which binds more tightly than AND), a `-` in front of a term or
// group means it must not match (NOT), `( )` group, and the words AND, OR and NOT (standing
// alone) mean the same. A term in double quotes is taken as it stands (blanks and operators
// included; `\"` is a quote in it). Every other term is a pattern of the search's syntax.
//
// Tested by tests/qgrep/bool_query_test.cpp.
#ifndef QGREP_BOOL_QUERY_H
#define QGREP_BOOL_QUERY_H

#include <string>
#include <vector>

namespace qgrep {

struct Query {
    enum class Op { term, all, any, negation };
    Op op = Op::term;
    size_t term = 0;  // Op::term: index into the query's terms
    std::vector<Query> parts;
};

struct ParsedQuery {
    Query query;
    std::vector<std::string> terms;  // the patterns
    std::vector<bool> literal;  // the term was quoted
    std::string error;  // why the query cannot be read, or ""
};

ParsedQuery parse_bool_query(const std::string &text);

// The terms a record must match (one of them) for the query to hold, when there is such a set
// made of terms that occur positively; false when the query can hold with none of its terms.
bool necessary_terms(const Query &query, std::vector<size_t> &terms);

// The terms that occur outside any negation (their matches are the record's spans).
void positive_terms(const Query &query, std::vector<size_t> &terms, bool negated = false);

}  // namespace qgrep

#endif
