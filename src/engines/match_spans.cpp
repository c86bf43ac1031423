// The spans of the matches in a selected record (see match_spans.h for which spans, and why the
// search is done again on the printed records only).
//
// Each term is an automaton (match_spans_model.h): node 0 is the start, before any byte of the
// term; every other node is one position of the compiled pattern with its byte set, whether it
// admits no error (exact), whether it is an anchor (a `^` or `$` newline, a -w boundary, the -x
// line start) and what a byte inserted after it costs (nothing after a position that `#`
// follows, or everywhere with -p). A byte moves an alignment from a node to one it may be
// followed by, at no cost when the byte is in that node's set and at the substitution cost
// otherwise; a deletion moves it without a byte; an insertion keeps it where it is. That is the
// model of every engine: the shift-and words of the coded engines, the position automaton of the
// regular-expression engines, the edit distance of the plain approximate engines.
//
// The pass runs over the record's bytes with the bytes around it on both sides (`Around`: how
// far a position reaches into them and how a match may begin there is each engine family's, see
// the header), one column a byte. Per node it keeps the least (cost << 40 | start) of the
// alignments that reach it, in layers: LEAD, alignments whose bytes anchors alone took (the span
// begins behind them); ANY, those with a body, its last byte taken by a position or inserted;
// CLOSED, the part of ANY whose last byte an ordinary position took (a span may end there); ANC,
// a body whose last byte an anchor took inside it. A start is clipped to the record, so all
// starts in front of it count as 0. A span ends where a closed final node is reached, or where
// anchors take the bytes behind it up to a final node; an end behind the record counts as its
// end. The edits pass runs the same column step over the span alone with a fifth layer, TRAIL
// (the anchors behind the body), and a back pointer per node, layer and column.
//
// Why it is cheap enough: the fast paths (match_spans_fast.cpp) leave the pass only the bytes
// near each span, or none; a term without anchors fills only ANY and CLOSED; deletions are closed
// in one pass along a chain and not at all where the budget pays for none; and the columns and
// back pointers live in the caller's scratch, so a record allocates nothing.
//
// Tested by tests/unit/match_spans_test.cpp and tests/cli/spans_random.py.
#include "engines/match_spans.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "driver/state.h"
#include "driver/utf8_text.h"
#include "engines/match_spans_model.h"
#include "engines/multi_pattern.h"
#include "pattern/masks.h"
#include "pattern/regex_follow.h"

using namespace span_model;

