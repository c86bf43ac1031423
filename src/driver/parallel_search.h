// Several files searched at once in worker processes, their output written exactly as one after
// the other would write it (parallel_search.cpp).
#pragma once

// -jN: the number of workers; 0 until given (one for each core the process may run on), 1 for the
// search of one file after the other.
extern int parallel_workers_option;

// The programs' main allows worker processes; a library call never forks in its caller's process,
// so without it every search is serial.
void allow_worker_processes();

// True when the Numfiles-long list of an exec call is searched by workers: the program allows
// them, -j allows more than one, the output goes to a stream (not a caller's buffer), and there
// are two files or more.
bool parallel_search_wanted(int files);
// The file loop of exec over files[0, n), then best match and the end of the search, as exec does
// them. num_of_matched, or -1 when the run ended with an error.
int parallel_search_list(char **files, int n);

// -r with workers: parallel_walk_begin forks a walker process, which runs the walk as the serial
// search does (WALKER: parallel_walk_active is then true, each batch goes to parallel_walk_batch
// instead of exec, the walk's messages are held for their place among the files' output, and
// parallel_walk_end sends the end and leaves the process). The parent (PARENT) calls
// parallel_walk_search, which has the batches searched by workers and writes their output in
// walk order: 0, or -1 when the run ended with an error. SERIAL: no workers, exec searches each
// batch.
enum class WalkSide { SERIAL, PARENT, WALKER };
WalkSide parallel_walk_begin();
int parallel_walk_search();
bool parallel_walk_active();
int parallel_walk_batch(char **files, int n);
[[noreturn]] void parallel_walk_end(bool failed);
