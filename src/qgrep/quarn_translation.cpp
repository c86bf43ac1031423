// grep's patterns in quarn's syntax (see quarn_translation.h).
//
// Each node becomes a Fragment: its text in quarn's syntax, the positions it takes, and whether
// it needs a full regular expression. The fragments are built bottom up; the settings that bend
// exactness (a superset taken for characters past ASCII, a part dropped) are noted in the
// Translation as the records the exact matcher must check, and in an approximate search every
// such bend is a refusal instead.
//
// Limits: quarn's engines take coded patterns and regular expressions of any number of positions
// with up to 8 errors, in at most 255 bytes, so no fragment grows past that. An exact search that
// does not fit one word of positions (30 for a full regular expression with the two any-characters
// quarn adds around it, 31 for a plain pattern with its record term's newline and separator; -w
// and -x add two each) is searched as a pattern set, or for its longest run of characters with
// every record checked, which is faster than the wide engines; a search with errors takes them.
//
// Tested by tests/qgrep/quarn_translation_test.cpp.
#include "qgrep/quarn_translation.h"

#include <algorithm>
#include <cstring>

namespace qgrep {
namespace {

// What one word of the bit-parallel engines holds: an exact search longer than that prefers a
// pattern set, or its longest run of characters checked by the exact matcher, to the wide engines.
constexpr int REGEX_POSITIONS = 28;  // 30, less the two any-characters around the expression
constexpr int PLAIN_POSITIONS = 29;  // 31, less the record term's newline and separator
constexpr size_t PATTERN_BYTES = 255;
// Fragments stop growing here: a pattern of more positions has more bytes than quarn takes.
constexpr int POSITION_CAP = static_cast<int>(PATTERN_BYTES) + 1;

constexpr const char QUARN_SPECIAL[] = "\\#()*,-.;<>[]{|}~^$";
constexpr const char CLASS_SPECIAL[] = "]-^\\.[$";
// The boundary of a grep word: no letter, digit or '_' (the newline around a record included).
constexpr const char WORD_BOUNDARY[] = "[^0-9A-Z_a-z]";
// A word character: no ASCII character but a letter, a digit or '_' (so every character past
// ASCII, which the exact matcher then tells apart).
constexpr const char WORD_CHARACTER[] = "[^\x01-/:-@\\[\\\\\\]\\^`{-\x7F]";
constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;

struct Fragment {
    std::string text;
    int positions = 0;
    bool regex = false;  // holds "*" or "|"
    bool never = false;  // matches nothing
    bool empty = false;  // matches the empty string only
    bool single = false;  // one position, which a "*" may follow directly
    bool dropped = false;  // a part was dropped (exact searches only)
    bool plain = false;  // characters only: quarn's plain-pattern engines take it, up to 255 bytes
};

Fragment never_fragment() {
    Fragment f;
    f.never = true;
    return f;
}

Fragment empty_fragment() {
    Fragment f;
    f.empty = true;
    f.plain = true;
    return f;
}

bool is_assertion(const Node &n) { return n.kind == Node::Kind::assertion; }
bool is_zero_width(const Node &n) { return n.kind == Node::Kind::empty || is_assertion(n); }

// The concatenation's parts with nested concatenations spliced in.
void flatten(const Node &node, std::vector<const Node *> &out) {
    if (node.kind == Node::Kind::concat) {
        for (const Node &child : node.children) flatten(child, out);
    } else {
        out.push_back(&node);
    }
}

class Writer {
public:
    Writer(const TranslationSettings &settings, Translation &out)
        : settings_(settings), out_(out), words_(settings.whole_words && !settings.whole_records),
          lines_(settings.whole_records) {}

    // A refusal for searches with errors; for exact ones the records found are checked.
    void bend(const std::string &what) {
        if (settings_.approximate) {
            if (refusal_.empty()) refusal_ = what;
        } else {
            out_.verify_all = true;
        }
    }
    void superset_past_ascii() {
        if (settings_.approximate) return;  // taken as quarn's engines take it
        out_.verify_bytes.set(0);
        for (int b = 0x80; b < 0x100; ++b) out_.verify_bytes.set(static_cast<size_t>(b));
    }
    const std::string &refusal() const { return refusal_; }

