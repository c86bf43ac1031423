// Several files searched at once in worker processes, their output written exactly as one after
// the other would write it (parallel_search.cpp).
#pragma once

// -jN: the number of workers; 0 until given (one for each core the process may run on), 1 for the
// search of one file after the other.
extern int parallel_workers_option;

// True when the Numfiles-long list of an exec call is searched by workers: -j allows more than one,
// the output goes to a stream (not a caller's buffer), and there are two files or more.
bool parallel_search_wanted(int files);
// The file loop of exec over files[0, n), then best match and the end of the search, as exec does
// them. num_of_matched, or -1 when the run ended with an error.
int parallel_search_list(char **files, int n);

// -r: parallel_walk_begin before the walk; while parallel_walk_active, each batch of the walk goes
// to parallel_walk_batch instead of exec (0, or -1 when the run ended with an error), and the
// walk's messages are held so that they come out in their place among the files' output;
// parallel_walk_end writes what is left and returns 0, or -1.
void parallel_walk_begin();
bool parallel_walk_active();
int parallel_walk_batch(char **files, int n);
int parallel_walk_end();
