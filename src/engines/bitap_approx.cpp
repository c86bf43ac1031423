// Approximate bit-parallel search: the records that hold a match of the coded pattern with at most
// D errors (1 to 8), each inserted, deleted or substituted character counting 1.
//
// One state word per error level k = 0..D: bit M - p of R_k is 1 when the first p positions of the
// coded pattern match the text ending at the current byte with at most k errors. For a byte with
// mask mb, level by level (R' the new words):
//   R'_0 = (keep & R_0) | ((R_0 >> 1) & mb)
//   R'_k = (keep & R_k) | ((R_k >> 1) & mb)       keep a position, or match the byte
//        | R_(k-1)                                 the byte is inserted: no position moves
//        | ((R_(k-1) | R'_(k-1)) >> 1) & noerr     substitute the byte, or delete a position
// noerr has 0 bits at the exact positions, which a substitution or deletion may not enter; an
// insertion is not restricted. The coded pattern begins with the record delimiter as a term of its
// own, so level 0 finds the ends of records (never with errors); each finished record is judged on
// the top level and the next one starts from Init on every level.
//
// The levels are a template parameter: for each D the compiler writes the levels out and keeps the
// words in registers, so one engine serves 1 to 8 errors. The buffer, the block loop and the
// record judgement are shared with the costed engine (bitap_approx_scan.h; record_end is here).
//
// Tested by tests/unit/bitap_approx_random_test.cpp against the dynamic-programming matcher of
// tests/reference/approx.h (random texts, planted occurrences, long records, block boundaries).
#include "core/diagnostics.h"
#include "engines/bitap_approx.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "engines/bitap_approx_scan.h"
#include "output/output.h"
#include "output/record.h"

int approx::record_end(Records &r, uint32_t top, int i) {
    ++r.n;
    const Words &w = *r.w;
    const bool matched = w.all_terms ? (top & w.endpos) == w.endpos : (top & w.endpos) != 0;
    if (matched != (INVERSE != 0)) {
        // A record without bytes of its own that only the added delimiter closes is the empty
        // rest behind the text's final delimiter: no record.
        int last_byte = i - r.dlen - 1;
        const bool empty_tail = i - r.dlen >= r.data_end && last_byte < r.start + r.open_len;
        // The text's own last bytes may begin the delimiter that the copy behind the text
        // completes (a file ending in one newline, with -d '$$'): they are the record's.
        if (!OUTTAIL && i - r.dlen < r.data_end && i > r.data_end) last_byte = r.data_end - 1;
        // With the delimiter at the tail, a record that the copy behind the text closes ends
        // with the text's last byte: the copy is not the text's (a last line still gets its
        // newline, as in every mode).
        const bool copy_tail = OUTTAIL && i > r.data_end && !(r.dlen == 1 && r.buf[i - 1] == '\n');
        // Only a record that would be written names the file: not the empty one that the
        // boundary in front of the text ends, nor the empty rest (both matter with -v).
        const bool written =
            !empty_tail && (copy_tail ? r.start + r.open_len < r.data_end : last_byte >= r.start);
        if (FILENAMEONLY && (NEW_FILE || !POST_FILTER) && written) {
            ++num_of_matched;
            const int rc = record_sink(default_search()).input_listed(default_search());
            NEW_FILE = 0;
            return rc < 0 ? -1 : 1;
        }
        if (!empty_tail) {
            CurrentByteOffset = r.cbo_base + i - r.dlen;
            // r.buf[x] stands at input offset r.cbo_base + x - 1 (the newline in front of the
            // text at -1).
            if (copy_tail) {
                if (written && output_text_tail(default_search(), r.buf, r.start + r.open_len, r.data_end - 1, r.n, r.cbo_base - 1) < 0)
                    return -1;
            } else if (output(default_search(), r.buf, r.start, last_byte, r.n, r.cbo_base - 1) < 0) {
                return -1;
            }
        }
        if ((LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
            (LIMITPERFILE > 0 && num_of_matched - prev_num_of_matched >= LIMITPERFILE))
            return 1;
    }
    r.start = i - r.dlen;
    r.open_len = r.dlen;
    return 0;
}

void approx::grow(std::vector<unsigned char> &store, size_t need) {
    if (store.size() < need) store.resize(need > 2 * store.size() ? need : 2 * store.size());
}

namespace {

template <int K>
struct UnitCost {
    static constexpr int errors = K;
    std::array<uint32_t, K + 1> R;
    uint32_t init, keep, noerr, dend, dmask;

    explicit UnitCost(const approx::Words &w)
        : R{}, init(w.init), keep(w.keep), noerr(w.noerr), dend(w.dend), dmask(w.dmask) {}

    void begin() { R.fill(init); }

    bool step(uint32_t mb) {
        uint32_t below_old = R[0];
        uint32_t below_new = (keep & below_old) | ((below_old >> 1) & mb);
        R[0] = below_new;
        for (int k = 1; k <= K; ++k) {
            const uint32_t old = R[k];
            const uint32_t now = (keep & old) | ((old >> 1) & mb) | below_old |
                                 (((below_old | below_new) >> 1) & noerr);
            R[k] = now;
            below_old = old;
            below_new = now;
        }
        return (R[0] & dend) != 0;
    }

    uint32_t top() const { return R[K]; }

    void restart(uint32_t mb) {
        const uint32_t base = (keep & init) | ((init >> 1) & mb);
        R[0] = base & ~dmask;
        for (int k = 1; k <= K; ++k) R[k] = base | init | (((init | R[k - 1]) >> 1) & noerr);
    }
};

template <int K>
int run(const char *delimiter, int fd) {
    const approx::Words w = approx::load_words(static_cast<int>(std::strlen(delimiter)));
    return approx::search_input<UnitCost<K>>(delimiter, fd, w);
}

}  // namespace

int bitap_approx(char *delimiter, int fd, int errors) {
    switch (errors) {
    case 0: return run<0>(delimiter, fd);
    case 1: return run<1>(delimiter, fd);
    case 2: return run<2>(delimiter, fd);
    case 3: return run<3>(delimiter, fd);
    case 4: return run<4>(delimiter, fd);
    case 5: return run<5>(delimiter, fd);
    case 6: return run<6>(delimiter, fd);
    case 7: return run<7>(delimiter, fd);
    case 8: return run<8>(delimiter, fd);
    default:
        diagnostic("%s: the maximum number of errors is %d\n", Progname, MAXERRORS);
        return fatal_error();
    }
}

