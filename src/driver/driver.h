// The run driver's functions that other units call.
//
// Tested with the units that define them: tests/unit/run_test.cpp, option_conflicts_test.cpp and
// help_test.cpp, tests/cli/driver.cases and search.cases (the file list, -r, the usage).
#pragma once

// Reset routines (run.cpp).
void initial_value();
void reinit_value();
void reinit_value_partial();

// Search standard input or memory (fd <= 0) or the Numfiles names in files (fd > 0); returns
// num_of_matched at its end, or -1.
int exec(int fd, char **files);

// Run the engine chosen for this pattern on one open input (fd, or -1 for memory); file_index is
// the index of the file in the list (0 for standard input). Returns 0 or -1.
int run_engine(int fd, int file_index);
// The same through the UTF-8 character codes when the pattern has them (utf8_run.cpp).
int search_input(int fd, int file_index);

// Starts file i of files: its count, offset, name (or index with -g) and NEW_FILE.
void begin_file(char **files, int i);
void begin_named_file(const char *name, int i);
// The search of one file of a list, i its index there: opens it (or reports it), runs the engine,
// writes its count line or -G copy and flushes the output. 0, or -1 when the run must end.
int search_one_file(const char *name, int i);
// The same after begin_named_file and open_input: `in` is what open_input gave (-1: reported).
int search_opened_file(int in, const char *name, int i);
// The limits of -L that end a file list: records of the run, or files with a match.
bool run_limits_reached();
// The end of a search: the newline owed to a first record that began with one, the newline of a
// record left open, the match flag. num_of_matched, or -1 after an overflow.
int end_of_search();
// Opens an input for reading without waiting for a writer; a directory counts as not openable.
// Unless quiet, a failure writes "can't open file for reading" and notes the run's failure. The
// descriptor, or -1; *plain_file, when given, tells whether it is a regular file (one that can be
// read again from its start).
int open_input(const char *name, bool quiet, bool *plain_file = nullptr);

// The option combinations that cannot work together (option_conflicts.cpp): 0, or -1 after a fatal one.
int check_option_conflicts();

// 0 if the file's status can be read, -3 if it does not exist, -1 otherwise (file_check.cpp).
int check_file(const char *name);

// -r: walk each name, searching what is found in batches of ten (recursive_walk.cpp).
int walk_recursive(int n, char **names);

// The program (EXITONERROR) shows the online help and exits 2; a library call only sets errno 123
// and returns -1.
int quarn_usage();
