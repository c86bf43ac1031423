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
// known only to the unit that uses it.
//
// Tested through the units that use them: tests/unit/input_buffer_test.cpp,
// mapped_input_test.cpp, literal_filter_test.cpp, prefilter_test.cpp.
#pragma once

#include <memory>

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

struct InputTables {
};

struct InputScratch {
    // The plain file fill_buf reads for the search (engines/input_buffer.cpp), -1 when none, and
    // whether a read of it has returned 0.
    int plain_input = -1;
    bool plain_input_ended = false;
    // The literal filter of the exact plain-pattern engines, with the pattern and table it was
    // prepared for (lit_cached).
    std::unique_ptr<LitFilterCache, DeleteThrough<LitFilterCache>> literal_filter;
    // The prefilters of the bit-parallel and the regular-expression engines, each with the
    // compiled pattern it was prepared for (bitap_prefilter, regex_prefilter).
    std::unique_ptr<PrefilterCache, DeleteThrough<PrefilterCache>> prefilter;
};
