// What the inputs (mapped files, read buffers) and the filters in front of the engines (prefilter,
// literal filter) keep: the tables made once per compiled pattern (shared by every search of it,
// read-only while searching) and the scratch each search owns (counters, buffers, choices made
// while reading). Both are parts of the values in core/search.h.
//
// The filters' prepared forms belong to the scratch, not to the tables: they are made from the
// first block of text a pattern meets (its byte counts choose what to test), so they are written
// while searching. Each is kept with what it was made for and is made again only when that
// changes, so a pattern searched again (the library's quarn_search, memquarn) finds them ready.
//
// Members must be constructible without running code (arrays, pointers, unique_ptr), so that
// the default search is ready before any unit's initialisation uses it; what needs a constructor
// of its own (strings, vectors) lives behind a pointer, allocated when first needed, its type
// known only to the unit that uses it. Every member has an initialiser, the arrays too: a
// constructor that leaves one member uninitialised is not a constant one, and the whole default
// search would then be built by code at start.
//
// Tested through the units that use them: tests/unit/input_buffer_test.cpp,
// mapped_input_test.cpp, literal_filter_test.cpp, prefilter_test.cpp.
#pragma once

#include <signal.h>

#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

class MappedInput;       // engines/mapped_input.h
struct LitFilterCache;   // engines/literal_filter.cpp
struct PrefilterCache;   // engines/prefilter.cpp

// Deletes what a unit allocated through the function that unit gave with it, so that destroying
// a search needs neither the type nor that unit's object file (a program that never searches with
// a filter does not link it).
template <class T>
struct DeleteThrough {
    void (*destroy)(T *) = nullptr;
    void operator()(T *owned) const noexcept {
        if (destroy != nullptr) destroy(owned);
    }
};

// The longest record mapped_record_copy copies inline (engines/mapped_input.h), and the most
// bytes of the engine's own that a mapping keeps for a page of zeros to get again.
constexpr long MAPPED_SHORT_RECORD = 4096;
constexpr long MAPPED_PLACED_MOST = 4096;

// The mapping of the input being searched (engines/mapped_input.cpp). The members the SIGBUS
// handler reads or writes are volatile: it runs in the middle of an engine's access to the text.
struct MappedInputScratch {
    // The descriptor of the named file the driver is searching, which an engine may map; -1 when
    // the input must be read (standard input, a library caller's descriptor, the -B passes).
    int input_fd = -1;
    // The input mapped now, which the checks of a record ask; null when none is.
    MappedInput *active = nullptr;
    // The text in memory that the next MappedInput of fd -1 hands out (mapped_memory_input).
    unsigned char *memory_text = nullptr;
    long long memory_size = 0;
    // The file mapped now was seen shorter than it was (the message is owed).
    bool shrink_seen = false;

    // The reservation of the input mapped now ([0, 0) when none is); the run of pages found held
    // in this window ([0, 0) when none; the handler empties it when a page is lost); the page that
    // holds the window's end; the size of a page, asked of the system as a file is mapped.
    uintptr_t reservation_low = 0, reservation_high = 0;
    volatile uintptr_t checked_low = 0, checked_high = 0;
    uintptr_t window_end_page = 0, page_bytes = 4096;

    // What the SIGBUS handler guards (the file's first byte and descriptor) and what it found:
    // lost_pages is set when it mapped zeros, lost_from is the lowest file offset known to be gone
    // since (the file's new end, or the page touched when the file is no shorter); pages_replaced
    // counts the pages it replaced in this mapping (the tests read it).
    volatile uintptr_t guard_text = 0;
    volatile int guard_fd = -1;
    volatile std::sig_atomic_t lost_pages = 0;
    volatile long long lost_from = LLONG_MAX;
    volatile long pages_replaced = 0;
    // The action the handler took the place of, given back when the mapping goes.
    struct sigaction previous_action {};
    bool handler_installed = false;

    // The bytes the engine put into the text last (mapped_text_write), which a page of zeros that
    // takes the place of their page gets again.
    unsigned char placed_bytes[MAPPED_PLACED_MOST] = {};
    volatile uintptr_t placed_at = 0;
    volatile long placed_length = 0;

    // The copies of records that an engine writes from a mapping: a short one in pages already
    // found held, and any other (grown to the longest record so far).
    unsigned char short_copy[MAPPED_SHORT_RECORD] = {};
    std::unique_ptr<unsigned char[]> record_copy;
    size_t record_copy_size = 0;
};

// Nothing these units make depends on the compiled pattern alone: what they prepare for a pattern
// depends on the text too (above), and so is scratch.
struct InputTables {
};

struct InputScratch {
    // The plain file fill_buf reads for the search (engines/input_buffer.cpp), -1 when none, and
    // whether a read of it has returned 0.
    int plain_input = -1;
    bool plain_input_ended = false;
    MappedInputScratch mapped;
    // The literal filter of the exact plain-pattern engines, with the pattern and table it was
    // prepared for (lit_cached).
    std::unique_ptr<LitFilterCache, DeleteThrough<LitFilterCache>> literal_filter;
    // The prefilters of the bit-parallel and the regular-expression engines, each with the
    // compiled pattern it was prepared for (bitap_prefilter, regex_prefilter).
    std::unique_ptr<PrefilterCache, DeleteThrough<PrefilterCache>> prefilter;
};
