// The scan shared by the two regular-expression engines (regex_search.cpp, regex_long.cpp); private to them.
//
// A state is a set of positions in one word, position p of M at bit 2^(M - p): position 0 (the
// unanchoring any-character loop) and position 1 (the skeleton's leading any-character) are in
// every state, position M (the trailing any-character) is the accept bit 1. A byte b moves a state
// R to (R & S) | (F(R) & Mask[b]), where F gives the follow set of a state and S = {0, 1, M} keeps
// the sticky positions. With d errors, level d also takes the level below unmoved (a byte
// inserted in the text), moved without matching (a substitution) and, through the new vector of
// the level below, moved without taking a byte (a deleted pattern position). Substitutions and
// deletions may not enter a position that must match exactly (NO_ERR_MASK); an inserted byte may
// follow any position, as in the other approximate engines, so that with -x a line with one byte
// too many at its start matches like one with a byte too many at its end. The start vectors with
// d errors skip up to d positions before the first byte, never an exact one. F is one table
// look-up for up to 15 positions and two for up to 30 (`Follow1`, `Follow2`); a longer expression
// holds its state in several 64-bit words (wide_regex.cpp), and the scan is a template over the
// state's word type, so that the same steps serve both. The error count, 0 to 8, is a template
// parameter too.
//
// Records are lines. A newline closes the record (the top level takes it as one exact step, plus
// one step without a byte so that a pattern ending in a newline reaches the accept bit), and then
// opens the next one as its first byte, so the same newline can match `$` and `^`. The state after
// that opening newline is the same for every record and is computed once (`opened_`). That is what
// lets the prefilter (prefilter.cpp) pass over the lines that hold none of the expression's
// required pieces: after a newline, the line that holds the next piece is the next one stepped.
// The text in memory is searched like a file, as if a newline stood in front of it; nothing is
// written into it.
//
// Buffer layout (file mode): [0, 1024) the carry area, 1023 the sentinel newline that opens the
// first record, blocks of 49152 bytes read at 1024, one spare byte behind the data for the newline
// that closes a last line without one. The unfinished record, opening newline included, is carried
// in front of the next block; a record longer than the carry area moves to the start of the buffer
// once and the following blocks are appended behind it (the buffer grows), so records stay whole
// and are never copied again block after block. The sentinel's own record end is never reported.
// A large file mapped by mapped_input.cpp is searched in its windows where it lies (run_mapped),
// the sentinel newline in the mapping's zeros in front of it; a record is selected only while the
// file still holds it (mapped_text_intact), so a file cut under the search ends with the record
// before.
//
// Tested by tests/unit/regex_search_test.cpp (transition tables, engines on hand-built tables, output
// options), tests/unit/regex_search_random_test.cpp (against tests/reference/regex.h) and
// tests/unit/mapped_input_test.cpp (mapped against read).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/state.h"
#include "engines/input_buffer.h"
#include "engines/mapped_input.h"
#include "engines/prefilter.h"
#include "engines/regex_search.h"
#include "engines/wide_word.h"
#include "output/output.h"
#include "output/record.h"

namespace re_scan {

constexpr int CARRY = 1024;
constexpr int BLOCK = 49152;

// Follow set of a state from one table indexed by the whole state.
struct Follow1 {
    const uint32_t *next;
    uint32_t operator()(uint32_t r) const { return next[r]; }
};
// Follow set of a state from two tables: its upper part (with position 0) and its lower part.
struct Follow2 {
    const uint32_t *next;
    const uint32_t *next1;
    int mid;
    uint32_t low;
    uint32_t operator()(uint32_t r) const { return next[r >> mid] | next1[r & low]; }
};

// The words of a compiled expression that a scan reads: the masks by byte, the exactness word
// and the start vector of each error level (init[0] to init[d]).
template <class Word>
struct Expression {
    const Word *mask;
    Word noerr;
    const Word *init;
};

// DN, the error count, is a template parameter for the counts searched most (the levels then
// unroll), or ANY_ERRORS for a count given at run time, which keeps the number of copies of the
// scan down where speed matters less.
constexpr int ANY_ERRORS = -1;

template <class F, int DN, bool SKIP_ZERO, class Word = uint32_t>
class Scan {
  public:
    Scan(F follow, Word sticky, const Expression<Word> &e, int fd, int m, int errors = DN)
        : f_(follow), s_(sticky), fd_(fd), dn_(DN >= 0 ? DN : errors), m_(m), skipper_(nullptr, '\n') {
        for (int b = 0; b < 256; ++b) mask_[b] = e.mask[b];
        noerr_ = e.noerr;
        for (int d = 0; d <= dn(); ++d) init_[d] = e.init[d];
        nl_ = mask_[static_cast<unsigned char>('\n')];
        // The state right after a newline has opened a record.
        step(init_, opened_, nl_);
        idle_ = init_[0];
        const Word first = f_(idle_) & ~s_;
        for (int b = 0; b < 256; ++b) starts_[b] = any(first & mask_[b]);
    }

