// The exact matcher over grep's pattern trees (see tree_matcher.h).
//
// Invariants of a search: a thread list holds each state once, in the order the threads were
// added, which is the order of their starts (a step keeps the order, the new start comes last),
// so the first thread to reach a state carries the smallest start. Non-consuming states
// (splits, jumps, assertions) are in the list too, as marks that the closure was taken.
//
// Tested by tests/qgrep/tree_matcher_test.cpp and tests/qgrep/grep_differential.py.
#include "qgrep/tree_matcher.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qgrep {

// The vectors are cleared, not replaced, so one record object can be refilled. In UTF-8 the bytes
// 61 C3 A9 give chars {0x61, 0xE9} and offsets {0, 1, 3}, so the span [1, 2) covers bytes 1 to 3.
// An empty text gives no characters and offsets {0}.
void TextRecord::assign(const char *text, size_t length, TextCoding coding) {
    chars.clear();
    offsets.clear();
    std::string_view view(text, length);
    for (size_t pos = 0; pos < length;) {
        offsets.push_back(pos);
        unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            chars.push_back(b);
            ++pos;
            continue;
        }
        // decode_character reports through n how many bytes it took, and pos moves on by that
        // much; ASCII bytes skip the call above.
        size_t n = 1;
        chars.push_back(decode_character(view, pos, coding, n));
        pos += n;
    }
    // The closing entry lets the end of a span be turned into a byte offset even when it equals
    // size().
    offsets.push_back(length);
}

namespace {

// One step of the automaton. Instructions that take a character (character, set, any) continue at
// the next index, and so does a check that holds; only split and jump name their targets, as
// indices into Program::code.
struct Instruction {
    enum Op : uint8_t { character, set, any, split, jump, check, match };
    Op op = match;
    Assertion assertion = Assertion::line_start;  // check: what must hold
    uint32_t ch = 0;  // character: its folded key; set: the set's index
    uint32_t x = 0, y = 0;  // split: both targets; jump: x
};

// Keeps the full set for characters from 0x80 on and a precomputed answer for the 128 below. The
// bits already include folding and negation, so a lookup must not apply either again.
struct CompiledSet {
    CharSet set;
    uint64_t ascii[2] = {0, 0};  // membership of ASCII characters, folding applied
};

}  // namespace

// The automaton together with the coding and folding it was built for. Literals are stored as keys
// and sets as folded bitmaps, so changing coding or folding after compile() would make the text's
// keys disagree with the stored ones.
struct TreeMatcher::Program {
    std::vector<Instruction> code;
    std::vector<CompiledSet> sets;
    TextCoding coding;
    Folding folding;

