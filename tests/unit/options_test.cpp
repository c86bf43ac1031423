// Option reading through the library entry, where fatal errors return instead of ending the
// process: what each word sets, the pattern's own rewriting, and the results and errno values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/state.h"

namespace {

// What one call of quarn_init gave back: its result, errno right after it, and all it wrote to
// standard error.
struct InitRun {
    int result;
    int err;
    std::string stderr_text;
};

// Calls quarn_init with "quarn" as the program name followed by the words. The words are taken by
// value because argv needs pointers to writable strings, and they must not change once those
// pointers are collected.
InitRun init(std::vector<std::string> words, int patbuflen = 256, char *patbuf = Pattern) {
    words.insert(words.begin(), "quarn");
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // With this at 0 a fatal error comes back as a result. Otherwise it would end the test
    // process.
    EXITONERROR = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int r = quarn_init(static_cast<int>(words.size()), argv.data(), 3, patbuflen, patbuf);
    // Read before the captured streams are fetched, since the file calls behind that may change
    // errno.
    int e = errno;
    testing::internal::GetCapturedStdout();
    return {r, e, testing::internal::GetCapturedStderr()};
}

// Runs f with descriptor 0 replaced by fd, then puts the old standard input back.
template <typename F>
void with_standard_input(int fd, F f) {
    // The duplicate keeps the old standard input open while descriptor 0 is replaced. A failed
    // ASSERT inside f only leaves f, so the restoring lines below still run.
    int saved = dup(0);
    dup2(fd, 0);
    f();
    dup2(saved, 0);
    close(saved);
}

}  // namespace

// Each row ends with the pattern "abc" and one existing file, so the loop can expect the same
// result, pattern and file count for all of them. The rows also fix how options interact: -c
// cancels -l and -h, -p overrides -I2, and the last -i decides.
TEST(Options, WhatTheWordsSet) {
    struct Case {
        std::vector<std::string> words;
        // A plain function pointer is enough: the checks capture nothing and read the global state
        // that quarn_init has set.
        void (*check)();
    } cases[] = {
        {{"-2i", "abc", "/dev/null"}, [] { EXPECT_EQ(D, 2); EXPECT_EQ(APPROX, 1); EXPECT_EQ(NOUPPER, 0); }},
        {{"-i2", "abc", "/dev/null"}, [] { EXPECT_EQ(D, 2); EXPECT_EQ(NOUPPER, 1); EXPECT_EQ(CP_MAPPING, 'i'); }},
        {{"-ia", "-i#", "abc", "/dev/null"}, [] { EXPECT_EQ(CP_MAPPING, '#'); }},
        {{"-i", "-i0", "abc", "/dev/null"}, [] { EXPECT_EQ(NOUPPER, 0); EXPECT_EQ(CP_MAPPING, 0); }},
        {{"-L", "5", "abc", "/dev/null"},
         [] { EXPECT_EQ(LIMITOUTPUT, 5); EXPECT_EQ(LIMITTOTALFILE, 0); EXPECT_EQ(LIMITPERFILE, 0); }},
        {{"-L5:", "abc", "/dev/null"}, [] { EXPECT_EQ(LIMITOUTPUT, 5); EXPECT_EQ(LIMITTOTALFILE, 0); }},
        {{"-L", "1:2:3", "abc", "/dev/null"}, [] { EXPECT_EQ(LIMITPERFILE, 3); EXPECT_EQ(LIMITTOTALFILE, 2); }},
        {{"-L::3", "abc", "/dev/null"}, [] { EXPECT_EQ(LIMITOUTPUT, 0); EXPECT_EQ(LIMITTOTALFILE, 0); EXPECT_EQ(LIMITPERFILE, 3); }},
        {{"-L", "2147483647:0", "abc", "/dev/null"}, [] { EXPECT_EQ(LIMITOUTPUT, 2147483647); }},
        {{"-S2147483647", "-D", "abc", "/dev/null"}, [] { EXPECT_EQ(S, 2147483647); EXPECT_EQ(DD, 0); EXPECT_EQ(JUMP, 1); }},
        {{"-CP", "0437", "abc", "/dev/null"}, [] { EXPECT_EQ(CODEPAGE, 0); }},
        {{"-CPutf-8", "abc", "/dev/null"}, [] { EXPECT_EQ(UTF8_MODE, 1); }},
        {{"-d", "$", "abc", "/dev/null"},
         [] {
             EXPECT_EQ(DELIMITER, 1);
             // No -t is given here. The delimiter $ turns this on by itself.
             EXPECT_EQ(OUTTAIL, 1);
             EXPECT_STREQ(D_pattern, "<$>; ");
             EXPECT_EQ(D_length, 2);
             EXPECT_STREQ(original_D_pattern, "<$>; ");
         }},
        {{"-t", "-o", "abc", "/dev/null"}, [] { EXPECT_EQ(OUTTAIL, 0); }},
        {{"-lhc", "abc", "/dev/null"}, [] { EXPECT_EQ(FILENAMEONLY, 0); EXPECT_EQ(NOFILENAME, 0); EXPECT_EQ(COUNT, 1); }},
        {{"-Gh", "abc", "/dev/null"}, [] { EXPECT_EQ(NOFILENAME, 1); EXPECT_EQ(FILEOUT, 1); EXPECT_EQ(COUNT, 1); }},
        {{"-D3", "-I2", "-S4", "abc", "/dev/null"}, [] { EXPECT_EQ(DD, 3); EXPECT_EQ(I, 2); EXPECT_EQ(S, 4); EXPECT_EQ(JUMP, 1); }},
        {{"-p", "-I2", "abc", "/dev/null"}, [] { EXPECT_EQ(I, 0); }},
        {{"-VV", "abc", "/dev/null"}, [] { EXPECT_EQ(VERBOSE, 2); }},
        {{"-V6", "abc", "/dev/null"}, [] { EXPECT_EQ(D, 6); }},
        {{"-H", "dir", "-CP437", "abc", "/dev/null"}, [] { EXPECT_STREQ(CODEPAGE_STR, "437"); }},
        {{"-", "-AbBgMnOPqrsuvyzZ", "abc", "/dev/null"},
         [] {
             // The flags are 0 or 1, so a sum of 6 means that all six are set.
             EXPECT_EQ(ALWAYSFILENAME + BYTECOUNT + BESTMATCH + PRINTFILENUMBER + MULTI_OUTPUT + LINENUM, 6);
             EXPECT_EQ(POST_FILTER + PRINTPATTERN + PRINTOFFSET + RECURSIVE + SILENT + INVERSE, 6);
             EXPECT_EQ(NOPROMPT + NOOUTPUTZERO, 2);
             EXPECT_EQ(PRINTRECORD, 0);
         }},
    };
    for (const Case &c : cases) {
        InitRun r = init(c.words);
        // On success the result is the length of the pattern, 3 for "abc".
        EXPECT_EQ(r.result, 3) << c.words[0];
        EXPECT_STREQ(Pattern, "abc") << c.words[0];
        EXPECT_EQ(Numfiles, 1) << c.words[0];
        c.check();
        // VERBOSE goes back to its default, as rows such as -VV leave it at another value.
        VERBOSE = 1;
    }
}

