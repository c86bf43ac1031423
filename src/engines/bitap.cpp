// The bit-parallel dispatcher and the exact bit-parallel search.
//
// `bitap` takes every pattern that preprocessing has coded. Full regular expressions go to the
// regular-expression engines, patterns with errors to the approximate searches; the exact case is
// searched here by the shift-and method: one 32-bit state word R in which bit M - p is set when
// the first p positions of the coded pattern match the text that ends at the current byte. The
// coded pattern begins with the record delimiter as a term of its own, so the same word finds
// record ends (a bit of `D_endpos`); there the finished record is judged by the term-end bits
// that it has collected (`Init1` keeps them set), written through `output` when selected, and the
// word starts afresh. The inner loop is one `Mask` look-up, four word operations and one test per
// byte, two bytes per pass; nothing is called until a record ends. While the word is at rest
// (R == Init: no partial match in progress) a byte that starts neither a term nor the delimiter
// leaves it unchanged, and a run of such bytes is passed over with one table look-up each. Case
// folding needs no look-up of its own: mask generation has already given every byte the mask of
// its folded form, so the text is folded exactly once, as the pattern is. At a record start, the
// prefilter (prefilter.cpp) may pass over whole records that hold none of the pieces every match
// must contain; their delimiters are counted so that record numbers stay right.
//
// Buffer layout (per input): [0, carry) the carried partial record, ending right before the read
// offset; a newline at carry - 1 before the first block, so a pattern may begin with a newline at
// the start of the text; the block of up to 49152 bytes; behind the last block a copy of the
// delimiter, so the last record is always closed, also when the text's size is a multiple of the
// block size (an empty read then closes it); then one sentinel byte, the delimiter's first byte
// (or, when the coded delimiter does not begin with it, another byte that moves the word), which
// never leaves the word at rest and so ends the skip loop. A partial record longer than the
// carry area is not cut: it moves to the front of the buffer, which grows, and the next block is
// read right behind it, so every record reaches `output` whole and `TRUNCATE` is never set. Text
// in memory is read through the same blocks, so it is searched exactly like a file. A large file
// mapped by mapped_input.cpp is its own buffer: its windows are the blocks, the newline in front
// of the text and the copy behind it stand in the mapping's zeros, the sentinel is put into the
// text and back, and the unfinished record stays where it is; a record is selected only while
// the file still holds it (mapped_text_intact), so a file cut under the search ends with the
// record before.
//
// Tested by tests/unit/bitap_test.cpp (record handling, options),
// tests/unit/bitap_random_test.cpp (against tests/reference/coded_match.h on random texts with
// long records and block boundaries) and tests/unit/mapped_input_test.cpp (mapped against read).
#include "core/diagnostics.h"
#include "engines/bitap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driver/state.h"
#include "engines/bitap_approx.h"
#include "engines/input_buffer.h"
#include "engines/mapped_input.h"
#include "engines/prefilter.h"
#include "engines/regex_search.h"
#include "engines/wide_bitap.h"
#include "engines/wide_regex.h"
#include "output/output.h"
#include "output/record.h"
#include "pattern/masks.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr int BLOCK = 49152;     // bytes per read, and the first carry area
constexpr int PAD = 64;          // room behind a block for the closing delimiter and the sentinel

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor has the 32-byte vector compares. Asked at every search (two loads once
// the runtime knows the processor): a value kept from the first answer would be process state.
bool has_wide_vectors() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// The first byte from i on that is one of the four movers (the bytes that move the word at rest),
// thirty-two bytes at a time while a whole vector lies before end; else the first byte not yet
// tested. The caller's byte loop finishes the search.
__attribute__((target("avx2"))) int skip_to_mover(const unsigned char *t, int i, int end,
                                                  const unsigned char *movers) {
    const __m256i m0 = _mm256_set1_epi8(static_cast<char>(movers[0]));
    const __m256i m1 = _mm256_set1_epi8(static_cast<char>(movers[1]));
    const __m256i m2 = _mm256_set1_epi8(static_cast<char>(movers[2]));
    const __m256i m3 = _mm256_set1_epi8(static_cast<char>(movers[3]));
    for (; end - i >= 32; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t + i));
        const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, m0), _mm256_cmpeq_epi8(v, m1)),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(v, m2), _mm256_cmpeq_epi8(v, m3)));
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(hit));
        if (mask) return i + __builtin_ctz(mask);
    }
    return i;
}
#else
bool has_wide_vectors() { return false; }
int skip_to_mover(const unsigned char *, int i, int, const unsigned char *) { return i; }
#endif

