// The part that the two approximate bit-parallel engines (asearch.cpp, asearch1.cpp) share: the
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
// The scan is a template over the kernel, so the words stay in registers and nothing is called
// per byte until a record ends.
//
// Buffer layout (file mode): blocks of BLOCK bytes are read at index `off`, normally BLOCK. In
// front of the first block, index BLOCK - 1 holds a newline, the record boundary before the file's
// first byte. The unfinished record at the end of a block (from the first byte of the delimiter in
// front of it) is carried to just before index BLOCK. A carried part longer than BLOCK stays where
// it is instead and the next block is read right behind it, the buffer growing as it must, so a
// record of any length is judged and written whole. Behind the data of the last block the
// delimiter is copied once and a 0 byte after it, so the last record is always closed; that holds
// also when the file's length is a multiple of BLOCK.
//
// Memory mode (fd -1): the caller's text is scanned in place and nothing is written into it; as
// in the exact search, no delimiter is added behind it and the first record starts at index 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/state.h"
#include "engines/buffer.h"

namespace approx {

constexpr int BLOCK = 49152;
constexpr int TAIL = MAXDELIM + 32;   // room behind the block: the delimiter and the 0 byte

// The words of the compiled pattern, read once per input.
struct Words {
    uint32_t init;     // Init: the outside bits and the separators
    uint32_t keep;     // Init1, or all ones when insertions are free (-p)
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
    w.keep = I == 0 ? ~0u : Init1;
    w.noerr = NO_ERR_MASK;
    w.dend = D_endpos;
    w.dmask = 0;
    for (int j = 0; j < dlen && j < 32; ++j) w.dmask |= D_endpos << j;
    w.endpos = endposition;
    w.all_terms = AND != 0;
    return w;
}

// Bookkeeping of the records of one input.
struct Records {
    unsigned char *buf;   // the text buffer (the caller's text in memory mode)
    int start;            // first byte of the delimiter in front of the current record
    int limit;            // a record is written only when start is below this index
    int n;                // record number as handed to output
    int dlen;             // delimiter length
    long long cbo_base;   // CurrentByteOffset minus the index of the byte being scanned
    const Words *w;
};

// A record has just ended at index i (one past the delimiter's last byte): judge it on the top
// word, write it, apply the limits. 0: go on; 1: this input is done; -1: failure.
int record_end(Records &r, uint32_t top, int i);

template <class Kernel>
inline int scan(Kernel &k, Records &r, int i, int end) {
    const unsigned char *buf = r.buf;
    const uint32_t *mask = Mask;
#pragma GCC unroll 2
    while (i < end) {
        uint32_t mb = mask[buf[i++]];
        if (k.step(mb)) {
            int rc = record_end(r, k.top(), i);
            if (rc != 0) {
                CurrentByteOffset = r.cbo_base + i;
                return rc;
            }
            k.restart(mb);
        }
    }
    CurrentByteOffset = r.cbo_base + end;
    return 0;
}

// Searches one input (an open descriptor, or -1 for the text in memory). 0 or -1.
template <class Kernel>
int search_input(const char *delimiter, int fd, const Words &w) {
    const int dlen = static_cast<int>(std::strlen(delimiter));
    Kernel k(w);
    k.begin();
    Records r{};
    r.dlen = dlen;
    r.w = &w;

    if (fd == -1) {
        r.buf = reinterpret_cast<unsigned char *>(quarn_inbuffer);
        r.start = 1;
        r.limit = quarn_inlen;
        if (DELIMITER && quarn_inlen >= dlen && std::memcmp(quarn_inbuffer, delimiter, dlen) == 0)
            r.n = -1;
        if (r.buf == nullptr) return 0;
        r.cbo_base = CurrentByteOffset;
        return scan(k, r, 0, quarn_inlen) < 0 ? -1 : 0;
    }

    std::vector<unsigned char> store(static_cast<size_t>(2 * BLOCK + TAIL));
    int off = BLOCK;
    store[off - 1] = '\n';
    r.start = off;
    bool first = true;
    for (;;) {
        unsigned char *buf = store.data();
        int got = fill_buf(fd, buf + off, BLOCK);
        int i = off, end = off + got;
        r.limit = off + got - 1;
        if (got <= 0) {
            if (first) return 0;
            // The previous block was full and the file ended with it: close its last record.
            r.limit = off - 1;
            end = off;
        } else if (first) {
            i = off - 1;
            if (DELIMITER && got >= dlen && std::memcmp(buf + off, delimiter, dlen) == 0) r.n = -1;
        }
        const bool last = got < BLOCK;
        if (last) {
            std::memcpy(buf + end, delimiter, dlen);
            end += dlen;
            buf[end] = 0;
        }
        r.buf = buf;
        r.cbo_base = CurrentByteOffset - i;
        int rc = scan(k, r, i, end);
        if (rc != 0) return rc < 0 ? -1 : 0;
        if (last) return 0;
        first = false;

        const int data_end = off + got;
        const int carried = data_end - r.start;
        if (carried <= BLOCK) {
            std::memmove(buf + BLOCK - carried, buf + r.start, static_cast<size_t>(carried));
            r.start = BLOCK - carried;
            off = BLOCK;
        } else {
            off = data_end;
            const size_t need = static_cast<size_t>(off) + BLOCK + TAIL;
            if (need > store.size()) store.resize(need > 2 * store.size() ? need : 2 * store.size());
        }
    }
}

}  // namespace approx
