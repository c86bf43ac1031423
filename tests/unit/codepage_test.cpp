// The code-page tables, the construction of LUT and metasymb, the information lines, and the
// host's code-page query of the OS/2 program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/codepage.h"
#include "driver/state.h"
#include "driver/utf8_text.h"
#include "platform/common/locale_codepage.h"
#include "platform/os2/codepage_os2.h"

namespace {

// Almost every test here goes through settle(), which fills the globals that settle_codepage
// reads, captures what it prints, and leaves the outcome in CODEPAGE, LUT, metasymb and UTF8_MODE
// for the test to inspect. These globals keep the values of the last call, so each check has to
// stand before the next settle(). When no page is given, the locale variables decide, so the tests
// that depend on them fix them first with LocaleEnv. The two constants are indexes into the table
// CP, not page numbers; the first test ties them to 437 and 850.
constexpr int B437 = 0, B850 = 1;

// Sets the locale variables for one test and puts the old values back afterwards.
class LocaleEnv {
public:
    // A null argument unsets the variable, while "" leaves it set but empty. The cases need both,
    // because an empty variable must be passed over in the same way as a missing one. All three
    // variables are always written, so nothing from the host's own locale reaches the code under
    // test.
    LocaleEnv(const char *lc_all, const char *lc_ctype, const char *lang) {
        set("LC_ALL", lc_all);
        set("LC_CTYPE", lc_ctype);
        set("LANG", lang);
    }
    // Each name was saved once, so the order of restoring does not matter. The object must live as
    // long as the calls that depend on it; the loops below declare it inside the body so that one
    // case is undone before the next begins.
    ~LocaleEnv() {
        for (auto &s : saved_) {
            if (s.had) setenv(s.name.c_str(), s.value.c_str(), 1);
            else unsetenv(s.name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        // Tells an unset variable from an empty one: value is "" for both, and restoring an unset
        // variable as "" would change the environment for later tests.
        bool had;
    };
    std::vector<Saved> saved_;
    void set(const char *name, const char *value) {
        const char *old = std::getenv(name);
        // The old value is copied into a string before setenv or unsetenv runs, since either may
        // invalidate the pointer that getenv returned.
        saved_.push_back({name, old ? old : "", old != nullptr});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
};

// Runs settle_codepage with the given settings; returns what it wrote on standard output.
std::string settle(const char *cp_str, char mapping, int verbose) {
    // An empty cp_str stands for a run without -CP, which makes settle_codepage look at the
    // locale. The mapping is '\0' for no folding, or 'i', 'a' or '#' for -i, -ia and -i#.
    std::snprintf(CODEPAGE_STR, sizeof CODEPAGE_STR, "%s", cp_str);
    CP_MAPPING = mapping;
    VERBOSE = verbose;
    // Text that earlier code left in the stdio buffer would otherwise be flushed during the
    // capture and show up in the returned string.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    settle_codepage();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Splits at newlines. The final newline adds no empty line at the end, empty lines in between are
// kept, and a last line without a newline still counts: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string::npos) nl = s.size();
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace

TEST(CodePageData, SampleEntriesOfEveryColumn) {
    struct Case {
        // The three columns serve -i, -ia and -i#. Byte 0x8E of page 437 becomes 0x84 under -i and
        // 'a' under the other two. The class is 'a' for letters, '1' for digits and '#' for other
        // characters, while the control bytes sampled below 0x20 stand for themselves. The fields
        // are int, so 0x8E is compared as 142 and not as a negative char.
        int block, byte, lower, ascii, klass;
    } cases[] = {
        // Plain ASCII: letters fold in -i and -ia, digits and symbols keep their byte.
        {B437, 'A', 'a', 'a', 'a'},      {B850, 'Z', 'z', 'z', 'a'},
        {B437, 'b', 'b', 'b', 'a'},      {B850, 'a', 'a', 'a', 'a'},
        {B437, '0', '0', '0', '1'},      {B850, '1', '1', '1', '1'},
        {B437, '9', '9', '9', '1'},      {B850, '#', '#', '#', '#'},
        {B437, ' ', ' ', ' ', '#'},      {B850, '.', '.', '.', '#'},
        {B437, 0x7F, 0x7F, 0x7F, '#'},   {B850, 0x1F, 0x1F, 0x1F, 0x1F},
        {B437, 0x0A, 0x0A, 0x0A, 0x0A},  {B850, 0x00, 0x00, 0x00, 0x00},
        // Code page 437.
        {B437, 0x8E, 0x84, 'a', 'a'},    {B437, 0x84, 0x84, 'a', 'a'},
        {B437, 0x9A, 0x81, 'u', 'a'},    {B437, 0x90, 0x82, 'e', 'a'},
        {B437, 0x80, 0x87, 'c', 'a'},    {B437, 0xA5, 0xA4, 'n', 'a'},
        {B437, 0x82, 0x82, 'e', 'a'},    {B437, 0x9B, 0x9B, 'c', '#'},
        {B437, 0xAD, 0xAD, '!', '#'},    {B437, 0xF1, 0xF1, '+', '#'},
        {B437, 0xFD, 0xFD, '2', '1'},    {B437, 0xAC, 0xAC, '4', '1'},
        {B437, 0xF3, 0xF3, '<', '#'},    {B437, 0xF2, 0xF2, '>', '#'},
        {B437, 0xA8, 0xA8, '?', '#'},    {B437, 0xE1, 0xE1, 'b', 'a'},
        {B437, 0xE2, 0xE2, 'g', 'a'},    {B437, 0xEE, 0xEE, 'e', 'a'},
        {B437, 0x9F, 0x9F, 'f', '#'},    {B437, 0x98, 0x98, 'y', 'a'},
        {B437, 0xE9, 0xE9, 't', 'a'},    {B437, 0xED, 0xED, 'p', 'a'},
        {B437, 0xEF, 0xEF, 0xEF, '#'},   {B437, 0xFC, 0xFC, 0xFC, 'a'},
        {B437, 0x91, 0x91, 'a', '#'},    {B437, 0x92, 0x91, 'a', '#'},
        {B437, 0xB6, 0xB6, 0xB6, '#'},   {B437, 0xFF, 0xFF, 0xFF, '#'},
        // Code page 850.
        {B850, 0x8E, 0x84, 'a', 'a'},    {B850, 0xB6, 0x83, 'a', 'a'},
        {B850, 0xB7, 0x85, 'a', 'a'},    {B850, 0xD2, 0x88, 'e', 'a'},
        {B850, 0xDE, 0x8D, 'i', 'a'},    {B850, 0xE2, 0x93, 'o', 'a'},
        {B850, 0xEB, 0x97, 'u', 'a'},    {B850, 0xB5, 0xA0, 'a', 'a'},
        {B850, 0xC7, 0xC6, 'a', 'a'},    {B850, 0xD1, 0xD0, 'd', '#'},
        {B850, 0xED, 0xEC, 'y', 'a'},    {B850, 0xE5, 0xE4, 'o', 'a'},
        {B850, 0xAA, 0xAA, '#', '#'},    {B850, 0xFB, 0xFB, '1', '1'},
        {B850, 0xF3, 0xF3, '3', '1'},    {B850, 0xFC, 0xFC, '3', '1'},
        {B850, 0xAE, 0xAE, '<', '#'},    {B850, 0xA9, 0xA9, 'r', '#'},
        {B850, 0xE1, 0xE1, 's', 'a'},    {B850, 0x9E, 0x9E, 'x', '#'},
        {B850, 0xBE, 0xBE, 'y', '#'},    {B850, 0xCF, 0xCF, 'o', '#'},
        {B850, 0xB8, 0xB8, 'c', '#'},    {B850, 0xF4, 0xF4, 'p', '#'},
        {B850, 0x9B, 0x9B, 'o', 'a'},    {B850, 0x9C, 0x9C, 'b', '#'},
        {B850, 0x9D, 0x9D, 'o', 'a'},    {B850, 0xE7, 0xE7, 'p', '#'},
        {B850, 0xE6, 0xE6, 'm', 'a'},    {B850, 0xE8, 0xE8, 'p', '#'},
        {B850, 0xD5, 0xD5, 'i', 'a'},    {B850, 0xD8, 0x8B, 'i', 'a'},
        {B850, 0xF1, 0xF1, 0xF1, '#'},   {B850, 0xFD, 0xFD, '2', '1'},
    };
    // If the blocks of CP were ever reordered, these two lines would name the cause of the many
    // mismatches that follow.
    EXPECT_EQ(CP[B437].number, 437);
    EXPECT_EQ(CP[B850].number, 850);
    for (const Case &c : cases) {
        const CodePageEntry &e = CP[c.block].entry[c.byte];
        SCOPED_TRACE(testing::Message() << "code page " << CP[c.block].number << " byte 0x"
                                        << std::hex << c.byte);
        EXPECT_EQ(e.lower, c.lower);
        EXPECT_EQ(e.ascii, c.ascii);
        EXPECT_EQ(e.klass, c.klass);
    }
}

TEST(CodePageData, MetasymbolBytesInOrder) {
    const std::vector<int> expected[NUM_CODEPAGES] = {
        {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
         0xCA},
        {0xB0, 0xB1, 0xB2, 0xB4, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC,
         0xCD},
    };
    for (int b = 0; b < NUM_CODEPAGES; b++) {
        // Starting from -1 makes a rank that no byte claims visible in the comparison with the
        // expected list.
        std::vector<int> got(MAXSYM, -1);
        int count = 0;
        for (int v = 0; v < 256; v++) {
            // The field holds a rank counted from 1, with 0 for an ordinary byte, hence the k - 1
            // below. On page 437 byte 0xB3 has rank 4 and lands in got[3]; page 850 has 0xB4
            // there.
            int k = CP[b].entry[v].metasymbol;
            if (k == 0) continue;
            // The range checks must be fatal, because k - 1 is used as an index right after them.
            ASSERT_GE(k, 1);
            ASSERT_LE(k, MAXSYM);
            got[k - 1] = v;
            count++;
        }
        // Catches two bytes that share a rank: the second would silently overwrite the first in
        // got, but the count would be too high.
        EXPECT_EQ(count, MAXSYM);
        EXPECT_EQ(got, expected[b]) << "code page " << CP[b].number;

        // Settling the page publishes them in metasymb and keeps them out of every folding,
        // although the class column files them under '#'.
        for (char mapping : {'\0', 'i', 'a', '#'}) {
            settle(b == B437 ? "437" : "850", mapping, 1);
            for (int k = 0; k < MAXSYM; k++) {
                EXPECT_EQ(metasymb[k], expected[b][k]);
                EXPECT_EQ(LUT[expected[b][k]], expected[b][k]) << "mapping " << mapping;
            }
        }
        // Shows that the unchanged LUT values above come from a special rule: by the class column
        // alone, 0xB0 would have turned into '#' under -i#.
        EXPECT_EQ(CP[b].entry[0xB0].klass, '#');
    }
}

TEST(CodePageLut, BuiltFromTheChosenColumnAndIdempotent) {
    for (const char *cp : {"437", "850"}) {
        const int b = std::strcmp(cp, "437") == 0 ? B437 : B850;
        for (char mapping : {'\0', 'i', 'a', '#'}) {
            settle(cp, mapping, 1);
            SCOPED_TRACE(testing::Message() << "code page " << cp << " mapping '" << mapping << "'");
            EXPECT_EQ(CODEPAGE, b);
            for (int v = 0; v < 256; v++) {
                const CodePageEntry &e = CP[b].entry[v];
                // Works out the expected byte from the table, independently of the code that fills
                // LUT. Without a mapping each byte stands for itself.
                int want = mapping == 'i'   ? e.lower
                           : mapping == 'a' ? e.ascii
                           : mapping == '#' ? e.klass
                                            : v;
                // Has to come after the choice of column, as it overrides whichever one was taken.
                if (e.metasymbol) want = v;
                ASSERT_EQ(LUT[v], want) << "byte " << v;
                // Folding a folded byte changes nothing: pattern and text meet in one form.
                ASSERT_EQ(LUT[LUT[v]], LUT[v]) << "byte " << v;
            }
        }
    }
    // The folding that matters for searching, in the words of a user.
    settle("437", 'i', 1);
    EXPECT_EQ(LUT[0x8E], LUT[0x84]);
    settle("850", 'i', 1);
    EXPECT_EQ(LUT[0xB6], LUT[0x83]);
    settle("850", 'a', 1);
    EXPECT_EQ(LUT[0x82], 'e');
    // Under -i# '7' and '1' both become '1', 'L' and 'z' both become 'a', and the space and '!'
    // both become '#'.
    settle("437", '#', 1);
    EXPECT_EQ(LUT['7'], LUT['1']);
    EXPECT_EQ(LUT['L'], LUT['z']);
    EXPECT_EQ(LUT[' '], LUT['!']);
}

TEST(CodePageSettle, ChoiceOfPageAndInformationLines) {
    LocaleEnv env(nullptr, nullptr, "C");
    // With this variable set, the cases at verbosity 3 and 4 would get an extra line about default
    // options. LocaleEnv does not handle it.
    unsetenv("QUARNOPTS");
    struct Case {
        const char *cp;
        char mapping;
        // The levels add up: 2 names the mapping, 3 puts the page in front of it, and 4 puts a
        // warning before both when the page is not usable. The warning shows the number that was
        // understood: 999 as typed, 0 for "abc", and -1 when the locale names no page.
        int verbose;
        int block;
        const char *out;
    } cases[] = {
        {"437", 'i', 1, B437, ""},
        {"437", 'i', 2, B437, "QUARN -- INFO: mapping all upper ISO characters to lower ISO\n"},
        {"850", 'a', 2, B850, "QUARN -- INFO: mapping all ISO characters to ASCII\n"},
        {"850", '#', 2, B850,
         "QUARN -- INFO: mapping letters to letters, digits to digits, others to others\n"},
        {"850", '\0', 2, B850, "QUARN -- INFO: case sensitive search\n"},
        {"437", '\0', 3, B437,
         "QUARN -- INFO: using codepage 437\nQUARN -- INFO: case sensitive search\n"},
        // An unknown page falls back to 850; only -V4 and above say so.
        {"999", 'i', 3, B850,
         "QUARN -- INFO: using codepage 850\n"
         "QUARN -- INFO: mapping all upper ISO characters to lower ISO\n"},
        {"999", 'i', 4, B850,
         "QUARN -- WARNING: The codepage (999) is wrong or could not be detected.\n"
         "QUARN -- INFO: using codepage 850\n"
         "QUARN -- INFO: mapping all upper ISO characters to lower ISO\n"},
        {"abc", '\0', 4, B850,
         "QUARN -- WARNING: The codepage (0) is wrong or could not be detected.\n"
         "QUARN -- INFO: using codepage 850\nQUARN -- INFO: case sensitive search\n"},
        // No -CP: the console is asked, and a C locale names no code page.
        {"", 'i', 4, B850,
         "QUARN -- WARNING: The codepage (-1) is wrong or could not be detected.\n"
         "QUARN -- INFO: using codepage 850\n"
         "QUARN -- INFO: mapping all upper ISO characters to lower ISO\n"},
        {"", 'i', 0, B850, ""},
    };
    for (const Case &c : cases) {
        std::string out = settle(c.cp, c.mapping, c.verbose);
        SCOPED_TRACE(testing::Message() << "-CP" << c.cp << " -V" << c.verbose);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(CODEPAGE, c.block);
    }

    // The default options are named at -V3 when the variable is set.
    setenv("QUARNOPTS", "-i -n", 1);
    // settle() sets only page, mapping and verbosity, so the text to be printed has to be put in
    // place here, beside the environment variable.
    std::snprintf(QUARNOPT_STR, sizeof QUARNOPT_STR, "%s", "-i -n");
    EXPECT_EQ(settle("437", 'i', 3),
              "QUARN -- INFO: using default options -i -n\n"
              "QUARN -- INFO: using codepage 437\n"
              "QUARN -- INFO: mapping all upper ISO characters to lower ISO\n");
    unsetenv("QUARNOPTS");
}

TEST(CodePageSettle, TableDumpAtVerbosity5) {
    unsetenv("QUARNOPTS");
    for (int b : {B437, B850}) {
        std::vector<std::string> lines = lines_of(settle(b == B437 ? "437" : "850", '\0', 5));
        // Two information lines, the table's heading and one row per byte make 259. The check is
        // fatal because the rows are indexed below. It also shows that byte 0x0A is not printed
        // raw, as that would split its row in two.
        ASSERT_EQ(lines.size(), 2u + 1u + 256u);
        EXPECT_EQ(lines[0], b == B437 ? "QUARN -- INFO: using codepage 437"
                                      : "QUARN -- INFO: using codepage 850");
        EXPECT_EQ(lines[1], "QUARN -- INFO: case sensitive search");
        EXPECT_EQ(lines[2], "QUARN -- INFO: translation look-up tables for -i, -ia and -i# options:");
        const std::string *table = &lines[3];
        EXPECT_EQ(table[0x05],
                  "-i0: . (005 05h) => -i: . (005 05h)  -ia: . (005 05h)  -i#: . (005 05h) ");
        EXPECT_EQ(table[0x41],
                  "-i0: A (065 41h) => -i: a (097 61h)  -ia: a (097 61h)  -i#: a (097 61h) ");
        EXPECT_EQ(table[0x20],
                  "-i0:   (032 20h) => -i:   (032 20h)  -ia:   (032 20h)  -i#: # (035 23h) ");
        // Both pages hold the same entries for 0x8E, so one expected row fits either pass of the
        // loop.
        EXPECT_EQ(table[0x8E], "-i0: \x8E (142 8Eh) => -i: \x84 (132 84h)  -ia: a (097 61h)  "
                               "-i#: a (097 61h) ");
        // A metasymbol byte: its class column still says '#'.
        EXPECT_EQ(table[0xB0], "-i0: \xB0 (176 B0h) => -i: \xB0 (176 B0h)  -ia: \xB0 (176 B0h)  "
                               "-i#: # (035 23h)  metasymbol; not searchable");
        int marked = 0;
        for (int v = 0; v < 256; v++) {
            bool meta = CP[b].entry[v].metasymbol > 0;
            const std::string tail = " metasymbol; not searchable";
            // The length is compared first because the subtraction is unsigned and would wrap
            // around for a row shorter than the tail.
            bool has = table[v].size() > tail.size() &&
                       table[v].compare(table[v].size() - tail.size(), tail.size(), tail) == 0;
            EXPECT_EQ(has, meta) << "byte " << v;
            marked += has;
        }
        EXPECT_EQ(marked, MAXSYM);
    }
    // The dump shows the block whatever the mapping, and 437's own data.
    std::vector<std::string> lines = lines_of(settle("437", 'a', 5));
    ASSERT_EQ(lines.size(), 259u);
    // This byte tells the pages apart: on page 850 the row would show 83h under -i and 'a' under
    // -ia and -i#.
    EXPECT_EQ(lines[3 + 0xB6], "-i0: \xB6 (182 B6h) => -i: \xB6 (182 B6h)  -ia: \xB6 (182 B6h)  "
                               "-i#: # (035 23h) ");
}

TEST(CodePageQuery, LocaleCharsetNamesThePage) {
    struct Case {
        const char *lc_all, *lc_ctype, *lang;
        // The number is -1 when the locale names neither page. A modifier after '@' is ignored and
        // a value without a dot is read as a charset, but the name must match as a whole:
        // "IBM4370" and "CP-850" give -1.
        int codepage;   // what get_current_codepage says
    } cases[] = {
        {nullptr, nullptr, "en_US.IBM437", 437},
        {nullptr, nullptr, "de_DE.cp850", 850},
        {nullptr, nullptr, "fr_FR.Cp437@euro", 437},
        {nullptr, nullptr, "ibm850", 850},
        {nullptr, nullptr, "850", 850},
        {nullptr, nullptr, "C.437", 437},
        {"de_DE.IBM850", nullptr, "en_US.IBM437", 850},   // LC_ALL first
        {"", "en_US.CP437", "de_DE.IBM850", 437},         // an empty one is passed over
        {nullptr, "C", "en_US.IBM437", -1},               // the first one set decides
        {nullptr, nullptr, "C.UTF-8", -1},
        {nullptr, nullptr, "POSIX", -1},
        {nullptr, nullptr, "en_US.ISO-8859-1", -1},
        {nullptr, nullptr, "en_US.IBM4370", -1},
        {nullptr, nullptr, "en_US.CP-850", -1},
        {nullptr, nullptr, nullptr, -1},
    };
    for (const Case &c : cases) {
        LocaleEnv env(c.lc_all, c.lc_ctype, c.lang);
        SCOPED_TRACE(testing::Message() << "LC_ALL=" << (c.lc_all ? c.lc_all : "(unset)")
                                        << " LC_CTYPE=" << (c.lc_ctype ? c.lc_ctype : "(unset)")
                                        << " LANG=" << (c.lang ? c.lang : "(unset)"));
        EXPECT_EQ(get_current_codepage(), c.codepage);

        // The system call's shape: the current page first in the list, and never an error.
        ULONG list[8] = {};
        // A value the call would not produce, so the check for 0 below fails if the call leaves
        // the count untouched.
        ULONG bytes = 99;
        EXPECT_EQ(DosQueryCp(sizeof list, list, &bytes), NO_ERROR);
        if (c.codepage > 0) {
            // list[0] means something only if at least one entry was written. More entries may
            // follow it, so only the bounds of the size are checked.
            ASSERT_GE(bytes, sizeof(ULONG));
            EXPECT_LE(bytes, sizeof list);
            EXPECT_EQ(list[0], static_cast<ULONG>(c.codepage));
        } else {
            EXPECT_EQ(bytes, 0u);
        }
    }
    // A list without room for one entry is refused.
    LocaleEnv env(nullptr, nullptr, "en_US.IBM437");
    ULONG one = 0, bytes = 0;
    // One byte less than a single entry is the largest size that must be refused; the next call
    // shows that exactly one entry's room is enough. The returned size counts bytes, not entries.
    EXPECT_EQ(DosQueryCp(sizeof one - 1, &one, &bytes), ERROR_CPLIST_TOO_SMALL);
    EXPECT_EQ(DosQueryCp(sizeof one, &one, &bytes), NO_ERROR);
    EXPECT_EQ(bytes, sizeof one);
    EXPECT_EQ(one, 437u);
}

TEST(CodePageSettle, DetectedPageIsUsedWithoutMinusCP) {
    unsetenv("QUARNOPTS");
    LocaleEnv env(nullptr, nullptr, "en_US.IBM437");
    // Verbosity 4 is chosen because a failed detection would print its warning there; its absence
    // shows that the page really came from the locale.
    EXPECT_EQ(settle("", 'i', 4),
              "QUARN -- INFO: using codepage 437\n"
              "QUARN -- INFO: mapping all upper ISO characters to lower ISO\n");
    EXPECT_EQ(CODEPAGE, B437);
    // -CP wins over the console.
    settle("850", 'i', 1);
    EXPECT_EQ(CODEPAGE, B850);
}

// UTF-8 is chosen by -CP (three spellings, any case) or, without -CP, by the charset of the first
// locale variable that is set and not empty; -CP437 and -CP850 still choose bytes.
TEST(CodePageSettle, Utf8ByOptionOrLocale) {
    unsetenv("QUARNOPTS");
    // The Unicode version is asked from the program, so the expected line stays right when the
    // character data is updated.
    const std::string utf8_line =
        std::string("QUARN -- INFO: using codepage UTF-8 (Unicode ") + utf8_unicode_version() + ")\n";
    struct Case {
        const char *lc_all, *lc_ctype, *lang, *cp;
        bool utf8;
    } cases[] = {
        {nullptr, nullptr, "C.UTF-8", "", true},
        {nullptr, nullptr, "en_US.utf8", "", true},
        {nullptr, nullptr, "de_DE.Utf-8@euro", "", true},
        {"", "fr_FR.UTF-8", "C", "", true},            // an empty LC_ALL is skipped
        {"C", "fr_FR.UTF-8", "C.UTF-8", "", false},    // the first one set decides
        {"POSIX", nullptr, nullptr, "", false},
        {nullptr, nullptr, nullptr, "", false},
        {nullptr, nullptr, "en_US.ISO-8859-1", "", false},
        {nullptr, nullptr, "UTF-8", "", false},        // no charset part
        {nullptr, nullptr, "C", "utf8", true},
        {nullptr, nullptr, "C", "UTF-8", true},
        {nullptr, nullptr, "C", "65001", true},
        {nullptr, nullptr, "C.UTF-8", "850", false},
        {nullptr, nullptr, "C.UTF-8", "437", false},
        {nullptr, nullptr, "C.UTF-8", "utf16", false},
    };
    for (const Case &c : cases) {
        LocaleEnv env(c.lc_all, c.lc_ctype, c.lang);
        // Verbosity 3 is the lowest at which the page is named, and the line is needed to check
        // the choice from outside as well as through UTF8_MODE.
        std::string out = settle(c.cp, '\0', 3);
        SCOPED_TRACE(testing::Message() << "LANG=" << (c.lang ? c.lang : "-") << " -CP" << c.cp);
        EXPECT_EQ(UTF8_MODE != 0, c.utf8);
        // Works in both directions: the line must appear for UTF-8 and must be missing otherwise.
        // With "utf16" the locale asks for UTF-8, yet a -CP value that is not recognised still
        // keeps the locale from being used.
        EXPECT_EQ(out.find(utf8_line) != std::string::npos, c.utf8) << out;
        if (c.utf8) {
            // ASCII folds as on the byte pages; the bytes from 80h on are character codes.
            EXPECT_EQ(CODEPAGE, B850);
            for (int v = 0x80; v < 256; v++) ASSERT_EQ(LUT[v], v);
        }
    }
    LocaleEnv env(nullptr, nullptr, "C.UTF-8");
    settle("", 'i', 1);
    EXPECT_EQ(LUT['A'], 'a');
    // 0xC3 is the first byte of two-byte characters such as C3 84; changing it alone would turn
    // the sequence into another character or an invalid one.
    EXPECT_EQ(LUT[0xC3], 0xC3);
}
