// grep's pattern syntax read into a tree (see grep_syntax.h).
//
// One recursive descent over the pattern's characters serves both syntaxes; the places where
// they differ ask `basic_`. grep runs two parsers over a pattern, its regular-expression compiler
// and its automaton builder, and this one follows each where the other is silent: the refusals
// are the compiler's (an interval's numbers are read as it reads them, tokens up to the closing
// brace or a comma, so `a{1a}` is a character in -E and a refusal in -G), while what a pattern
// means, and the warnings, are the automaton builder's (a quantifier at the start of an extended
// expression applies to nothing, also `{1}`).
//
// Invariants: the tree holds no group nodes (a group is its inner expression), a repeat has one
// child, concat and alternation two or more; `min <= max` unless max is -1.
//
// Tested by tests/qgrep/grep_syntax_test.cpp and tests/qgrep/grep_differential.py.
#include "qgrep/grep_syntax.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>

namespace qgrep {
namespace {

constexpr int LARGEST_REPEAT = 0x7fff;  // grep's RE_DUP_MAX
constexpr size_t BRACKET_NAME_MAX = 32;  // longest name in [:...:], [=...=], [. .]

// grep's messages, as its regular-expression compiler writes them.
constexpr const char *TRAILING_BACKSLASH = "Trailing backslash";
constexpr const char *UNMATCHED_BRACKET = "Unmatched [, [^, [:, [., or [=";
constexpr const char *UNMATCHED_OPEN = "Unmatched ( or \\(";
constexpr const char *UNMATCHED_CLOSE = "Unmatched ) or \\)";
constexpr const char *UNMATCHED_BRACE = "Unmatched \\{";
constexpr const char *BAD_INTERVAL = "Invalid content of \\{\\}";
constexpr const char *TOO_BIG = "Regular expression too big";
constexpr const char *BAD_RANGE = "Invalid range end";
constexpr const char *BAD_CLASS = "Invalid character class name";
constexpr const char *BAD_COLLATION = "Invalid collation character";
constexpr const char *BAD_BACK_REFERENCE = "Invalid back reference";
constexpr const char *BAD_PATTERN = "Invalid regular expression";
// ... and as its automaton builder writes them.
constexpr const char *TOO_BIG_LATE = "regular expression too big";
constexpr const char *BAD_INTERVAL_LATE = "invalid content of \\{\\}";
constexpr const char *CONFUSING_BRACKETS = "character class syntax is [[:space:]], not [:space:]";

bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

Node make_literal(uint32_t c) {
    Node n;
    n.kind = Node::Kind::literal;
    n.ch = c;
    return n;
}

Node make_assertion(Assertion a) {
    Node n;
    n.kind = Node::Kind::assertion;
    n.assertion = a;
    return n;
}

Node make_class(std::initializer_list<PosixClass> classes, std::initializer_list<uint32_t> members, bool negated) {
    Node n;
    n.kind = Node::Kind::set;
    for (PosixClass cls : classes) n.set.classes |= static_cast<uint16_t>(1u << static_cast<unsigned>(cls));
    for (uint32_t c : members) n.set.ranges.push_back({c, c});
    n.set.negated = negated;
    return n;
}

Node make_repeat(Node child, int min, int max) {
    Node n;
    n.kind = Node::Kind::repeat;
    n.min = min;
    n.max = max;
    n.children.push_back(std::move(child));
    return n;
}

Node make_sequence(std::vector<Node> items, Node::Kind kind) {
    if (items.empty()) return Node{};
    if (items.size() == 1) return std::move(items.front());
    Node n;
    n.kind = kind;
    n.children = std::move(items);
    return n;
}

bool class_named(const std::string &name, PosixClass &cls) {
    static const std::pair<const char *, PosixClass> names[] = {
        {"alnum", PosixClass::alnum}, {"alpha", PosixClass::alpha}, {"blank", PosixClass::blank},
        {"cntrl", PosixClass::cntrl}, {"digit", PosixClass::digit}, {"graph", PosixClass::graph},
        {"lower", PosixClass::lower}, {"print", PosixClass::print}, {"punct", PosixClass::punct},
        {"space", PosixClass::space}, {"upper", PosixClass::upper}, {"xdigit", PosixClass::xdigit}};
    for (const auto &[text, value] : names)
        if (name == text) {
            cls = value;
            return true;
        }
    return false;
}

// grep reads a pattern twice: its regular-expression compiler (which refuses, and whose reading
// decides where matches lie) and its automaton builder (which warns, and whose reading decides
// which lines match unless the compiler's is needed). They differ only for quantifiers that
// have nothing to repeat in an extended expression.
enum class Reading { compiler, automaton };

class Parser {
public:
    Parser(std::string_view pattern, PatternSyntax syntax, TextCoding coding, Reading reading)
        : basic_(syntax == PatternSyntax::basic), compiler_(reading == Reading::compiler), coding_(coding) {
        for (size_t pos = 0; pos < pattern.size();) {
            size_t length = 1;
            chars_.push_back(decode_character(pattern, pos, coding, length));
            pos += length;
        }
    }

