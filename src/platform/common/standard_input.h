// Standard input as one of the inputs of a search, and the terminal questions about the standard
// streams (standard_input.cpp).
#pragma once

// The file name a user gives for standard input, and the name printed for it in prefixes, count
// lines, -l lists and messages.
constexpr const char STANDARD_INPUT_ARGUMENT[] = "-";
constexpr const char STANDARD_INPUT_NAME[] = "(standard input)";

// True for the file name that stands for standard input.
bool names_standard_input(const char *name);
// The name to print for a file name: STANDARD_INPUT_NAME for "-", else the name itself.
const char *display_name(const char *name);

// True when standard input is open and not a terminal: a pipe, a file or /dev/null that a search
// with no file named reads. A terminal, or a closed descriptor 0, is not searched unasked.
bool standard_input_is_searchable();
// True when the descriptor is a terminal.
bool is_terminal(int fd);

// A new descriptor for reading standard input (the caller closes it), or -1 with errno set.
// Standard input can be read only once, but a search may need it again (the whole-file copy of
// -G, the passes of -B): when read_again is set and standard input cannot be rewound (a pipe, a
// terminal), it is first copied whole into an unnamed temporary file, which then stands in for it.
// A regular file is rewound instead. Every call gives the text from its start where it can.
int open_standard_input(bool read_again);
// True once standard input has been opened as an input of the search since the last reset: its
// text is then taken, and a question to the user (-B) is read from the terminal instead.
bool standard_input_was_read();
// Forgets the copy and the recorded start: a new set of options begins (quarn_init).
void standard_input_reset();
