// What the engines of pattern sets (-f, -m, AND/OR terms) keep, and the pair-hash search of long
// plain patterns: the tables made once per compiled pattern (shared by every search of it,
// read-only while searching) and the scratch each search owns. Both are parts of the values in
// core/search.h.
//
// Members must be constructible without running code (arrays, pointers, unique_ptr), so that
// the default search is ready before any unit's initialisation uses it. The tables of a set are
// built by prepare_pattern_set (engines/multi_pattern.cpp) and stay until the next set replaces
// them, so a library caller that searches one compiled set many times builds them once; the
// arrays sized by the set's count live on the heap, made by the first set, so a pattern that is no
// set pays nothing for them.
//
// The scanner's per-block state (record bounds, the gap pointer, where real input begins and ends)
// is a local of each block's scan, not kept here: nothing of it outlives the block. So the
// scratch is empty for now.
//
// Tested by tests/unit/multi_pattern_test.cpp, multi_pattern_random_test.cpp,
// simple_search_test.cpp (the pair-hash shift table) and run_test.cpp (the tables serve repeated
// library searches of one pattern).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace multi_pattern {
constexpr int HASHSIZE = 32768;   // block hashes of three 5-bit codes

// The entries of a bucket that share their first two characters, each with the first eight
// translated characters of its pattern (masked for a shorter one): see build_groups.
struct GroupEntry {
    uint64_t head, mask;  // the pattern's first min(L, 8) translated characters, little-endian
    int e;                // the bucket entry
};
struct Group {
    uint32_t key;    // kNoGroup: an empty slot
    int begin, end;  // the group's entries are group_entries[begin, end)
};

// The spool of the set's pattern texts is malloc'd: its allocation failing is a message, not a throw.
struct FreeBytes {
    void operator()(char *p) const { std::free(p); }
};
}  // namespace multi_pattern

struct MultiPatternTables {
    // The patterns' texts, each with its NUL, one after the other; patt[i] points at pattern i
    // (1 to num_pat) in it, pat_len[i] is its length after anchors and escapes are resolved.
    std::unique_ptr<char[], multi_pattern::FreeBytes> pat_spool;
    std::unique_ptr<char *[]> patt;      // MAXPATFILE entries once the first set is prepared
    std::unique_ptr<int[]> pat_len;      // the same
    int num_pat = 0;                     // 0: no set is prepared
    int p_size = 0;                      // the shortest pattern's length: the window size
    int LONG = 0;                        // blocks of three characters (large sets) instead of two
    int SHORT = 0;                       // a one-character pattern: every position is looked up
    unsigned char tr[256] = {};          // the byte each text and pattern byte compares as
    unsigned char tr1[256] = {};         // its low five bits, for the block hash
    unsigned char SHIFT1[multi_pattern::HASHSIZE] = {};  // the safe shift of a window by its last block
    int HASH[multi_pattern::HASHSIZE + 1] = {};  // bucket h holds entries HASH[h] + 1 to HASH[h + 1]
    std::unique_ptr<int[]> pat_indices;  // bucket entry → pattern number (MAXPATFILE entries)
    std::unique_ptr<int[]> Hash2;        // bucket entry → its pattern's first two characters
    // The groups of bucket entries, found through an open-addressing table of 1 << group_bits slots.
    std::unique_ptr<multi_pattern::GroupEntry[]> group_entries;
    std::unique_ptr<multi_pattern::Group[]> groups;
    int group_bits = 0;                  // 0: no group table
    // A hashed bit set of the patterns' first four characters; null when some pattern is shorter.
    std::unique_ptr<uint64_t[]> prefix_bits;
    int prefix_shift = 32;
    bool tr_identity = false;            // tr maps every byte to itself

    // The pair-hash search (engines/pair_hash_search.cpp): the shift of a window by the hash of
    // its last two translated bytes, built by pair_hash_prepare for the plain pattern.
    unsigned char SHIFT_2[4096] = {};
};

struct MultiPatternScratch {
};