    int run() {
        if (fd_ == -1) return run_memory();
        MappedInput mapped(fd_);
        return mapped.ok() ? run_mapped(mapped) : run_file();
    }

  private:
    using Vec = std::array<Word, (DN >= 0 ? DN : MAXERRORS) + 1>;

    F f_;
    Word s_;
    int fd_;
    int dn_;                  // the error count
    int dn() const { return DN >= 0 ? DN : dn_; }
    Word mask_[256];
    Word noerr_;
    Word nl_;
    Word idle_;               // exact search: the state that holds no body position
    bool starts_[256];        // the bytes that some first position of the body admits
    Vec init_{}, opened_{};
    Vec a_{};                 // the current vectors
    int lines_ = 0;           // newlines processed in this input, the sentinel included
    long long delta_ = 0;     // file offset of buffer index i is delta_ + i
    unsigned char *buf_ = nullptr;
    int m_;                   // positions of the expression
    RecordSkipper skipper_;   // passes over the lines without a required piece (from the first block)

    void step(const Vec &a, Vec &b, const Word &k) const {
        if (SKIP_ZERO && !any(k)) {
            b[0] = a[0] & s_;
            for (int d = 1; d <= dn(); ++d)
                b[d] = (a[d] & s_) | a[d - 1] | (f_(a[d - 1] | b[d - 1]) & noerr_);
            return;
        }
        b[0] = (a[0] & s_) | (f_(a[0]) & k);
        for (int d = 1; d <= dn(); ++d)
            b[d] = (a[d] & s_) | (f_(a[d]) & k) | a[d - 1] | (f_(a[d - 1] | b[d - 1]) & noerr_);
    }

    // Runs the bytes [from, to) of one record part, none of them a newline. The accept bit is
    // sticky, so once the top level holds it the rest of the record cannot change the verdict and
    // is skipped. In exact search a state that holds no position of the body (`idle_`) stays so
    // on every byte that no first position admits; those bytes are passed over by a table test
    // that does not wait for the previous byte's state.
    void scan_span(const unsigned char *p, const unsigned char *to) {
        if constexpr (DN == 0) {
            Word r = a_[0];
            while (p < to && !low_bit(r)) {
                if (r == idle_) {
                    while (p < to && !starts_[*p]) ++p;
                    if (p == to) break;
                }
                const Word &k = mask_[*p++];
                if (SKIP_ZERO && !any(k))
                    r &= s_;
                else
                    r = (r & s_) | (f_(r) & k);
            }
            a_[0] = r;
        } else {
            Vec b;
            for (; p < to && !low_bit(a_[dn()]); ++p) {
                step(a_, b, mask_[*p]);
                for (int d = 0; d <= dn(); ++d) a_[d] = b[d];
            }
        }
    }