// A number that is negative, too large for an int or not a number at all is refused with a message
// naming the option, never read as the part of it that looks like one.
TEST(Options, NumbersThatAreNotNumbers) {
    // 2147483648 is one more than the largest int. 4294967297 is 2 to the 32nd plus 1, which would
    // turn into 1 if it were cut to 32 bits. "1e5" and "0x10" begin with valid digits, so a reader
    // that stops at the first bad character would take them for 1 and 0.
    struct Case {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"-S-5"}, "quarn: invalid error cost -5 for -S\n"},
        {{"-S2147483648"}, "quarn: invalid error cost 2147483648 for -S\n"},
        {{"-I1x"}, "quarn: invalid error cost 1x for -I\n"},
        {{"-D+2"}, "quarn: invalid error cost +2 for -D\n"},
        {{"-L", "abc"}, "quarn: invalid output limit abc\n"},
        {{"-L", "4294967297"}, "quarn: invalid output limit 4294967297\n"},
        {{"-L", "1e5"}, "quarn: invalid output limit 1e5\n"},
        {{"-L", "0x10"}, "quarn: invalid output limit 0x10\n"},
        {{"-L", "1:2:3:4"}, "quarn: invalid output limit 1:2:3:4\n"},
        {{"-L", "5:x"}, "quarn: invalid output limit 5:x\n"},
        {{"-L", " 5"}, "quarn: invalid output limit  5\n"},
        {{"-CP9999999999"}, "quarn: invalid codepage number 9999999999 for -CP\n"},
        {{"-CPX"}, "quarn: invalid codepage number X for -CP\n"},
        {{"-CP", "-850"}, "quarn: invalid codepage number -850 for -CP\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = c.words;
        // A valid pattern and file follow, so the number is the only thing that can be refused.
        words.insert(words.end(), {"abc", "/dev/null"});
        InitRun r = init(words);
        EXPECT_EQ(r.result, -1) << c.words[0];
        EXPECT_EQ(r.err, 123) << c.words[0];
        EXPECT_EQ(r.stderr_text, c.message);
    }
}

// The largest pattern buffer is 340000 bytes. A word that long reaches the option reader only
// from a library caller (a command line holds no word of more than 128 KiB).
TEST(Options, PatternBufferOfAtMost340000Bytes) {
    // One byte over the limit. Two messages are expected, the one about the size first and then
    // the general one about the pattern buffer.
    InitRun r = init({"-m", std::string(340001, 'a'), "/dev/null"});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, 123);
    EXPECT_EQ(r.stderr_text, "quarn: pattern buffer too large (> 340000 B)\nquarn: error in processing pattern buffer\n");
    r = init({"-m", std::string(340000, 'a'), "/dev/null"});
    // Success too, although it is 0: the patterns come from -m, so there is no pattern whose
    // length could be returned. PAT_BUFFER below tells that the buffer was accepted.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(PAT_BUFFER, 1);
}