    // The byte that stands for c in the text quarn sees (the record end and the newline swapped).
    uint32_t view(uint32_t c) const {
        if (settings_.eol == '\n' || c >= 0x80) return c;
        if (c == static_cast<unsigned char>(settings_.eol)) return '\n';
        if (c == '\n') return static_cast<unsigned char>(settings_.eol);
        return c;
    }
    bool is_record_end(uint32_t c) const {
        return c < 0x80 && c == static_cast<unsigned char>(settings_.eol);
    }

    // Characters past ASCII: every one (the byte range [80, FF] in a single-byte locale).
    std::string all_past_ascii() const {
        std::string s;
        if (settings_.coding == TextCoding::single_byte) {
            s += '\x80';
            s += '-';
            s += '\xFF';
            return s;
        }
        append_character(s, 0x80, TextCoding::utf8);
        s += '-';
        append_character(s, LAST_CODE_POINT, TextCoding::utf8);
        return s;
    }

    Fragment literal(uint32_t c) {
        if (is_record_end(c)) return never_fragment();
        Fragment f;
        f.positions = 1;
        f.single = true;
        if (c >= ENCODING_ERROR_BASE) {
            out_.needs_characters = true;
            f.plain = true;
            f.text += static_cast<char>(c - ENCODING_ERROR_BASE);
            return f;
        }
        uint32_t v = view(c);
        if (v == 0 || (v >= 0x80 && settings_.coding == TextCoding::single_byte)) {
            // No NUL can be written, and bytes past ASCII are quarn's codes in a single-byte
            // locale: a set of every byte but the ASCII ones stands for it.
            f.text = std::string("[^") + '\x01' + '-' + '\x7F' + ']';
            superset_past_ascii();
            return f;
        }
        f.plain = true;
        if (v < 0x80) {
            if (std::strchr(QUARN_SPECIAL, static_cast<int>(v))) f.text += '\\';
            f.text += static_cast<char>(v);
            return f;
        }
        out_.needs_characters = true;
        append_character(f.text, v, TextCoding::utf8);
        return f;
    }

    Fragment any() {
        out_.needs_characters = true;
        Fragment f;
        f.positions = 1;
        f.single = true;
        f.text = "[^$]";
        if (settings_.coding == TextCoding::utf8) superset_past_ascii();  // quarn's takes encoding errors
        return f;
    }

    static void append_class_member(std::string &s, uint32_t v) {
        if (v < 0x80 && std::strchr(CLASS_SPECIAL, static_cast<int>(v))) s += '\\';
        s += static_cast<char>(v);
    }
    // The ASCII members (bytes 1 to 127) as runs and single members.
    static void append_ascii(std::string &s, const bool (&member)[128]) {
        for (uint32_t c = 1; c < 128;) {
            if (!member[c]) {
                ++c;
                continue;
            }
            uint32_t end = c;
            while (end + 1 < 128 && member[end + 1]) ++end;
            bool plain_ends = !std::strchr(CLASS_SPECIAL, static_cast<int>(c)) &&
                              !std::strchr(CLASS_SPECIAL, static_cast<int>(end));
            if (end - c >= 2 && plain_ends) {
                s += static_cast<char>(c);
                s += '-';
                s += static_cast<char>(end);
            } else {
                for (uint32_t k = c; k <= end; ++k) append_class_member(s, k);
            }
            c = end + 1;
        }
    }
    // Code-point ranges; a short one as its members, of which quarn's UTF-8 search makes the
    // needles it looks for first (a range of three letters took it ten times as long).
    static void append_ranges(std::string &s, const std::vector<std::pair<uint32_t, uint32_t>> &ranges) {
        for (const auto &[lo, hi] : ranges) {
            if (hi - lo < 16) {
                for (uint32_t c = lo; c <= hi; ++c) append_character(s, c, TextCoding::utf8);
                continue;
            }
            append_character(s, lo, TextCoding::utf8);
            s += '-';
            append_character(s, hi, TextCoding::utf8);
        }
    }

