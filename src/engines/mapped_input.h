// The mapped input (mapped_input.cpp): a large regular file searched where it lies, in the page
// cache, instead of being copied into an engine's buffer block by block.
//
// What a mapping keeps while it is searched (the reservation, the pages found held, the SIGBUS
// handler's findings, the record copies) is the search's (MappedInputScratch, core/input_state.h):
// the default search's, which the engines search with. The driver names the descriptor an engine
// may map there (input_fd).
//
// Tested by tests/unit/mapped_input_test.cpp.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/search.h"

// Files of fewer bytes than this are read: for them the mapping costs more than it saves (16 MiB;
// measured: a tree of 1 MiB files took a fifth longer mapped, 4 MiB files about as long, files of
// 16 MiB and more less). A switch for the tests only, like the two below: they set it and
// mapped_window to map small files in small windows; nothing else changes either.
extern long long mapped_threshold;
// The bytes an engine takes at a time, in place of a block read.
extern long long mapped_window;
// Tests only: called with the window's offset before the window is handed to the engine (to
// shrink the file at that moment).
extern void (*mapped_test_hook)(long long offset);

// The mapping state of the search the engines search with.
inline MappedInputScratch &mapped_scratch() { return default_search().run.input.mapped; }

// The mapping of one input. The file's bytes are text()[0, size()); FRONT bytes of zeros in front
// of them and ROOM bytes behind them are writable memory of the process (the boundary the engines
// put in front of a text, their sentinels behind it), and so are the file's own pages: the mapping
// is private, so an engine may put a sentinel into the text and back, and the file never changes.
// While searching, the engine takes the text window by window through take(), as it would read it.
class MappedInput {
  public:
    static constexpr long FRONT = 4096;
    static constexpr long ROOM = 8192;

    // Maps the input on fd when it is the search's input_fd, a regular file of at least
    // mapped_threshold bytes, read from its start, and the system can map it; else ok() is false
    // and the engine reads fd as always. For fd -1 (text in memory): the memory set by
    // mapped_memory_input, where there is one, taken window by window where it lies.
    explicit MappedInput(int fd);
    // Lets the mapping go; writes the message when the file shrank while it was searched.
    ~MappedInput();
    MappedInput(const MappedInput &) = delete;
    MappedInput &operator=(const MappedInput &) = delete;

    bool ok() const { return base_ != nullptr; }
    // File byte 0. It may move when take() finds the file grown: take it again after each take().
    unsigned char *text() const { return text_; }
    long long size() const { return size_; }
    // The file shrank while it was searched (the destructor writes the message).
    bool shrank() const;
    // It lost bytes the engine had already taken: the engine ends the input with its last
    // complete record.
    bool lost() const;
    // The check behind mapped_text_intact (below), for the mapping of the input being searched:
    // the end of the part of [first, last] the file still holds (last + 1 for all of it).
    const unsigned char *held_end(const unsigned char *first, const unsigned char *last);
    // The copy behind mapped_record_copy (below), with the whole check after it.
    unsigned char *copy_record(unsigned char *first, unsigned char *last);

    // The read of a mapped file: the next window text()[from, from + want), and how many of its
    // bytes are there (fewer than want at the end of the file, 0 past it). Where the request
    // reaches the end, a file that has grown since it was mapped is mapped again at its new size,
    // so that, as with reads, the bytes written meanwhile are searched. The engine will read
    // nothing before keep (but the few bytes of context in front of a record): the pages before
    // it are let go. A file that has shrunk ends at its new size, as a read loop would find it;
    // when it lost bytes already taken, 0 is returned and lost() is set (those bytes read as
    // zeros).
    long take(long long keep, long long from, long want);

  private:
    int fd_;
    unsigned char *base_ = nullptr;   // the reservation: FRONT, the file's pages, ROOM
    unsigned long length_ = 0;        // bytes reserved
    unsigned char *text_ = nullptr;
    long long size_ = 0;
    long long released_ = 0;          // the pages before this offset have been let go
    long long taken_ = 0;             // the end of the bytes take() has handed out
    long long cut_ = LLONG_MAX;       // the file's bytes from this offset on are known to be gone
    bool lost_ = false;
    bool memory_ = false;             // the text is mapped_memory_input's, not a file's
    bool map(long long size);
    void unmap();
    bool check_size(bool may_grow);
    long long size_now() const;
};

// Writes n bytes the engine puts into its text (a record boundary behind the data, a sentinel
// that ends a loop) at `at`. In a mapped file they are also kept, so that should the file lose
// their page while the window is searched, the page of zeros that takes its place gets them too
// and the engine's loops still stop where they must. Elsewhere a plain copy.
void mapped_text_write(unsigned char *at, const unsigned char *bytes, size_t n);
// Puts the text's own bytes back over what mapped_text_write put there (the engine kept them),
// and forgets that placement.
void mapped_text_restore(unsigned char *at, const unsigned char *bytes, size_t n);

