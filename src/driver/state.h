// The search state of the calls that keep it between calls, by the names every unit has used.
//
// The values themselves are the three parts of default_search() (core/search.h): its settings,
// its compiled pattern and its search state. `initial_value` resets them at each quarn_init,
// `reinit_value` resets the pattern-level part for every new pattern (both in src/driver/run.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// First the library interface: the variables a caller may set are declared there with C linkage,
// and their declarations here must follow that one.
#include "quarn.h"
#include "core/search.h"

// The names of the default search's values (core/search.h), as every unit has read them: each is
// a reference to its field in default_search(). A unit that takes a Search as a parameter reads
// the fields instead; once every unit does, these names go.

// ---- settings ----
extern int EXITONERROR;   // include/quarn.h: the program's main sets it
extern int &VERBOSE;
extern MatchDisplay &MATCH_DISPLAY;
extern int &COUNT, &FILEOUT, &FILENAMEONLY, &NOFILENAME, &ALWAYSFILENAME, &POST_FILTER;
extern int &MULTI_OUTPUT, &PRINTPATTERN, &PRINTFILENUMBER, &LINENUM, &BYTECOUNT, &PRINTOFFSET;
extern int &PRINTRECORD, &INVERSE, &SILENT, &NOOUTPUTZERO, &WORDBOUND, &WHOLELINE, &DELIMITER, &OUTTAIL;
extern int &RECURSIVE, &BESTMATCH, &NOPROMPT, &CONSTANT, &APPROX;
extern int &D;
extern int &I, &S, &DD;
extern int &JUMP;
extern int &NOUPPER;
extern int &PAT_FILE, &PAT_BUFFER;
extern char (&PAT_FILE_NAME)[MAXNAME];
extern int &LIMITOUTPUT, &LIMITTOTALFILE, &LIMITPERFILE;
extern char (&Progname)[MAXPATT];
extern char (&QUARNOPT_STR)[MAXNAME];

// ---- the search state ----
extern int &num_of_matched, &prev_num_of_matched, &files_matched;
extern int &NOMATCH, &NEW_FILE, &FNAME;
extern int &FIRSTOUTPUT, &EATFIRST;
extern int &RUN_FAILED;
// An input could not be searched (unreadable, out of memory) or the output failed: the run goes
// on where it can and ends with the failure status. A search worker's share reaches its parent.
void note_run_failure();
extern FILE *&quarn_finalfp;
extern char *&quarn_inbuffer;
extern int &quarn_inlen;
extern int &quarn_initialfd, &execfd;
extern char **&Textfiles;
extern int &Numfiles;
extern int &copied_from_argv;
extern unsigned char (&amatched_terminals)[MAXTERM];
// The current input and the caller's output buffer are the library's own names (include/quarn.h).
extern char CurrentFileName[MAXPATHNAME];
extern long long CurrentByteOffset;
extern int SetCurrentFileName, SetCurrentByteOffset;
extern char *quarn_outbuffer;
extern int quarn_outlen, quarn_outpointer;

// ---- the compiled pattern ----
extern char (&Pattern)[MAXCODED];
extern char (&OldPattern)[MAXCODED];
extern int &M;
extern char *&quarn_saved_pattern;
extern char (&D_pattern)[MAXDELIM];
extern int &D_length;
extern char (&original_D_pattern)[MAXDELIM];
extern int &original_D_length;
extern char (&old_D_pat)[MAXDELIM];
extern char (&original_old_D_pat)[MAXDELIM];
extern int &multifd;
extern char *&multibuf;
extern int &multilen;
extern int &CODEPAGE;
extern char (&CODEPAGE_STR)[MAXNAME];
extern char &CP_MAPPING;
extern unsigned char (&LUT)[256];
extern unsigned char (&metasymb)[MAXSYM];
extern int &UTF8_MODE;
extern int &UTF8_CODES;
extern int &SIMPLE_ENGINE, &SIMPLEPATTERN, &DNA;
extern int &REGEX, &RE_ERR;
extern int &AND;
extern int &FIRST_IN_RE;
extern int &pos_cnt;
extern uint32_t (&Init)[8];
extern uint32_t &Init1;
extern uint32_t (&Mask)[256];
extern uint32_t (&Next)[MAXNEXT];
extern uint32_t (&Next1)[MAXNEXT];
extern bool &next_tables_written;
extern int (&table)[MAXREG][MAXREG];
extern uint32_t &NO_ERR_MASK, &endposition, &D_endpos, &wildmask;
extern ParseTree (&aterminals)[MAXTERM];
extern int &anum_terminals;
extern intptr_t &AParse;
extern int &AComplexBoolean;

// Set by each program's main: the platform this build runs on ("OS/2" or "DOS").
const char *quarn_platform_name();

// The fatal-error convention, for use right after the message has been written: the command-line
// program (EXITONERROR set) ends with status 2; a library caller gets errno 123 and -1.
int fatal_error();