namespace {

// What one column step may do.
struct Permit {
    bool lead_start = false;   // a match may begin here with an anchor
    bool body_start = false;   // a match's body may begin here, its start counted as clip_start
    bool trail = false;        // the anchors behind the body are a layer of their own
    bool trail_enter = false;  // the body may end here and those anchors begin
    bool restart = false;      // what was under way ends before this byte
    bool match_only = false;   // matched bytes only, no insertion, no deletion after
    Entry entry = Entry::fresh;
    long clip_start = 0;
};

inline void lower(uint64_t &slot, uint64_t v) {
    if (v < slot) slot = v;
}

// Adds a cost to a packed value; NONE when it leaves the budget.
inline uint64_t plus(uint64_t v, int cost, int budget) {
    if (v == NONE) return NONE;
    const int c = cost_of(v) + cost;
    return c > budget ? NONE : v + (static_cast<uint64_t>(cost) << COST_SHIFT);
}

// Deletions: a node reached may pass on to the nodes after it without a byte, into any that is
// not exact. On a chain one pass in order suffices; otherwise passes until nothing changes. A
// deletion dearer than the budget never happens, and a term without errors has none.
void close_deletions(const Term &t, uint64_t *v, const Costs &k, Back *back, int layer) {
    if (k.del > k.budget) return;
    const size_t count = t.nodes.size();
    const uint64_t step = static_cast<uint64_t>(k.del) << COST_SHIFT;
    const uint64_t beyond = pack(k.budget + 1, 0);   // the least value whose cost leaves the budget
    if (t.chain) {
        for (size_t p = 0; p + 1 < count; ++p) {
            if (v[p] == NONE) continue;
            const uint64_t d = v[p] + step;
            if (d >= beyond || d >= v[p + 1] || t.nodes[p + 1].exact) continue;
            v[p + 1] = d;
            if (back)
                back[static_cast<size_t>(layer) * count + p + 1] =
                    Back{DEL, static_cast<NodeIndex>(p), static_cast<uint8_t>(layer), 0};
        }
        return;
    }
    for (size_t round = 0; round <= count; ++round) {
        bool changed = false;
        for (size_t p = 0; p < count; ++p) {
            if (v[p] == NONE) continue;
            const uint64_t d = v[p] + step;
            if (d >= beyond) continue;
            for (NodeIndex q : t.nodes[p].follow) {
                if (t.nodes[q].exact || d >= v[q]) continue;
                v[q] = d;
                if (back)
                    back[static_cast<size_t>(layer) * count + q] =
                        Back{DEL, static_cast<NodeIndex>(p), static_cast<uint8_t>(layer), 0};
                changed = true;
            }
        }
        if (!changed) return;
    }
}

// The same on plain costs (the start states).
void close_deletion_costs(const Term &t, std::vector<uint8_t> &v, const Costs &k) {
    const size_t count = t.nodes.size();
    for (size_t round = 0; round <= count; ++round) {
        bool changed = false;
        for (size_t p = 0; p < count; ++p) {
            if (v[p] == NO_COST) continue;
            const int d = v[p] + k.del;
            if (d > k.budget) continue;
            for (NodeIndex q : t.nodes[p].follow) {
                if (t.nodes[q].exact || d >= v[q]) continue;
                v[q] = static_cast<uint8_t>(d);
                changed = true;
            }
        }
        if (t.chain || !changed) return;
    }
}

// One byte, X index j: the layers of column j become those of column j + 1. With back, the
// moves are noted (LAYERS * count entries for column j + 1). A term without anchors only ever
// fills ANY and CLOSED: the other layers stay NONE from the start of the pass, untouched.
void step_column(const Term &t, const Costs &k, const Around &x, long j, const Permit &pm, const Layers &cur,
                 Layers &nxt, Back *back) {
    const size_t count = t.nodes.size();
    const bool anchors = t.anchors;
    for (int layer = 0; layer < LAYERS; ++layer)
        if (anchors || layer == ANY || layer == CLOSED) std::fill(nxt.v[layer], nxt.v[layer] + count, NONE);
    const int b = x.byte(j);
    if (b < 0) return;
    const bool insert_here = !pm.match_only && x.takes(j);
    const std::vector<uint8_t> &fresh = pm.entry == Entry::first_position ? t.fresh0 : t.fresh;
    const bool starts = pm.lead_start || pm.body_start;
    const uint64_t at = pack(0, pm.clip_start);
    auto relax = [&](int layer, size_t q, uint64_t v, int cost, Back why) {
        v = plus(v, cost, k.budget);
        if (v == NONE) return;
        uint64_t &slot = nxt.v[layer][q];
        if (v < slot) {
            slot = v;
            if (back) back[static_cast<size_t>(layer) * count + q] = why;
        }
    };
    for (size_t p = 0; p < count; ++p) {
        const uint64_t any = pm.restart ? NONE : cur.v[ANY][p];
        const uint64_t lead = pm.restart || !anchors ? NONE : cur.v[LEAD][p];
        const uint64_t anc = pm.restart || !anchors ? NONE : cur.v[ANC][p];
        const uint64_t trail = pm.restart || !pm.trail || !anchors ? NONE : cur.v[TRAIL][p];
        const bool fresh_here = starts && fresh[p] != NO_COST;
        if (lead == NONE && any == NONE && anc == NONE && trail == NONE && !fresh_here) continue;
        const uint64_t f_lead = fresh_here && pm.lead_start ? pack(fresh[p], 0) : NONE;
        const uint64_t f_body = fresh_here && pm.body_start ? pack(fresh[p], pm.clip_start) : NONE;
        const uint64_t lead_body = lead == NONE || !pm.body_start ? NONE : lead + at;
        const auto from = static_cast<NodeIndex>(p);
        for (NodeIndex q : t.nodes[p].follow) {
            const Node &nq = t.nodes[q];
            if (!x.reaches(nq, j)) continue;
            int step = 0;
            uint8_t sub = 0;
            if (!has(nq.set, static_cast<unsigned char>(b))) {
                if (nq.exact || pm.match_only) continue;
                step = k.sub;
                sub = 1;
            }
            if (nq.anchor) {
                if (pm.lead_start) {
                    relax(LEAD, q, f_lead, step, Back{FRESH_LEAD, from, 0, sub});
                    relax(LEAD, q, lead, step, Back{LEAD_LEAD, from, LEAD, sub});
                }
                relax(ANC, q, any, step, Back{ANCHOR, from, ANY, sub});
                relax(ANC, q, anc, step, Back{ANCHOR, from, ANC, sub});
                if (pm.trail) {
                    if (pm.trail_enter) relax(TRAIL, q, any, step, Back{TRAIL_STEP, from, ANY, sub});
                    relax(TRAIL, q, trail, step, Back{TRAIL_STEP, from, TRAIL, sub});
                }
            } else {
                relax(CLOSED, q, f_body, step, Back{FRESH_BODY, from, 0, sub});
                relax(CLOSED, q, lead_body, step, Back{LEAD_BODY, from, LEAD, sub});
                relax(CLOSED, q, any, step, Back{BODY, from, ANY, sub});
                relax(CLOSED, q, anc, step, Back{BODY, from, ANC, sub});
            }
        }
        if (p > 0 && insert_here) {
            const int ins = t.nodes[p].ins;
            relax(ANY, p, any, ins, Back{INS, from, ANY, 0});
            relax(ANY, p, anc, ins, Back{INS, from, ANC, 0});
            relax(ANY, p, lead_body, ins, Back{LEAD_INS, from, LEAD, 0});
        }
    }
    if (!pm.match_only) {
        if (anchors) close_deletions(t, nxt.v[LEAD], k, back, LEAD);
        close_deletions(t, nxt.v[CLOSED], k, back, CLOSED);
    }
    for (size_t q = 0; q < count; ++q)
        if (nxt.v[CLOSED][q] < nxt.v[ANY][q]) {
            nxt.v[ANY][q] = nxt.v[CLOSED][q];
            if (back) back[ANY * count + q] = Back{COPY, static_cast<NodeIndex>(q), CLOSED, 0};
        }
    if (!pm.match_only) {
        close_deletions(t, nxt.v[ANY], k, back, ANY);
        if (anchors) {
            close_deletions(t, nxt.v[ANC], k, back, ANC);
            if (pm.trail) close_deletions(t, nxt.v[TRAIL], k, back, TRAIL);
        }
    }
}

// The rules of the column step at X index j that do not depend on the pass.
void column_rules(const Around &x, long j, Permit &pm) {
    const int b = x.byte(j);
    pm.restart = x.newline_restart && b == '\n';
    pm.entry = pm.restart ? x.newline_entry : j < 0 ? x.front_entry : Entry::fresh;
    pm.match_only = x.back_match_only && j >= x.n;
}

// Trailing anchors from the states `from` at column j: the least value of an alignment that
// ends in a final node after anchors have taken one byte or more from j on.
uint64_t trail_end(const Term &t, const Costs &k, const Around &x, const uint64_t *from, long j, uint64_t *cur,
                   uint64_t *nxt) {
    const size_t count = t.nodes.size();
    uint64_t best = NONE;
    std::copy(from, from + count, cur);
    for (int step = 0; step < t.anchor_run; ++step) {
        const long i = j + step;
        const int b = x.byte(i);
        if (b < 0) break;
        std::fill(nxt, nxt + count, NONE);
        bool live = false;
        for (size_t p = 0; p < count; ++p) {
            if (cur[p] == NONE) continue;
            for (NodeIndex q : t.nodes[p].follow) {
                const Node &nq = t.nodes[q];
                if (nq.anchor && x.reaches(nq, i) && has(nq.set, static_cast<unsigned char>(b))) {
                    lower(nxt[q], cur[p]);
                    live = true;
                }
            }
        }
        if (!live) break;
        if (!(x.back_match_only && i >= x.n)) close_deletions(t, nxt, k, nullptr, 0);
        for (size_t q = 0; q < count; ++q)
            if (t.nodes[q].final) lower(best, nxt[q]);
        std::swap(cur, nxt);
    }
    return best;
}

// Two columns of layers and the two rows of trail_end, from the scratch, every value NONE.
Work forward_work(std::vector<uint64_t> &cells, size_t count) {
    const size_t need = (2 * LAYERS + 2) * count;
    if (cells.size() < need) cells.resize(need);
    std::fill(cells.begin(), cells.begin() + static_cast<long>(need), NONE);
    Work w;
    uint64_t *at = cells.data();
    for (int layer = 0; layer < LAYERS; ++layer, at += count) w.cur.v[layer] = at;
    for (int layer = 0; layer < LAYERS; ++layer, at += count) w.nxt.v[layer] = at;
    w.tmp = at;
    w.tmp2 = at + count;
    return w;
}

}  // namespace