// The text in memory that the next MappedInput of fd -1 hands out as if it were a mapped file, so
// that an engine searches it in place; null to take it back. Its owner (the UTF-8 runner, for its
// codes) leaves FRONT writable bytes in front of it and ROOM behind; nothing else of a mapping
// applies (no file to shrink, no page let go).
void mapped_memory_input(unsigned char *text, long long size);

// Whether the input mapped now lost bytes already taken (false when none is mapped): an engine
// that searches a window record by record stops there.
bool mapped_input_lost();

// The page to read to learn whether the file was cut inside the page of `last`: a cut zeroes the
// rest of that page without a fault (or leaves it as it was, where the engine wrote to it), but
// every page after it faults. The page of the window's end, which the engine reads anyway, unless
// that is the page of `last` itself.
inline const volatile unsigned char *mapped_probe(const MappedInputScratch &m, const unsigned char *last) {
    const uintptr_t next = (reinterpret_cast<uintptr_t>(last) | (m.page_bytes - 1)) + 1;   // a power of two
    return reinterpret_cast<const volatile unsigned char *>(next > m.window_end_page ? next : m.window_end_page);
}

inline bool in_mapped_text(const MappedInputScratch &m, const unsigned char *first, const unsigned char *last) {
    const auto low = reinterpret_cast<uintptr_t>(first), high = reinterpret_cast<uintptr_t>(last);
    return high >= m.reservation_low && low < m.reservation_high;
}
inline bool in_mapped_text(const unsigned char *first, const unsigned char *last) {
    return in_mapped_text(mapped_scratch(), first, last);
}

// The end of the part of [first, last] that the file still holds: last + 1 when it holds all of
// it (or the bytes are not the mapping's), else the first byte it lost (first at the lowest); the
// input is then marked as one that lost bytes taken (MappedInput::lost).
const unsigned char *mapped_text_held_end(const unsigned char *first, const unsigned char *last);

// Whether the bytes [first, last] that an engine is about to select (count, or write) are still
// the file's. Every engine that searches a mapped file asks before it selects a record, and ends
// the input where the answer is no, as it ends a file that lost bytes already taken: with the
// record before. A file cut while a window is searched loses its pages under the engine; they read
// as zeros from then on (the SIGBUS handler maps them), and so does the rest of the page the cut
// falls in (or, where the engine wrote to that page, its copy keeps what it held): a record read
// from them would be text the file never had at that place. Bytes outside the mapping (a read
// buffer, a caller's memory) are always the engine's own: two compares, and true; bytes in pages
// already found held in this window (the scratch's run checked_low to checked_high) need only the
// probe, while no page was lost since.
inline bool mapped_text_intact(const unsigned char *first, const unsigned char *last) {
    const MappedInputScratch &m = mapped_scratch();
    if (!in_mapped_text(m, first, last)) return true;
    const auto low = reinterpret_cast<uintptr_t>(first), high = reinterpret_cast<uintptr_t>(last);
    if (low >= m.checked_low && high < m.checked_high) {
        // A cut that took the record's bytes faults on the probe (which then empties the run).
        static_cast<void>(*mapped_probe(m, last));
        if (high < m.checked_high) return true;
    }
    return mapped_text_held_end(first, last) > last;
}

// The out-of-line copy of mapped_record_copy (MappedInput::copy_record), with the whole check
// after it.
unsigned char *mapped_record_copy_checked(unsigned char *first, unsigned char *last);

// The bytes [first, last] of a record an engine is about to write, where the printer is to read
// them. Outside the mapping: first itself. In a mapped file: a copy, made before the check of
// mapped_text_intact, so that a cut at any moment either leaves the copy whole or is seen by the
// check (a cut while the record is written from the mapping would write zeros for the bytes it
// took); valid until the next call. Null when the file no longer holds them all: the engine ends
// the input there. Where no copy can be had (no memory for one), first after the check. A short
// record (at most MAPPED_SHORT_RECORD bytes) in pages already found held (mapped_text_intact's
// run) is copied inline into the scratch's short_copy, and then only the probe is read.
inline unsigned char *mapped_record_copy(unsigned char *first, unsigned char *last) {
    MappedInputScratch &m = mapped_scratch();
    if (last < first || !in_mapped_text(m, first, last)) return first;
    const auto low = reinterpret_cast<uintptr_t>(first), high = reinterpret_cast<uintptr_t>(last);
    const uintptr_t n = high - low + 1;
    if (n <= static_cast<uintptr_t>(MAPPED_SHORT_RECORD) && low >= m.checked_low && high < m.checked_high) {
        unsigned char *copy = m.short_copy;
        // Sixteen bytes at a time, the last sixteen overlapping: a record is mostly a line.
        if (n >= 16) {
            for (uintptr_t i = 0; i + 16 <= n; i += 16) std::memcpy(copy + i, first + i, 16);
            std::memcpy(copy + n - 16, first + n - 16, 16);
        } else {
            for (uintptr_t i = 0; i < n; i++) copy[i] = first[i];
        }
        static_cast<void>(*mapped_probe(m, last));
        if (high < m.checked_high) return copy;
    }
    return mapped_record_copy_checked(first, last);
}
