// The steps of quarn_init after the options are read and applied (command_line.cpp runs them):
// the pattern sets of -f and -m (pattern_set_options.cpp) and the file list (file_list.cpp).
// Each step writes its own part of the search state and its own messages.
//
// Tested by tests/unit/options_test.cpp and the -f, -m and file-list cases of tests/cli/driver.cases.
#pragma once

struct Options;

// multifd becomes pattern_file_fd (the descriptor read_options opened for -f), or a descriptor of
// standard input for "-f -" when open_standard_input_now is set (not after a refused command
// line, which would read it for nothing); multibuf a copy of the -m text. 0, or -1 after a fatal
// error.
int take_pattern_sources(const Options &, int pattern_file_fd, bool open_standard_input_now);
// Prepares the set of -m, then that of -f, for the multi-pattern engine; after settle_codepage.
// 0, or -1 after a fatal error (the source is dropped).
int prepare_option_pattern_sets();

// Frees the file list of an earlier call.
void release_file_list();
// Textfiles and Numfiles from the file words: list files and wildcards expanded, standard input
// when no name is left and it may be searched, names that do not exist dropped with a message.
// 0, or -1 when there is nothing to search (every failure but the last, where each name was
// missing and said so, has taken the fatal path).
int build_file_list(const Options &);