// The best candidate whose start is pos or later, by the rule of match_spans.h; false when there
// is none.
bool SpanFinder::Impl::best_from(const Term &t, const Around &x, long pos, Work &w, uint64_t &best,
                                 long &best_end) const {
    const Costs &k = costs;
    const size_t count = t.nodes.size();
    best = NONE;
    best_end = -1;
    bool open = true;   // starts are still taken: no candidate has ended yet
    // From pos = 0 a body may begin in front of the record (its start counts as 0); a later one
    // begins at pos, its leading anchors on the bytes before it.
    const long body_from = pos == 0 ? x.lo : pos;
    const long first = pos == 0 ? x.lo : std::max(x.lo, pos - (t.anchors ? t.anchor_run : 0));
    auto consider = [&](uint64_t v, long end) {
        if (v == NONE || start_of(v) >= end) return;
        if (v < best) {
            best = v;
            best_end = end;
        } else if (v == best && end > best_end) {
            best_end = end;
        }
    };
    for (long j = first;; ++j) {
        if (j > 0) {
            // Candidates that end at column j (behind the record: at its end).
            const long end = std::min(j, x.n);
            for (size_t q = 0; q < count; ++q)
                if (t.nodes[q].final) consider(w.cur.v[CLOSED][q], end);
            if (t.anchors) consider(trail_end(t, k, x, w.cur.v[ANY], j, w.tmp, w.tmp2), end);
            if (best != NONE) open = false;
        }
        if (j >= x.hi) break;
        Permit pm;
        column_rules(x, j, pm);
        pm.lead_start = open && t.anchors && j < x.n;
        pm.body_start = open && j >= body_from && j < x.n;
        pm.clip_start = std::max(j, 0L);
        step_column(t, k, x, j, pm, w.cur, w.nxt, nullptr);
        // Only what may still beat the best candidate, or lengthen it, is kept.
        bool live = false;
        for (size_t q = 0; q < count; ++q) {
            for (int layer : {ANY, CLOSED, ANC})
                if (w.nxt.v[layer][q] > best) w.nxt.v[layer][q] = NONE;
            if (!open) w.nxt.v[LEAD][q] = NONE;
            live = live || w.nxt.v[ANY][q] != NONE || w.nxt.v[ANC][q] != NONE;
        }
        std::swap(w.cur, w.nxt);
        if (!open && !live) break;
    }
    return best != NONE;
}

void SpanFinder::Impl::spans_of_term(const Term &t, const Around &x, std::vector<MatchSpan> &out,
                                     SpanScratch::Buffers &b) const {
    long pos = 0;
    if (fast && t.fixed.usable) {
        fixed_term_spans(t, x, out);
        return;
    }
    const size_t count = t.nodes.size();
    while (pos < x.n) {
        // The bit-parallel pass says where the dynamic program may begin without missing what
        // it would find from pos.
        const long from = fast && t.scan.usable ? start_column(t, x, pos) : pos;
        if (from < 0) return;
        Work w = forward_work(b.cells, count);
        uint64_t best;
        long end;
        if (!best_from(t, x, from, w, best, end)) return;
        MatchSpan s;
        s.start = start_of(best);
        s.end = end;
        s.errors = cost_of(best);
        s.term = t.number;
        out.push_back(s);
        pos = end;
    }
}

