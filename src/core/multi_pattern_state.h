// What the engines of pattern sets (-f, -m, AND/OR terms) keep: the tables made once per compiled pattern (shared by every search
// of it, read-only while searching) and the scratch each search owns (counters, buffers, choices
// made while reading). Both are parts of the values in core/search.h.
//
// Members must be constructible without running code (arrays, pointers, unique_ptr), so that
// the default search is ready before any unit's initialisation uses it.
#pragma once

struct MultiPatternTables {
};

struct MultiPatternScratch {
};
