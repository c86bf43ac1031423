// Raw keys from the console (console.cpp): what the help pager reads.
//
// Tested by tests/unit/help_test.cpp (bytes from a file, and a pseudo-terminal).
#pragma once

// Puts a terminal on standard input into single-key mode without echo; nests. While the mode is
// in force, SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the terminal before they end the process.
void console_raw_begin();
// Undoes the outermost console_raw_begin: the terminal mode and the signal dispositions are
// restored as they were.
void console_raw_end();

// One key, in the shape of a console's key reader: an ordinary key gives its byte; an extended
// key (arrows, Home, End, Page Up, Page Down, Insert, Delete) gives 0, and the next call gives its
// scan code. End of input gives -1. On a terminal the extended keys arrive as escape sequences;
// from a file or pipe one byte is one key, so a 0 byte followed by a byte is an extended key.
int console_getch();

// Scan codes of the extended keys.
constexpr int SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B;
constexpr int SCAN_RIGHT = 0x4D, SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51;
constexpr int SCAN_INSERT = 0x52, SCAN_DELETE = 0x53;