    // The record that the newline at index i closes (opened by the one at index open): judge,
    // report, open the next one. 0 to go on, 1 when the input is done (-l, a limit, or a mapped
    // file that no longer holds the record), -1 after an output failure.
    int close_record(long open, long i, long end) {
        ++lines_;
        Word top = a_[dn()];
        top = (top & s_) | (f_(top) & nl_);
        top |= f_(top);
        a_ = opened_;
        if (static_cast<int>(low_bit(top)) == (INVERSE ? 1 : 0)) return 0;
        // In a mapped file the record is written from a copy of it and its opening newline,
        // whose byte 0 is that newline, made before the check of the file's hold on it.
        unsigned char *held = buf_;
        long shift = 0;
        if (COUNT || SILENT || FILENAMEONLY) {
            if (!mapped_text_intact(buf_ + open + 1, buf_ + i)) return 1;
        } else if (in_mapped_text(buf_ + open, buf_ + i)) {
            held = mapped_record_copy(buf_ + open, buf_ + i);
            if (held == nullptr) return 1;
            if (held != buf_ + open) shift = open;
            else held = buf_;
        }
        CurrentByteOffset = delta_ + i;
        if (FILENAMEONLY && (NEW_FILE || !POST_FILTER)) {
            ++num_of_matched;
            NEW_FILE = 0;
            return record_sink(default_search()).input_listed(default_search()) < 0 ? -1 : 1;
        }
        if (regex_output(held, static_cast<int>(i - shift), static_cast<int>(end - shift), lines_) == -1) return -1;
        if (LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) return 1;
        if (LIMITPERFILE > 0 && num_of_matched - prev_num_of_matched >= LIMITPERFILE) return 1;
        return 0;
    }

    // Scans [from, to); *open is the index of the newline that opened the current record.
    int scan(long from, long to, long *open) {
        long i = from;
        skipper_.reset();
        while (i < to) {
            const void *hit = std::memchr(buf_ + i, '\n', static_cast<std::size_t>(to - i));
            long nl = hit ? static_cast<const unsigned char *>(hit) - buf_ : to;
            scan_span(buf_ + i, buf_ + nl);
            if (nl == to) break;
            int r = close_record(*open, nl, to);
            if (r != 0) {
                CurrentByteOffset = delta_ + nl + 1;
                return r;
            }
            *open = nl;
            i = nl + 1;
            if (skipper_.on()) {
                const long next = skipper_.next(buf_, i, to, lines_);
                if (next != i) {
                    *open = next - 1;
                    i = next;
                }
            }
        }
        CurrentByteOffset = delta_ + to;
        return 0;
    }

    // The caller's text is searched as a file would be: a newline in front of it (not written;
    // the state it leaves is `opened`) opens its first record, so `^` matches at its start and
    // its lines are numbered from 1.
    int run_memory() {
        buf_ = reinterpret_cast<unsigned char *>(quarn_inbuffer);
        default_search().run.engines.regex_text_start = 0;
        long len = quarn_inlen > 0 && buf_ ? quarn_inlen : 0;
        if (len == 0) return 0;
        skipper_ = RecordSkipper(regex_prefilter(m_, dn(), buf_, len), '\n');
        a_ = opened_;
        lines_ = 1;
        long open = -1;
        int r = scan(0, len, &open);
        if (r != 0) return r < 0 ? -1 : 0;
        // A last line without its newline is closed by one that is not there.
        if (len - 1 > open) {
            r = close_record(open, len, len);
            CurrentByteOffset = delta_ + len;
        }
        return r < 0 ? -1 : 0;
    }

    // A mapped file (mapped_input.h) is searched where it lies, window after window, as
    // run_file searches its blocks: buf_ points into the file at the offset `based`, the newline
    // in front of the text stands in the zeros before it, and instead of carrying the unfinished
    // record buf_ moves up to its opening newline.
    int run_mapped(MappedInput &in) {
        const long want = static_cast<long>(std::min<long long>(mapped_window, 1 << 30));
        long long based = 0;
        long rd = 0;
        long open = -1;
        bool first = true;
        default_search().run.engines.regex_text_start = 0;
        in.text()[-1] = '\n';
        for (;;) {
            const long n = in.take(based + std::max(open, 0L), based + rd, want);
            if (n <= 0) break;
            buf_ = in.text() + based;
            if (first) {
                // The pieces are rated on the first block a read would give, whatever the window.
                const long head = static_cast<long>(std::min<long long>(in.size(), BLOCK));
                skipper_ = RecordSkipper(regex_prefilter(m_, dn(), buf_ + rd, head), '\n');
                lines_ = 1;
                a_ = opened_;
                first = false;
            }
            delta_ = based;
            const long end = rd + n;
            int r = scan(rd, end, &open);
            if (r != 0) return r < 0 ? -1 : 0;
            rd = end;
            if (open > 0) {
                based += open;
                rd -= open;
                open = 0;
            }
        }
        // A file that lost bytes already taken (it shrank) ends with its last complete record.
        if (first || in.lost()) return 0;
        // A last line without its newline is closed by one put behind it.
        buf_ = in.text() + based;
        if (rd - open > 1) {
            delta_ = based;
            const unsigned char newline = '\n';
            mapped_text_write(buf_ + rd, &newline, 1);
            int r = close_record(open, rd, rd + 1);
            CurrentByteOffset = based + rd;
            if (r < 0) return -1;
        }
        return 0;
    }

