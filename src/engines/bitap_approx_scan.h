// The part that the two approximate bit-parallel engines (bitap_approx.cpp, bitap_costs.cpp) share: the
// words they read from the compiled pattern, the text buffer and its block loop, and what happens
// at the end of a record. Each engine brings a kernel: its own state words and the two rules that
// move them, one over a text byte and one that starts a new record.
//
// A kernel is a plain struct built from the Words below, with
//   void begin();                     every level starts from Init
//   bool step(uint32_t mb);           one text byte whose mask is mb; true when the error-free
//                                     level has just found the record delimiter
//   uint32_t top() const;             the word of the highest level, on which records are judged
//   void restart(uint32_t mb);        a new record, the delimiter's last byte (mask mb) counting as
//                                     the byte in front of it
// A kernel of wider words (wide_bitap.cpp) also has `masks()`, its own table of masks by byte, and
// takes them in step and restart; its top() is its verdict on the record as a one-bit word.
// The scan is a template over the kernel, so the words stay in registers and nothing is called
// per byte until a record ends. When a record has ended, the prefilter (prefilter.cpp) may pass
// over the records that follow it and hold none of the pattern's required pieces: every record
// starts from the same words, so those records are never stepped through.
//
// Buffer layout: blocks of BLOCK bytes are read at index `off`, normally BLOCK. In front of the
// first block, index BLOCK - 1 holds a newline, the record boundary before the text's first byte.
// The unfinished record at the end of a block (from the first byte of the delimiter in front of
// it) is carried to just before index BLOCK. A carried part longer than BLOCK moves to the front
// of the buffer instead and the next block is read right behind it, the buffer growing as it
// must, so a record of any length is judged and written whole and TRUNCATE is never set. Behind
// the data of the last block the delimiter is copied once and a 0 byte after it, so the last
// record is always closed; that holds also when the text's length is a multiple of BLOCK (an
// empty read then closes it). The text in memory (fd -1) is read through the same blocks, so it is
// searched exactly like a file, as the exact search does; but the UTF-8 runner's codes, which
// have room around them (mapped_memory_input), are searched where they lie, as one block.
//
// Tested through both engines by tests/unit/bitap_approx_random_test.cpp (long records, block
// boundaries, memory mode) and tests/cli/bitap_approx.cases.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "driver/state.h"
#include "engines/input_buffer.h"
#include "engines/mapped_input.h"
#include "engines/prefilter.h"