    // Strips accents by taking the first code point of the canonical decomposition: 0xC9 (E with
    // acute) decomposes to 'E' and 0x301, so 'E' is returned. Values from ENCODING_ERROR_BASE on
    // stand for raw bytes, not code points, and must not reach utf8proc. If the decomposition
    // fails, the character stands for itself.
    uint32_t base_letter(uint32_t c) const {
        if (folding != Folding::case_and_accents || c < 0x80 || c >= ENCODING_ERROR_BASE ||
            coding == TextCoding::single_byte)
            return c;
        utf8proc_int32_t parts[8];
        int boundclass = 0;
        utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 8,
                                                     UTF8PROC_DECOMPOSE, &boundclass);
        return n >= 1 ? static_cast<uint32_t>(parts[0]) : c;
    }
    // ASCII is folded by hand, so it does not depend on the locale; in a single-byte coding the
    // upper half follows the C locale through std::tolower, and otherwise utf8proc decides.
    // Encoding errors have no case and pass unchanged.
    uint32_t lower(uint32_t c) const {
        if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
        if (c >= ENCODING_ERROR_BASE) return c;
        if (coding == TextCoding::single_byte) return static_cast<uint32_t>(std::tolower(static_cast<int>(c)));
        return static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    }
    uint32_t upper(uint32_t c) const {
        if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
        if (c >= ENCODING_ERROR_BASE) return c;
        if (coding == TextCoding::single_byte) return static_cast<uint32_t>(std::toupper(static_cast<int>(c)));
        return static_cast<uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    }
    // Two characters are the same under the folding when their keys are.
    uint32_t key(uint32_t c) const {
        if (folding == Folding::none) return c;
        // Going to upper case first joins characters that share a capital but differ in lower
        // case: final sigma 0x3C2 and sigma 0x3C3 both become 0x3A3 and then 0x3C3. The base
        // letter comes first of all, so 0xC9 with accents folded ends as 'e'.
        return lower(upper(base_letter(c)));
    }
    Program(TextCoding c, Folding f) : coding(c), folding(f) {}
    bool set_contains(const CompiledSet &s, uint32_t c) const {
        // For 'a' (97) this reads bit 33 of ascii[1], since 97 >> 6 is 1 and 97 & 63 is 33.
        if (c < 0x80) return (s.ascii[c >> 6] >> (c & 63)) & 1;
        return set_contains_slow(s.set, c);
    }
    // Answers from the set itself; compile() uses it to fill the ASCII bitmap, and the search uses
    // it for other characters. An encoding error belongs to no set, not even a negated one, which
    // is why it is turned away before negation is looked at.
    bool set_contains_slow(const CharSet &s, uint32_t c) const {
        if (c >= ENCODING_ERROR_BASE) return false;
        // Folding has to be tried on the set without its negation. With case folded, 'A' against
        // [^a] is not listed itself, but its variant 'a' is, so it counts as a member and the
        // negation then rejects it. Asking the negated set directly would accept 'A'.
        CharSet positive = s;
        positive.negated = false;
        bool member = positive.contains(c, coding);
        if (!member && folding != Folding::none) {
            uint32_t base = base_letter(c);
            const uint32_t variants[] = {lower(c), upper(c), base, lower(base), upper(base)};
            for (uint32_t v : variants)
                if (v != c && positive.contains(v, coding)) {
                    member = true;
                    break;
                }
        }
        return member != s.negated;
    }
    bool word(uint32_t c) const {
        if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        return is_word_character(c, coding);
    }
    // The word assertions read an encoding error as the character of its byte's value (grep's
    // matcher does; its -w test takes such a byte for no word character).
    bool assertion_word(uint32_t c) const {
        return word(c >= ENCODING_ERROR_BASE ? c - ENCODING_ERROR_BASE : c);
    }
    // Tests an assertion at the gap before character i, where i may equal the record's size. The
    // line anchors are settled first because they need no neighbours. A missing neighbour at
    // either end counts as no word character, so in an empty record not_word_boundary holds and
    // word_boundary does not.
    bool holds(Assertion a, const TextRecord &text, size_t i) const {
        size_t n = text.size();
        switch (a) {
        case Assertion::line_start: return i == 0;
        case Assertion::line_end: return i == n;
        default: break;
        }
        bool before = i > 0 && assertion_word(text.chars[i - 1]);
        bool after = i < n && assertion_word(text.chars[i]);
        switch (a) {
        case Assertion::word_start: return !before && after;
        case Assertion::word_end: return before && !after;
        case Assertion::word_boundary: return before != after;
        case Assertion::not_word_boundary: return before == after;
        default: return false;
        }
    }
    bool consumes(const Instruction &in, uint32_t c) const {
        switch (in.op) {
        // A literal that is an encoding error is compared with the raw character, so it matches
        // only the same byte; other literals were stored as keys and need the text's key.
        case Instruction::character: return in.ch == (in.ch >= ENCODING_ERROR_BASE ? c : key(c));
        case Instruction::any: return c < ENCODING_ERROR_BASE;
        case Instruction::set: return set_contains(sets[in.ch], c);
        default: return false;
        }
    }

    // The number of instructions a node compiles to, capped just past the limit.
    static size_t size_of(const Node &node) {
        // Capping each partial sum keeps the additions from overflowing however deep the tree is,
        // while still leaving a value above the limit for the constructor to see.
        auto cap = [](size_t v) { return std::min(v, kMaxInstructions + 1); };
        switch (node.kind) {
        case Node::Kind::empty: return 0;
        case Node::Kind::concat: {
            size_t total = 0;
            for (const Node &child : node.children) total = cap(total + size_of(child));
            return total;
        }
        case Node::Kind::alternation: {
            size_t total = 0;
            for (const Node &child : node.children) total = cap(total + size_of(child) + 2);
            return total;
        }
        case Node::Kind::repeat: {
            // An upper bound, as each copy is charged for a split and a jump whether it needs them
            // or not. For a{2,5} the body counts 1 + 2 = 3 and five copies give 15, while
            // compile() emits 8. An open repeat is charged min + 1 copies, the last being the
            // loop.
            size_t body = size_of(node.children.front()) + 2;
            size_t copies = node.max < 0 ? static_cast<size_t>(node.min) + 1 : static_cast<size_t>(node.max);
            // The division tests for excess before multiplying, so a huge repeat count cannot wrap
            // round to a small size.
            return body == 0 ? 0 : cap(copies > (kMaxInstructions + 1) / body ? kMaxInstructions + 1 : copies * body);
        }
        default: return 1;
        }
    }

    uint32_t emit(Instruction in) {
        code.push_back(in);
        return static_cast<uint32_t>(code.size() - 1);
    }
    uint32_t here() const { return static_cast<uint32_t>(code.size()); }

    // Appends the code for a node so that it is entered at its first instruction and left by
    // running on to here(). That is what lets concatenation be plain succession. Forward targets
    // are filled in once known, through indices and not references, because compiling a child may
    // move the code vector.
    void compile(const Node &node) {
        switch (node.kind) {
        case Node::Kind::empty: return;
        case Node::Kind::literal: {
            Instruction in;
            in.op = Instruction::character;
            in.ch = node.ch >= ENCODING_ERROR_BASE ? node.ch : key(node.ch);
            emit(in);
            return;
        }
        case Node::Kind::any: {
            Instruction in;
            in.op = Instruction::any;
            emit(in);
            return;
        }
        case Node::Kind::set: {
            CompiledSet s;
            s.set = node.set;
            // Each ASCII character is decided once at build time, so the search needs no folding
            // for it.
            for (uint32_t c = 0; c < 0x80; ++c)
                if (set_contains_slow(node.set, c)) s.ascii[c >> 6] |= uint64_t(1) << (c & 63);
            sets.push_back(std::move(s));
            Instruction in;
            in.op = Instruction::set;
            in.ch = static_cast<uint32_t>(sets.size() - 1);
            emit(in);
            return;
        }
        case Node::Kind::assertion: {
            Instruction in;
            in.op = Instruction::check;
            in.assertion = node.assertion;
            emit(in);
            return;
        }
        case Node::Kind::backref: throw std::invalid_argument("back-references are not supported");
        case Node::Kind::concat:
            for (const Node &child : node.children) compile(child);
            return;
        // For a|b this gives 0: split to 1 and 3, 1: a, 2: jump to 4, 3: b, with 4 the instruction
        // that follows. The last branch needs neither split nor jump, because it runs straight
        // into what follows. The children must not be empty.
        case Node::Kind::alternation: {
            std::vector<uint32_t> jumps;
            for (size_t i = 0; i + 1 < node.children.size(); ++i) {
                Instruction split;
                split.op = Instruction::split;
                uint32_t at = emit(split);
                code[at].x = here();
                compile(node.children[i]);
                Instruction jump;
                jump.op = Instruction::jump;
                jumps.push_back(emit(jump));
                code[at].y = here();
            }
            compile(node.children.back());
            for (uint32_t j : jumps) code[j].x = here();
            return;
        }
        case Node::Kind::repeat: {
            const Node &body = node.children.front();
            for (int i = 0; i < node.min; ++i) compile(body);
            // An open repeat is the required copies followed by a loop: a* becomes 0: split to 1
            // and 3, 1: a, 2: jump to 0. A body that can match nothing would circle here, but
            // add_thread() enters a state once per list, so the circle ends.
            if (node.max < 0) {
                Instruction split;
                split.op = Instruction::split;
                uint32_t at = emit(split);
                code[at].x = here();
                compile(body);
                Instruction jump;
                jump.op = Instruction::jump;
                jump.x = at;
                emit(jump);
                code[at].y = here();
                return;
            }
            // Each optional copy sits behind a split that can leave the whole repeat. a{1,3}
            // becomes 0: a, 1: split to 2 and 5, 2: a, 3: split to 4 and 5, 4: a, so every split
            // shares the exit 5.
            std::vector<uint32_t> splits;
            for (int i = node.min; i < node.max; ++i) {
                Instruction split;
                split.op = Instruction::split;
                uint32_t at = emit(split);
                code[at].x = here();
                splits.push_back(at);
                compile(body);
            }
            for (uint32_t at : splits) code[at].y = here();
            return;
        }
        }
    }

    // Adds pc and all states reachable from it without taking a character, at position i. An
    // explicit stack replaces recursion, since a chain of splits can be as long as the program.
    // The list must belong to position i, because the assertions met on the way are judged there.
    void add_thread(ThreadList &list, uint32_t pc, size_t start, const TextRecord &text, size_t i,
                    std::vector<uint32_t> &stack) const {
        stack.clear();
        stack.push_back(pc);
        while (!stack.empty()) {
            uint32_t s = stack.back();
            stack.pop_back();
            uint32_t w = list.where[s];
            // Membership test of the sparse set: where[s] may be stale from an earlier step, so it
            // counts only if it points into the live part and that slot names s. A state already
            // present keeps its earlier, smaller start. Since no state enters twice, arrays of
            // code.size() entries suffice.
            if (w < list.size && list.states[w] == s) continue;
            list.where[s] = static_cast<uint32_t>(list.size);
            list.states[list.size] = s;
            list.starts[list.size] = start;
            ++list.size;
            const Instruction &in = code[s];
            switch (in.op) {
            case Instruction::jump: stack.push_back(in.x); break;
            case Instruction::split:
                stack.push_back(in.y);
                stack.push_back(in.x);
                break;
            case Instruction::check:
                // A failed check leaves only its own mark in the list. Reaching it again at the
                // same position would give the same answer, so skipping it then loses nothing.
                if (holds(in.assertion, text, i)) stack.push_back(s + 1);
                break;
            default: break;
            }
        }
    }

    // Must run before a search uses the scratch. The arrays only grow, so one scratch can serve
    // matchers of different sizes; resetting size is enough to empty a list, as add_thread() does
    // not trust old entries of where.
    void prepare(TreeMatcher::Scratch &scratch) const {
        size_t n = code.size();
        for (ThreadList *list : {&scratch.current, &scratch.next}) {
            if (list->states.size() < n) {
                list->states.resize(n);
                list->where.assign(n, 0);
                list->starts.resize(n);
            }
            list->size = 0;
        }
    }
};