// The edits of one span (record offsets): the column step again, over the span and the bytes
// that its match may take around it, with the body held to begin and end where the span does and
// a back pointer per node, layer and column.
void SpanFinder::Impl::edits_of(const Term &t, const Around &x, const MatchSpan &s, SpanEdits &out,
                                SpanScratch::Buffers &scratch) const {
    const Costs &k = costs;
    const size_t count = t.nodes.size();
    const long run = t.anchors ? t.anchor_run : 0;
    const long c0 = s.start == 0 ? x.lo : std::max(x.lo, s.start - run);
    const long c1 = s.end == x.n ? x.hi : std::min(x.hi, s.end + run);
    const size_t width = LAYERS * count;
    std::vector<Back> &back = scratch.back;
    back.assign(static_cast<size_t>(c1 - c0 + 1) * width, Back{});
    auto at = [&](long col, int layer, size_t q) {
        return static_cast<size_t>(col - c0) * width + static_cast<size_t>(layer) * count + q;
    };
    std::vector<uint64_t> &cells = scratch.edit_cells;
    cells.assign(2 * width, NONE);
    Layers cur, nxt;
    for (int layer = 0; layer < LAYERS; ++layer) {
        cur.v[layer] = cells.data() + static_cast<size_t>(layer) * count;
        nxt.v[layer] = cells.data() + width + static_cast<size_t>(layer) * count;
    }
    uint64_t best = NONE;
    long best_col = -1;
    int best_layer = 0;
    size_t best_node = 0;
    auto end_here = [&](uint64_t v, long col, int layer, size_t q) {
        if (v < best) {
            best = v;
            best_col = col;
            best_layer = layer;
            best_node = q;
        }
    };
    for (long j = c0;; ++j) {
        if (j > c0) {
            const bool body_ends = std::min(j, x.n) == s.end;
            for (size_t q = 0; q < count; ++q) {
                if (!t.nodes[q].final) continue;
                if (body_ends) end_here(cur.v[CLOSED][q], j, CLOSED, q);
                end_here(cur.v[TRAIL][q], j, TRAIL, q);
            }
        }
        if (j >= c1) break;
        Permit pm;
        column_rules(x, j, pm);
        pm.lead_start = t.anchors && j < x.n && j <= s.start;
        pm.body_start = (s.start == 0 ? j <= 0 : j == s.start) && j < x.n;
        pm.trail = true;
        pm.trail_enter = s.end == x.n ? j >= x.n : j == s.end;
        pm.clip_start = 0;
        step_column(t, k, x, j, pm, cur, nxt, &back[at(j + 1, 0, 0)]);
        std::swap(cur, nxt);
    }

    const long len = s.end - s.start;
    out.bytes.assign(static_cast<size_t>(len), SpanByte::exact);
    out.deletions.clear();
    if (best == NONE) return;

    auto mark = [&](long i, SpanByte what) {
        if (i >= s.start && i < s.end) out.bytes[static_cast<size_t>(i - s.start)] = what;
    };
    auto deleted = [&](long i, int times) {
        const long where = std::clamp(i, s.start, s.end);
        for (int d = 0; d < times; ++d) out.deletions.push_back(where);
    };
    // The deletions in front of a match's first byte, at X index j (from the start to node p).
    auto fresh_deletions = [&](long j, size_t p) {
        Permit pm;
        column_rules(x, j, pm);
        const std::vector<uint8_t> &fresh = pm.entry == Entry::first_position ? t.fresh0 : t.fresh;
        return fresh[p] == NO_COST ? 0 : fresh[p] / std::max(1, k.del);
    };
    // Back from the end to the start; the deletions come out last first.
    long col = best_col;
    int layer = best_layer;
    size_t q = best_node;
    for (size_t guard = 0; guard < back.size() + count; ++guard) {
        const Back why = back[at(col, layer, q)];
        const SpanByte taken = why.sub ? SpanByte::substituted : SpanByte::exact;
        bool done = false;
        switch (why.op) {
        case FRESH_LEAD:
            deleted(col - 1, fresh_deletions(col - 1, why.from));
            done = true;
            break;
        case FRESH_BODY:
            mark(col - 1, taken);
            deleted(col - 1, fresh_deletions(col - 1, why.from));
            done = true;
            break;
        case LEAD_LEAD:
        case TRAIL_STEP:
            --col;
            layer = why.layer;
            q = why.from;
            break;
        case LEAD_BODY:
        case BODY:
        case ANCHOR:
            mark(col - 1, taken);
            --col;
            layer = why.layer;
            q = why.from;
            break;
        case LEAD_INS:
        case INS:
            mark(col - 1, SpanByte::inserted);
            --col;
            layer = why.layer;
            q = why.from;
            break;
        case DEL:
            deleted(col, 1);
            q = why.from;
            break;
        case COPY:
            layer = why.layer;
            break;
        default: done = true; break;
        }
        if (done) break;
    }
    std::reverse(out.deletions.begin(), out.deletions.end());
}

// ---- the bytes around a record ----

void SpanFinder::Impl::around(const SpanRecord &r, Around &a) const {
    static constexpr std::string_view newline = "\n";
    const size_t own_end = std::min(r.own_end, r.size);
    const size_t own_begin = std::min(r.own_begin, own_end);
    a.rec = r.text + own_begin;
    a.n = static_cast<long>(own_end - own_begin);
    // In front the delimiter handed over, then the text's bytes before the record's own; behind,
    // the text's bytes after them, then the delimiter handed over. They are pieced together only
    // where a family reads them.
    const std::string_view text = r.size ? std::string_view(reinterpret_cast<const char *>(r.text), r.size) : "";
    const bool at_start = r.before.empty() && own_begin == 0, at_end = r.after.empty() && own_end == r.size;
    auto front_bytes = [&]() -> std::string_view {
        const std::string_view head = text.substr(0, own_begin);
        if (head.empty()) return r.before;
        if (r.before.empty()) return head;
        a.joined_front.assign(r.before).append(head);
        return a.joined_front;
    };
    auto last_front_byte = [&]() {
        return own_begin > 0 ? text.substr(own_begin - 1, 1) : r.before.substr(r.before.size() - 1);
    };
    // The first `most` bytes behind the record.
    auto back_bytes = [&](size_t most = std::string_view::npos) -> std::string_view {
        const std::string_view tail = text.substr(own_end);
        if (tail.size() >= most || r.after.empty()) return tail.substr(0, most);
        if (tail.empty()) return r.after.substr(0, most);
        a.joined_back.assign(tail).append(r.after);
        return std::string_view(a.joined_back).substr(0, most);
    };
    const auto size = [](std::string_view s) { return static_cast<long>(s.size()); };
    switch (family) {
    case Family::coded:
        // Each record starts from the initial words on the last byte of the delimiter in front
        // (a newline before the input); the words run through the whole delimiter behind, which
        // the engines copy behind the input's last record.
        a.front = at_start ? newline : last_front_byte();
        a.take_front = a.test_front = 1;
        a.front_entry = Entry::first_position;
        a.back = at_end ? delimiter : back_bytes(delimiter.empty() ? std::string_view::npos : delimiter.size());
        a.take_back = a.test_back = size(a.back);
        break;
    case Family::regex:
        // Lines: the opening newline is the record's first byte, the closing one a last exact step.
        a.front = a.back = "\n";
        a.take_front = a.test_front = a.take_back = a.test_back = 1;
        a.back_match_only = true;
        break;
    case Family::plain_exact:
        if (lines) {
            // A newline may stand at either end of an occurrence.
            a.front = a.back = "\n";
            a.take_front = a.test_front = a.take_back = a.test_back = 1;
        } else if (!outtail) {
            // An occurrence may begin in the delimiter that opens its record, never run into the
            // next one; at the input's start the windows reach back one byte, for a pattern that
            // begins with a newline, onto the delimiter put in front of the text. -w reads the byte
            // behind the occurrence, a non-word byte at the input's end.
            a.front = at_start ? delimiter : front_bytes();
            a.take_front = at_start ? (leads_with_newline ? 1 : 0) : size(a.front);
            a.test_front = size(a.front);
            a.back = at_end ? newline : back_bytes();
            a.test_back = 1;
        } else {
            a.front = at_start ? delimiter : front_bytes();
            a.test_front = 1;
            a.back = at_end ? newline : back_bytes();
            a.take_back = at_end ? 0 : size(a.back);
            a.test_back = at_end ? 1 : size(a.back);
        }
        break;
    case Family::plain_errors_first:
    case Family::plain_errors_fresh:
        // These engines know nothing of -d: they search each record with its delimiter as text
        // (in front of it, or with -t behind it), and start afresh at every newline.
        a.newline_restart = true;
        a.newline_entry = family == Family::plain_errors_first ? Entry::first_position : Entry::fresh;
        if (lines) {
            a.front = "\n";
            a.take_front = 1;
        } else if (!outtail) {
            a.front = front_bytes();
            a.take_front = size(a.front);
        } else {
            a.back = back_bytes();
            a.take_back = size(a.back);
        }
        break;
    case Family::set:
        if (lines) {
            a.front = a.back = "\n";
            a.take_front = a.test_front = a.take_back = a.test_back = 1;
        } else if (!outtail) {
            // A match may begin in the delimiter that opens its record (not before the input's
            // first byte) and ends before the next one; -w reads the engine's copies of the
            // delimiter at the input's edges.
            a.front = at_start ? delimiter : front_bytes();
            a.take_front = at_start ? 0 : size(a.front);
            a.test_front = at_start ? 1 : size(a.front);
            a.back = at_end ? delimiter : back_bytes();
            a.test_back = 1;
        } else {
            a.front = at_start ? delimiter : front_bytes();
            a.test_front = 1;
            a.back = at_end ? delimiter : back_bytes();
            a.take_back = at_end ? 0 : size(a.back);
            a.test_back = at_end ? 1 : size(a.back);
        }
        break;
    }
    a.take_front = std::min(a.take_front, size(a.front));
    a.test_front = std::min(a.test_front, size(a.front));
    a.take_back = std::min(a.take_back, size(a.back));
    a.test_back = std::min(a.test_back, size(a.back));
    a.lo = -std::max(a.take_front, a.test_front);
    a.hi = a.n + std::max(a.take_back, a.test_back);
}