    Fragment set(const CharSet &set) {
        bool member[128] = {};
        bool any_ascii = false;
        bool every_ascii = true;  // every byte but the record end
        for (uint32_t c = 0; c < 128; ++c) {
            if (!set.contains(c, settings_.coding) || is_record_end(c)) continue;
            uint32_t v = view(c);
            member[v] = true;
        }
        for (uint32_t v = 0; v < 128; ++v) {
            if (v == '\n') continue;
            any_ascii |= member[v];
            every_ascii &= member[v];
        }
        // The members past ASCII: none, all, or (UTF-8, no class names them) ranges.
        enum { none, all, some } past = none;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        bool exact = true;
        if (settings_.coding == TextCoding::single_byte) {
            int count = 0;
            for (uint32_t b = 0x80; b < 0x100; ++b) count += set.contains(b, settings_.coding);
            past = count == 0 ? none : all;
            exact = count == 0 || count == 0x80;
        } else {
            const uint16_t ascii_only = (1u << static_cast<unsigned>(PosixClass::digit)) |
                                        (1u << static_cast<unsigned>(PosixClass::xdigit));
            if (set.classes & ~ascii_only) {
                past = all;
                exact = false;
            } else {
                // The explicit ranges past ASCII, merged, then complemented for a negated set.
                std::vector<std::pair<uint32_t, uint32_t>> named;
                for (auto [lo, hi] : set.ranges) {
                    if (hi < 0x80 || lo >= ENCODING_ERROR_BASE) continue;
                    named.push_back({std::max<uint32_t>(lo, 0x80), std::min(hi, LAST_CODE_POINT)});
                }
                std::sort(named.begin(), named.end());
                std::vector<std::pair<uint32_t, uint32_t>> merged;
                for (auto r : named) {
                    if (!merged.empty() && r.first <= merged.back().second + 1)
                        merged.back().second = std::max(merged.back().second, r.second);
                    else
                        merged.push_back(r);
                }
                if (set.negated) {
                    uint32_t next = 0x80;
                    for (auto [lo, hi] : merged) {
                        if (lo > next) ranges.push_back({next, lo - 1});
                        next = hi + 1;
                    }
                    if (next <= LAST_CODE_POINT) ranges.push_back({next, LAST_CODE_POINT});
                } else {
                    ranges = merged;
                }
                past = ranges.empty() ? none
                       : (ranges.size() == 1 && ranges[0].first == 0x80 && ranges[0].second == LAST_CODE_POINT) ? all
                                                                                                              : some;
            }
        }
        if (!exact) superset_past_ascii();
        if (past != none) out_.needs_characters = true;
        if (!any_ascii && past == none) return never_fragment();
        Fragment f;
        f.positions = 1;
        f.single = true;
        if (every_ascii && past == all) {
            f = any();
            return f;
        }
        int ascii_count = 0;
        uint32_t only = 0;
        for (uint32_t v = 0; v < 128; ++v)
            if (member[v]) ++ascii_count, only = v;
        if (past == none && ascii_count == 1 && only != 0) {
            // One member: the character itself (the set's folding is quarn's, as the literal's).
            if (std::strchr(QUARN_SPECIAL, static_cast<int>(only))) f.text += '\\';
            f.text += static_cast<char>(only);
            return f;
        }
        if (!member[0]) {
            f.text = "[";
            append_ascii(f.text, member);
            if (past == all) f.text += all_past_ascii();
            if (past == some) append_ranges(f.text, ranges);
            f.text += ']';
            return f;
        }
        // NUL is a member and cannot be written: the complement, which then excludes the newline.
        bool complement[128] = {};
        for (uint32_t v = 1; v < 128; ++v) complement[v] = !member[v] && v != '\n';
        f.text = "[^";
        append_ascii(f.text, complement);
        if (past == none) f.text += all_past_ascii();
        if (past == some) {
            std::vector<std::pair<uint32_t, uint32_t>> gaps;
            uint32_t next = 0x80;
            for (auto [lo, hi] : ranges) {
                if (lo > next) gaps.push_back({next, lo - 1});
                next = hi + 1;
            }
            if (next <= LAST_CODE_POINT) gaps.push_back({next, LAST_CODE_POINT});
            append_ranges(f.text, gaps);
        }
        f.text += "$]";
        if (settings_.coding == TextCoding::utf8) superset_past_ascii();  // it takes encoding errors
        return f;
    }