// Agrees with Program::key() but answers the common cases without building a Program. For ASCII
// the lower case alone suffices, since going through upper case first ends at the same letter.
uint32_t folding_key(uint32_t c, TextCoding coding, Folding folding) {
    if (folding == Folding::none || c >= ENCODING_ERROR_BASE) return c;
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return TreeMatcher::Program(coding, folding).key(c);
}

TreeMatcher::TreeMatcher(const Node &tree, TextCoding coding, Folding folding) : program_(new Program(coding, folding)) {
    // The size is measured before anything is emitted, because nested repeats multiply and could
    // fill memory during compile(). The 1 added is for the match instruction.
    if (Program::size_of(tree) + 1 > kMaxInstructions) {
        // A destructor does not run for an object whose constructor throws, so the program is
        // freed here.
        delete program_;
        throw std::length_error("the pattern is too big");
    }
    program_->compile(tree);
    // The final match gives every fall-through and every exit target at the end of the pattern an
    // instruction to land on.
    Instruction done;
    done.op = Instruction::match;
    program_->emit(done);
}

// Leaves the other matcher without a program, fit only to be destroyed or assigned to. Moving is
// what lets matchers_ grow as a vector without building automata again.
TreeMatcher::TreeMatcher(TreeMatcher &&other) noexcept : program_(other.program_) { other.program_ = nullptr; }
TreeMatcher &TreeMatcher::operator=(TreeMatcher &&other) noexcept {
    // The old program passes to the other matcher and is freed with it, which also makes
    // self-assignment harmless.
    std::swap(program_, other.program_);
    return *this;
}
TreeMatcher::~TreeMatcher() { delete program_; }