    ParsedPattern run() {
        ParsedPattern out;
        Node tree;
        if (!alternation(tree)) {
            out.error = error_;
            return out;
        }
        out.tree = std::move(tree);
        out.warnings = std::move(warnings_);
        out.late_error = late_error_;
        out.has_backref = has_backref_;
        out.compiler_needed = compiler_needed_;
        return out;
    }

private:
    bool at_end() const { return pos_ >= chars_.size(); }
    uint32_t peek(size_t ahead = 0) const {
        return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : NOT_A_CHARACTER;
    }
    bool fail(const char *message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    void warn(const std::string &text) {
        if (!compiler_ && late_error_.empty()) warnings_.push_back("warning: " + text);
    }
    void late_fail(const char *message) {
        if (!compiler_ && late_error_.empty()) late_error_ = message;
    }

    bool escaped(uint32_t c) const { return peek() == '\\' && peek(1) == c; }
    bool at_alternation() const { return basic_ ? escaped('|') : peek() == '|'; }
    bool at_group_close() const { return basic_ ? escaped(')') : (peek() == ')' && depth_ > 0); }

    bool alternation(Node &out) {
        std::vector<Node> branches(1);
        if (!branch(branches.back())) return false;
        while (at_alternation()) {
            pos_ += basic_ ? 2 : 1;
            branches.emplace_back();
            if (!branch(branches.back())) return false;
        }
        out = make_sequence(std::move(branches), Node::Kind::alternation);
        return true;
    }

    // What a branch has read so far, for the rules that depend on what came before.
    struct BranchState {
        bool empty = true;  // nothing read: a quantifier of -E applies to nothing
        bool warn_start = true;  // grep's automaton builder still warns of a quantifier here
        bool expression_start = true;  // -G: "*", "\+", "\?", "\{" are characters here
        bool skipped = false;  // -E: the compiler skipped a quantifier just now, so a ")" is a character
    };

    // One branch of an alternation: its pieces in a row.
    bool branch(Node &out) {
        std::vector<Node> items;
        BranchState state;
        while (!at_end() && !at_alternation()) {
            if (at_group_close() && !(state.skipped && compiler_ && !basic_)) {
                if (depth_ > 0) break;
                return fail(UNMATCHED_CLOSE);  // only -G gets here: a lone ")" of -E is a character
            }
            if (!basic_ && state.empty && skip_leading_quantifier(state)) continue;
            Node atom;
            if (!this->atom(atom, items.empty())) return false;
            bool anchor = atom.kind == Node::Kind::assertion;
            state.empty = false;
            state.skipped = false;
            if (!anchor) state.warn_start = false;
            if (basic_) {
                state.expression_start = anchor && state.expression_start;
                if (!(anchor ? anchor_quantifiers_basic(atom, state) : quantifiers(atom))) return false;
            } else if (anchor) {
                if (!anchor_quantifiers_extended(atom, state)) return false;
            } else if (!quantifiers(atom)) {
                return false;
            }
            items.push_back(std::move(atom));
        }
        out = make_sequence(std::move(items), Node::Kind::concat);
        return true;
    }

    // -E: a quantifier with nothing before it in its branch. The compiler skips its first
    // character (so "{1}a" is "1}a" to it, and a ")" right after is a character); the automaton
    // builder applies it to nothing, with a warning while nothing else came first, and takes an
    // interval only when well formed (else its "{" is a character). True when one was read.
    bool skip_leading_quantifier(BranchState &state) {
        uint32_t c = peek();
        if (c != '*' && c != '+' && c != '?' && c != '{') return false;
        if (compiler_) {
            ++pos_;
            state.skipped = true;
            return true;
        }
        if (c != '{') {
            if (state.warn_start) warn(std::string(1, static_cast<char>(c)) + " at start of expression");
            ++pos_;
            return true;
        }
        size_t brace = pos_++;
        int min = 0, max = 0;
        int result = automaton_interval(min, max);
        if (result == 0) {
            pos_ = brace;
            return false;
        }
        if (state.warn_start) warn("{...} at start of expression");
        if (result == 2) late_fail(TOO_BIG_LATE);
        state.warn_start = false;
        return true;
    }

    // Quantifiers after an anchor of -E: the automaton builder repeats the anchor (warning while
    // nothing else came first); the compiler skips them as at an expression's start, one
    // character of an interval, and never refuses one there.
    bool anchor_quantifiers_extended(Node &atom, BranchState &state) {
        if (compiler_) {
            while (peek() == '*' || peek() == '+' || peek() == '?') {
                ++pos_;
                state.skipped = true;
            }
            if (peek() == '{') {
                ++pos_;
                state.skipped = true;
            }
            return true;
        }
        for (;;) {
            uint32_t c = peek();
            int min = 0, max = 0;
            if (c == '*' || c == '+' || c == '?') {
                if (state.warn_start) warn(std::string(1, static_cast<char>(c)) + " at start of expression");
                ++pos_;
                min = c == '+' ? 1 : 0;
                max = c == '?' ? 1 : -1;
            } else if (c == '{') {
                size_t brace = pos_++;
                int result = automaton_interval(min, max);
                if (result == 0) {
                    pos_ = brace;
                    return true;
                }
                if (state.warn_start) warn("{...} at start of expression");
                if (result == 2) late_fail(TOO_BIG_LATE);
                state.warn_start = false;
            } else {
                return true;
            }
            atom = make_repeat(std::move(atom), min, max);
        }
    }

    // Quantifiers after an anchor of -G are characters ("*", "\+", "\?", and an interval's "\{"),
    // as grep's compiler reads them and its matcher then decides; its automaton builder still
    // refuses a malformed interval there unless the anchor began the expression.
    bool anchor_quantifiers_basic(Node &, BranchState &state) {
        if (!state.expression_start && escaped('{')) {
            size_t brace = pos_;
            pos_ += 2;
            int min = 0, max = 0;
            int result = automaton_interval(min, max);
            if (result == 0) late_fail(BAD_INTERVAL_LATE);
            if (result == 2) late_fail(TOO_BIG_LATE);
            pos_ = brace;
        }
        state.expression_start = true;
        return true;
    }

    // Quantifiers after an atom that is no anchor, as the compiler reads them.
    bool quantifiers(Node &atom) {
        for (;;) {
            int min = 0, max = 0;
            size_t taken = 0;
            uint32_t c = peek();
            if (basic_ ? c == '*' : (c == '*' || c == '+' || c == '?')) {
                min = c == '+' ? 1 : 0;
                max = c == '?' ? 1 : -1;
                taken = 1;
            } else if (basic_ && (escaped('+') || escaped('?'))) {
                min = peek(1) == '+' ? 1 : 0;
                max = peek(1) == '?' ? 1 : -1;
                taken = 2;
            } else if (basic_ ? escaped('{') : c == '{') {
                size_t brace = pos_;
                pos_ += basic_ ? 2 : 1;
                int result = interval(min, max);
                if (result < 0) return false;
                if (result == 0) {  // no interval: the "{" is a character, read next
                    pos_ = brace;
                    return true;
                }
            } else {
                return true;
            }
            pos_ += taken;
            atom = make_repeat(std::move(atom), min, max);
        }
    }

    // The number of an interval as grep's compiler reads it: tokens up to the closing brace (or a
    // comma), -1 for none, -2 when a token is no digit or the pattern ends first (ended set).
    long interval_number(bool &closed, bool &comma, bool &ended) {
        long number = -1;
        closed = comma = ended = false;
        for (;;) {
            if (at_end()) {
                ended = true;
                return -2;
            }
            uint32_t c = peek();
            bool escape = c == '\\' && pos_ + 1 < chars_.size();
            if (basic_ ? escaped('}') : c == '}') {
                pos_ += basic_ ? 2 : 1;
                closed = true;
                return number;
            }
            if (escape) c = peek(1);
            pos_ += escape ? 2 : 1;
            if (c == ',') {
                comma = true;
                return number;
            }
            if (escape || c < '0' || c > '9' || number == -2)
                number = -2;
            else
                number = number == -1 ? c - '0' : std::min<long>(LARGEST_REPEAT + 1, number * 10 + (c - '0'));
        }
    }

    // An interval after its "{" or "\{" as the compiler reads it: 1 with min and max set, 0 when
    // -E takes the "{" for a character, -1 after a refusal.
    int interval(int &min, int &max) {
        bool closed, comma, ended;
        long first = interval_number(closed, comma, ended);
        long second;
        if (first == -1) {
            if (!comma) {
                fail(BAD_INTERVAL);
                return -1;
            }
            first = 0;
        }
        if (first == -2) {
            second = -2;
        } else if (closed) {
            second = first;
        } else {
            second = interval_number(closed, comma, ended);
        }
        if (first == -2 || second == -2) {
            if (!basic_) return 0;
            fail(ended ? UNMATCHED_BRACE : BAD_INTERVAL);
            return -1;
        }
        if ((second != -1 && first > second) || !closed) {
            fail(BAD_INTERVAL);
            return -1;
        }
        if ((second == -1 ? first : second) > LARGEST_REPEAT) {
            fail(TOO_BIG);
            return -1;
        }
        min = static_cast<int>(first);
        max = static_cast<int>(second);
        return 1;
    }

    // An interval after its "{" or "\{" as the automaton builder reads it: digits, a comma and
    // digits, the closing brace. 1 when well formed, 2 when a count is beyond grep's largest
    // (min and max then hold the largest), 0 otherwise (nothing read).
    int automaton_interval(int &min, int &max) {
        size_t start = pos_;
        auto digits = [&](long &value) {
            value = -1;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                long d = static_cast<long>(peek() - '0');
                value = value < 0 ? d : std::min<long>(LARGEST_REPEAT + 1, value * 10 + d);
                ++pos_;
            }
        };
        long low, high;
        digits(low);
        if (!at_end() && peek() == ',') {
            ++pos_;
            if (low < 0) low = 0;
            digits(high);
        } else {
            high = low;
        }
        bool closed = basic_ ? escaped('}') : peek() == '}';
        if (!closed || low < 0 || (high >= 0 && low > high)) {
            pos_ = start;
            return 0;
        }
        pos_ += basic_ ? 2 : 1;
        bool too_big = std::max(low, high) > LARGEST_REPEAT;
        min = static_cast<int>(std::min<long>(low, LARGEST_REPEAT));
        max = static_cast<int>(std::min<long>(high, LARGEST_REPEAT));
        return too_big ? 2 : 1;
    }

