// The values a search is made of: its settings, its compiled pattern and its per-search state.
//
// Settings are what the options say, as applied and as the option checks leave them; a compiled
// pattern is everything the pattern compiler makes of a pattern under those settings (the coded
// pattern, its masks and tables, the code page it was coded for, the chosen engine); the search
// state is what changes while inputs are searched (counters, the current input, the output and
// input channels). A Search bundles one of each, and the engines, the pattern compiler and the
// output take it as a parameter.
//
// One Search serves the calls of include/quarn.h that keep their state between calls (filequarn,
// memquarn, quarn_init and quarn_search): default_search() in driver/state.cpp. While the units are
// moved over to the parameter, the names of driver/state.h are references into that default.
//
// Field names are those the search state has always had (the option letters' flags in capitals,
// Pattern, Mask, num_of_matched ...), so that a unit reads as it did with `q.set.`, `q.pat.` or
// `q.run.` in front.
//
// Tested through every engine and driver test; tests/unit/handle_api_test.cpp scans from many
// threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/engine_state.h"
#include "core/input_state.h"
#include "core/match_display.h"
#include "core/multi_pattern_state.h"
#include "quarn.h"

class RecordSink;   // output/record.h

// Sizes of the fixed arrays.
constexpr int MAXPATT = 256;        // the pattern as typed: at most 255 bytes and a NUL
constexpr int MAXCODED = 2048;      // room of `Pattern`: the coded form of a 255-byte pattern
constexpr int MAXNAME = 1024;       // PAT_FILE_NAME, QUARNOPT_STR, CODEPAGE_STR
// CurrentFileName: the name of an input, a path of any depth that the -r walk reaches (longer
// than the system takes in one call); a longer path is refused with ENAMETOOLONG.
constexpr int MAXPATHNAME = 65536;
constexpr int MAXDELIM = 32;        // D_pattern and friends
constexpr int MAXSYM = 16;          // metasymbol codes
constexpr int MAXNEXT = 66000;      // transition tables of the regular-expression engines
constexpr int MAXREG = 32;          // rows and columns of the follow-position table
constexpr int MAXTERM = 16;         // AND/OR terms
constexpr int MAXPATFILE = 40000;   // patterns of a pattern file (fewer than this)
constexpr int MAXERRORS = 8;

// The settings of a search: set by apply_options (driver/options_apply.cpp); the option checks
// (driver/option_conflicts.cpp) may switch BESTMATCH, LINENUM and JUMP off before the search.
struct Settings {
    int VERBOSE = 1;                 // -V0 ... -V5: 1 writes the grand total
    MatchDisplay MATCH_DISPLAY;      // --color, --only-matching, --json, --sort=errors
    int COUNT = 0;                   // -c, -G: count the records instead of writing them
    int FILEOUT = 0;                 // -G: copy every file with a match
    int FILENAMEONLY = 0;            // -l
    int NOFILENAME = 0;              // -h
    int ALWAYSFILENAME = 0;          // -A
    int POST_FILTER = 0;             // -O: the file name once per file
    int MULTI_OUTPUT = 0;            // -M, -O
    int PRINTPATTERN = 0;            // -P
    int PRINTFILENUMBER = 0;         // -g
    int LINENUM = 0;                 // -n
    int BYTECOUNT = 0;               // -b
    int PRINTOFFSET = 0;             // -q
    int PRINTRECORD = 1;             // -u clears it
    int INVERSE = 0;                 // -v
    int SILENT = 0;                  // -s
    int NOOUTPUTZERO = 0;            // -z
    int WORDBOUND = 0;               // -w
    int WHOLELINE = 0;               // -x
    int DELIMITER = 0;               // -d: records end at a delimiter of the user's
    int OUTTAIL = 0;                 // the delimiter ends a record (-t)
    int RECURSIVE = 0;               // -r
    int BESTMATCH = 0;               // -B
    int NOPROMPT = 0;                // -y
    int CONSTANT = 0;                // -k
    int APPROX = 0;                  // an error count was given
    int D = 0;                       // errors allowed, 0 to 8
    int I = 1, S = 1, DD = 1;        // insertion, substitution and deletion costs
    int JUMP = 0;                    // costs other than 1 were given
    int NOUPPER = 0;                 // fold through LUT (-i, -ia, -i#)
    int PAT_FILE = 0;                // -f
    int PAT_BUFFER = 0;              // -m, or an AND/OR pattern split into terms
    char PAT_FILE_NAME[MAXNAME] = "";
    int LIMITOUTPUT = 0;             // -L records
    int LIMITTOTALFILE = 0;          // -L :files
    int LIMITPERFILE = 0;            // -L ::per file
    char Progname[MAXPATT] = "";     // the name every message begins with
    char QUARNOPT_STR[MAXNAME] = ""; // QUARNOPTS as the help and -V3 show it
};