bool TreeMatcher::find(const TextRecord &text, size_t from, CharSpan &match, Scratch &scratch) const {
    const Program &p = *program_;
    p.prepare(scratch);
    size_t n = text.size();
    size_t best_start = npos, best_end = 0;
    ThreadList *current = &scratch.current, *next = &scratch.next;
    // The end position n is included so that empty matches and line_end can succeed after the last
    // character.
    for (size_t i = from; i <= n; ++i) {
        // New starts stop once a match is known, since a later one could not be further left.
        // Adding the new start after the stepped threads keeps the list in order of starts.
        if (best_start == npos) p.add_thread(*current, 0, i, text, i, scratch.stack);
        for (size_t t = 0; t < current->size; ++t) {
            if (p.code[current->states[t]].op != Instruction::match) continue;
            size_t start = current->starts[t];
            // A match found first need not be the leftmost. For abcd|bc on "abcd", bc ends at 3
            // with start 1 while the thread from 0 still lives; at 4 that thread matches and the
            // result becomes [0, 4).
            if (best_start == npos || start < best_start || (start == best_start && i > best_end)) {
                best_start = start;
                best_end = i;
            }
        }
        if (i == n) break;
        next->size = 0;
        uint32_t c = text.chars[i];
        for (size_t t = 0; t < current->size; ++t) {
            size_t start = current->starts[t];
            // Threads that began after the best start can no longer win; those at or before it may
            // still lengthen or replace the match.
            if (best_start != npos && start > best_start) continue;
            uint32_t s = current->states[t];
            if (p.consumes(p.code[s], c)) p.add_thread(*next, s + 1, start, text, i + 1, scratch.stack);
        }
        std::swap(current, next);
        // An empty list ends the search only when a match is known; otherwise the next position
        // brings a new start.
        if (current->size == 0 && best_start != npos) break;
    }
    if (best_start == npos) return false;
    match = {best_start, best_end};
    return true;
}