// ---- pattern sets ----

// -w as the set engine tests it: on each side of the match that is no newline, the byte beyond
// it is no word byte.
bool SpanFinder::Impl::word_edges(const Around &x, long s0, long e0) const {
    if (x.byte(s0) != '\n' && (!x.tests(s0 - 1) || word_byte[x.byte(s0 - 1)])) return false;
    if (x.byte(e0 - 1) != '\n' && (!x.tests(e0) || word_byte[x.byte(e0)])) return false;
    return true;
}

// Every occurrence of a pattern of the set, as its span (clipped to the record, without the
// newlines at the pattern's ends); those without a byte in the record are left out.
void SpanFinder::Impl::set_hits(const Around &x, std::vector<Hit> &hits) const {
    for (long s0 = -x.take_front; s0 < x.n; ++s0) {
        int node = 0;
        for (long i = s0; x.takes(i); ++i) {
            node = trie.child(node, fold[x.byte(i)]);
            if (node < 0) break;
            const auto [first, last] = trie.ends(node);
            for (const int *end = first; end != last; ++end) {
                const int idx = *end;
                const SetPattern &p = patterns[static_cast<size_t>(idx)];
                if (word_test && !word_edges(x, s0, i + 1)) continue;
                const long s = std::clamp(s0 + (p.lead_newline ? 1L : 0L), 0L, x.n);
                const long e = std::clamp(i + 1 - (p.trail_newline ? 1L : 0L), 0L, x.n);
                if (s < e) hits.push_back(Hit{s, e, p.number});
            }
        }
    }
}

void span_model::Trie::build(const std::vector<std::vector<unsigned char>> &patterns) {
    // Nodes are numbered as they are made; the children of each, found while building by a
    // look through its list, are then laid out sorted.
    std::vector<std::vector<std::pair<unsigned char, int>>> children(1);
    std::vector<std::vector<int>> ending(1);
    for (size_t x = 0; x < patterns.size(); ++x) {
        int node = 0;
        for (unsigned char b : patterns[x]) {
            auto &list = children[static_cast<size_t>(node)];
            auto it = std::find_if(list.begin(), list.end(), [b](const auto &e) { return e.first == b; });
            if (it != list.end()) {
                node = it->second;
                continue;
            }
            const int next = static_cast<int>(children.size());
            list.emplace_back(b, next);
            children.emplace_back();
            ending.emplace_back();
            node = next;
        }
        ending[static_cast<size_t>(node)].push_back(static_cast<int>(x));
    }
    root.fill(-1);
    table_of.assign(children.size(), -1);
    second.clear();
    for (const auto &[b, next] : children[0]) {
        root[b] = next;
        table_of[static_cast<size_t>(next)] = static_cast<int>(second.size() / 256);
        second.resize(second.size() + 256, -1);
        for (const auto &[b2, next2] : children[static_cast<size_t>(next)])
            second[second.size() - 256 + b2] = next2;
    }
    first_edge.assign(1, 0);
    first_end.assign(1, 0);
    edge_byte.clear();
    edge_child.clear();
    end_pattern.clear();
    for (size_t node = 0; node < children.size(); ++node) {
        auto &list = children[node];
        std::sort(list.begin(), list.end());
        if (node > 0)
            for (const auto &[b, next] : list) {
                edge_byte.push_back(b);
                edge_child.push_back(next);
            }
        first_edge.push_back(static_cast<uint32_t>(edge_byte.size()));
        end_pattern.insert(end_pattern.end(), ending[node].begin(), ending[node].end());
        first_end.push_back(static_cast<uint32_t>(end_pattern.size()));
    }
}

// ---- building from the search state ----