    // Whether "$" at pos_ ends an expression of -G: at the pattern's end, or before "\)" or "\|".
    bool basic_dollar_is_anchor() const {
        if (pos_ + 1 >= chars_.size()) return true;
        return chars_[pos_ + 1] == '\\' && pos_ + 2 < chars_.size() &&
               (chars_[pos_ + 2] == ')' || chars_[pos_ + 2] == '|');
    }

    // One atom: a character, a set, an anchor, a group or a back-reference.
    bool atom(Node &out, bool branch_start) {
        uint32_t c = peek();
        if (c == '\\') {
            if (pos_ + 1 >= chars_.size()) return fail(TRAILING_BACKSLASH);
            uint32_t d = peek(1);
            pos_ += 2;
            if (basic_ && d == '(') return group(out);
            if (d >= '1' && d <= '9') {
                size_t number = d - '0';
                if (number >= completed_.size() || !completed_[number]) return fail(BAD_BACK_REFERENCE);
                out.kind = Node::Kind::backref;
                out.min = static_cast<int>(number);
                has_backref_ = true;
                return true;
            }
            switch (d) {
            case 'w': out = make_class({PosixClass::alnum}, {'_'}, false); return true;
            case 'W': out = make_class({PosixClass::alnum}, {'_'}, true); return true;
            case 's': out = make_class({PosixClass::space}, {}, false); return true;
            case 'S': out = make_class({PosixClass::space}, {}, true); return true;
            case 'b': compiler_needed_ = true, out = make_assertion(Assertion::word_boundary); return true;
            case 'B': compiler_needed_ = true, out = make_assertion(Assertion::not_word_boundary); return true;
            case '<': compiler_needed_ = true, out = make_assertion(Assertion::word_start); return true;
            case '>': compiler_needed_ = true, out = make_assertion(Assertion::word_end); return true;
            case '`': out = make_assertion(Assertion::line_start); return true;
            case '\'': out = make_assertion(Assertion::line_end); return true;
            default: out = make_literal(d); return true;
            }
        }
        if (c == '[') {
            ++pos_;
            return bracket(out);
        }
        if (c == '.') {
            ++pos_;
            out.kind = Node::Kind::any;
            return true;
        }
        if (basic_) {
            if (c == '^' && branch_start) out = make_assertion(Assertion::line_start);
            else if (c == '$' && basic_dollar_is_anchor()) out = make_assertion(Assertion::line_end);
            else out = make_literal(c);
            ++pos_;
            return true;
        }
        ++pos_;
        if (c == '(') return group(out);
        if (c == '^' || c == '$') out = make_assertion(c == '^' ? Assertion::line_start : Assertion::line_end);
        else out = make_literal(c);
        return true;
    }