// Runs threads from one start only, so the last position where a match state appears is the
// longest end. The limit bounds where a match may end, not what assertions see: line_end still
// means the end of the record, and word assertions may look at the character past the limit.
size_t TreeMatcher::longest_at(const TextRecord &text, size_t start, size_t limit, Scratch &scratch) const {
    const Program &p = *program_;
    p.prepare(scratch);
    size_t best = npos;
    ThreadList *current = &scratch.current, *next = &scratch.next;
    p.add_thread(*current, 0, start, text, start, scratch.stack);
    for (size_t i = start;; ++i) {
        for (size_t t = 0; t < current->size; ++t)
            if (p.code[current->states[t]].op == Instruction::match) best = i;
        if (i >= limit || i >= text.size()) break;
        next->size = 0;
        uint32_t c = text.chars[i];
        for (size_t t = 0; t < current->size; ++t) {
            uint32_t s = current->states[t];
            if (p.consumes(p.code[s], c)) p.add_thread(*next, s + 1, start, text, i + 1, scratch.stack);
        }
        std::swap(current, next);
        if (current->size == 0) break;
    }
    return best;
}

PatternSetMatcher::PatternSetMatcher(const std::vector<const Node *> &trees, TextCoding coding, Folding folding,
                                     bool whole_words, bool whole_records, bool fixed_strings)
    : coding_(coding), folding_(folding), whole_words_(whole_words && !whole_records), whole_records_(whole_records),
      fixed_strings_(fixed_strings) {
    // Rows of characters go into a trie.
    std::vector<std::vector<uint32_t>> rows;
    // Turns each pattern into its row of characters. One pattern that is not a plain row discards
    // them all, because the matcher uses either the trie or automata, not both. An empty pattern
    // is an empty row.
    for (const Node *tree : trees) {
        std::vector<uint32_t> row;
        bool literal = tree->kind == Node::Kind::empty || tree->kind == Node::Kind::literal;
        if (tree->kind == Node::Kind::literal) row.push_back(tree->ch);
        if (tree->kind == Node::Kind::concat) {
            literal = true;
            for (const Node &part : tree->children) {
                literal &= part.kind == Node::Kind::literal;
                row.push_back(part.ch);
            }
        }
        if (!literal) {
            rows.clear();
            break;
        }
        rows.push_back(std::move(row));
    }
    if (!rows.empty() && rows.size() == trees.size()) {
        trie_ = std::make_unique<Trie>();
        trie_->terminal.push_back(false);
        trie_->depth.push_back(0);
        for (const auto &row : rows) {
            // Node numbers are indices into terminal, with 0 the root. The patterns ab and ac make
            // nodes 1 for a, 2 for ab and 3 for ac. Rows equal under folding end at the same node,
            // and an empty row marks the root.
            uint32_t node = 0;
            for (uint32_t c : row) {
                uint64_t edge = uint64_t(node) << 32 | folding_key(c, coding, folding);
                auto it = trie_->edges.find(edge);
                if (it == trie_->edges.end()) {
                    uint32_t child = static_cast<uint32_t>(trie_->terminal.size());
                    trie_->terminal.push_back(false);
                    trie_->depth.push_back(trie_->depth[node] + 1);
                    it = trie_->edges.emplace(edge, child).first;
                }
                node = it->second;
            }
            trie_->terminal[node] = true;
        }
        return;
    }
    if (whole_words_ && !fixed_strings_ && trees.size() > 1) {
        // grep's regular-expression matcher takes the patterns as one alternation: -w tries the
        // longest match of any at a place, then shorter ones (an empty one not), as for one.
        Node any;
        any.kind = Node::Kind::alternation;
        for (const Node *tree : trees) any.children.push_back(*tree);
        matchers_.emplace_back(any, coding, folding);
        return;
    }
    for (const Node *tree : trees) matchers_.emplace_back(*tree, coding, folding);
}