    // An anchor or word assertion. `at_start`/`at_end`: nothing of a match can come before (after)
    // it; `before_takes`/`after_takes`: the parts before (after) it in its concatenation must take
    // a character.
    Fragment assertion(Assertion a, bool at_start, bool at_end, bool before_takes, bool after_takes,
                       const Node *next, const Node *previous) {
        Fragment f;
        f.positions = 1;
        f.single = true;
        switch (a) {
        case Assertion::line_start:
            // -x anchors the pattern already (and quarn's -x takes no second anchor).
            if (lines_ && at_start) return empty_fragment();
            if (at_start || after_takes) {
                f.text = "^";
                return f;
            }
            bend("'^' where it does not begin the pattern");
            break;
        case Assertion::line_end:
            if (lines_ && at_end) return empty_fragment();
            if (at_end || before_takes) {
                f.text = "$";
                return f;
            }
            bend("'$' where it does not end the pattern");
            break;
        case Assertion::word_start:
        case Assertion::word_end:
        case Assertion::word_boundary: {
            bool leading = at_start && a != Assertion::word_end;
            bool trailing = at_end && a != Assertion::word_start;
            const Node *beside = leading ? next : previous;
            if ((leading || trailing) && !beside) {
                // Nothing is matched beside it: the assertion is about the place of an empty
                // match, which no position can stand for.
                bend("a word assertion with nothing to match beside it");
                leading = trailing = false;
            }
            if (leading || trailing) {
                // The character beside must be a word character for \< and \>; \b takes either.
                int word = word_kind(*beside, leading);
                if (words_ || lines_) {
                    // -w already puts a non-word character (or the record's edge) outside, -x
                    // the record's edge: the assertion holds when the match's own edge is a word
                    // character.
                    if (word != 1 && !settings_.approximate) out_.verify_all = true;
                    Fragment implied = empty_fragment();
                    implied.dropped = true;
                    return implied;
                }
                if (a == Assertion::word_boundary && word < 0) {
                    // The character outside must be a word character.
                    f.text = settings_.approximate ? std::string("<") + WORD_CHARACTER + ">" : WORD_CHARACTER;
                    superset_past_ascii();
                    return f;
                }
                if (a == Assertion::word_boundary && word == 0) {
                    bend("'\\b' beside what may or may not be a word character");
                    Fragment dropped = empty_fragment();
                    dropped.dropped = true;
                    return dropped;
                }
                if (word <= 0 && !settings_.approximate) out_.verify_all = true;
                f.text = settings_.approximate ? std::string("<") + WORD_BOUNDARY + ">" : WORD_BOUNDARY;
                superset_past_ascii();
                return f;
            }
            bend(a == Assertion::word_start ? "'\\<' inside the pattern"
                 : a == Assertion::word_end ? "'\\>' inside the pattern"
                                            : "'\\b' inside the pattern");
            break;
        }
        case Assertion::not_word_boundary: bend("'\\B'"); break;
        }
        Fragment dropped = empty_fragment();
        dropped.dropped = true;
        return dropped;
    }

    // Whether the first (last) character a node takes is always a word character (1), never one
    // (-1), or either (0), for ASCII; past ASCII the exact matcher decides.
    int word_kind(const Node &node, bool first) const {
        switch (node.kind) {
        case Node::Kind::literal:
            return node.ch < 0x80 ? (is_word_character(node.ch, TextCoding::utf8) ? 1 : -1) : 0;
        case Node::Kind::set: {
            bool word = false, other = false;
            for (uint32_t c = 0; c < 128; ++c) {
                if (!node.set.contains(c, settings_.coding)) continue;
                (is_word_character(c, TextCoding::utf8) ? word : other) = true;
            }
            return word && !other ? 1 : other && !word ? -1 : 0;
        }
        case Node::Kind::concat: {
            std::vector<const Node *> parts;
            flatten(node, parts);
            if (parts.empty()) return 0;
            return word_kind(first ? *parts.front() : *parts.back(), first);
        }
        case Node::Kind::repeat: return node.min > 0 ? word_kind(node.children.front(), first) : 0;
        case Node::Kind::alternation: {
            int kind = word_kind(node.children.front(), first);
            for (const Node &child : node.children)
                if (word_kind(child, first) != kind) return 0;
            return kind;
        }
        default: return 0;
        }
    }

