// Chooses the matcher for a request (see matcher_factory.h): grep's patterns are read in the
// request's syntax, refused with grep's messages (all patterns' refusals of grep's compiler,
// then the warnings and the first later refusal, as grep gives them), and searched over quarn's
// engines. Text is UTF-8 unless the locale names another character set: also in the C or POSIX
// locale, whose character set is ASCII, as rg reads text.
//
// Tested by tests/qgrep/qgrep_cases.py (every refusal), tests/qgrep/grep_differential.py and
// tests/qgrep/approximate_random.py.
#include "qgrep/matcher_factory.h"

#include <langinfo.h>
#include <utf8proc.h>

#include <cstring>

#include "qgrep/bool_query.h"
#include "qgrep/grep_syntax.h"
#include "qgrep/quarn_matcher.h"

namespace qgrep {
namespace {

TextCoding locale_coding() {
    const char *codeset = nl_langinfo(CODESET);
    if (!codeset || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return TextCoding::utf8;
    return TextCoding::single_byte;
}

bool has_case(uint32_t c) {
    auto code = static_cast<utf8proc_int32_t>(c);
    return utf8proc_tolower(code) != code || utf8proc_toupper(code) != code;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t newline = text.find('\n', start);
        out.push_back(text.substr(start, newline - start));
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    return out;
}

// The patterns of a request, read: in `parsed` in order; false when one is refused, with message
// set. Warnings go out as the patterns are read.
class PatternReader {
public:
    PatternReader(const MatcherRequest &request, TextCoding coding) : request_(request), coding_(coding) {}

    // A pattern in the request's syntax (or a fixed string); its index among those read.
    size_t add(const std::string &pattern, bool fixed) {
        ParsedPattern p = parse_grep_pattern(pattern, fixed ? PatternSyntax::fixed : request_.syntax, coding_);
        parsed_.push_back(std::move(p));
        return parsed_.size() - 1;
    }

    // grep's order: every refusal of the compiler, else the warnings up to the first later refusal.
    bool check(std::string &message) {
        for (const ParsedPattern &p : parsed_) {
            if (p.error.empty()) continue;
            if (!message.empty()) message += "\nqgrep: ";
            message += p.error;
        }
        if (!message.empty()) return false;
        for (const ParsedPattern &p : parsed_) {
            for (const std::string &w : p.warnings) std::fprintf(request_.warnings, "qgrep: %s\n", w.c_str());
            if (!p.late_error.empty()) {
                message = p.late_error;
                return false;
            }
        }
        for (const ParsedPattern &p : parsed_)
            if (p.has_backref) {
                message = "back-references (\\1 to \\9) are not supported";
                return false;
            }
        return true;
    }

    // Whether grep's compiler decides the lines that match (see ParsedPattern): with -w, or
    // when a pattern needs it.
    bool compiler_decides() const {
        if (request_.whole_words && !request_.whole_records) return true;
        for (const ParsedPattern &p : parsed_)
            if (p.compiler_needed) return true;
        return false;
    }
    // Whether grep searches the patterns with its matcher of fixed strings: every one is a row
    // of characters, and with -i no character has a case counterpart past ASCII (k, s and i
    // have: the Kelvin sign, the long s, the dotted and dotless i).
    bool fixed_string_matcher() const {
        for (const ParsedPattern &p : parsed_) {
            const Node &t = p.tree;
            std::vector<uint32_t> chars;
            if (t.kind == Node::Kind::literal) {
                chars.push_back(t.ch);
            } else if (t.kind == Node::Kind::concat) {
                for (const Node &c : t.children) {
                    if (c.kind != Node::Kind::literal) return false;
                    chars.push_back(c.ch);
                }
            } else if (t.kind != Node::Kind::empty) {
                return false;
            }
            if (!request_.ignore_case && !request_.ignore_accents) continue;
            for (uint32_t c : chars) {
                if (c < 0x80 ? std::strchr("kKsSiI", static_cast<int>(c)) != nullptr
                             : c < ENCODING_ERROR_BASE && has_case(c))
                    return false;
            }
        }
        return true;
    }
    Node &tree(size_t index) { return parsed_[index].tree; }
    Node &compiler_tree(size_t index) { return parsed_[index].compiler_tree; }

private:
    const MatcherRequest &request_;
    TextCoding coding_;
    std::vector<ParsedPattern> parsed_;
};

Query term_query(size_t term) {
    Query q;
    q.op = Query::Op::term;
    q.term = term;
    return q;
}

}  // namespace

std::unique_ptr<Matcher> make_matcher(const MatcherRequest &request, std::string &message) {
    if (request.syntax == PatternSyntax::perl) {
        message = "Perl-compatible regular expressions (-P) are not supported";
        return nullptr;
    }
    TextCoding coding = locale_coding();
    PatternReader reader(request, coding);

    // The terms of the query, each a list of patterns (indices among those read), and the query.
    std::vector<std::vector<size_t>> terms;
    Query query;
    if (request.has_bool_query) {
        query.op = Query::Op::any;
        for (const std::string &text : request.patterns) {
            ParsedQuery parsed = parse_bool_query(text);
            if (!parsed.error.empty()) {
                message = "--bool: " + parsed.error;
                return nullptr;
            }
            size_t first = terms.size();
            for (size_t k = 0; k < parsed.terms.size(); ++k)
                terms.push_back({reader.add(parsed.terms[k], parsed.literal[k])});
            // The query's term numbers are shifted past the terms of the queries before it.
            std::vector<Query *> todo = {&parsed.query};
            while (!todo.empty()) {
                Query *q = todo.back();
                todo.pop_back();
                if (q->op == Query::Op::term) q->term += first;
                for (Query &part : q->parts) todo.push_back(&part);
            }
            query.parts.push_back(std::move(parsed.query));
        }
        if (query.parts.size() == 1) query = std::move(query.parts.front());
    } else {
        std::vector<size_t> main;
        for (const std::string &p : request.patterns) main.push_back(reader.add(p, request.syntax == PatternSyntax::fixed));
        terms.push_back(main);
        query = term_query(0);
    }
    if (!request.and_terms.empty() || !request.not_terms.empty()) {
        Query all;
        all.op = Query::Op::all;
        all.parts.push_back(std::move(query));
        for (const std::string &text : request.and_terms) {
            std::vector<size_t> term;
            for (const std::string &p : lines_of(text)) term.push_back(reader.add(p, request.syntax == PatternSyntax::fixed));
            all.parts.push_back(term_query(terms.size()));
            terms.push_back(term);
        }
        if (!request.not_terms.empty()) {
            Query none;
            none.op = Query::Op::negation;
            Query any;
            any.op = Query::Op::any;
            for (const std::string &text : request.not_terms) {
                std::vector<size_t> term;
                for (const std::string &p : lines_of(text)) term.push_back(reader.add(p, request.syntax == PatternSyntax::fixed));
                any.parts.push_back(term_query(terms.size()));
                terms.push_back(term);
            }
            none.parts.push_back(std::move(any));
            all.parts.push_back(std::move(none));
        }
        query = std::move(all);
    }
    if (!reader.check(message)) return nullptr;

    QuarnMatcherSettings settings;
    settings.coding = coding;
    settings.folding = request.ignore_accents ? Folding::case_and_accents
                       : request.ignore_case  ? Folding::case_only
                                              : Folding::none;
    settings.whole_words = request.whole_words;
    settings.whole_records = request.whole_records;
    settings.errors = request.errors;
    settings.insert_cost = request.insert_cost;
    settings.delete_cost = request.delete_cost;
    settings.substitute_cost = request.substitute_cost;
    settings.eol = request.eol;
    settings.fixed_string_matcher = reader.fixed_string_matcher();
    bool compiler_decides = reader.compiler_decides();
    std::vector<TermPatterns> term_patterns;
    for (const std::vector<size_t> &term : terms) {
        TermPatterns t;
        for (size_t index : term) {
            t.trees.push_back(compiler_decides ? reader.compiler_tree(index) : reader.tree(index));
            t.span_trees.push_back(reader.compiler_tree(index));
            if (settings.folding != Folding::none) {
                fold_case_classes(t.trees.back());
                fold_case_classes(t.span_trees.back());
            }
        }
        term_patterns.push_back(std::move(t));
    }
    return QuarnMatcher::create(settings, std::move(term_patterns), query, message);
}

}  // namespace qgrep