namespace approx {

constexpr int BLOCK = 49152;
constexpr int TAIL = MAXDELIM + 32;   // room behind the block: the delimiter and the 0 byte

// The words of the compiled pattern, read once per input.
struct Words {
    uint32_t init;     // Init: the outside bits and the separators
    uint32_t keep;     // Init1; with -p (insertions free) all ones but the delimiter
    uint32_t noerr;    // NO_ERR_MASK: 0 where no substitution or deletion may enter
    uint32_t dend;     // D_endpos: the delimiter term's last position
    uint32_t dmask;    // all positions of the delimiter
    uint32_t endpos;   // endposition: the last position of each term of the body
    bool all_terms;    // AND: every term must match, else one
    int ins, del, sub; // error costs, at most D + 1 (only the costed engine reads them)
};

// dlen: the delimiter's length in bytes.
inline Words load_words(int dlen) {
    Words w{};
    w.init = Init[0];
    w.dmask = 0;
    for (int j = 0; j < dlen && j < 32; ++j) w.dmask |= D_endpos << j;
    // -p: every position once reached stays reached until the record ends, so the pattern matches
    // as a subsequence; the delimiter's own positions keep their rule, so a delimiter is still
    // found only as a whole.
    w.keep = I == 0 ? (~w.dmask | (Init1 & w.dmask)) : Init1;
    w.noerr = NO_ERR_MASK;
    w.dend = D_endpos;
    w.endpos = endposition;
    w.all_terms = AND != 0;
    return w;
}

// Bookkeeping of the records of one input.
struct Records {
    unsigned char *buf;   // the text buffer (the caller's text in memory mode)
    int start;            // first byte of the delimiter in front of the current record
    int open_len;         // bytes of that delimiter (0 before the first record)
    int data_end;         // one past the last byte of the text in the buffer
    int n;                // record number as handed to output
    int dlen;             // delimiter length
    long long cbo_base;   // CurrentByteOffset minus the index of the byte being scanned
    const Words *w;
    RecordSkipper *skipper;   // passes over the records without a required piece
};

// A record has just ended at index i (one past the delimiter's last byte): judge it on the top
// word, write it, apply the limits. 0: go on; 1: this input is done; -1: failure.
int record_end(Records &r, uint32_t top, int i);

// The masks a kernel steps with: its own table when it has one, else the one-word Mask.
template <class Kernel, class = void>
struct KernelMasks {
    static const uint32_t *of(const Kernel &) { return Mask; }
};
template <class Kernel>
struct KernelMasks<Kernel, std::void_t<decltype(std::declval<const Kernel &>().masks())>> {
    static auto of(const Kernel &k) { return k.masks(); }
};

template <class Kernel>
inline int scan(Kernel &k, Records &r, int i, int end) {
    const unsigned char *buf = r.buf;
    const auto *mask = KernelMasks<Kernel>::of(k);
#pragma GCC unroll 2
    while (i < end) {
        const auto mb = mask[buf[i++]];
        if (k.step(mb)) {
            int rc = record_end(r, k.top(), i);
            if (rc != 0) {
                CurrentByteOffset = r.cbo_base + i;
                return rc;
            }
            k.restart(mb);
            if (r.skipper->on()) {
                const int next = static_cast<int>(r.skipper->next(buf, i, r.data_end, r.n));
                if (next != i) {
                    i = next;
                    r.start = i - r.dlen;
                }
            }
        }
    }
    CurrentByteOffset = r.cbo_base + end;
    return 0;
}

// Reads the next block: from the descriptor, or from the caller's text for fd -1.
inline int read_block(int fd, unsigned char *to, long long &mem_pos) {
    if (fd != -1) return fill_buf(fd, to, BLOCK);
    const long long left = quarn_inbuffer ? quarn_inlen - mem_pos : 0;
    const int n = left <= 0 ? 0 : left < BLOCK ? static_cast<int>(left) : BLOCK;
    if (n > 0) std::memcpy(to, quarn_inbuffer + mem_pos, static_cast<size_t>(n));
    mem_pos += n;
    return n;
}

// Grows the buffer to at least need bytes; std::bad_alloc when there is no memory for it, which
// ends the input (search_input in driver/run.cpp says so).
void grow(std::vector<unsigned char> &store, size_t need);

// Searches text[0, len) where it lies, as the block loop below searches a text that fits one
// block: text[-1] and the bytes behind it are writable room. 0 or -1.
template <class Kernel>
int search_in_place(const char *delimiter, unsigned char *text, int len, const Words &w) {
    if (len <= 0) return 0;   // an empty input holds no record
    const int dlen = static_cast<int>(std::strlen(delimiter));
    Kernel k(w);
    k.begin();
    Records r{};
    r.dlen = dlen;
    r.w = &w;
    unsigned char skip_delimiter = '\n';
    // The pieces are rated on what a first read would give.
    const PieceFinder *finder = bitap_prefilter(dlen, k.errors, &skip_delimiter, text, len < BLOCK ? len : BLOCK);
    RecordSkipper skipper(finder, skip_delimiter);
    r.skipper = &skipper;
    text[-1] = '\n';
    r.start = 0;
    if (DELIMITER && len >= dlen && std::memcmp(text, delimiter, dlen) == 0) r.n = -1;
    r.data_end = len;
    std::memcpy(text + len, delimiter, static_cast<size_t>(dlen));
    const int end = len + dlen;
    text[end] = 0;
    r.buf = text;
    r.cbo_base = CurrentByteOffset + 1;
    skipper.reset();
    return scan(k, r, -1, end) < 0 ? -1 : 0;
}

// Searches one input (an open descriptor, or -1 for the text in memory). 0 or -1.
template <class Kernel>
int search_input(const char *delimiter, int fd, const Words &w) {
    if (fd == -1) {
        MappedInput in_place(-1);
        if (in_place.ok())
            return search_in_place<Kernel>(delimiter, in_place.text(), static_cast<int>(in_place.size()), w);
    }
    const int dlen = static_cast<int>(std::strlen(delimiter));
    Kernel k(w);
    k.begin();
    Records r{};
    r.dlen = dlen;
    r.w = &w;
    RecordSkipper skipper(nullptr, '\n');   // prepared with the first block
    r.skipper = &skipper;

    std::vector<unsigned char> store;
    grow(store, static_cast<size_t>(2 * BLOCK + TAIL));
    int off = BLOCK;
    store[off - 1] = '\n';
    r.start = off;
    bool first = true;
    long long mem_pos = 0;
    for (;;) {
        grow(store, static_cast<size_t>(off) + BLOCK + TAIL);
        unsigned char *buf = store.data();
        const int got = read_block(fd, buf + off, mem_pos);
        if (got <= 0 && first) return 0;   // an empty input holds no record
        int i = off, end = off + (got > 0 ? got : 0);
        r.data_end = end;
        if (first) {
            unsigned char skip_delimiter = '\n';
            const PieceFinder *finder = bitap_prefilter(dlen, k.errors, &skip_delimiter, buf + off, got);
            skipper = RecordSkipper(finder, skip_delimiter);
            i = off - 1;
            if (DELIMITER && got >= dlen && std::memcmp(buf + off, delimiter, dlen) == 0) r.n = -1;
            first = false;
        }
        const bool last = got < BLOCK;
        if (last) {
            std::memcpy(buf + end, delimiter, static_cast<size_t>(dlen));
            end += dlen;
            buf[end] = 0;
        }
        r.buf = buf;
        r.cbo_base = CurrentByteOffset - i;
        skipper.reset();
        const int rc = scan(k, r, i, end);
        if (rc != 0) return rc < 0 ? -1 : 0;
        if (last) return 0;

        const int carried = r.data_end - r.start;
        if (carried <= BLOCK) {
            std::memmove(buf + BLOCK - carried, buf + r.start, static_cast<size_t>(carried));
            r.start = BLOCK - carried;
            off = BLOCK;
        } else {
            if (r.start > 0) std::memmove(buf, buf + r.start, static_cast<size_t>(carried));
            r.start = 0;
            off = carried;
        }
    }
}

}  // namespace approx
