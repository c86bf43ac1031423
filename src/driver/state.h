// The one search state of the process.
//
// Every unit of quarn reads and writes these process-wide variables by name: option flags in
// capitals, the pattern and its delimiter, the counters, the limits and the input and output
// channels. `initial_value` resets them at each quarn_init, `reinit_value` resets the
// pattern-level part for every new pattern (both in src/driver/run.cpp).
//
// Units keep their private tables to themselves (in their own .cpp, or in their own header when a
// test needs them); only what several units share lives here.
#pragma once

#include <cstdint>
#include <cstdio>

// First the library interface: the variables a caller may set are declared there with C linkage,
// and their declarations here must follow that one.
#include "quarn.h"
#include "output/match_display.h"

// Sizes of the shared arrays.
constexpr int MAXPATT = 256;        // the pattern as typed: at most 255 bytes and a NUL
constexpr int MAXCODED = 2048;      // room of `Pattern`: the coded form of a 255-byte pattern
constexpr int MAXNAME = 1024;       // PAT_FILE_NAME, QUARNOPT_STR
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

// ---- run options and modes ----
extern int VERBOSE, EXITONERROR;
extern MatchDisplay MATCH_DISPLAY;   // --color, --only-matching, --json, --sort=errors
extern int COUNT, FILEOUT, FILENAMEONLY, NOFILENAME, ALWAYSFILENAME, FNAME, POST_FILTER;
extern int MULTI_OUTPUT, PRINTPATTERN, PRINTFILENUMBER, LINENUM, BYTECOUNT, PRINTOFFSET;
extern int PRINTRECORD, INVERSE, SILENT, NOOUTPUTZERO, WORDBOUND, WHOLELINE, DELIMITER, OUTTAIL;
extern int RECURSIVE, BESTMATCH, NOPROMPT, CONSTANT, APPROX;
extern int D;                       // number of errors allowed, 0 to 8
extern int I, S, DD;                // insertion, substitution and deletion costs
extern int JUMP;                    // non-default costs were given
extern int NOUPPER;                 // fold through LUT
extern int PAT_FILE, PAT_BUFFER;
extern char PAT_FILE_NAME[MAXNAME];
extern int multifd;
extern char *multibuf;
extern int multilen;
extern int LIMITOUTPUT, LIMITTOTALFILE, LIMITPERFILE;
extern char Progname[MAXPATT];
extern char QUARNOPT_STR[MAXNAME];

// ---- counters and per-file state ----
extern int num_of_matched, prev_num_of_matched, files_matched;
extern int NOMATCH, NEW_FILE;
extern char CurrentFileName[MAXPATHNAME];
extern long long CurrentByteOffset;
extern int SetCurrentFileName, SetCurrentByteOffset;
extern int FIRSTOUTPUT, EATFIRST;
// An input could not be searched (unreadable, out of memory) or the output failed: the run goes
// on where it can and ends with the failure status. Reset by initial_value; set through
// note_run_failure (state.cpp) so that a search worker's share reaches its parent.
extern int RUN_FAILED;
void note_run_failure();

// ---- pattern and delimiter ----
extern char Pattern[MAXCODED];      // as typed; preprocessing rewrites it into the coded form
extern char OldPattern[MAXCODED];   // copy taken before preprocessing
extern int M;
extern char *quarn_saved_pattern;
extern char D_pattern[MAXDELIM];
extern int D_length;
extern char original_D_pattern[MAXDELIM];
extern int original_D_length;
extern char old_D_pat[MAXDELIM];
extern char original_old_D_pat[MAXDELIM];

// ---- input and output channel ----
extern FILE *quarn_finalfp;
extern char *quarn_outbuffer;
extern int quarn_outlen, quarn_outpointer;
extern char *quarn_inbuffer;
extern int quarn_inlen;
extern int quarn_initialfd, execfd;
extern char **Textfiles;
extern int Numfiles;
extern int copied_from_argv;

// ---- code page and translation (built by src/driver/codepage.cpp) ----
extern int CODEPAGE;                 // index of the code-page block in use, -1 before settled
extern char CODEPAGE_STR[MAXNAME];   // text of -CP
extern char CP_MAPPING;              // 0, 'i', 'a' or '#'
extern unsigned char LUT[256];
extern unsigned char metasymb[MAXSYM];
extern int UTF8_MODE;                // the UTF-8 code page is in use (settle_codepage)
extern int UTF8_CODES;               // the engines search character codes (src/driver/utf8_text.cpp)

// ---- engine state reset by reinit_value ----
extern int SIMPLE_ENGINE, SIMPLEPATTERN, DNA;
extern int REGEX, RE_ERR;
extern int AND;
extern int FIRST_IN_RE;
extern int pos_cnt;                  // next regular-expression position number
extern uint32_t Init[8];
extern uint32_t Init1;
extern uint32_t Mask[256];
extern uint32_t Next[MAXNEXT];
extern uint32_t Next1[MAXNEXT];
// Whether Next and Next1 were written since they were last cleared: clearing the two tables
// (half a MiB) only then keeps their pages out of the memory of every search that never uses them.
extern bool next_tables_written;
extern int table[MAXREG][MAXREG];
extern uint32_t NO_ERR_MASK, endposition, D_endpos, wildmask;

// ---- AND/OR terms (built by src/pattern/andor_tree.cpp) ----
// One node record serves the leaves (kept in aterminals) and the inner nodes of a tree.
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
extern ParseTree aterminals[MAXTERM];
extern int anum_terminals;
extern intptr_t AParse;              // tree root (as a pointer value) or the flat flag word
extern int AComplexBoolean;
extern unsigned char amatched_terminals[MAXTERM];

// Set by each program's main: the platform this build runs on ("OS/2" or "DOS").
const char *quarn_platform_name();

// The fatal-error convention, for use right after the message has been written: the command-line
// program (EXITONERROR set) ends with status 2; a library caller gets errno 123 and -1.
int fatal_error();

