// The options as a value: what read_options makes of a table of command lines, that reading
// writes no variable of the search state (a snapshot of them before and after every case), where
// it stops and what it says, and what apply_options and the derived settings make of a value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/options.h"
#include "driver/parallel_search.h"
#include "driver/state.h"
#include "platform/common/standard_input.h"

namespace {

using End = OptionsReading::End;
using Source = Options::PatternSource;

// Every variable of the state that the options or the steps of quarn_init write, as text.
std::map<std::string, std::string> option_state() {
    // Maps each variable's name to its value as text, so that two snapshots can be compared entry
    // by entry and a difference can be reported by name.
    std::map<std::string, std::string> s;
#define NUMBER(v) s[#v] = std::to_string(v)
// Copies the whole array by its size, so changes behind the terminator are seen too. It therefore
// works only for real arrays; for a pointer, sizeof would give the size of the pointer.
#define TEXT(v) s[#v] = std::string(reinterpret_cast<const char *>(v), sizeof v)
    NUMBER(VERBOSE); NUMBER(COUNT); NUMBER(FILEOUT); NUMBER(FILENAMEONLY); NUMBER(NOFILENAME);
    NUMBER(ALWAYSFILENAME); NUMBER(FNAME); NUMBER(POST_FILTER); NUMBER(MULTI_OUTPUT); NUMBER(PRINTPATTERN);
    NUMBER(PRINTFILENUMBER); NUMBER(LINENUM); NUMBER(BYTECOUNT); NUMBER(PRINTOFFSET); NUMBER(PRINTRECORD);
    NUMBER(INVERSE); NUMBER(SILENT); NUMBER(NOOUTPUTZERO); NUMBER(WORDBOUND); NUMBER(WHOLELINE);
    NUMBER(DELIMITER); NUMBER(OUTTAIL); NUMBER(RECURSIVE); NUMBER(BESTMATCH); NUMBER(NOPROMPT);
    NUMBER(CONSTANT); NUMBER(APPROX); NUMBER(D); NUMBER(I); NUMBER(S); NUMBER(DD); NUMBER(JUMP);
    NUMBER(NOUPPER); NUMBER(PAT_FILE); NUMBER(PAT_BUFFER); NUMBER(multifd); NUMBER(multilen);
    NUMBER(LIMITOUTPUT); NUMBER(LIMITTOTALFILE); NUMBER(LIMITPERFILE); NUMBER(D_length);
    NUMBER(original_D_length); NUMBER(Numfiles); NUMBER(copied_from_argv); NUMBER(CODEPAGE);
    NUMBER(CP_MAPPING); NUMBER(UTF8_MODE); NUMBER(parallel_workers_option); NUMBER(quarn_initialfd);
    TEXT(PAT_FILE_NAME); TEXT(Progname); TEXT(QUARNOPT_STR); TEXT(CODEPAGE_STR);
    TEXT(D_pattern); TEXT(original_D_pattern); TEXT(Pattern); TEXT(LUT); TEXT(metasymb);
#undef NUMBER
#undef TEXT
    // For these pointers only the address is recorded. That is enough to notice that a buffer or a
    // file list was replaced.
    s["multibuf"] = std::to_string(reinterpret_cast<uintptr_t>(multibuf));
    s["Textfiles"] = std::to_string(reinterpret_cast<uintptr_t>(Textfiles));
    // Reading standard input also changes state outside the value, so it is part of the snapshot.
    s["standard input read"] = std::to_string(standard_input_was_read());
    return s;
}

// A state far from the defaults, as a library caller's earlier call leaves it.
void leave_a_busy_state() {
    // The words move many settings off their defaults, and the name "prog" differs from the
    // "quarn" used by read. A reader that set a variable back to its default would thus be noticed
    // as well as one that stored an option.
    std::vector<std::string> words = {"prog", "-c", "-n", "-V0", "-3", "-iaw", "-d", "ab", "-L", "4:5:6",
                                      "-H", "here", "-j", "3", "-m", "one\ntwo", "-CP437", "/dev/null"};
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    EXITONERROR = 0;
    testing::internal::CaptureStderr();
    quarn_init(static_cast<int>(argv.size()), argv.data(), 3, 256, Pattern);
    testing::internal::GetCapturedStderr();
}

// Everything one call of read_options produced: its result, the options as a value, how and where
// the reading ended, and the text sent to both output streams.
struct Reading {
    int result;
    Options options;
    OptionsReading reading;
    std::string out, err;
};

// read_options on "quarn" and the words, with the pattern held to `room` bytes; checks that it
// changed no variable of the state.
Reading read(std::vector<std::string> words, size_t room = MAXCODED - 1) {
    words.insert(words.begin(), "quarn");
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Taken just before the call and again after it, so that nothing but read_options can account
    // for a difference.
    const auto before = option_state();
    Reading r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.result = read_options(static_cast<int>(words.size()), argv.data(), r.options, r.reading, room);
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    const auto after = option_state();
    for (const auto &[name, value] : before) EXPECT_EQ(value, after.at(name)) << name << " written by " << words[1];
    return r;
}

// Joins the words with spaces, to name the failing row in a message.
std::string joined(const std::vector<std::string> &words) {
    std::string s;
    for (const auto &w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// Takes only the text out of each ArgumentWord, so that lists can be compared with plain strings.
std::vector<std::string> texts(const std::vector<ArgumentWord> &words) {
    std::vector<std::string> t;
    for (const auto &w : words) t.push_back(w.text);
    return t;
}

// Runs a full quarn_init before each test. The values expected below must therefore come from the
// words or from the defaults of Options, and not from a state that happens to be untouched.
class OptionsValue : public testing::Test {
  protected:
    void SetUp() override { leave_a_busy_state(); }
};

}  // namespace

TEST_F(OptionsValue, WhatEachCommandLineSays) {
    struct Case {
        std::vector<std::string> words;
        // The checks get only the value and look at no global, since reading must leave the
        // globals alone.
        std::function<void(const Options &)> check;
    } cases[] = {
        {{"-2i", "abc", "f"},
         [](const Options &o) {
             // Needed beside the number itself: -0 and no number at all both give 0 errors, and
             // only this flag tells them apart.
             EXPECT_TRUE(o.errors_given);
             EXPECT_EQ(o.errors, 2);
             EXPECT_EQ(o.case_mapping, 0);  // the number takes the rest of the word
             EXPECT_EQ(o.pattern, "abc");
             EXPECT_EQ(o.pattern_source, Source::word);
             EXPECT_EQ(texts(o.file_words), std::vector<std::string>{"f"});
         }},
        {{"-i2", "abc"}, [](const Options &o) { EXPECT_EQ(o.errors, 2); EXPECT_EQ(o.case_mapping, 'i'); }},
        {{"-ia", "-i#", "abc"}, [](const Options &o) { EXPECT_EQ(o.case_mapping, '#'); }},
        {{"-i", "-i0", "abc"}, [](const Options &o) { EXPECT_EQ(o.case_mapping, 0); }},
        {{"-0", "abc"}, [](const Options &o) { EXPECT_TRUE(o.errors_given); EXPECT_EQ(o.errors, 0); }},
        {{"-L", "1:2:3", "abc"},
         [](const Options &o) {
             EXPECT_EQ(o.record_limit, 1);
             EXPECT_EQ(o.file_limit, 2);
             EXPECT_EQ(o.per_file_limit, 3);
         }},
        {{"-L::3", "abc"},
         [](const Options &o) {
             // A limit is never negative, as the reader refuses such numbers, so a sum of 0 means
             // that both empty parts were read as 0.
             EXPECT_EQ(o.record_limit + o.file_limit, 0);
             EXPECT_EQ(o.per_file_limit, 3);
         }},
        {{"-S2147483647", "-D", "abc"},
         [](const Options &o) {
             EXPECT_EQ(o.substitution_cost, 2147483647);
             // -D without a number gives a cost of 0, while the insertion cost, which is not
             // mentioned, keeps its default of 1.
             EXPECT_EQ(o.deletion_cost, 0);
             EXPECT_EQ(o.insertion_cost, 1);
             EXPECT_TRUE(o.costs_given);
         }},
        {{"-p", "-I2", "abc"},
         [](const Options &o) {
             // The value keeps both words as they were given. Only applied_insertion_cost combines
             // them, and there -p wins with a cost of 0.
             EXPECT_EQ(o.insertion_cost, 2);
             EXPECT_TRUE(o.free_insertions);
             EXPECT_EQ(applied_insertion_cost(o), 0);
         }},
        {{"-CP", "0437", "abc"}, [](const Options &o) { EXPECT_EQ(o.codepage, "0437"); }},
        {{"-CPutf-8", "abc"}, [](const Options &o) { EXPECT_EQ(o.codepage, "utf-8"); }},
        {{"-d", "ab", "-d", "$", "abc"},
         [](const Options &o) {
             EXPECT_EQ(o.delimiter, "$");
             // $ as a delimiter turns the tail on. The next row shows that it stays on even when a
             // later -d replaces the $.
             EXPECT_TRUE(o.tail);
             EXPECT_EQ(delimiter_pattern(o), "<$>; ");
         }},
        {{"-d$", "-d", "ab", "abc"}, [](const Options &o) { EXPECT_EQ(o.delimiter, "ab"); EXPECT_TRUE(o.tail); }},
        {{"-t", "-o", "abc"}, [](const Options &o) { EXPECT_TRUE(o.tail && o.no_tail); EXPECT_FALSE(output_tail(o)); }},
        {{"-lhc", "abc"},
         [](const Options &o) {
             // The value records all three letters. That -c cancels -l and -h appears only in the
             // derived settings below, so code that needs the effective setting must ask those
             // functions.
             EXPECT_TRUE(o.file_names_only && o.no_file_names && o.count);
             EXPECT_FALSE(lists_file_names_only(o));
             EXPECT_FALSE(hides_file_names(o));
         }},
        {{"-Gh", "abc"},
         [](const Options &o) {
             EXPECT_TRUE(o.whole_file_copy);
             // -G does not set count itself; counts_records takes it into account. Unlike -c, it
             // leaves -h in force.
             EXPECT_FALSE(o.count);
             EXPECT_TRUE(counts_records(o));
             EXPECT_TRUE(hides_file_names(o));
         }},
        {{"-VV", "abc"}, [](const Options &o) { EXPECT_EQ(o.verbosity, 2); }},
        {{"-V6", "abc"}, [](const Options &o) { EXPECT_EQ(o.verbosity, 1); EXPECT_EQ(o.errors, 6); }},
        {{"-H", "dir", "-CP437", "-j", "16", "abc"},
         [](const Options &o) {
             EXPECT_EQ(o.compare_directory, "dir");
             EXPECT_EQ(o.codepage, "437");
             EXPECT_EQ(o.workers, 16);
         }},
        {{"-", "-AbBgMnOPqrsuvyzZ", "abc"},
         [](const Options &o) {
             // Each letter of the word has its own field, joined here with && so that a single one
             // missing fails the check.
             EXPECT_TRUE(o.always_file_names && o.byte_counts && o.best_match && o.file_numbers);
             EXPECT_TRUE(o.multiple_output && o.line_numbers && o.post_filter && o.print_pattern);
             EXPECT_TRUE(o.match_offsets && o.recursive && o.silent && o.inverse && o.no_prompt);
             EXPECT_TRUE(o.no_zero_counts);
             EXPECT_FALSE(o.print_records);
         }},
        {{"-Ow", "abc"}, [](const Options &o) { EXPECT_TRUE(writes_multiple_output(o)); EXPECT_TRUE(o.word_bound); }},
        {{"-e", "-foo", "-e", "x", "abc", "def"},
         [](const Options &o) {
             // The dash at the start of the first -e word gets its backslash while it is read, and
             // the second word is then appended. As the pattern is given by -e, "abc" is a file
             // and not the pattern.
             EXPECT_EQ(o.pattern, "\\-foox");
             EXPECT_EQ(o.pattern_source, Source::option);
             EXPECT_EQ(texts(o.file_words), (std::vector<std::string>{"abc", "def"}));
         }},
        {{"-k", "a-b", "f"},
         [](const Options &o) {
             EXPECT_TRUE(o.literal);
             EXPECT_EQ(o.pattern, "a-b");  // escaped later, by the scan for the compiler
         }},
        {{"-m", "a\nb", "abc"},
         [](const Options &o) {
             EXPECT_TRUE(o.pattern_buffer_given);
             EXPECT_EQ(o.pattern_buffer, "a\nb");
             // The patterns are in the buffer, so no word is taken as the pattern and "abc" counts
             // as a file.
             EXPECT_EQ(o.pattern_source, Source::none);
             EXPECT_EQ(texts(o.file_words), std::vector<std::string>{"abc"});
         }},
        {{"-m", "", "abc"},
         [](const Options &o) {
             // An empty buffer counts as not given, so the next plain word is the pattern again.
             EXPECT_FALSE(o.pattern_buffer_given);
             EXPECT_EQ(o.pattern, "abc");
         }},
        {{"-f", "-", "abc"},
         [](const Options &o) {
             EXPECT_TRUE(o.pattern_file_given);
             // The value keeps the name as it was typed. The readable "(standard input)" is put in
             // its place only by apply_options.
             EXPECT_EQ(o.pattern_file, "-");
             EXPECT_EQ(o.pattern_source, Source::none);
         }},
        {{"-c", "-f"},
         [](const Options &o) {
             // An -f that ends the command line, with no name after it, is ignored without a
             // message, and reading still ends normally.
             EXPECT_FALSE(o.pattern_file_given);
             EXPECT_EQ(o.pattern_source, Source::none);
         }},
        {{"-Cx", "abc"}, [](const Options &o) { EXPECT_TRUE(o.whole_line); }},
    };
    for (const Case &c : cases) {
        Reading r = read(c.words);
        EXPECT_EQ(r.result, 0) << joined(c.words);
        EXPECT_EQ(r.reading.end, End::search) << joined(c.words);
        EXPECT_EQ(r.err, "") << joined(c.words);
        EXPECT_EQ(r.options.program_name, "quarn");
        c.check(r.options);
        // The reading hands its open descriptor to the caller, who has to close it; -1 means that
        // there is none.
        if (r.reading.pattern_file_fd >= 0) close(r.reading.pattern_file_fd);
    }
    // The unknown letter is reported on standard output, which is why the row above expects an
    // empty standard error. Reading goes on with the x after it.
    EXPECT_EQ(read({"-Cx", "abc"}).out, "no such option: -C\n");
}

TEST_F(OptionsValue, DefaultOptionsComeFirst) {
    // The quotes group words and are taken off when these are read, so the delimiter becomes a
    // bare $. The text kept in defaults still has them.
    setenv("QUARNOPTS", "-i -n '-d' '$'", 1);
    Reading r = read({"-i0", "abc"});
    unsetenv("QUARNOPTS");
    EXPECT_TRUE(r.options.defaults_given);
    EXPECT_EQ(r.options.defaults, "-i -n '-d' '$'");
    EXPECT_EQ(r.options.case_mapping, 0);
    EXPECT_TRUE(r.options.line_numbers);
    EXPECT_EQ(r.options.delimiter, "$");
    EXPECT_FALSE(read({"abc"}).options.defaults_given);
}

// The file of -f is opened where -f stands, once, and handed to the caller; a refusal after it
// closes it only when the refusal is about the pattern sources.
TEST_F(OptionsValue, PatternFileIsOpenedWhereItStands) {
    Reading r = read({"-f", "/dev/null", "-c", "abc"});
    // Must hold before the close below, which would otherwise be called with -1.
    ASSERT_GE(r.reading.pattern_file_fd, 0);
    EXPECT_EQ(r.options.pattern_file, "/dev/null");
    EXPECT_EQ(texts(r.options.file_words), std::vector<std::string>{"abc"});
    close(r.reading.pattern_file_fd);

    // The first file was already open when the second -f is refused. The descriptor of -1 shows
    // that it is not handed over.
    r = read({"-f", "/dev/null", "-f", "/dev/null"});
    EXPECT_EQ(r.reading.pattern_file_fd, -1);
    EXPECT_EQ(r.err, "quarn: multiple -f options\n");
    r = read({"-f", "/dev/null", "-m", "ab"});
    EXPECT_EQ(r.reading.pattern_file_fd, -1);
    EXPECT_EQ(r.err, "quarn: -f and -m are incompatible\n");
    r = read({"-m", "ab", "-f", "/dev/null"});
    EXPECT_EQ(r.reading.pattern_file_fd, -1);
    // The flag stays set although the text has been dropped, so after a refusal the flag alone
    // does not mean that there are patterns.
    EXPECT_TRUE(r.options.pattern_buffer_given);
    EXPECT_EQ(r.options.pattern_buffer, "");  // dropped with the refusal
}

// Reading stops at the first word that ends it; what was read before stays in the value, nothing
// after it is looked at, and a refusal is written once and kept with its kind.
TEST_F(OptionsValue, WhereReadingStops) {
    // Each row with words starts with -c, which must take effect. Many have an illegal -Q after
    // the word that ends the reading: if the reader went on, the -Q would change the end and the
    // message.
    struct Case {
        std::vector<std::string> words;
        int result;
        End end;
        int kind;
        const char *message;  // standard error, exactly
        // The number of bytes the pattern may have. Only the last row makes it small: "abcdef" has
        // 6 characters and 5 are allowed.
        size_t room;
    } cases[] = {
        {{}, -1, End::no_words, QUARN_ERROR_OPTION, "", 255},
        {{"-c", "--help", "-Q"}, 1, End::help, 0, "", 255},
        {{"-c", "--version", "-Q"}, 1, End::version, 0, "", 255},
        {{"-c", "-V", "-Q"}, 1, End::version_lines, 0, "", 255},
        {{"-c", "-Q", "-w", "-x"}, -1, End::usage, QUARN_ERROR_OPTION, "quarn: illegal option  -Q\n", 255},
        {{"-c", "--foo"}, -1, End::usage, QUARN_ERROR_OPTION, "quarn: illegal option  --\n", 255},
        {{"-c", "-S-5", "-Q"}, -1, End::refused, QUARN_ERROR_OPTION, "quarn: invalid error cost -5 for -S\n", 255},
        {{"-c", "-9"}, -1, End::refused, QUARN_ERROR_OPTION, "quarn: the maximum number of errors is 8\n", 255},
        {{"-c", "-w", "-x"}, -1, End::refused, QUARN_ERROR_OPTION,
         "quarn: illegal option combination (-x and -w)\n", 255},
        {{"-c", "-k", "a", "-n"}, -1, End::refused, QUARN_ERROR_OPTION,
         "quarn: -k should be the last option in the command\n", 255},
        {{"-c", "-d", ""}, -1, End::refused, QUARN_ERROR_OPTION,
         "quarn: the -d option must have a delimiter argument\n", 255},
        {{"-c", "-d", "abcdefghijklmnopq"}, -1, End::refused, QUARN_ERROR_OPTION,
         "quarn: delimiter pattern too long (has > 16 chars)\n", 255},
        {{"-c", "-j0"}, -1, End::refused, QUARN_ERROR_OPTION, "quarn: invalid number of workers 0 (1 to 1024)\n", 255},
        {{"-c", "-CP"}, -1, End::refused, QUARN_ERROR_OPTION,
         "quarn: a codepage number must follow the -CP option\n", 255},
        {{"-c", "-f", "/no/such/file", "-Q"}, -1, End::refused, QUARN_ERROR_INPUT,
         "quarn: can't open pattern file for reading: /no/such/file\n", 255},
        {{"-c", "-e", "abcdef", "-Q"}, -1, End::pattern_too_long, QUARN_ERROR_PATTERN,
         "quarn: pattern 'abcdef' does not fit in specified buffer\n", 5},
    };
    for (const Case &c : cases) {
        Reading r = read(c.words, c.room);
        EXPECT_EQ(r.result, c.result) << joined(c.words);
        EXPECT_EQ(r.reading.end, c.end) << joined(c.words);
        EXPECT_EQ(r.reading.error_kind, c.kind) << joined(c.words);
        EXPECT_EQ(r.err, c.message) << joined(c.words);
        if (c.message[0] != '\0') {
            // The stored message is the bare text. The program's name in front and the newline at
            // the end are added only when it is written, so rows without a message are skipped
            // here.
            EXPECT_EQ("quarn: " + r.reading.error_message + "\n", c.message);
        }
        // Shows that what was read before the stop is kept: -c is in every row but the empty one.
        EXPECT_EQ(r.options.count, !c.words.empty()) << joined(c.words);
        EXPECT_TRUE(r.options.file_words.empty()) << joined(c.words);
        // A pattern that is too long gives a negative result but does not count as a refusal, so
        // callers have to treat that end separately.
        EXPECT_EQ(r.reading.refused(), c.result < 0 && c.end != End::pattern_too_long) << joined(c.words);
    }
    // The name in the messages is the program's, as Progname holds it (at most 255 bytes).
    std::string name(300, 'q');
    // Calls read_options directly, because the helper read always uses "quarn" as the program
    // name. Of the 300 characters, 255 appear in the message.
    char *argv[] = {name.data(), const_cast<char *>("-Q"), nullptr};
    Options o;
    OptionsReading reading;
    testing::internal::CaptureStderr();
    read_options(2, argv, o, reading, 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(255, 'q') + ": illegal option  -Q\n");
}

TEST_F(OptionsValue, ApplyingSetsTheStateFromTheValue) {
    // Combines words that affect each other: -c against -l and -h, -o against -t and the $
    // delimiter, and -p against -I3. The state must receive the settled outcome of each pair.
    Reading r = read({"-lhct", "-o", "-p", "-I3", "-d", "$", "-Ow", "-V3", "-2", "abc"});
    apply_options(r.options);
    EXPECT_EQ(COUNT, 1);
    EXPECT_EQ(FILENAMEONLY, 0);
    EXPECT_EQ(NOFILENAME, 0);
    EXPECT_EQ(OUTTAIL, 0);
    EXPECT_EQ(I, 0);
    EXPECT_EQ(JUMP, 1);
    EXPECT_EQ(DELIMITER, 1);
    EXPECT_STREQ(D_pattern, "<$>; ");
    EXPECT_EQ(D_length, 2);
    EXPECT_STREQ(original_D_pattern, "<$>; ");
    EXPECT_EQ(MULTI_OUTPUT + POST_FILTER + WORDBOUND, 3);
    EXPECT_EQ(VERBOSE, 3);
    EXPECT_EQ(D, 2);
    EXPECT_EQ(APPROX, 1);
    EXPECT_STREQ(QUARNOPT_STR, "(no default options)");

    // A reading that stopped early: what only the whole command line decides is left as the
    // words had set it.
    apply_options(r.options, false);
    EXPECT_EQ(FILENAMEONLY, 1);
    EXPECT_EQ(NOFILENAME, 1);
    EXPECT_EQ(OUTTAIL, 1);
    EXPECT_EQ(I, 3);

    // The defaults.
    apply_options(Options());
    EXPECT_EQ(VERBOSE, 1);
    EXPECT_EQ(PRINTRECORD, 1);
    EXPECT_EQ(I + S + DD, 3);
    // One sum checks that all of these are off. A single setting left over from before would make
    // it differ from 0.
    EXPECT_EQ(COUNT + FILENAMEONLY + NOFILENAME + OUTTAIL + DELIMITER + JUMP + APPROX + D + PAT_FILE + PAT_BUFFER, 0);
    EXPECT_STREQ(D_pattern, "\n; ");
    EXPECT_EQ(D_length, 2);
    EXPECT_STREQ(CODEPAGE_STR, "");
    EXPECT_EQ(parallel_workers_option, 0);
    // The name comes from the default value too, and no longer from the "prog" of the fixture.
    EXPECT_STREQ(Progname, "quarn");

    // A dash names standard input. The state gets a readable name for it, for use where the
    // pattern file is named.
    r = read({"-f", "-", "abc"});
    apply_options(r.options);
    EXPECT_EQ(PAT_FILE, 1);
    EXPECT_STREQ(PAT_FILE_NAME, "(standard input)");
}

// Names are shown for more than one file unless they are switched off. ALWAYSFILENAME wins over
// both rules: with it set, the name appears for a single file even when NOFILENAME is set too.
TEST(FileNamesShown, ByTheOptionsAndTheNumberOfFiles) {
    struct Case {
        int always, never, files;
        bool shown;
    } cases[] = {
        {0, 0, 1, false}, {0, 0, 2, true}, {0, 1, 2, false}, {1, 0, 1, true}, {1, 1, 1, true}, {0, 0, 0, false},
    };
    for (const Case &c : cases) {
        // Sets the two globals directly, since file_names_shown takes only the number of files as
        // an argument.
        ALWAYSFILENAME = c.always;
        NOFILENAME = c.never;
        EXPECT_EQ(file_names_shown(c.files), c.shown) << c.always << c.never << c.files;
    }
}
