// --bool queries (src/qgrep/bool_query.cpp): how a table of queries is read, and the terms a
// record must hold for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qgrep/bool_query.h"

namespace qgrep {
namespace {

// The query in prefix form: AND(...), OR(...), NOT(...), terms by their text.
std::string shown(const Query &q, const ParsedQuery &p) {
    switch (q.op) {
    case Query::Op::term: return (p.literal[q.term] ? "\"" : "") + p.terms[q.term] + (p.literal[q.term] ? "\"" : "");
    case Query::Op::negation: return "NOT(" + shown(q.parts.front(), p) + ")";
    case Query::Op::all:
    case Query::Op::any: {
        std::string out = q.op == Query::Op::all ? "AND(" : "OR(";
        for (size_t i = 0; i < q.parts.size(); ++i) out += (i ? "," : "") + shown(q.parts[i], p);
        return out + ")";
    }
    }
    return "";
}

TEST(BoolQuery, QueriesAsUgrepUsersWriteThem) {
    const std::pair<const char *, const char *> cases[] = {
        {"a b", "AND(a,b)"},
        {"a|b c|d", "AND(OR(a,b),OR(c,d))"},
        {"a -b", "AND(a,NOT(b))"},
        {"(a b)|c", "OR(AND(a,b),c)"},
        {"a OR b AND NOT c", "AND(OR(a,b),NOT(c))"},
        {"\"a b|c\" d\\|e", "AND(\"a b|c\",d\\|e)"},
        {"a-b --c", "AND(a-b,NOT(NOT(c)))"},
        {"x", "x"},
        // Refused: an open group, a stray ")", an open quote, nothing, an operator with no term.
        {"a (", ""},
        {"a )", ""},
        {"\"a", ""},
        {"", ""},
        {"a |", ""},
    };
    for (const auto &[text, want] : cases) {
        ParsedQuery p = parse_bool_query(text);
        EXPECT_EQ(p.error.empty() ? shown(p.query, p) : "", want) << text;
        if (!*want) {
            EXPECT_NE(p.error, "") << text;
        }
    }
}

TEST(BoolQuery, TermsARecordMustHold) {
    const std::pair<const char *, std::vector<size_t>> cases[] = {
        {"a b", {0}}, {"a|b c", {2}}, {"a|b", {0, 1}}, {"-a b", {1}}, {"(a -b)|c", {0, 2}},
    };
    for (const auto &[text, want] : cases) {
        ParsedQuery p = parse_bool_query(text);
        std::vector<size_t> terms;
        EXPECT_TRUE(necessary_terms(p.query, terms)) << text;
        EXPECT_EQ(terms, want) << text;
    }
    std::vector<size_t> terms;
    EXPECT_FALSE(necessary_terms(parse_bool_query("-a").query, terms));
    EXPECT_FALSE(necessary_terms(parse_bool_query("a|-b").query, terms));
    ParsedQuery p = parse_bool_query("a -(b|-c)");
    terms.clear();
    positive_terms(p.query, terms);
    EXPECT_EQ(terms, (std::vector<size_t>{0, 2}));
}

}  // namespace
}  // namespace qgrep