namespace {

enum class PosKind { literal, klass, newline, boundary, line_start, separator };

// The positions of the coded pattern, read as mask generation reads them: their kinds and the
// positions that a wildcard follows.
std::vector<PosKind> coded_positions(const unsigned char *pat, std::vector<bool> &wild) {
    const unsigned char *ms = metasymb;
    std::vector<PosKind> kinds(1, PosKind::separator);   // index 0 unused
    wild.assign(1, false);
    const size_t len = std::strlen(reinterpret_cast<const char *>(pat));
    for (size_t j = 0; j < len; j++) {
        const unsigned char c = pat[j];
        if (c == ms[8]) {
            if (kinds.size() > 1) wild.back() = true;
        } else if (c == ms[5] || c == ms[6] || c == ms[12] || c == ms[9] || c == ms[1] || c == ms[2]) {
        } else if (c == ms[3]) {
            if (j + 1 < len && pat[j + 1] == ms[7]) j++;
            bool first = true;
            for (j++; j < len && pat[j] != ms[4]; j++) {
                if (pat[j] == ms[13] && !first && j + 1 < len && pat[j + 1] != ms[4]) j++;
                first = false;
            }
            kinds.push_back(PosKind::klass);
            wild.push_back(false);
        } else if (c == ms[10] || c == ms[11]) {
            kinds.push_back(PosKind::separator);
            wild.push_back(false);
        } else if (c == '\n') {
            kinds.push_back(PosKind::newline);
            wild.push_back(false);
        } else if (c == ms[0]) {
            kinds.push_back(PosKind::boundary);
            wild.push_back(false);
        } else if (c == ms[15]) {
            kinds.push_back(PosKind::line_start);
            wild.push_back(false);
        } else if (c == ms[4]) {
        } else {
            kinds.push_back(PosKind::literal);
            wild.push_back(false);
        }
    }
    return kinds;
}

// The delimiter of a coded pattern as the engines find it: its term's bytes, a newline where an
// unescaped `^` or `$` stood.
std::string coded_delimiter(const unsigned char *pat) {
    const unsigned char *ms = metasymb;
    std::string d;
    for (; *pat && *pat != ms[11]; ++pat)
        if (*pat != ms[5] && *pat != ms[6]) d += static_cast<char>(*pat);
    return d;
}

bool is_anchor(PosKind k) { return k == PosKind::newline || k == PosKind::boundary || k == PosKind::line_start; }

// The start costs, the anchor runs and the chain flag of a term whose nodes are set.
void finish_term(Term &t, const Costs &k) {
    const size_t count = t.nodes.size();
    t.anchors = false;
    t.chain = true;
    for (size_t p = 0; p < count; ++p) {
        if (t.nodes[p].anchor) t.anchors = true;
        for (NodeIndex q : t.nodes[p].follow)
            if (q != p + 1) t.chain = false;
    }
    int anchors = 0;
    for (size_t p = 1; p < count; ++p) anchors += t.nodes[p].anchor ? 1 : 0;
    t.anchor_run = anchors;
    t.fresh.assign(count, NO_COST);
    t.fresh[0] = 0;
    close_deletion_costs(t, t.fresh, k);
    t.fresh0.assign(count, NO_COST);
    t.fresh0[0] = 0;
    prepare_fast_paths(t, k);
}

int clamp_cost(int cost, int lowest, int budget) {
    if (cost < lowest) return lowest;
    return cost > budget ? budget + 1 : cost;
}

// A linear term: node q follows q - 1, the last is final.
Term chain_term(std::vector<Node> nodes, int number, const Costs &k) {
    Term t;
    t.number = number;
    Node start;
    t.nodes.push_back(start);
    for (auto &n : nodes) t.nodes.push_back(std::move(n));
    for (size_t p = 0; p + 1 < t.nodes.size(); ++p) t.nodes[p].follow = {static_cast<NodeIndex>(p + 1)};
    if (t.nodes.size() > 1) t.nodes.back().final = true;
    finish_term(t, k);
    return t;
}

}  // namespace

