// The colour table and the rule that turns colour on; see match_display.h.
//
// Tested by tests/unit/match_display_test.cpp.
#include "core/match_display.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// An empty list passes, so "ms=" sets the match colour to no codes at all.
bool valid_codes(const std::string &codes) {
    for (char c : codes)
        if (!(c == ';' || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

void read_colour_table(const char *text, ColourTable &table) {
    if (text == nullptr) return;
    std::string all(text);
    size_t at = 0;
    // With at equal to the size, one last empty entry is read and passed over; at then becomes
    // size + 1, which ends the loop.
    while (at <= all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(at, end - at);
        at = end + 1;
        const size_t eq = entry.find('=');
        const std::string key = entry.substr(0, eq);
        if (eq == std::string::npos) {
            if (key == "ne") table.erase_line = false;
            continue;
        }
        // Only the first '=' splits the entry: "ms=1=2" gives the codes "1=2", which valid_codes
        // refuses, leaving the earlier colour in place.
        const std::string codes = entry.substr(eq + 1);
        if (!valid_codes(codes)) continue;
        // Both keys set the same field, so in "ms=31:mt=32" the later entry wins and match is
        // "32".
        if (key == "ms" || key == "mt") table.match = codes;
        else if (key == "ed") table.edit = codes;
        else if (key == "dl") table.deletion = codes;
        else if (key == "fn") table.file_name = codes;
        else if (key == "ln") table.number = codes;
        else if (key == "bn") table.offset = codes;
        else if (key == "se") table.separator = codes;
    }
}

bool colour_wanted(ColourWhen when, int fd) {
    // This comes before the descriptor test, so always gives colour even for fd -1.
    if (when == ColourWhen::always) return true;
    if (when == ColourWhen::never || fd < 0) return false;
    const char *no_colour = std::getenv("NO_COLOR");
    // A NO_COLOR that is set but empty does not turn colour off.
    if (no_colour != nullptr && no_colour[0] != '\0') return false;
    const char *term = std::getenv("TERM");
    if (term == nullptr || std::strcmp(term, "dumb") == 0) return false;
    return isatty(fd) == 1;
}

std::string colour_start(const ColourTable &table, const std::string &codes) {
    // With the defaults, "01;31" becomes "\33[01;31m\33[K"; after "ne" it is "\33[01;31m".
    return "\33[" + codes + (table.erase_line ? "m\33[K" : "m");
}

std::string colour_end(const ColourTable &table) { return table.erase_line ? "\33[m\33[K" : "\33[m"; }