TEST(Options, PatternRewriting) {
    // A dash outside brackets gets a backslash so that it is taken literally. One inside brackets
    // marks a range and stays, and one that already has a backslash does not get a second. Several
    // -e words are joined into one pattern.
    struct Case {
        std::vector<std::string> words;
        const char *pattern;
    } cases[] = {
        {{"-e", "-foo", "/dev/null"}, "\\-foo"},
        {{"a-b[x-y]\\-c-", "/dev/null"}, "a\\-b[x-y]\\-c\\-"},
        {{"-k", "a-b", "/dev/null"}, "a\\-b"},
        {{"-e", "ab", "-e", "cd", "/dev/null"}, "abcd"},
    };
    for (const Case &c : cases) {
        InitRun r = init(c.words);
        // The length is that of the rewritten pattern: "-foo" has 4 characters, but the result is
        // 5 because of the added backslash.
        EXPECT_EQ(r.result, static_cast<int>(std::strlen(c.pattern))) << c.pattern;
        EXPECT_STREQ(Pattern, c.pattern);
        EXPECT_EQ(r.stderr_text, "");
    }
    // A byte that the code page uses as a metasymbol code: warned about, and the scan stops there.
    InitRun r = init({"a\xB0-b", "/dev/null"});
    EXPECT_EQ(r.stderr_text, "Warning: pattern has some meta-characters interpreted by quarn!\n");
    EXPECT_STREQ(Pattern, "a\xB0-b");
}

TEST(Options, CallerBuffersAndResults) {
    // Five characters and the terminator fill this buffer exactly. It is filled with '#' first, so
    // the string comparison holds only if quarn_init writes the terminator itself.
    char small[6];
    std::memset(small, '#', sizeof small);
    InitRun r = init({"abcde", "/dev/null"}, sizeof small, small);
    EXPECT_EQ(r.result, 5);
    EXPECT_STREQ(small, "abcde");

    // Six characters need seven bytes. This gives 0 with errno 3, not -1, so a caller has to look
    // at errno to tell it from other results of 0.
    r = init({"abcdef", "/dev/null"}, sizeof small, small);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, 3);
    EXPECT_EQ(r.stderr_text, "quarn: pattern 'abcdef' does not fit in specified buffer\n");

    // A length of 0 has no room even for the terminator and is refused with -1.
    r = init({"abc"}, 0);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, 3);
    EXPECT_EQ(r.stderr_text, "quarn_init: pattern length 0 too small\n");

    // No file named: with a terminal on standard input nothing is searched unasked ...
    int master = -1, slave = -1;
    // The slave end of a pseudo terminal counts as a terminal, so this case can be tested wherever
    // the tests run.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    with_standard_input(slave, [&] { r = init({"abc"}); });
    close(slave);
    close(master);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, 123);
    EXPECT_EQ(r.stderr_text, "quarn: no target files found.\n");
    // ... a file or a pipe is: the list is "-", standard input.
    int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    with_standard_input(null_fd, [&] { r = init({"abc"}); });
    close(null_fd);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.stderr_text, "");
    ASSERT_EQ(Numfiles, 1);
    EXPECT_STREQ(Textfiles[0], "-");

    r = init({"-w", "-x", "abc", "/dev/null"});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.err, 123);

    r = init({"-V"});
    EXPECT_EQ(r.result, 0);
}

TEST(Options, DefaultOptionsYieldToTheCommandLine) {
    setenv("QUARNOPTS", "-i -n", 1);
    // The words of QUARNOPTS are read before those of the command line. So -i0 undoes the -i given
    // there, while -n, which nothing contradicts, stays in force.
    InitRun r = init({"-i0", "abc", "/dev/null"});
    // Removed at once, so that neither the second call below nor a later test reads it.
    unsetenv("QUARNOPTS");
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(NOUPPER, 0);
    EXPECT_EQ(LINENUM, 1);
    EXPECT_STREQ(QUARNOPT_STR, "-i -n");
    r = init({"abc", "/dev/null"});
    EXPECT_STREQ(QUARNOPT_STR, "(no default options)");
}

TEST(Options, FileListKeepsExistingNamesAndIsReplaced) {
    // The missing name is reported and left out, but the call still succeeds and the other two
    // keep their order.
    InitRun r = init({"abc", "/dev/null", "/no/such/file", "/dev/zero"});
    EXPECT_EQ(r.result, 3);
    ASSERT_EQ(Numfiles, 2);
    EXPECT_STREQ(Textfiles[0], "/dev/null");
    EXPECT_STREQ(Textfiles[1], "/dev/zero");
    EXPECT_EQ(r.stderr_text, "quarn: '/no/such/file' no such file or directory\n");
    r = init({"abc", "/dev/zero"});  // the old list is released (the sanitizer build checks for leaks)
    ASSERT_EQ(Numfiles, 1);
    EXPECT_STREQ(Textfiles[0], "/dev/zero");
}