// One node record serves the leaves (kept in aterminals) and the inner nodes of an AND/OR tree.
struct ParseTree {
    unsigned char op;            // inner node: metasymb[10] (OR) or metasymb[11] (AND); leaf: 0
    unsigned char flags;         // 0x10: the node's value is negated
    unsigned char kind;          // 1 inner node, 2 leaf
    unsigned char terminalindex; // leaf: index in aterminals and amatched_terminals
    ParseTree *left;             // inner node: left operand
    union {
        ParseTree *right;        // inner node: right operand
        char *value;             // leaf: the term's text, a heap copy
    } data;
};
constexpr unsigned char NEGATE_FLAG = 0x10;
constexpr unsigned char KIND_INNER = 1, KIND_LEAF = 2;

// A pattern as the compiler leaves it (driver/run.cpp's quarn_search runs the steps of
// pattern/): the typed and the coded pattern, the delimiter in its forms, the code page the text
// is read in, the tables of the engine chosen for it.
struct CompiledPattern {
    char Pattern[MAXCODED] = "";     // as typed; preprocessing rewrites it into the coded form
    char OldPattern[MAXCODED] = "";  // the typed pattern, kept for the plain-pattern engines
    int M = 0;                       // positions of the coded pattern (bytes for a plain one)
    char *quarn_saved_pattern = nullptr;  // the pattern last compiled, to notice a repeated one
    char D_pattern[MAXDELIM] = "\n; ";    // the delimiter in the engines' form
    int D_length = 2;
    char original_D_pattern[MAXDELIM] = "\n; ";  // as -d gave it, restored for every pattern
    int original_D_length = 2;
    char old_D_pat[MAXDELIM] = "\n";             // the delimiter the bit-parallel engines get
    char original_old_D_pat[MAXDELIM] = "\n";
    int multifd = -1;                // -f: the pattern file, open until its set is prepared
    char *multibuf = nullptr;        // -m, or the terms of an AND/OR pattern, one a line
    int multilen = 0;

    int CODEPAGE = -1;               // index of the code-page block in use, -1 before settled
    char CODEPAGE_STR[MAXNAME] = ""; // text of -CP
    char CP_MAPPING = 0;             // 0, 'i', 'a' or '#'
    unsigned char LUT[256] = {};     // the folding of text and pattern bytes
    unsigned char metasymb[MAXSYM] = {};  // the internal codes of the metacharacters
    int UTF8_MODE = 0;               // the UTF-8 code page is in use
    int UTF8_CODES = 0;              // the engines search character codes (driver/utf8_text.cpp)

    int SIMPLE_ENGINE = 0, SIMPLEPATTERN = 0, DNA = 0;   // the plain-pattern engines take it
    int REGEX = 0, RE_ERR = 0;       // a full regular expression
    int AND = 0;                     // the terms of a coded pattern must all match
    int FIRST_IN_RE = 1;             // the regular-expression tables are still to be built
    int pos_cnt = 0;                 // next regular-expression position number
    uint32_t Init[8] = {};
    uint32_t Init1 = 0;
    uint32_t Mask[256] = {};
    uint32_t Next[MAXNEXT] = {};
    uint32_t Next1[MAXNEXT] = {};
    // Whether Next and Next1 were written since they were last cleared: clearing the two tables
    // (half a MiB) only then keeps their pages out of the memory of every search that never uses them.
    bool next_tables_written = false;
    int table[MAXREG][MAXREG] = {};
    uint32_t NO_ERR_MASK = 0, endposition = 0, D_endpos = 0, wildmask = 0;