// Reads the next block of the input: the descriptor, or the caller's text for fd -1.
int read_block(int fd, unsigned char *to, long long &mem_pos) {
    if (fd != -1) return fill_buf(fd, to, BLOCK);
    long long left = quarn_inbuffer ? static_cast<long long>(quarn_inlen) - mem_pos : 0;
    int n = static_cast<int>(std::min<long long>(left < 0 ? 0 : left, BLOCK));
    if (n > 0) std::memcpy(to, quarn_inbuffer + mem_pos, static_cast<size_t>(n));
    mem_pos += n;
    return n;
}

int exact_search(const char *delim, int fd) {
    MappedInput mapped(fd);
    const int dlen = D_length;
    const uint32_t init = Init[0];
    const uint32_t dend = D_endpos, endp = endposition;
    const bool all_terms = AND == 1;
    const int inverse = INVERSE ? 1 : 0;
    // The delimiter's own positions: D_endpos and the dlen - 1 positions before it.
    uint32_t dmask = 0;
    for (int k = 0; k < dlen && k < 32; k++) dmask |= dend << k;
    // -p: every position once reached stays reached until the record ends, so the pattern
    // matches as a subsequence. The delimiter's positions keep their usual rule: the delimiter
    // is still found only as a whole.
    const uint32_t keep = I == 0 ? (~dmask | (Init1 & dmask)) : Init1;

    // Between matches the word is mostly at rest: R == Init, no partial match in progress. A byte
    // that starts no term (and no delimiter) then leaves R as it is, so a run of such bytes is
    // passed over with one table look-up each. Not when Init itself holds a record end (a pattern
    // without a position of its own).
    std::array<unsigned char, 256> idle{};
    for (int x = 0; x < 256; x++) idle[x] = (((init >> 1) & Mask[x]) & ~init) == 0;
    // The sentinel behind the data must stop the skip loop: the delimiter's first byte does,
    // unless the coded delimiter does not begin with that byte literally (a metasymbol byte in
    // the delimiter text); then any byte that moves the word will do.
    int stop = static_cast<unsigned char>(delim[0]);
    for (int x = 0; x < 256 && idle[static_cast<size_t>(stop)]; x++) stop = x;
    const bool can_skip = (init & dend) == 0 && !idle[static_cast<size_t>(stop)];
    // With at most four movers (a pattern and a delimiter that begin with plain characters) the
    // run of idle bytes is passed over by vector compares.
    unsigned char movers[4] = {};
    int nmovers = 0;
    for (int x = 0; x < 256; x++)
        if (!idle[static_cast<size_t>(x)] && nmovers++ < 4) movers[nmovers - 1] = static_cast<unsigned char>(x);
    for (int k = nmovers; k > 0 && k < 4; k++) movers[k] = movers[0];
    const bool wide_skip = can_skip && has_wide_vectors() && nmovers > 0 && nmovers <= 4;
    // Records that hold none of the pattern's required pieces are passed over whole; not where
    // the vector skip already stops on rare bytes only (about once a line), as it does for a
    // pattern anchored to the line start, which is as fast.
    double mover_share = 0;
    for (int k = 0; k < nmovers && k < 4; k++) mover_share += prose_byte_share(movers[k]);
    const bool fast_skip = wide_skip && mover_share < 0.03;
    RecordSkipper skipper(nullptr, '\n');   // prepared with the first block

    // A mapped file (mapped_input.h) is its own buffer: t points into it at the file offset
    // `based`, the newline in front of the text stands in the zeros before it, and instead of
    // carrying the unfinished record t moves up to it.
    const bool in_place = mapped.ok();
    const int want = in_place ? static_cast<int>(std::min<long long>(mapped_window, 1 << 30)) : BLOCK;
    long long based = 0;
    // Out of memory for the buffer, the input ends with std::bad_alloc (search_input says so).
    std::vector<unsigned char> buf(in_place ? 0 : 2 * BLOCK + PAD);
    const int carry = BLOCK;   // a partial record up to this size moves in front of the read offset
    int rd = in_place ? 0 : BLOCK;      // where the next block is read
    int start = rd;            // first byte of the current record's opening delimiter
    int n = 0;                 // record number, counting the boundary in front of the text
    int open_len = 0;          // bytes of the opening delimiter at start (none before the first)
    bool first = true;
    long long mem_pos = 0;
    uint32_t R = init;
    if (in_place)
        mapped.text()[-1] = '\n';
    else
        buf[BLOCK - 1] = '\n';

    for (;;) {
        size_t need = static_cast<size_t>(rd) + BLOCK + PAD;
        if (!in_place && buf.size() < need) buf.resize(std::max(need, 2 * buf.size()));
        const int got = in_place ? static_cast<int>(mapped.take(based + start, based + rd, want))
                                 : read_block(fd, buf.data() + rd, mem_pos);
        if (got == 0 && first) return 0;   // an empty input holds no record
        // A file that lost bytes already taken (it shrank) ends with its last complete record.
        if (in_place && mapped.lost()) return 0;
        unsigned char *const t = in_place ? mapped.text() + based : buf.data();
        int i = rd;
        int end = rd + got;
        const int data_end = end;
        if (first) {
            // What a first read would give: in a mapped file all of it lies there, whatever the
            // window (the first block rates the pieces; the text may begin with the delimiter).
            const int head = in_place ? static_cast<int>(std::min<long long>(mapped.size(), BLOCK)) : got;
            unsigned char skip_delimiter = '\n';
            const PieceFinder *finder =
                fast_skip ? nullptr : bitap_prefilter(dlen, 0, &skip_delimiter, t + rd, head);
            skipper = RecordSkipper(finder, skip_delimiter);
            i = rd - 1;
            if (DELIMITER && head >= dlen && std::memcmp(t + rd, delim, static_cast<size_t>(dlen)) == 0)
                n = -1;
            first = false;
        }
        const bool last = got < want;
        if (last) {
            mapped_text_write(t + end, reinterpret_cast<const unsigned char *>(delim), static_cast<size_t>(dlen));
            end += dlen;
        }
        // The sentinel moves the word at rest, so it stops the skip loop. In a mapped file it
        // covers the next block's first byte, put back after the pass.
        const unsigned char covered = t[end];
        const auto sentinel = static_cast<unsigned char>(stop);
        mapped_text_write(t + end, &sentinel, 1);

        const long long off0 = CurrentByteOffset - i;
        skipper.reset();
        unsigned b = 0;
        for (;;) {
            bool ended = false;
            while (i + 1 < end) {
                if (R == init && can_skip) {
                    // The sentinel at end is never idle.
                    if (wide_skip) i = skip_to_mover(t, i, end, movers);
                    while (idle[t[i]]) i++;
                    if (i + 1 >= end) break;
                }
                b = t[i];
                R = (keep & R) | ((R >> 1) & Mask[b]);
                if (R & dend) {
                    i += 1;
                    ended = true;
                    break;
                }
                b = t[i + 1];
                R = (keep & R) | ((R >> 1) & Mask[b]);
                i += 2;
                if (R & dend) {
                    ended = true;
                    break;
                }
            }
            if (!ended && i < end) {
                b = t[i++];
                R = (keep & R) | ((R >> 1) & Mask[b]);
                ended = (R & dend) != 0;
            }
            if (!ended) break;

            // A delimiter has just ended at i - 1, and with it a record.
            n++;
            CurrentByteOffset = off0 + i - dlen;
            const uint32_t got_ends = R & endp;
            const int matched = all_terms ? got_ends == endp : got_ends != 0;
            // A mapped file cut under the search ends with the record before the first one that
            // reaches the bytes it lost; a record written is written from a copy of its bytes
            // [start, i), `held`, whose byte 0 is text byte `shift`.
            unsigned char *held = t;
            int shift = 0;
            if (matched != inverse && in_place) {
                if (COUNT || FILENAMEONLY) {
                    if (!mapped_text_intact(t + start, t + i - 1)) return 0;
                } else {
                    held = mapped_record_copy(t + start, t + i - 1);
                    if (held == nullptr) return 0;
                    if (held != t + start) shift = start;
                    else held = t;
                }
            }
            if (matched != inverse) {
                // A record without bytes of its own that only the added delimiter closes is the
                // empty rest behind the text's final delimiter: no record.
                int last_byte = i - dlen - 1;
                const bool empty_tail = i - dlen >= data_end && last_byte < start + open_len;
                // The text's own last bytes may begin the delimiter that the copy behind the text
                // completes (a file ending in one newline, with -d '$$'): they are the record's.
                if (!OUTTAIL && i - dlen < data_end && i > data_end) last_byte = data_end - 1;
                // With the delimiter at the tail, a record that the copy behind the text closes
                // ends with the text's last byte: the copy is not the text's (a last line still
                // gets its newline, as in every mode).
                const bool copy_tail = OUTTAIL && i > data_end && !(dlen == 1 && t[i - 1] == '\n');
                // Only a record that would be written names the file: not the empty one that the
                // boundary in front of the text ends, nor the empty rest (both matter with -v).
                const bool written = !empty_tail && (copy_tail ? start + open_len < data_end : last_byte >= start);
                if (FILENAMEONLY && (NEW_FILE || !POST_FILTER) && written) {
                    num_of_matched++;
                    int rc = record_sink(default_search()).input_listed(default_search());
                    NEW_FILE = 0;
                    return rc < 0 ? -1 : 0;
                }
                // t[x] stands at input offset off0 + x - 1: the newline in front of the text is
                // at offset -1.
                if (copy_tail && written) {
                    if (output_text_tail(default_search(), held, start + open_len - shift, data_end - 1 - shift, n, off0 - 1 + shift) == -1)
                        return -1;
                } else if (!empty_tail && output(default_search(), held, start - shift, last_byte - shift, n, off0 - 1 + shift) == -1) {
                    return -1;
                }
                if ((LIMITOUTPUT > 0 && num_of_matched >= LIMITOUTPUT) ||
                    (LIMITPERFILE > 0 && num_of_matched - prev_num_of_matched >= LIMITPERFILE))
                    return 0;
            }
            start = i - dlen;
            open_len = dlen;
            // The delimiter's last byte counts as the byte before the new record, so a pattern
            // that begins with a newline matches right after a newline delimiter.
            R = (init | ((init >> 1) & Mask[b])) & ~dmask;
            if (skipper.on()) {
                const int next = static_cast<int>(skipper.next(t, i, data_end, n));
                if (next != i) {
                    i = next;
                    start = i - dlen;
                }
            }
        }
        CurrentByteOffset = off0 + end;
        if (last) return 0;
        mapped_text_restore(t + end, &covered, 1);
        if (in_place) {
            based += start;
            rd = data_end - start;
            start = 0;
            continue;
        }

        // Carry the unfinished record over. A short one goes right in front of the read offset
        // (the usual case, one short copy per block); a long one goes to the front once and
        // then grows in place, the blocks read right behind it.
        const int r = data_end - start;
        if (r <= carry) {
            std::memmove(buf.data() + carry - r, buf.data() + start, static_cast<size_t>(r));
            start = carry - r;
            rd = carry;
        } else {
            if (start > 0) std::memmove(buf.data(), buf.data() + start, static_cast<size_t>(r));
            start = 0;
            rd = r;
        }
    }
}

}  // namespace