// Unlike Program::assertion_word(), this passes an encoding error on unshifted, so it is not read
// as the character of its byte value. Past the end there is no word character.
bool PatternSetMatcher::word_at(const TextRecord &text, size_t i) const {
    if (i >= text.size()) return false;
    uint32_t c = text.chars[i];
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return is_word_character(c, coding_);
}

bool PatternSetMatcher::word_match_at(size_t k, const TextRecord &text, size_t start, size_t end,
                                      size_t search_start, CharSpan &match, TreeMatcher::Scratch &scratch) const {
    const TreeMatcher &m = matchers_[k];
    bool before = (start != search_start || !fixed_strings_) && start > 0 && word_at(text, start - 1);
    if (before) return false;
    // Each round lowers end, so the loop finishes. For a(-b)? on "a-bc" the longest match [0, 3)
    // is followed by c; the search limited to 2 finds end 1, and the '-' there lets [0, 1) pass.
    for (;;) {
        if (!word_at(text, end)) {
            match = {start, end};
            return true;
        }
        // A shorter match at the same start; an empty one is not tried.
        if (end == start) return false;
        size_t shorter = m.longest_at(text, start, end - 1, scratch);
        if (shorter == TreeMatcher::npos || shorter == start) return false;
        end = shorter;
    }
}

bool PatternSetMatcher::first_word_match(size_t k, const TextRecord &text, size_t from, size_t search_start,
                                         CharSpan &match, TreeMatcher::Scratch &scratch) const {
    for (size_t pos = from; pos <= text.size();) {
        CharSpan found;
        if (!matchers_[k].find(text, pos, found, scratch)) return false;
        if (word_match_at(k, text, found.start, found.end, search_start, match, scratch)) return true;
        // No length at this start passed, so the search resumes one character on, not at the
        // match's end; a word match may begin inside the rejected one.
        pos = found.start + 1;
    }
    return false;
}

bool PatternSetMatcher::pattern_match(size_t k, const TextRecord &text, size_t from, size_t search_start,
                                      CharSpan &match, Found &cache, TreeMatcher::Scratch &scratch) const {
    if (whole_records_) {
        match = {0, text.size()};
        return from == 0 && matchers_[k].longest_at(text, 0, text.size(), scratch) == text.size();
    }
    // A search that found nothing from an earlier place finds nothing from a later one, and a
    // found span stays first as long as it does not start before `from`. This spares patterns
    // whose next match is far ahead a new search after each match of another pattern.
    bool reuse = cache.known && from >= cache.from && (!cache.any || cache.span.start >= from);
    if (reuse && whole_words_ && fixed_strings_) {
        // A word right at the search's start is taken without the character before it, which
        // the search the cache holds may have turned down.
        size_t end = search_start >= from ? matchers_[k].longest_at(text, search_start, text.size(), scratch)
                                          : TreeMatcher::npos;
        if (end != TreeMatcher::npos && word_match_at(k, text, search_start, end, search_start, match, scratch))
            return true;
    }
    if (!reuse) {
        cache.known = true;
        cache.from = from;
        cache.any = whole_words_ ? first_word_match(k, text, from, search_start, cache.span, scratch)
                                 : matchers_[k].find(text, from, cache.span, scratch);
    }
    match = cache.span;
    return cache.any;
}

