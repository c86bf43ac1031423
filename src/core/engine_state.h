// What the single-pattern engines (plain, bit-parallel, regular-expression, wide) and the pattern
// compiler keep: the tables made once per compiled pattern (shared by every search of it, read
// only while searching) and the scratch each search owns (bounds, working lists, choices made
// while reading). Both are parts of the values in core/search.h: `pat.engines` and `run.engines`.
//
// The tables are built where they always were, and live as long as they always did: the coded
// rows and follow lists by the pattern compiler; the plain engines' tables at the first block of
// each input (so a library caller's repeated search of one pattern finds them as it left them);
// the vectors of the wide engines once per compiled pattern, on their first search. Nothing here
// is reset by the driver's resets: each builder overwrites what it owns.
//
// Members are constructible without running code (arrays, pointers, unique_ptr), so the default
// search is ready before any unit's initialisation uses it and its pages stay untouched until
// they are used. What needs a vector is held through a pointer and made by its first use
// (`coded_pattern()`, `follow_lists()`); the wide engines' vectors are types private to their
// units, held through a pointer whose deleter those units define.
//
// Tested through every engine's tests (tests/unit/*search*_test.cpp, bitap*, wide_*, regex_*,
// masks_test.cpp) and by tests/objects/mutable_statics.py, which keeps the state here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/literal_filter.h"
#include "pattern/coded_pattern.h"

// The sub-engine of the plain-pattern dispatcher (engines/simple_search.cpp).
enum class SimpleEngine { bm, pair_hash_search, short_approx, long_approx_search, dna_approx_search };

// A stretch of text the approximate search of short plain patterns verifies.
struct ApproxWindow {
    long start, end;
};

// The regular-expression parser's arena of position-set cells (pattern/regex_parse.cpp).
struct pset_chunk;

// The vectors of the wide engines, one set per width (engines/wide_bitap.cpp, wide_regex.cpp).
struct WideBitapPatterns;
struct WideBitapPatternsDeleter {
    void operator()(WideBitapPatterns *p) const;
};
struct WideRegexExpressions;
struct WideRegexExpressionsDeleter {
    void operator()(WideRegexExpressions *p) const;
};

namespace engine_sizes {
constexpr int SIMPLE_PATTERN = 1024;   // the plain pattern as searched: escapes gone, -x framing
constexpr int TYPED_PATTERN = 256;     // a typed pattern (MAXPATT of core/search.h)
constexpr int PIECE_HASHES = 8192;     // hashes of a piece's last three bytes
constexpr int APPROX_WINDOWS = 2048;   // candidate windows verified in one batch
}  // namespace engine_sizes

struct EngineTables {
    // ---- the pattern compiler (src/pattern) ----
    // The coded pattern of any length: positions and the masks over 64-bit words (masks.cpp).
    CodedPattern &coded_pattern() {
        if (!coded) coded.reset(new CodedPattern);
        return *coded;
    }
    // The follow lists of the last expression built: list p holds the positions that may follow
    // position p, in the order of a row of `table` (regex_follow.cpp).
    std::vector<std::vector<int>> &follow_lists() {
        if (!follow) follow.reset(new std::vector<std::vector<int>>);
        return *follow;
    }
    std::unique_ptr<CodedPattern> coded;                    // null until first used
    std::unique_ptr<std::vector<std::vector<int>>> follow;  // the same
    // The last parse's end marker number (regex_parse.cpp).
    int final_pos = 0;
    // While an expression is parsed: the newest chunk of position-set cells (each chunk links
    // to the one before), dropped when the follow table is built; and whether an allocation of
    // the parse failed since the parse began.
    pset_chunk *pset_arena = nullptr;
    bool regex_allocation_failed = false;

    // ---- the plain-pattern engines (engines/simple_search.cpp and its sub-engines) ----
    // The pattern as searched for the current input, its length and the sub-engine chosen.
    unsigned char sg_pat[engine_sizes::SIMPLE_PATTERN] = {};
    int sg_m = 0;
    SimpleEngine sg_engine = SimpleEngine::bm;
    // An occurrence may span a record boundary, so sg_crosses_record must judge it.
    bool sg_span_check = false;
    // TR: a byte as it compares (LUT's folding); SHIFT and shift_1: the skip of the Boyer-Moore
    // search, or the piece-end distances of the short approximate search.
    unsigned char TR[256] = {};
    unsigned char SHIFT[256] = {};
    int shift_1 = 0;
    // The short approximate search: the hashes of the piece ends, the piece and hash lengths,
    // the pattern they were built for (another one verifies the whole text instead), and the
    // piece ends as vector compares.
    unsigned char MEMBER[engine_sizes::PIECE_HASHES] = {};
    int piece_len = 0;
    int hash_len = 0;
    unsigned char prep_pattern[engine_sizes::TYPED_PATTERN] = {};
    int prep_len = -1;
    PieceFilter pieces;
    // The long approximate search: which bytes and pairs occur in the pattern; for DNA patterns
    // the code of each byte and which runs of up to BSize codes occur (2^(3 BSize) flags).
    unsigned int Hashmask = 65535;
    unsigned char MEMBER_1[65536] = {};
    unsigned char char_map[256] = {};
    unsigned char BSize = 0;
    std::unique_ptr<unsigned char[]> MEMBER_D;

    // ---- the wide engines, built once per compiled pattern ----
    std::unique_ptr<WideBitapPatterns, WideBitapPatternsDeleter> wide_patterns;
    std::unique_ptr<WideRegexExpressions, WideRegexExpressionsDeleter> wide_expressions;
};

struct EngineScratch {
    // The plain-pattern dispatcher's bounds around each engine call (null outside a call): the
    // lowest byte an engine may read and one past the real input; and the offset at which the
    // current input began (engines/simple_search_text.h says more).
    unsigned char *sg_floor = nullptr;
    unsigned char *sg_data_end = nullptr;
    long long sg_input_offset = 0;
    // The short approximate search's candidate windows of one batch.
    ApproxWindow approx_windows[engine_sizes::APPROX_WINDOWS] = {};
    // Where regex_output finds a record that has no newline before it (engines/regex_scan.h).
    int regex_text_start = 0;
    // A wide bit-parallel search is running (the prefilter then reads the coded rows), and the
    // error count its kernels are built with.
    bool wide_search_running = false;
    int wide_errors = 1;
};