    bool group(Node &out) {
        size_t number = ++groups_;
        ++depth_;
        Node inner;
        if (!alternation(inner)) return false;
        if (basic_ ? !escaped(')') : peek() != ')') return fail(UNMATCHED_OPEN);
        pos_ += basic_ ? 2 : 1;
        --depth_;
        if (completed_.size() <= number) completed_.resize(number + 1, false);
        completed_[number] = true;
        out = std::move(inner);
        return true;
    }

    // What "[" followed by ":", "=" or "." opens, up to the same character and "]": its name in
    // bytes. False (after the refusal) when it does not end.
    bool bracket_symbol(uint32_t delimiter, std::string &name) {
        name.clear();
        if (at_end()) return fail(UNMATCHED_BRACKET);
        for (;;) {
            if (name.size() >= BRACKET_NAME_MAX) return fail(UNMATCHED_BRACKET);
            uint32_t c = peek();
            ++pos_;
            if (at_end()) return fail(UNMATCHED_BRACKET);
            if (c == delimiter && peek() == ']') break;
            append_character(name, c, coding_);
        }
        ++pos_;
        return true;
    }

    // One element of a bracket expression: a character (collating symbol included) or a class.
    struct Element {
        enum { character, char_class, equivalence } kind = character;
        uint32_t ch = 0;
        PosixClass cls = PosixClass::alnum;
        bool class_valid = true;
    };