bool PatternSetMatcher::first_match(const TextRecord &text, size_t from, size_t search_start, CharSpan &match,
                                    std::vector<Found> &cache, TreeMatcher::Scratch &scratch) const {
    bool any = false;
    cache.resize(matchers_.size());
    for (size_t k = 0; k < matchers_.size(); ++k) {
        CharSpan found;
        if (!pattern_match(k, text, from, search_start, found, cache[k], scratch)) continue;
        // The leftmost start wins and a tie goes to the longer match, so the order of the patterns
        // does not matter.
        if (!any || found.start < match.start || (found.start == match.start && found.end > match.end)) match = found;
        any = true;
    }
    return any;
}

// Walks down the trie from the root, noting each terminal node passed. With patterns a and abc on
// "abcd" from 0 the ends are {1, 3}; the walk stops at d, for which there is no edge. An empty
// pattern contributes start itself, before any character is read.
void PatternSetMatcher::trie_ends(const TextRecord &text, size_t start, std::vector<size_t> &ends) const {
    ends.clear();
    uint32_t node = 0;
    if (trie_->terminal[0]) ends.push_back(start);
    for (size_t i = start; i < text.size(); ++i) {
        uint32_t c = text.chars[i];
        uint32_t key = c < 0x80 && folding_ == Folding::none ? c : folding_key(c, coding_, folding_);
        auto it = trie_->edges.find(uint64_t(node) << 32 | key);
        if (it == trie_->edges.end()) return;
        node = it->second;
        if (trie_->terminal[node]) ends.push_back(i + 1);
    }
}

bool PatternSetMatcher::trie_match(const TextRecord &text, size_t from, size_t search_start, CharSpan &match) const {
    std::vector<size_t> ends;
    if (whole_records_) {
        if (from != 0) return false;
        trie_ends(text, 0, ends);
        match = {0, text.size()};
        // Ends come in rising order, so the last one tells whether some pattern covers the whole
        // record.
        return !ends.empty() && ends.back() == text.size();
    }
    for (size_t start = from; start <= text.size(); ++start) {
        trie_ends(text, start, ends);
        if (ends.empty()) continue;
        if (!whole_words_) {
            match = {start, ends.back()};
            return true;
        }
        // With fixed strings the place where the search began is exempt from the check of the
        // character before it; regular expressions get no such exemption.
        bool before = (start != search_start || !fixed_strings_) && start > 0 && word_at(text, start - 1);
        if (before) continue;
        // The longest first; an empty match only where it is the longest, unless grep's matcher
        // of fixed strings tries each pattern.
        for (size_t k = ends.size(); k-- > 0;) {
            // Here the empty match is left and longer ones have failed the word test, so a
            // regular-expression search gives up this start, as word_match_at() does.
            if (ends[k] == start && k + 1 != ends.size() && !fixed_strings_) break;
            if (!word_at(text, ends[k])) {
                match = {start, ends[k]};
                return true;
            }
        }
    }
    return false;
}

bool PatternSetMatcher::matches(const TextRecord &text, TreeMatcher::Scratch &scratch) const {
    if (trie_) {
        CharSpan match;
        return trie_match(text, 0, 0, match);
    }
    CharSpan match;
    std::vector<Found> cache;
    return first_match(text, 0, 0, match, cache, scratch);
}

// Repeats the search from the end of each match. The cache lives across the rounds and `at` only
// rises, which is what pattern_match() relies on to reuse results. For ab* on "abab" the output is
// [0, 2) and [2, 4).
void PatternSetMatcher::spans(const TextRecord &text, std::vector<CharSpan> &out, TreeMatcher::Scratch &scratch) const {
    out.clear();
    size_t at = 0, search_start = 0;
    std::vector<Found> cache;
    while (at <= text.size()) {
        CharSpan match;
        if (trie_ ? !trie_match(text, at, search_start, match)
                  : !first_match(text, at, search_start, match, cache, scratch))
            break;
        if (match.end > match.start) {
            out.push_back(match);
            at = search_start = match.end;
        } else {
            // An empty match is not written, but the search must still step past it or it would
            // find the same one again.
            at = match.start + 1;
            if (whole_words_) search_start = at;
        }
        if (whole_records_) break;
    }
}

}  // namespace qgrep
