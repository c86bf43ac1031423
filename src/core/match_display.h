// How the matches inside the records are shown: colour, only the matches, JSON, best first.
//
// The options (--color, --only-matching, --json, --sort=errors) are read into a MatchDisplay;
// settle_display decides once per search whether colour is on (auto: the output stream is a
// terminal, TERM is not "dumb" and NO_COLOR is not set) and reads the colours from QUARN_COLORS
// (GREP_COLORS' syntax: "ms=01;31:fn=35:...", with the keys ms/mt match, fn file name, ln record
// number, bn byte offset, se separator, ne no erase-to-end-of-line, and quarn's own ed for the
// edited bytes of an approximate match and dl for the place of a deleted character). A worker
// process keeps what its parent settled, since its own stream is a pipe.
//
// Nothing here changes the output unless an option asks: with colour off and none of the others,
// every byte is what it always was.
//
// Tested by tests/unit/match_display_test.cpp (the colour table, the auto rule) and
// tests/cli/match_display.py (colour on a pseudo-terminal, --only-matching, --json parsed back).
#pragma once

#include <string>

enum class ColourWhen : unsigned char { never, automatic, always };

struct MatchDisplay {
    ColourWhen colour = ColourWhen::automatic;  // --color[=WHEN], --colour
    bool only_matching = false;                 // --only-matching
    bool json = false;                          // --json
    bool sort_by_errors = false;                // --sort=errors
};

// The SGR parameters of each part, as grep's defaults have them.
struct ColourTable {
    std::string match = "01;31";      // ms
    std::string edit = "01;33";       // ed: substituted and inserted bytes of a match
    std::string deletion = "4";       // dl: added to the byte after a deleted character
    std::string file_name = "35";     // fn
    std::string number = "32";        // ln
    std::string offset = "32";        // bn
    std::string separator = "36";     // se
    bool erase_line = true;           // \33[K after each sequence, unless ne
};

// Reads a GREP_COLORS-style text into the table: unknown keys and malformed entries are passed
// over, as grep does.
void read_colour_table(const char *text, ColourTable &table);

// Whether colour is on for a stream on descriptor fd (-1: no stream, a caller's buffer), by the
// rule of WHEN, TERM and NO_COLOR.
bool colour_wanted(ColourWhen when, int fd);

// The start and end sequences of one coloured part: "\33[" codes "m\33[K" and "\33[m\33[K".
std::string colour_start(const ColourTable &table, const std::string &codes);
std::string colour_end(const ColourTable &table);