    bool bracket_element(Element &element, bool accept_hyphen) {
        uint32_t c = peek();
        if (c == '[' && pos_ + 1 < chars_.size() && (peek(1) == ':' || peek(1) == '=' || peek(1) == '.')) {
            uint32_t delimiter = peek(1);
            pos_ += 2;
            symbols_in_bracket_ = true;
            std::string name;
            if (!bracket_symbol(delimiter, name)) return false;
            if (delimiter == ':') {
                element.kind = Element::char_class;
                element.class_valid = class_named(name, element.cls);
                return true;
            }
            compiler_needed_ = true;  // grep's automaton builder leaves these to its compiler
            if (delimiter == '=') element.kind = Element::equivalence;
            if (name.size() != 1) {
                element.class_valid = false;  // refused where it is used, as grep does
                element.ch = NOT_A_CHARACTER;
                return true;
            }
            size_t length = 1;
            element.ch = decode_character(name, 0, coding_, length);
            return true;
        }
        ++pos_;
        if (c == '-' && !accept_hyphen && peek() != ']') return fail(BAD_RANGE);
        element.kind = Element::character;
        element.ch = c;
        return true;
    }

    bool bracket(Node &out) {
        out.kind = Node::Kind::set;
        CharSet &set = out.set;
        size_t content_start = pos_;
        if (peek() == '^') {
            set.negated = true;
            ++pos_;
            content_start = pos_;
        }
        if (at_end()) return fail(BAD_PATTERN);
        symbols_in_bracket_ = false;
        bool ranges_in_bracket = false;
        bool first = true;
        for (;;) {
            if (at_end()) return fail(UNMATCHED_BRACKET);
            if (!first && peek() == ']') break;
            Element start;
            if (!bracket_element(start, first)) return false;
            first = false;
            bool is_range = false;
            if (start.kind == Element::character) {
                if (at_end()) return fail(UNMATCHED_BRACKET);
                if (peek() == '-') {
                    if (pos_ + 1 >= chars_.size()) return fail(UNMATCHED_BRACKET);
                    if (peek(1) != ']') {
                        ++pos_;
                        is_range = true;
                    }
                }
            }
            if (is_range) {
                Element end;
                if (!bracket_element(end, true)) return false;
                ranges_in_bracket = true;
                if (end.kind != Element::character) return fail(BAD_RANGE);
                if (!start.class_valid || !end.class_valid) return fail(BAD_COLLATION);
                if (start.ch > end.ch) return fail(BAD_RANGE);
                set.ranges.push_back({start.ch, end.ch});
            } else if (start.kind == Element::char_class) {
                if (!start.class_valid) return fail(BAD_CLASS);
                set.classes |= static_cast<uint16_t>(1u << static_cast<unsigned>(start.cls));
            } else {
                if (!start.class_valid) return fail(BAD_COLLATION);
                set.ranges.push_back({start.ch, start.ch});
            }
            if (at_end()) return fail(UNMATCHED_BRACKET);
        }
        size_t content_end = pos_;
        ++pos_;  // the "]"
        // "[:alpha:]" meant as "[[:alpha:]]": grep's automaton builder refuses it.
        if (!ranges_in_bracket && !symbols_in_bracket_ && content_end - content_start >= 3 &&
            chars_[content_start] == ':' && chars_[content_end - 1] == ':') {
            bool other = false;
            for (size_t i = content_start; i < content_end; ++i) other |= chars_[i] != ':';
            if (other) late_fail(CONFUSING_BRACKETS);
        }
        return true;
    }