    int run_file() {
        std::vector<unsigned char> buf(CARRY + BLOCK + 1);
        long rd = CARRY;
        long open = CARRY - 1;
        long long read_total = 0;
        bool first = true;
        default_search().run.engines.regex_text_start = CARRY;
        for (;;) {
            buf_ = buf.data();
            int n = fill_buf(fd_, buf_ + rd, BLOCK);
            if (n <= 0) break;
            if (first) {
                // The sentinel newline opens the first record, so `^` matches at the file's start;
                // the record it closes lies before the file and is never judged.
                buf_[CARRY - 1] = '\n';
                skipper_ = RecordSkipper(regex_prefilter(m_, dn(), buf_ + rd, n), '\n');
                lines_ = 1;
                a_ = opened_;
                first = false;
            }
            delta_ = read_total - rd;
            read_total += n;
            long end = rd + n;
            int r = scan(rd, end, &open);
            if (r != 0) return r < 0 ? -1 : 0;
            // Carry the unfinished record, its opening newline included, in front of the next block.
            long len = end - open;
            if (len <= CARRY) {
                std::memmove(buf_ + CARRY - len, buf_ + open, static_cast<std::size_t>(len));
                open = CARRY - len;
                rd = CARRY;
            } else {
                if (open > 0) std::memmove(buf_, buf_ + open, static_cast<std::size_t>(len));
                open = 0;
                rd = len;
                // Out of memory, the input ends with std::bad_alloc (search_input says so).
                std::size_t need = static_cast<std::size_t>(rd) + BLOCK + 1;
                if (buf.size() < need) buf.resize(std::max(need, buf.size() * 2));
            }
        }
        if (first) return 0;
        // A last line without its newline is closed by one put behind it.
        long end = rd;
        if (end - open > 1) {
            delta_ = read_total - rd;
            buf_[end] = '\n';
            int r = close_record(open, end, end + 1);
            CurrentByteOffset = read_total;
            if (r < 0) return -1;
        }
        return 0;
    }
};

// Runs one input with the follow function f; D is 0 to 8.
template <class F, bool SKIP_ZERO, class Word>
int search(F f, Word sticky, const Expression<Word> &e, int fd, int D, int m) {
    switch (D) {
    case 0: return Scan<F, 0, SKIP_ZERO, Word>(f, sticky, e, fd, m).run();
    case 1: return Scan<F, 1, SKIP_ZERO, Word>(f, sticky, e, fd, m).run();
    case 2: return Scan<F, 2, SKIP_ZERO, Word>(f, sticky, e, fd, m).run();
    case 3: return Scan<F, 3, SKIP_ZERO, Word>(f, sticky, e, fd, m).run();
    case 4: return Scan<F, 4, SKIP_ZERO, Word>(f, sticky, e, fd, m).run();
    default: return Scan<F, ANY_ERRORS, SKIP_ZERO, Word>(f, sticky, e, fd, m, D).run();
    }
}

// The same with the error count given at run time beyond the exact search (the wide engine).
template <class F, bool SKIP_ZERO, class Word>
int search_any(F f, Word sticky, const Expression<Word> &e, int fd, int D, int m) {
    if (D == 0) return Scan<F, 0, SKIP_ZERO, Word>(f, sticky, e, fd, m).run();
    return Scan<F, ANY_ERRORS, SKIP_ZERO, Word>(f, sticky, e, fd, m, D).run();
}

}  // namespace re_scan