    ParseTree aterminals[MAXTERM] = {};  // the leaves of an AND/OR pattern
    int anum_terminals = 0;
    intptr_t AParse = 0;             // tree root (as a pointer value) or the flat flag word
    int AComplexBoolean = 0;

    // The tables of each engine family (core/engine_state.h, multi_pattern_state.h, input_state.h).
    EngineTables engines;
    MultiPatternTables multi;
    InputTables input;
};

// What the output keeps while a search runs (src/output): what it has written and to what, the
// sink its records go to, and the counts of --json. Reset for every search by emit_reset and
// json_reset; a search worker keeps the terminal answer its parent settled. What needs memory of
// its own is allocated when first needed, so a search state is made without running code (the
// default search's is ready before any unit's initialisation can use it).
struct OutputState {
    // The last byte written, or -1 before the first: whether the output ends inside a line.
    int last_byte_written = -1;
    // Whether the output stream is a terminal: -1 until the first record of a search asks.
    int output_is_terminal = -1;
    // The current input's "Binary file" line has been written: its other records are left out.
    bool binary_reported = false;
    // A write failed: nothing more is written.
    bool write_failed = false;
    // While set, every piece is appended here instead of going to the target.
    std::string *capture = nullptr;
    // The colours of this search's target; null when colour is off.
    std::unique_ptr<ColourTable> colours;
    // The sink the engines hand their records to; null: the print sink.
    RecordSink *sink = nullptr;
    // Called when the run's first record gives up its leading newline: a search worker tells its
    // parent, which owes that newline at the end of the run.
    void (*first_record_trimmed_hook)() = nullptr;
    // --json: the current input's counts, written with its end event.
    struct JsonCounts {
        bool begun = false;   // the input's begin event is written
        long long records = 0, spans = 0, bytes_written = 0;
    } json;
    // -G: the block a file is copied through (allocated by the first copy).
    std::unique_ptr<unsigned char[]> copy_block;
};

// What changes while a search runs.
struct SearchState {
    int num_of_matched = 0;          // records selected in the run
    int prev_num_of_matched = 0;     // the same when the current input began
    int files_matched = 0;           // inputs with a selected record
    int NOMATCH = 1;                 // no input has had a match yet
    int NEW_FILE = 0;                // the current input's name is still to be written
    int FNAME = 0;                   // records and counts begin with the input's name
    int FIRSTOUTPUT = 1;             // no record is written yet
    int EATFIRST = 0;                // the first record gave up its leading newline: one is owed
    int RUN_FAILED = 0;              // an input could not be searched, or the output failed
    FILE *quarn_finalfp = nullptr;   // the output stream (null: the caller's buffer)
    char *quarn_inbuffer = nullptr;  // memory mode: the caller's text
    int quarn_inlen = 0;
    int quarn_initialfd = 3, execfd = 3;   // 3: named files; -1: memory; 0: standard input
    char **Textfiles = nullptr;      // the inputs to search
    int Numfiles = 0;
    int copied_from_argv = 0;        // Textfiles and its strings belong to quarn_init
    unsigned char amatched_terminals[MAXTERM] = {};  // the AND/OR terms the current record holds
    // The current input's name and the offset its engine has reached, and the caller's output
    // buffer with the bytes written into it: the variables of include/quarn.h, which a library
    // caller may set and read. Until a search is given its own, every search uses the library's.
    char *CurrentFileName = ::CurrentFileName;
    long long *CurrentByteOffset = &::CurrentByteOffset;
    char **quarn_outbuffer = &::quarn_outbuffer;
    int *quarn_outlen = &::quarn_outlen;
    int *quarn_outpointer = &::quarn_outpointer;
    OutputState output;
    // The scratch of each engine family (core/engine_state.h, multi_pattern_state.h, input_state.h).
    EngineScratch engines;
    MultiPatternScratch multi;
    InputScratch input;
};

struct Search {
    Settings &set;
    CompiledPattern &pat;
    SearchState &run;
};

// The search of the calls that keep their state between calls (include/quarn.h's filequarn,
// memquarn, quarn_init, quarn_search), and of the programs: defined in driver/state.cpp. Inline,
// so that handing it to a call in an engine's loop costs an address, not a call of its own.
extern Search default_search_values;
inline Search &default_search() { return default_search_values; }