namespace {

// The delimiter in its text form: "^" and "$" stand for a newline, except where the user escaped
// them. The delimiter text has lost its escapes, so the coded pattern, whose delimiter part has a
// newline exactly where an unescaped "^" or "$" stood, decides.
void delimiter_text(char *delimiter, const char *pattern) {
    const int n = static_cast<int>(std::strlen(delimiter));
    char coded[MAXDELIM];
    int k = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(pattern);
    for (; *p && *p != metasymb[11] && k < MAXDELIM; p++)
        if (*p != metasymb[5] && *p != metasymb[6]) coded[k++] = static_cast<char>(*p);
    const bool in_step = !REGEX && *p == metasymb[11] && k == n;
    for (int j = 0; j < n; j++)
        if ((delimiter[j] == '^' || delimiter[j] == '$') && (!in_step || coded[j] == '\n')) delimiter[j] = '\n';
}

}  // namespace

int bitap(char *delimiter, char *pattern, int fd, int positions, int errors) {
    delimiter_text(delimiter, pattern);
    D_length = static_cast<int>(std::strlen(delimiter));

    // Patterns longer than one word holds go to the wide engines, which search any length.
    const bool wide = force_wide_engines || positions > ONE_WORD_POSITIONS;
    if (REGEX) {
        if (errors > MAXERRORS) {
            diagnostic("%s: the maximum number of erorrs allowed for full regular expressions is %d\n",
                         Progname, MAXERRORS);
            return fatal_error();
        }
        if (wide || positions > 30) return wide_regex_search(fd, positions, errors);
        return positions <= 15 ? regex_search(fd, positions, errors) : regex_long_search(fd, positions, errors);
    }
    if (wide) return wide_bitap(delimiter, fd, errors);
    if (errors > 0) return JUMP == 1 ? bitap_costs(delimiter, fd, errors) : bitap_approx(delimiter, fd, errors);
    return exact_search(delimiter, fd);
}