    std::vector<uint32_t> chars_;
    size_t pos_ = 0;
    bool basic_;
    bool compiler_;
    TextCoding coding_;
    int depth_ = 0;
    size_t groups_ = 0;
    std::vector<bool> completed_;
    bool symbols_in_bracket_ = false;
    bool has_backref_ = false;
    bool compiler_needed_ = false;
    std::string error_, late_error_;
    std::vector<std::string> warnings_;
};

}  // namespace

uint32_t decode_character(std::string_view text, size_t pos, TextCoding coding, size_t &length) {
    length = 1;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (coding == TextCoding::single_byte || lead < 0x80) return lead;
    size_t need;
    uint32_t code, minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return ENCODING_ERROR_BASE + lead;
    }
    if (text.size() - pos < need) return ENCODING_ERROR_BASE + lead;
    for (size_t i = 1; i < need; ++i) {
        if (!is_utf8_continuation(byte(pos + i))) return ENCODING_ERROR_BASE + lead;
        code = code << 6 | (byte(pos + i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return ENCODING_ERROR_BASE + lead;
    length = need;
    return code;
}

void append_character(std::string &out, uint32_t c, TextCoding coding) {
    if (c >= ENCODING_ERROR_BASE) {
        out += static_cast<char>(c - ENCODING_ERROR_BASE);
        return;
    }
    if (coding == TextCoding::single_byte || c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    utf8proc_uint8_t bytes[4];
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    out.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n));
}

// Classes as the C library's UTF-8 locales have them: ASCII by the C definitions, the other
// characters by their Unicode category (no-break spaces are no space, digits are ASCII only).
bool in_posix_class(uint32_t c, PosixClass cls, TextCoding coding) {
    if (c >= ENCODING_ERROR_BASE) return false;
    if (coding == TextCoding::single_byte && c >= 0x80) {
        int b = static_cast<int>(c);
        switch (cls) {
        case PosixClass::alnum: return std::isalnum(b) != 0;
        case PosixClass::alpha: return std::isalpha(b) != 0;
        case PosixClass::blank: return std::isblank(b) != 0;
        case PosixClass::cntrl: return std::iscntrl(b) != 0;
        case PosixClass::digit: return std::isdigit(b) != 0;
        case PosixClass::graph: return std::isgraph(b) != 0;
        case PosixClass::lower: return std::islower(b) != 0;
        case PosixClass::print: return std::isprint(b) != 0;
        case PosixClass::punct: return std::ispunct(b) != 0;
        case PosixClass::space: return std::isspace(b) != 0;
        case PosixClass::upper: return std::isupper(b) != 0;
        case PosixClass::xdigit: return std::isxdigit(b) != 0;
        }
        return false;
    }
    if (c < 0x80) {
        const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
        const bool print = c >= 0x20 && c < 0x7F;
        switch (cls) {
        case PosixClass::alnum: return upper || lower || digit;
        case PosixClass::alpha: return upper || lower;
        case PosixClass::blank: return c == ' ' || c == '\t';
        case PosixClass::cntrl: return c < 0x20 || c == 0x7F;
        case PosixClass::digit: return digit;
        case PosixClass::graph: return print && c != ' ';
        case PosixClass::lower: return lower;
        case PosixClass::print: return print;
        case PosixClass::punct: return print && c != ' ' && !upper && !lower && !digit;
        case PosixClass::space: return c == ' ' || (c >= '\t' && c <= '\r');
        case PosixClass::upper: return upper;
        case PosixClass::xdigit: return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }
        return false;
    }
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    const bool letter = category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
    const bool number = category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NL;
    const bool separator = category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_ZP;
    const bool control = category == UTF8PROC_CATEGORY_CC;
    const bool unassigned = category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CS;
    const bool printable =
        !control && !unassigned && category != UTF8PROC_CATEGORY_ZL && category != UTF8PROC_CATEGORY_ZP;
    const bool space = separator && c != 0xA0 && c != 0x2007 && c != 0x202F;
    switch (cls) {
    case PosixClass::alnum:
    case PosixClass::alpha: return letter || number;
    case PosixClass::blank: return space && category == UTF8PROC_CATEGORY_ZS;
    case PosixClass::cntrl: return control || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
    case PosixClass::digit: return false;
    case PosixClass::graph: return printable && !space;
    case PosixClass::lower: return category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
    case PosixClass::print: return printable;
    case PosixClass::punct: return printable && !space && !letter && !number;
    case PosixClass::space: return space;
    case PosixClass::upper: return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT;
    case PosixClass::xdigit: return false;
    }
    return false;
}

bool is_word_character(uint32_t c, TextCoding coding) {
    return c == '_' || in_posix_class(c, PosixClass::alnum, coding);
}

bool CharSet::contains(uint32_t c, TextCoding coding) const {
    if (c >= ENCODING_ERROR_BASE) return false;
    bool member = false;
    for (const auto &[lo, hi] : ranges)
        if (c >= lo && c <= hi) {
            member = true;
            break;
        }
    for (unsigned k = 0; !member && k <= static_cast<unsigned>(PosixClass::xdigit); ++k)
        if ((classes & (1u << k)) && in_posix_class(c, static_cast<PosixClass>(k), coding)) member = true;
    return member != negated;
}

ParsedPattern parse_grep_pattern(std::string_view pattern, PatternSyntax syntax, TextCoding coding) {
    if (syntax == PatternSyntax::fixed) {
        ParsedPattern out;
        out.tree = fixed_string_tree(pattern, coding);
        out.compiler_tree = out.tree;
        return out;
    }
    ParsedPattern compiled = Parser(pattern, syntax, coding, Reading::compiler).run();
    if (!compiled.error.empty()) return compiled;
    ParsedPattern built = Parser(pattern, syntax, coding, Reading::automaton).run();
    built.compiler_tree = std::move(compiled.tree);
    return built;
}

Node fixed_string_tree(std::string_view pattern, TextCoding coding) {
    std::vector<Node> items;
    for (size_t pos = 0; pos < pattern.size();) {
        size_t length = 1;
        items.push_back(make_literal(decode_character(pattern, pos, coding, length)));
        pos += length;
    }
    return make_sequence(std::move(items), Node::Kind::concat);
}

namespace {

void describe_character(std::string &out, uint32_t c) {
    if (c >= ENCODING_ERROR_BASE) {
        static const char hex[] = "0123456789abcdef";
        unsigned b = c - ENCODING_ERROR_BASE;
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
        return;
    }
    append_character(out, c, TextCoding::utf8);
}

void describe_into(std::string &out, const Node &node, bool in_sequence) {
    switch (node.kind) {
    case Node::Kind::empty: out += "()"; return;
    case Node::Kind::literal: describe_character(out, node.ch); return;
    case Node::Kind::any: out += '.'; return;
    case Node::Kind::set: {
        static const char *names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                      "lower", "print", "punct", "space", "upper", "xdigit"};
        out += node.set.negated ? "[^" : "[";
        for (const auto &[lo, hi] : node.set.ranges) {
            describe_character(out, lo);
            if (hi != lo) {
                out += '-';
                describe_character(out, hi);
            }
        }
        for (unsigned k = 0; k < 12; ++k)
            if (node.set.classes & (1u << k)) out += std::string("[:") + names[k] + ":]";
        out += ']';
        return;
    }
    case Node::Kind::assertion: {
        static const char *marks[] = {"^", "$", "\\<", "\\>", "\\b", "\\B"};
        out += marks[static_cast<int>(node.assertion)];
        return;
    }
    case Node::Kind::backref: out += "\\" + std::to_string(node.min); return;
    case Node::Kind::concat:
        if (!in_sequence) out += '(';
        for (const Node &child : node.children) describe_into(out, child, true);
        if (!in_sequence) out += ')';
        return;
    case Node::Kind::alternation:
        out += '(';
        for (size_t i = 0; i < node.children.size(); ++i) {
            if (i) out += '|';
            describe_into(out, node.children[i], true);
        }
        out += ')';
        return;
    case Node::Kind::repeat: {
        describe_into(out, node.children.front(), false);
        out += '{' + std::to_string(node.min);
        if (node.max != node.min) out += ',' + (node.max < 0 ? std::string() : std::to_string(node.max));
        out += '}';
        return;
    }
    }
}

}  // namespace

std::string describe(const Node &node) {
    std::string out;
    describe_into(out, node, true);
    return out;
}

void fold_case_classes(Node &node) {
    if (node.kind == Node::Kind::set) {
        const uint16_t cased = (1u << static_cast<unsigned>(PosixClass::upper)) | (1u << static_cast<unsigned>(PosixClass::lower));
        if (node.set.classes & cased) {
            node.set.classes &= static_cast<uint16_t>(~cased);
            node.set.classes |= static_cast<uint16_t>(1u << static_cast<unsigned>(PosixClass::alpha));
        }
    }
    for (Node &child : node.children) fold_case_classes(child);
}

bool nullable(const Node &node) {
    switch (node.kind) {
    case Node::Kind::empty:
    case Node::Kind::assertion: return true;
    case Node::Kind::literal:
    case Node::Kind::set:
    case Node::Kind::any:
    case Node::Kind::backref: return false;
    case Node::Kind::concat:
        return std::all_of(node.children.begin(), node.children.end(), [](const Node &n) { return nullable(n); });
    case Node::Kind::alternation:
        return std::any_of(node.children.begin(), node.children.end(), [](const Node &n) { return nullable(n); });
    case Node::Kind::repeat: return node.min == 0 || nullable(node.children.front());
    }
    return false;
}

bool can_match(const Node &node, TextCoding coding) {
    switch (node.kind) {
    case Node::Kind::set: {
        // A set matches nothing only when it names nothing, or, negated, everything.
        if (!node.set.negated) return !node.set.ranges.empty() || node.set.classes != 0;
        (void)coding;
        return true;
    }
    case Node::Kind::concat:
        return std::all_of(node.children.begin(), node.children.end(),
                           [&](const Node &n) { return can_match(n, coding); });
    case Node::Kind::alternation:
        return std::any_of(node.children.begin(), node.children.end(),
                           [&](const Node &n) { return can_match(n, coding); });
    case Node::Kind::repeat: return node.min == 0 || can_match(node.children.front(), coding);
    default: return true;
    }
}

}  // namespace qgrep