    Fragment concat(const std::vector<const Node *> &parts, bool at_start, bool at_end) {
        Fragment out = empty_fragment();
        std::vector<bool> takes(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) takes[i] = !nullable(*parts[i]);
        for (size_t i = 0; i < parts.size(); ++i) {
            bool before_empty = true, after_empty = true, before_takes = false, after_takes = false;
            for (size_t k = 0; k < i; ++k) before_empty &= is_zero_width(*parts[k]), before_takes |= takes[k];
            for (size_t k = i + 1; k < parts.size(); ++k)
                after_empty &= is_zero_width(*parts[k]), after_takes |= takes[k];
            Fragment f;
            if (is_assertion(*parts[i])) {
                const Node *next = nullptr, *previous = nullptr;
                for (size_t k = i + 1; k < parts.size() && !next; ++k)
                    if (!is_zero_width(*parts[k])) next = parts[k];
                for (size_t k = i; k > 0 && !previous; --k)
                    if (!is_zero_width(*parts[k - 1])) previous = parts[k - 1];
                // A line anchor may stand behind other anchors at the pattern's edge; a word
                // assertion takes the character outside the match, so only the outermost may.
                bool word = parts[i]->assertion != Assertion::line_start && parts[i]->assertion != Assertion::line_end;
                bool outermost_start = true, outermost_end = true;
                for (size_t k = 0; k < i; ++k) outermost_start &= parts[k]->kind == Node::Kind::empty;
                for (size_t k = i + 1; k < parts.size(); ++k) outermost_end &= parts[k]->kind == Node::Kind::empty;
                bool start = at_start && (word ? outermost_start : before_empty);
                bool end = at_end && (word ? outermost_end : after_empty);
                f = assertion(parts[i]->assertion, start, end, before_takes, after_takes, next, previous);
            } else {
                f = node(*parts[i], at_start && before_empty, at_end && after_empty);
            }
            if (f.never) return never_fragment();
            out.dropped |= f.dropped;
            out.plain &= f.plain && !f.dropped;
            if (f.empty) continue;
            out.text += f.text;
            out.positions += f.positions;
            out.regex |= f.regex;
            out.single = out.empty && f.single;
            out.empty = false;
            if (out.positions > POSITION_CAP) return out;
        }
        return out;
    }