SpanFinder::SpanFinder(Paths paths) : impl_(std::make_unique<Impl>()) {
    Impl &im = *impl_;
    im.fast = paths == Paths::fast;
    if (INVERSE) return;
    const bool word_codes = UTF8_CODES != 0;
    for (int b = 0; b < 256; ++b)
        im.word_byte[b] = word_codes ? UTF8_WORD_CODE[b] != 0
                                     : ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'));
    im.outtail = OUTTAIL != 0;

    if (PAT_FILE || PAT_BUFFER) {
        const MultiPatternTables &set_tables = default_search().pat.multi;
        const int num_pat = set_tables.num_pat;
        const int *const pat_len = set_tables.pat_len.get();
        char *const *const patt = set_tables.patt.get();
        const unsigned char *const tr = set_tables.tr;
        im.family = Impl::Family::set;
        im.lines = !DELIMITER || D_length <= 0 || (OUTTAIL && D_length == 1 && D_pattern[0] == '\n');
        if (DELIMITER && D_length > 0) im.delimiter.assign(D_pattern, static_cast<size_t>(std::min(D_length, MAXDELIM)));
        for (int c = 0; c < 256; ++c) im.fold[c] = tr[c];
        im.word_test = WORDBOUND != 0;
        // The polarity of each AND/OR term: a leaf under an odd number of negations gives no spans.
        std::vector<bool> positive(MAXTERM, true);
        if (AParse != 0 && AComplexBoolean) {
            std::vector<std::pair<const ParseTree *, bool>> todo{{reinterpret_cast<const ParseTree *>(AParse), false}};
            while (!todo.empty()) {
                auto [node, negated] = todo.back();
                todo.pop_back();
                if (node == nullptr) continue;
                const bool neg = negated != ((node->flags & NEGATE_FLAG) != 0);
                if (node->kind == KIND_LEAF) {
                    if (node->terminalindex < MAXTERM) positive[node->terminalindex] = !neg;
                } else {
                    todo.push_back({node->left, neg});
                    todo.push_back({node->data.right, neg});
                }
            }
        }
        // Pattern i of the set is the i-th term of the split that is not empty.
        std::vector<int> term_of_pattern;
        for (int i = 0; i < anum_terminals && i < MAXTERM; ++i)
            if (aterminals[i].data.value != nullptr && aterminals[i].data.value[0] != '\0') term_of_pattern.push_back(i);
        for (int i = 1; i <= num_pat; ++i) {
            if (pat_len[i] <= 0 || patt[i] == nullptr) continue;
            SetPattern p;
            p.number = i;
            if (AParse != 0) {
                // An AND/OR term is named by its index among the terms, as in a coded pattern.
                const size_t ti = static_cast<size_t>(i - 1);
                p.number = ti < term_of_pattern.size() ? term_of_pattern[ti] : i - 1;
                if (!positive[static_cast<size_t>(p.number) % MAXTERM]) continue;
            }
            const auto *raw = reinterpret_cast<const unsigned char *>(patt[i]);
            const long len = pat_len[i];
            p.lead_newline = raw[0] == '\n';
            p.trail_newline = len >= 2 && raw[len - 1] == '\n';
            for (long x = 0; x < len; ++x) p.bytes.push_back(im.fold[raw[x]]);
            im.patterns.push_back(std::move(p));
        }
        im.kind = AParse != 0 ? Impl::Kind::set_terms : Impl::Kind::pattern_set;
        std::vector<std::vector<unsigned char>> bytes;
        for (const SetPattern &p : im.patterns) bytes.push_back(p.bytes);
        im.trie.build(bytes);
        return;
    }

    Costs &k = im.costs;
    k.budget = D < 0 ? 0 : D;
    int ins = 1;
    if (SIMPLE_ENGINE) {
        // The plain engines: the pattern without its escapes, -x framed by newlines, bytes equal
        // through the translation table; -w a test of the bytes around the occurrence.
        std::string lit;
        const size_t m = std::strlen(OldPattern);
        for (size_t r = 0; r < m; ++r) {
            if (OldPattern[r] == '\\' && r + 1 < m) ++r;
            lit += OldPattern[r];
        }
        if (WHOLELINE) lit = "\n" + lit + "\n";
        const bool exact = k.budget == 0;
        im.family = exact ? Impl::Family::plain_exact
                    : (DNA || lit.size() > 23) ? Impl::Family::plain_errors_fresh
                                               : Impl::Family::plain_errors_first;
        im.lines = !DELIMITER || (D_length == 1 && D_pattern[0] == '\n');
        if (DELIMITER && D_length > 0) im.delimiter.assign(D_pattern, static_cast<size_t>(std::min(D_length, MAXDELIM)));
        im.leads_with_newline = !lit.empty() && lit[0] == '\n';
        std::vector<Node> nodes;
        auto boundary = [&]() {
            Node w;
            for (int b = 0; b < 256; ++b)
                if (!im.word_byte[b]) put(w.set, static_cast<unsigned char>(b));
            w.exact = w.anchor = w.test = true;
            return w;
        };
        if (WORDBOUND) nodes.push_back(boundary());
        for (size_t j = 0; j < lit.size(); ++j) {
            const auto c = static_cast<unsigned char>(lit[j]);
            Node x;
            for (int b = 0; b < 256; ++b)
                if (LUT[b] == LUT[c]) put(x.set, static_cast<unsigned char>(b));
            x.exact = exact;
            // A newline at an end of an exact pattern stands on the record's edge; the approximate
            // engines take it as any byte.
            x.anchor = exact && c == '\n' && (j == 0 || j + 1 == lit.size());
            nodes.push_back(x);
        }
        if (WORDBOUND) nodes.push_back(boundary());
        for (auto &x : nodes) x.ins = 1;
        im.terms.push_back(chain_term(std::move(nodes), 0, k));
        im.kind = Impl::Kind::automata;
        return;
    }

    if (M <= 0) return;
    std::vector<bool> wild;
    const std::vector<PosKind> kinds = coded_positions(reinterpret_cast<const unsigned char *>(Pattern), wild);
    const int m = static_cast<int>(kinds.size()) - 1;
    // The positions of any length as mask generation left them (for 31 or fewer, the same as the
    // one-word masks).
    const CodedPattern &coded_pattern = default_search().pat.engines.coded_pattern();
    const std::vector<std::vector<int>> &follow_lists = default_search().pat.engines.follow_lists();
    if (m < 1 || coded_pattern.m != m || coded_pattern.positions.size() != static_cast<size_t>(m)) return;
    auto node_at = [&](int p) {
        const CodedPosition &c = coded_pattern.positions[static_cast<size_t>(p - 1)];
        Node x;
        for (int b = 0; b < 256; ++b)
            if (c.bytes.has(static_cast<unsigned char>(b))) put(x.set, static_cast<unsigned char>(b));
        x.exact = c.exact;
        x.anchor = is_anchor(kinds[static_cast<size_t>(p)]);
        return x;
    };

    if (REGEX) {
        // The body is positions 2 to m - 1: position 1 (any byte, standing) lets a match begin
        // anywhere, position m (any byte) ends it. Unit costs; -p is no matter here.
        im.family = Impl::Family::regex;
        k.sub = k.del = 1;
        Term t;
        t.number = 0;
        t.nodes.resize(static_cast<size_t>(m - 1));
        for (int p = 2; p <= m - 1; ++p) {
            t.nodes[static_cast<size_t>(p - 1)] = node_at(p);
            t.nodes[static_cast<size_t>(p - 1)].ins = 1;
        }
        for (int p = 1; p <= m - 1 && p < static_cast<int>(follow_lists.size()); ++p) {
            Node &from = t.nodes[static_cast<size_t>(p - 1)];
            for (const int r : follow_lists[static_cast<size_t>(p)]) {
                if (r == m) {
                    if (p > 1) from.final = true;
                } else if (r >= 2 && r < m) {
                    from.follow.push_back(static_cast<NodeIndex>(r - 1));
                }
            }
        }
        finish_term(t, k);
        im.terms.push_back(std::move(t));
        im.kind = Impl::Kind::automata;
        return;
    }

    // Coded patterns: the terms after the delimiter's, each a chain.
    im.family = Impl::Family::coded;
    im.delimiter = coded_delimiter(reinterpret_cast<const unsigned char *>(Pattern));
    if (JUMP) {
        ins = clamp_cost(I, 0, k.budget);
        k.del = clamp_cost(DD, 1, k.budget);
        k.sub = clamp_cost(S, 0, k.budget);
    }
    if (I == 0) ins = 0;
    int number = 0;
    bool delimiter_term = true;
    std::vector<Node> nodes;
    auto flush = [&]() {
        if (!delimiter_term && !nodes.empty()) im.terms.push_back(chain_term(std::move(nodes), number, k));
        if (!delimiter_term) ++number;
        delimiter_term = false;
        nodes.clear();
    };
    for (int p = 1; p <= m; ++p) {
        if (kinds[static_cast<size_t>(p)] == PosKind::separator) {
            flush();
            continue;
        }
        Node x = node_at(p);
        x.ins = static_cast<uint8_t>(wild[static_cast<size_t>(p)] ? 0 : ins);
        nodes.push_back(x);
    }
    flush();
    im.kind = Impl::Kind::automata;
}

