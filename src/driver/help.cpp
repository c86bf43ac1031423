// The online help: six pages on standard error, paged with single keys; and all six at once on a
// stream, for --help.
//
// Every page starts with the one-line usage and ends with a status line of 79 characters that
// shows the page numbers with the current one in angle brackets; the cursor stays at its end
// while the pager waits for a key, and the next page (or, on leaving, a newline) ends that line.
// Every other line ends with a newline and is at most 80 columns wide, in every locale, so no
// terminal cuts one inside a word or runs two into one; the default options, the one text of
// any length, are wrapped at blanks. A few values are filled in when the page is shown: version,
// platform and date (page 1), the default options and the console's code page, asked afresh,
// and the verbosity (page 4).
//
// Keys come from the platform layer (platform/common/console.cpp); end of input leaves the help,
// so a script that runs quarn without arguments never waits for keys.
//
// Tested by tests/unit/help_test.cpp (keys from a file, and from a pseudo-terminal) and the
// cases of tests/cli/long_options.cases.
#include "driver/help.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/codepage.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "platform/common/console.h"
#include "platform/common/locale_codepage.h"

namespace {

constexpr const char QUARN_VERSION[] = "3.35";
constexpr const char QUARN_DATE[] = "Jan  4 1998";
constexpr const char OPTIONS_VARIABLE[] = "QUARNOPTS";
constexpr const char NO_DEFAULT_OPTIONS[] = "(no default options)";

#define QUARN_STR2(x) #x
#define QUARN_STR(x) QUARN_STR2(x)
#if defined(__clang__)
constexpr const char TOOL_CHAIN[] = "Clang " QUARN_STR(__clang_major__) "." QUARN_STR(
    __clang_minor__) "." QUARN_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
constexpr const char TOOL_CHAIN[] = "GCC " QUARN_STR(__GNUC__) "." QUARN_STR(
    __GNUC_MINOR__) "." QUARN_STR(__GNUC_PATCHLEVEL__);
#else
constexpr const char TOOL_CHAIN[] = "a C++17 compiler";
#endif

constexpr int FIRST_PAGE = 1, LAST_PAGE = 6, LEAVE = LAST_PAGE + 1;
constexpr int END_OF_INPUT = -1;
constexpr int CONSOLE_WIDTH = 80;

constexpr const char USAGE[] =
    "\nQUARN [-#cdehi[a|#]klnprstvwxyABDGIS] [-f patternfile] [-H dir] pattern [files]";
// In a UTF-8 locale, or with -CP naming UTF-8, the usage and the pages tell about UTF-8 text; in
// any other locale they stay as they always were. -CPUTF8 takes the place of -H, which does
// nothing, so that the line keeps to 80 columns.
constexpr const char USAGE_UTF8[] =
    "\nQUARN [-#cdehi[a|#]klnprstvwxyABDGIS] [-f patternfile] [-CPUTF8] pattern [files]";

// Banner and title of page 1: "%s" version, platform, tool chain, date.
constexpr const char BANNER[] = "\nQUARN %s for %s, built with %s, by the quarn authors (%s)\n";
constexpr const char TITLE[] =
    "\n           QUARN - approximate pattern matching, also for regular expressions\n";

constexpr const char PAGE1[] =
    "Usage:%s"
    "\n-#  find matches with at most # errors     -A  always output filenames\n"
    "-c  output the number of matched records   -B  find best match to the pattern\n"
    "-d  define record delimiter                -Dk deletion cost is k\n"
    "-e  for use when pattern begins with -     -G  output the files with a match\n"
    "-f  name of file containing patterns       -Ik insertion cost is k\n"
    "-h  do not display file names              -Sk substitution cost is k\n"
    "-i  case-insensitive search; ISO <> ASCII  -ia ISO chars mapped to lower ASCII\n"
    "-i# digits-match-digits, letters-letters   -i0 case-sensitive search\n"
    "-jN search N files at once (default: as many as there are cores)\n"
    "-k  treat pattern literally - no meta-characters\n"
    "-l  output the names of files that contain a match\n"
    "-n  output record prefixed by line number\n"
    "-p  supersequence search                   %s"
    "-r  recurse subdirectories (UNIX style)    -s silent\n"
    "-t  for use when delimiter is at the end of records\n"
    "-v  output those records without matches   -V[012345V] version / verbose more\n"
    "-w  pattern has to match as a word: \"win\" will not match \"wind\"\n"
    "-x  pattern must match a whole line\n"
    "-y  suppresses the prompt when used with -B option\n"
    "@listfile  use the filenames in listfile                              <1>23456Q";

constexpr const char PAGE1_CP[] = "-CP 850|437 set codepage\n";
constexpr const char PAGE1_CP_UTF8[] = "-CP 850|437|UTF8 codepage\n";

constexpr const char PAGE2[] =
    "\nThe pattern MUST BE ENCLOSED in \"DOUBLE QUOTES\" if it contains one of the\n"
    "following METASYMBOLS. Good practice is always to include it in double quotes.\n\n"
    "METASYMBOLS:\n"
    "\\z          turns off any special meaning of character z (\\# matches #)\n"
    "^           begin-of-line symbol\n"
    "$           end-of-line symbol\n"
    ".           matches any single character (except newline)\n"
    "#           matches any number > 0 of arbitrary characters\n"
    "(a)*        matches zero or more instances of preceding token a (Kleene closure)\n"
    "a(a)*       matches one or more instances of preceding token a\n"
    "            (Use this as replacement for (a)+ which is not implemented yet.)\n\n"
    "[b-dq-tz]   matches characters b c d q r s t z\n"
    "[^b-diq-tz] matches all characters EXCEPT b c d i q r s t z\n"
    "ab|cd       matches \"ab\" OR \"cd\"\n"
    "<abcd>      matches exactly, no errors allowed in string \"abcd\"\n"
    "            (overrides the -1 option)\n\n"
    "cat,dog     matches records having \"cat\" OR \"dog\"\n"
    "cat;dog     matches records having \"cat\" AND \"dog\"\n"
    "            (operators  ;  and  ,  must not appear together in a pattern)\n"
    "                                                                      1<2>3456Q";

constexpr const char PAGE3[] =
    "\nquarn \"colo#r\" foo\n"
    "     show lines in file foo having strings \"color\" or \"colour\" or\n"
    "     \"colonizer\" or \"coloniser\" etc.\n"
    "quarn -2 -ci miscellaneous foo\n"
    "     count lines in file foo having string \"miscellaneous\", within 2 errors,\n"
    "     case insensitive\n"
    "quarn \"^From#\\.edu$\" foo\n"
    "     show lines in file foo having string \"From\" at the beginning of a line\n"
    "     and string \".edu\" at the end of the line\n"
    "quarn \"abc[0-9](de|fg)*[x-z]\" foo\n"
    "     show lines in file foo having string beginning \"abc\", followed by\n"
    "     one digit, then zero or more repetitions of \"de\" or \"fg\", and\n"
    "     finally x, y or z.\n"
    "quarn -d \"^From \" \"search;retriev\" mbox\n"
    "     show messages in file mbox having string \"search\" and string \"retriev\"\n"
    "     (Messages are delimited by the string \"From \" at the beginning of a line)\n"
    "quarn -1 -d \"$$\" \"<bug> <report>\" foo\n"
    "     show lines in file foo having string \"bug report\", or string \"bug\" at\n"
    "     end of a line and the string \"report\" at the beginning of the next line\n"
    "quarn -p \"EPO\" foo\n"
    "     find records in file foo that contain a supersequence of the pattern:\n"
    "     \"EPO\" will match \"European Patent Office\"\n"
    "quarn -i# \"11zz11\" foo\n"
    "     matches \"74LS04\" because of the digit-digit-letter(..) pattern   12<3>456Q";

// Page 4 has values in it; its pieces are written in order by show_page4.
constexpr const char PAGE4_QUOTING[] =
    "\nAnd, how to search for double quotes \" ?\n\n"
    "   To search for string\" in all files *.c and to pipe the result\n"
    "   into a file x.x, use the following command:\n\n"
    "   >x.x QUARN \"string\\\\\\\"\" *.c\n\n"
    "   Comment: The sequence \\\\\\\" appears in QUARN as \\\" (search for \").\n\n";
constexpr const char PAGE4_OPTIONS_HEAD[] =
    "The current default options as defined in the environment variable %s:\n\n";
constexpr const char OPTIONS_INDENT[] = "   ";
constexpr const char PAGE4_OPTIONS_TAIL[] =
    "   You could use \"SET %s=<your options>\" to change the default options.\n"
    "   The actual options in the command line take precedence.\n\n";
constexpr const char PAGE4_CODEPAGE[] =
    "The current codepage ";
constexpr const char PAGE4_CP_UNKNOWN[] = "could not be detected. QUARN will use CP850 by default.\n\n";
constexpr const char PAGE4_CP_KNOWN[] = "is CP %d.\n\n";
constexpr const char PAGE4_CP_NOTES[] =
    "   The codepage setting affects the uppercase-lowercase translation table\n"
    "   built-in QUARN when you use one of the options -i, -ia or -i# .\n"
    "   The translation table can be printed by using verbose option -V5.\n\n";
constexpr const char PAGE4_CP_UTF8[] = "is UTF-8 (Unicode %s).\n\n";
constexpr const char PAGE4_UTF8_NOTES[] =
    "   UTF-8 is chosen by -CPUTF8 (also -CPUTF-8, -CP65001) or by the locale: the\n"
    "   first of LC_ALL, LC_CTYPE, LANG that is set names the charset UTF-8. Then a\n"
    "   character is a character, an error is one character, and -i, -ia, -i#\n"
    "   and -w follow Unicode. -CP850 or -CP437 search bytes again.\n\n";
constexpr const char PAGE4_STATUS[] =
    "The default verbose option is %d                                       123<4>56Q";

// The terms of the project's license (twenty lines).
constexpr const char PAGE5[] =
    "\nMIT License\n"
    "Copyright (c) 2026 the quarn authors\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of this software and associated documentation files (the \"Software\"), to deal\n"
    "in the Software without restriction, including without limitation the rights\n"
    "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "copies of the Software, and to permit persons to whom the Software is\n"
    "furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all\n"
    "copies or substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE\n"
    "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,\n"
    "OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE\n"
    "SOFTWARE.\n"
    "                                                                      1234<5>6Q";

// About quarn and where to report problems: "%s" the date.
constexpr const char PAGE6[] =
    "\nquarn searches text files, or standard input, for a pattern and writes the\n"
    "matching records: lines, or the text between two delimiters. A pattern may\n"
    "match with up to 8 errors (inserted, deleted or substituted characters, each\n"
    "with a cost of its own). Beside plain strings quarn takes classes, wildcards,\n"
    "exact parts, full regular expressions, files of many patterns, and terms\n"
    "joined by AND (;) and OR (,). It folds case and accents by the code page.\n"
    "\n"
    "The quarn authors and maintainers, as of %s:\n"
    "\n"
    "   Please report problems, wrong matches and wishes on the issue tracker of\n"
    "   the quarn project. Tell us the command line, the quarn version and\n"
    "   platform (quarn -V), and a small text that shows the problem.\n"
    "\n"
    "Thank you for using quarn!\n"
    "                                                                      12345<6>Q";

bool utf8_help() { return UTF8_MODE || locale_is_utf8() || codepage_name_is_utf8(CODEPAGE_STR); }
const char *usage_line() { return utf8_help() ? USAGE_UTF8 : USAGE; }

// The columns a text takes: its characters in UTF-8 (a byte that does not continue a sequence
// starts one), its bytes in a byte code page.
size_t columns(const std::string &text) {
    if (!utf8_help()) return text.size();
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

// The first bytes of text that take at most `width` columns, never ending inside a character.
size_t bytes_in_columns(const std::string &text, size_t width) {
    size_t taken = 0;
    for (size_t k = 0; k < text.size(); k++) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (!utf8_help() || (c & 0xC0) != 0x80) {
            if (taken == width) return k;
            taken++;
        }
    }
    return text.size();
}

// Where the default options text is split into words (as the option reader splits it).
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The default options text, indented, on lines of at most CONSOLE_WIDTH columns broken at blanks
// (a word too long for a line of its own is broken where the line ends), and an empty line.
void show_default_options(FILE *out, const char *options) {
    const size_t room = CONSOLE_WIDTH - (sizeof OPTIONS_INDENT - 1);
    std::string line;
    auto end_line = [&] {
        std::fprintf(out, "%s%s\n", OPTIONS_INDENT, line.c_str());
        line.clear();
    };
    const std::string text = options;
    if (columns(text) <= room) {
        line = text;  // as typed, blanks and all
    } else {
        for (size_t at = 0; at < text.size();) {
            if (is_blank(text[at])) {
                at++;
                continue;
            }
            size_t end = at;
            while (end < text.size() && !is_blank(text[end])) end++;
            std::string word = text.substr(at, end - at);
            at = end;
            if (!line.empty() && columns(line) + 1 + columns(word) > room) end_line();
            while (columns(word) > room) {
                if (!line.empty()) end_line();
                const size_t cut = bytes_in_columns(word, room);
                line = word.substr(0, cut);
                word.erase(0, cut);
                end_line();
            }
            if (word.empty()) continue;
            if (!line.empty()) line += ' ';
            line += word;
        }
    }
    end_line();
    std::fputc('\n', out);
}

void show_page4(FILE *out) {
    std::fputs(PAGE4_QUOTING, out);
    std::fprintf(out, PAGE4_OPTIONS_HEAD, OPTIONS_VARIABLE);
    const char *options = QUARNOPT_STR;
    if (options[0] == '\0' && std::getenv(OPTIONS_VARIABLE) == nullptr) options = NO_DEFAULT_OPTIONS;
    show_default_options(out, options);
    std::fprintf(out, PAGE4_OPTIONS_TAIL, OPTIONS_VARIABLE);
    std::fputs(PAGE4_CODEPAGE, out);
    int cp = get_current_codepage();
    if (utf8_help())
        std::fprintf(out, PAGE4_CP_UTF8, utf8_unicode_version());
    else if (cp == -1)
        std::fputs(PAGE4_CP_UNKNOWN, out);
    else
        std::fprintf(out, PAGE4_CP_KNOWN, cp);
    std::fputs(PAGE4_CP_NOTES, out);
    if (utf8_help()) std::fputs(PAGE4_UTF8_NOTES, out);
    std::fprintf(out, PAGE4_STATUS, VERBOSE);
}

void show_page(int page, FILE *out) {
    if (page == FIRST_PAGE) {
        std::fprintf(out, BANNER, QUARN_VERSION, quarn_platform_name(), TOOL_CHAIN, QUARN_DATE);
        std::fputs(TITLE, out);
        std::fprintf(out, PAGE1, usage_line(), utf8_help() ? PAGE1_CP_UTF8 : PAGE1_CP);
        std::fflush(out);
        return;
    }
    std::fputs(usage_line(), out);
    switch (page) {
    case 2: std::fputs(PAGE2, out); break;
    case 3: std::fputs(PAGE3, out); break;
    case 4: show_page4(out); break;
    case 5: std::fputs(PAGE5, out); break;
    case 6: std::fprintf(out, PAGE6, QUARN_DATE); break;
    }
    std::fflush(out);
}

// Reads one key as wait_for_key does; the console must already be in single-key mode.
int read_key() {
    int c = console_getch();
    if (c != 0) return c;
    int scan = console_getch();
    return scan < 0 ? END_OF_INPUT : scan * 256;
}

int next_page(int page, int key) {
    switch (key) {
    case END_OF_INPUT:
    case 'Q':
    case 'q':
    case SCAN_END * 256:
        return LEAVE;
    case '-':
    case SCAN_UP * 256:
    case SCAN_PGUP * 256:
    case SCAN_LEFT * 256:
        return page > FIRST_PAGE ? page - 1 : FIRST_PAGE;
    case SCAN_HOME * 256:
        return FIRST_PAGE;
    }
    if (key >= '1' && key <= '6') return key - '0';
    return page + 1;
}

}  // namespace

int wait_for_key() {
    console_raw_begin();
    int key = read_key();
    console_raw_end();
    return key;
}

void one_line_help() {
    std::fputs(usage_line(), stderr);
    std::fflush(stderr);
}

void quarn_online_help() {
    console_raw_begin();
    for (int page = FIRST_PAGE; page != LEAVE;) {
        show_page(page, stderr);
        page = next_page(page, read_key());
    }
    console_raw_end();
    // The status line ends here, so that what comes next (the shell's prompt) starts a line.
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void quarn_full_help(FILE *out) {
    // The pages as the pager shows them, each status line ended.
    for (int page = FIRST_PAGE; page <= LAST_PAGE; page++) {
        show_page(page, out);
        std::fputc('\n', out);
    }
    std::fflush(out);
}