    Fragment node(const Node &n, bool at_start, bool at_end) {
        switch (n.kind) {
        case Node::Kind::empty: return empty_fragment();
        case Node::Kind::literal: return literal(n.ch);
        case Node::Kind::any: return any();
        case Node::Kind::set: return set(n.set);
        case Node::Kind::assertion: return assertion(n.assertion, at_start, at_end, false, false, nullptr, nullptr);
        case Node::Kind::backref: bend("a back-reference"); return never_fragment();
        case Node::Kind::concat: {
            std::vector<const Node *> parts;
            flatten(n, parts);
            return concat(parts, at_start, at_end);
        }
        case Node::Kind::alternation: {
            Fragment out;
            out.text = "(";
            int branches = 0;
            bool has_empty = false;
            for (const Node &child : n.children) {
                Fragment f = node(child, at_start, at_end);
                out.dropped |= f.dropped;
                if (f.never) continue;
                if (f.empty) {
                    has_empty = true;
                    continue;
                }
                if (branches++) out.text += '|';
                out.text += f.text;
                out.positions += f.positions;
                if (out.positions > POSITION_CAP) break;
            }
            if (branches == 0) return has_empty ? empty_fragment() : never_fragment();
            if (has_empty) {
                out.text += "|$*";
                out.positions += 1;
            }
            out.text += ')';
            out.regex = true;
            return out;
        }
        case Node::Kind::repeat: {
            bool once = n.min == 1 && n.max == 1;
            Fragment body = node(n.children.front(), once && at_start, once && at_end);
            if (body.never) return n.min == 0 ? empty_fragment() : never_fragment();
            if (body.empty) return body;
            Fragment out;
            out.dropped = body.dropped;
            out.single = once && body.single;
            std::string group = body.single ? body.text : "(" + body.text + ")";
            for (int i = 0; i < n.min && out.positions <= POSITION_CAP; ++i) {
                out.text += body.text;
                out.positions += body.positions;
                out.regex |= body.regex;
            }
            if (n.max < 0) {
                out.text += group + "*";
                out.positions += body.positions;
                out.regex = true;
            } else {
                for (int i = n.min; i < n.max && out.positions <= POSITION_CAP; ++i) {
                    out.text += "(" + body.text + "|$*)";
                    out.positions += body.positions + 1;
                    out.regex = true;
                }
            }
            return out;
        }
        }
        return never_fragment();
    }

private:
    const TranslationSettings &settings_;
    Translation &out_;
    bool words_;  // -w: the pattern's edges are word edges already
    bool lines_;  // -x: ... and the record's edges
    std::string refusal_;
};

// Drops what an unanchored search needs not look for: a part at either end of the pattern that
// may match nothing, and the copies of an end part beyond the fewest it must take. A line holds a
// match of the whole exactly when it holds one of the rest.
Node trimmed(const Node &tree) {
    if (tree.kind == Node::Kind::alternation) {
        Node out = tree;
        for (Node &child : out.children) child = trimmed(child);
        return out;
    }
    if (tree.kind == Node::Kind::repeat) {
        if (tree.min == 0) return Node{};
        Node out = tree;
        out.max = out.min;
        return out;
    }
    if (tree.kind != Node::Kind::concat) return tree;
    std::vector<const Node *> parts;
    flatten(tree, parts);
    size_t first = 0, last = parts.size();
    auto trimmable = [](const Node &n) {
        return n.kind == Node::Kind::empty || (n.kind == Node::Kind::repeat && n.min == 0);
    };
    while (first < last && trimmable(*parts[first])) ++first;
    while (last > first && trimmable(*parts[last - 1])) --last;
    Node out;
    out.kind = Node::Kind::concat;
    for (size_t i = first; i < last; ++i) {
        Node part = *parts[i];
        if ((i == first || i + 1 == last) && part.kind == Node::Kind::repeat) part.max = part.min;
        out.children.push_back(std::move(part));
    }
    if (out.children.empty()) return Node{};
    if (out.children.size() == 1) return std::move(out.children.front());
    return out;
}

// Whether the tree is a row of characters (a fixed string), and which.
bool literal_string(const Node &tree, std::vector<uint32_t> &chars) {
    if (tree.kind == Node::Kind::literal) {
        chars.push_back(tree.ch);
        return true;
    }
    if (tree.kind != Node::Kind::concat) return false;
    std::vector<const Node *> parts;
    flatten(tree, parts);
    for (const Node *part : parts) {
        if (part->kind != Node::Kind::literal) return false;
        chars.push_back(part->ch);
    }
    return true;
}

// Whether a match of the tree always (1), never (0) or sometimes (-1) begins (ends) at a line
// anchor: -w needs no boundary position there, and cannot have one.
int edge_anchor(const Node &node, bool leading) {
    switch (node.kind) {
    case Node::Kind::assertion:
        return node.assertion == (leading ? Assertion::line_start : Assertion::line_end) ? 1 : 0;
    case Node::Kind::concat: {
        std::vector<const Node *> parts;
        flatten(node, parts);
        if (!leading) std::reverse(parts.begin(), parts.end());
        for (const Node *part : parts)
            if (part->kind != Node::Kind::empty) return edge_anchor(*part, leading);
        return 0;
    }
    case Node::Kind::alternation: {
        int first = edge_anchor(node.children.front(), leading);
        for (const Node &child : node.children)
            if (edge_anchor(child, leading) != first) return -1;
        return first;
    }
    case Node::Kind::repeat: {
        int inner = edge_anchor(node.children.front(), leading);
        return inner != 0 && node.min == 0 ? -1 : inner;
    }
    default: return 0;
    }
}

// The runs of literal characters a node holds in every match: `whole` when the node's only
// match is that run.
struct Runs {
    std::vector<uint32_t> best;  // the longest run inside
    std::vector<uint32_t> prefix, suffix;  // the run at its start and at its end
    bool whole = false;
};

Runs runs_of(const Node &node, TextCoding coding) {
    Runs r;
    auto keep_best = [&](const std::vector<uint32_t> &run) {
        if (run.size() > r.best.size()) r.best = run;
    };
    switch (node.kind) {
    case Node::Kind::literal:
        if (node.ch == 0 || (coding == TextCoding::single_byte && node.ch >= 0x80)) return r;
        r.best = r.prefix = r.suffix = {node.ch};
        r.whole = true;
        return r;
    case Node::Kind::empty:
    case Node::Kind::assertion: r.whole = true; return r;
    case Node::Kind::concat: {
        std::vector<const Node *> parts;
        flatten(node, parts);
        r.whole = true;
        std::vector<uint32_t> run;
        bool run_at_start = true;
        for (const Node *part : parts) {
            Runs p = runs_of(*part, coding);
            keep_best(p.best);
            if (p.whole) {
                run.insert(run.end(), p.best.begin(), p.best.end());
                continue;
            }
            run.insert(run.end(), p.prefix.begin(), p.prefix.end());
            keep_best(run);
            if (run_at_start) r.prefix = run;
            run_at_start = false;
            r.whole = false;
            run = p.suffix;
        }
        keep_best(run);
        if (run_at_start) r.prefix = run;
        r.suffix = run;
        if (r.whole) r.best = r.prefix = r.suffix = run;
        return r;
    }
    case Node::Kind::repeat: {
        if (node.min == 0) return r;
        Runs p = runs_of(node.children.front(), coding);
        r.best = p.best;
        r.prefix = p.prefix;
        r.suffix = p.suffix;
        if (p.whole && node.min == node.max) {
            r.whole = true;
            r.best.clear();
            for (int i = 0; i < node.min && r.best.size() < 256; ++i)
                r.best.insert(r.best.end(), p.best.begin(), p.best.end());
            r.prefix = r.suffix = r.best;
        }
        return r;
    }
    default: return r;
    }
}

}  // namespace

std::string required_literal(const Node &tree, TextCoding coding) {
    std::vector<uint32_t> run = runs_of(tree, coding).best;
    std::string out;
    for (size_t i = 0; i < run.size() && i < 120; ++i) append_character(out, run[i], coding);
    return out;
}

Translation translate_patterns(const std::vector<const Node *> &trees, const TranslationSettings &settings) {
    Translation out;
    Writer writer(settings, out);
    bool lines = settings.whole_records;
    bool words = settings.whole_words && !lines;
    bool trim = !settings.approximate && !lines && !words;

    // A top-level alternation is one pattern for each branch: a line holds a match of it (that
    // passes -w) exactly when it holds one of a branch.
    std::vector<Node> searched;
    for (const Node *tree : trees) {
        if (!can_match(*tree, settings.coding)) continue;
        if (tree->kind == Node::Kind::alternation) {
            for (const Node &branch : tree->children)
                if (can_match(branch, settings.coding)) searched.push_back(trim ? trimmed(branch) : branch);
            continue;
        }
        searched.push_back(trim ? trimmed(*tree) : *tree);
    }
    if (searched.empty()) {
        out.kind = Translation::Kind::no_record;
        return out;
    }

    // Fixed strings searched exactly: quarn's pattern set, or one plain pattern.
    std::vector<std::vector<uint32_t>> strings(searched.size());
    bool all_strings = true;
    for (size_t i = 0; i < searched.size() && all_strings; ++i)
        all_strings = literal_string(searched[i], strings[i]) && !strings[i].empty();
    for (const Node &tree : searched)
        if (tree.kind == Node::Kind::empty && !lines && !words) {
            out.kind = Translation::Kind::every_record;
            return out;
        }
    if (settings.ignore_case && settings.coding == TextCoding::utf8) writer.superset_past_ascii();

    // Several fixed strings that quarn's engines cannot take as one alternation: its pattern set.
    auto pattern_set = [&](Translation &set_out) {
        if (settings.approximate || !all_strings || searched.size() < 2) return false;
        std::string set;
        for (const auto &chars : strings) {
            for (uint32_t c : chars) {
                uint32_t v = writer.view(c);
                if (v == 0 || writer.is_record_end(c) || (settings.coding == TextCoding::single_byte && v >= 0x80))
                    return false;
                if (c >= ENCODING_ERROR_BASE) set += static_cast<char>(c - ENCODING_ERROR_BASE);
                else append_character(set, v, settings.coding);
            }
            set += '\n';
        }
        if (set.size() >= 300000) return false;
        set_out = Translation();
        set_out.pattern = set;
        set_out.pattern_set = true;
        set_out.quarn_words = words;
        set_out.quarn_lines = lines;
        set_out.needs_characters = std::any_of(set.begin(), set.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (words) set_out.verify_bytes.set('_');
        if (words || (settings.ignore_case && settings.coding == TextCoding::utf8)) {
            set_out.verify_bytes.set(0);
            for (int b = 0x80; b < 0x100; ++b) set_out.verify_bytes.set(static_cast<size_t>(b));
        }
        return true;
    };

    std::vector<Fragment> fragments;
    bool any_regex = false, empty_pattern = false;
    for (const Node &tree : searched) {
        Fragment f = writer.node(tree, true, true);
        if (f.never) continue;
        if (f.empty) empty_pattern = true;
        any_regex |= f.regex;
        fragments.push_back(std::move(f));
    }
    if (fragments.empty()) {
        out.kind = Translation::Kind::no_record;
        return out;
    }
    if (!writer.refusal().empty()) {
        out.kind = Translation::Kind::unsearchable;
        out.refusal = writer.refusal() + " cannot be searched with errors";
        return out;
    }
    // grep's -w tries the longest match at a place, then shorter ones, but an empty one only
    // when it is the longest: for a pattern that matches nothing as well as something, a word
    // that quarn finds is not always one grep takes.
    if (words)
        for (const Node &tree : searched)
            if (nullable(tree)) out.verify_all = true;
    // With errors, plain patterns are the OR terms of one plain pattern (each term ends in a
    // separator), where quarn's bit-parallel engines judge each term alone.
    bool or_terms = fragments.size() > 1 && settings.approximate && !any_regex && !empty_pattern;
    bool regex = any_regex || (fragments.size() > 1 && !or_terms);
    // -w: quarn's own for a plain pattern (its word rule leaves '_' out: such records are
    // checked), else a boundary position on each side of every pattern.
    bool boundaries = words && (regex || settings.approximate || empty_pattern);
    std::string text;
    int positions = or_terms ? static_cast<int>(fragments.size()) - 1 : 0;
    for (size_t i = 0; i < fragments.size(); ++i) {
        const Fragment &f = fragments[i];
        std::string body = f.empty ? std::string("$*") : f.text;
        int body_positions = f.empty ? 1 : f.positions;
        if (boundaries) {
            std::string mark = settings.approximate ? std::string("<") + WORD_BOUNDARY + ">" : WORD_BOUNDARY;
            int lead_anchor = edge_anchor(searched[i], true), trail_anchor = edge_anchor(searched[i], false);
            bool lead = lead_anchor == 0, trail = trail_anchor == 0;
            if (lead_anchor < 0 || trail_anchor < 0) writer.bend("-w with a pattern that only sometimes begins with '^' or ends with '$'");
            body = (lead ? mark : "") + body + (trail ? mark : "");
            body_positions += lead + trail;
            regex |= f.empty;
        }
        if (i) text += or_terms ? ',' : '|';
        text += body;
        positions += body_positions;
    }
    if (boundaries) writer.superset_past_ascii();
    if (fragments.size() > 1 && regex) text = "(" + text + ")";
    if (lines && empty_pattern) {
        // quarn's -x takes no empty pattern: the anchors are written out.
        text = "^" + text + "$";
        positions += 2;
        lines = false;
    }
    int limit = regex ? REGEX_POSITIONS : PLAIN_POSITIONS;
    if ((words && !boundaries) || lines) limit -= 2;
    // A row of characters goes to quarn's plain-pattern engines, which count no positions: when
    // exact, or with errors and no folding, words, lines or costs. With errors the wide engines
    // take any number of positions.
    bool plain = fragments.size() == 1 && fragments.front().plain && !regex && !boundaries &&
                 (!settings.approximate || (!settings.ignore_case && !words && !lines && !settings.costs));
    bool fits = (plain || positions <= (settings.approximate ? POSITION_CAP : limit)) && text.size() <= PATTERN_BYTES;
    Translation set;
    if (!fits && pattern_set(set)) return set;
    if (!fits && settings.approximate) {
        out.kind = Translation::Kind::unsearchable;
        out.refusal = "the pattern is too long to search with errors (quarn's engines take " +
                      std::to_string(PATTERN_BYTES) + " bytes of it in their own syntax)";
        return out;
    }
    if (!fits) {
        // Too long for quarn's engines: its longest run of characters, every record checked.
        Translation relaxed;
        relaxed.verify_all = true;
        std::string set;
        for (const Node &tree : searched) {
            std::string run = required_literal(tree, settings.coding);
            if (run.empty()) {
                relaxed.kind = Translation::Kind::every_record;
                return relaxed;
            }
            std::string swapped;
            for (char c : run) swapped += static_cast<char>(writer.view(static_cast<unsigned char>(c)));
            set += swapped + '\n';
        }
        relaxed.pattern = set;
        relaxed.pattern_set = true;
        return relaxed;
    }
    out.pattern = text;
    out.regex = regex;
    out.quarn_words = words && !boundaries;
    out.quarn_lines = lines;
    if (out.quarn_words) {
        out.verify_bytes.set('_');
        writer.superset_past_ascii();
    }
    return out;
}

}  // namespace qgrep