SpanFinder::~SpanFinder() = default;
SpanFinder::SpanFinder(SpanFinder &&) noexcept = default;
SpanFinder &SpanFinder::operator=(SpanFinder &&) noexcept = default;

SpanScratch::SpanScratch() : buffers_(std::make_unique<Buffers>()) {}
SpanScratch::~SpanScratch() = default;
SpanScratch::SpanScratch(SpanScratch &&) noexcept = default;
SpanScratch &SpanScratch::operator=(SpanScratch &&) noexcept = default;

bool SpanFinder::any() const { return impl_ && impl_->kind != Impl::Kind::none; }

namespace {

// Several lists of spans become one: in order of start, the longer first (of two alike, the one
// with fewer errors, then the earlier term); a span that overlaps one already kept is dropped.
void merge_spans(const std::vector<MatchSpan> &spans, std::vector<size_t> &order, std::vector<size_t> &order_out) {
    order.resize(spans.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (spans[a].start != spans[b].start) return spans[a].start < spans[b].start;
        if (spans[a].end != spans[b].end) return spans[a].end > spans[b].end;
        if (spans[a].errors != spans[b].errors) return spans[a].errors < spans[b].errors;
        return spans[a].term < spans[b].term;
    });
    order_out.clear();
    long last_end = -1;
    for (size_t i : order) {
        if (spans[i].start < last_end) continue;
        order_out.push_back(i);
        last_end = spans[i].end;
    }
}

}  // namespace

void SpanFinder::find(const unsigned char *text, size_t n, std::string_view before, std::string_view after,
                      std::vector<MatchSpan> &spans, std::vector<SpanEdits> *edits, SpanScratch *scratch) const {
    SpanRecord r;
    r.text = text;
    r.size = n;
    r.before = before;
    r.after = after;
    find(r, spans, edits, scratch);
}

void SpanFinder::find(const SpanRecord &record, std::vector<MatchSpan> &spans, std::vector<SpanEdits> *edits,
                      SpanScratch *scratch) const {
    spans.clear();
    if (!any()) {
        if (edits) edits->clear();
        return;
    }
    std::optional<SpanScratch> own;
    SpanScratch::Buffers &b = *(scratch ? scratch : &own.emplace())->buffers_;
    const Impl &im = *impl_;
    Around x;
    im.around(record, x);
    const long shift = x.rec - record.text;   // record offsets to offsets into the text handed over

    if (im.kind == Impl::Kind::pattern_set) {
        // At each place the leftmost, then the longest pattern, then the first of the set.
        std::vector<Hit> &hits = b.hits;
        hits.clear();
        im.set_hits(x, hits);
        std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &c) {
            if (a.s != c.s) return a.s < c.s;
            if (a.e != c.e) return a.e > c.e;
            return a.number < c.number;
        });
        long pos = 0;
        for (const Hit &h : hits) {
            if (h.s < pos) continue;
            spans.push_back(MatchSpan{h.s, h.e, 0, h.number});
            pos = h.e;
        }
    } else if (im.kind == Impl::Kind::set_terms) {
        // Each term's spans by the rule (its occurrences all cost nothing), then merged.
        std::vector<Hit> &hits = b.hits;
        hits.clear();
        im.set_hits(x, hits);
        std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &c) {
            if (a.number != c.number) return a.number < c.number;
            if (a.s != c.s) return a.s < c.s;
            return a.e > c.e;
        });
        std::vector<MatchSpan> &all = b.all;
        all.clear();
        for (size_t i = 0; i < hits.size();) {
            size_t j = i;
            while (j < hits.size() && hits[j].number == hits[i].number) ++j;
            long pos = 0;
            for (;;) {
                long e0 = -1;
                for (size_t h = i; h < j; ++h)
                    if (hits[h].s >= pos && (e0 < 0 || hits[h].e < e0)) e0 = hits[h].e;
                if (e0 < 0) break;
                size_t pick = j;
                for (size_t h = i; h < j && pick == j; ++h)
                    if (hits[h].s >= pos && hits[h].s < e0) pick = h;   // leftmost, then longest
                all.push_back(MatchSpan{hits[pick].s, hits[pick].e, 0, hits[pick].number});
                pos = hits[pick].e;
            }
            i = j;
        }
        merge_spans(all, b.order, b.keep);
        for (size_t i : b.keep) spans.push_back(all[i]);
    } else if (im.terms.size() == 1) {
        im.spans_of_term(im.terms[0], x, spans, b);
    } else {
        std::vector<MatchSpan> &all = b.all;
        all.clear();
        for (const Term &t : im.terms) im.spans_of_term(t, x, all, b);
        merge_spans(all, b.order, b.keep);
        for (size_t i : b.keep) spans.push_back(all[i]);
    }

    if (edits) {
        // The edits of the spans before them are kept where the caller's vector had them, so
        // that their buffers serve again.
        edits->resize(spans.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            SpanEdits &e = (*edits)[i];
            const MatchSpan &s = spans[i];
            const Term *t = nullptr;
            if (im.kind == Impl::Kind::automata) {
                t = &im.terms[0];
                for (const Term &y : im.terms)
                    if (y.number == s.term) t = &y;
            }
            if (t == nullptr || (im.fast && t->edits_exact)) {
                e.bytes.assign(static_cast<size_t>(s.end - s.start), SpanByte::exact);
                e.deletions.clear();
                continue;
            }
            im.edits_of(*t, x, s, e, b);
            for (long &d : e.deletions) d += shift;
        }
    }
    for (MatchSpan &s : spans) {
        s.start += shift;
        s.end += shift;
    }
}
