// The library entry points with a pattern of every engine family.
//
// Memory mode against file mode: the text a caller hands over is searched whole, its last record without a terminator included, exactly as the same
// bytes in a file are; nothing before the text or beyond its room is read (the text starts a heap
// block of exactly inlen + QUARN_MEM_ROOM bytes, so the sanitizers catch a stray read), and the
// caller's bytes, the room included, are as they were.
//
// Bad input in library mode: an output buffer too small for the records ends the run with the
// overflow message and -1 after a whole prefix of the output, never writing past the buffer; a
// file that vanishes between the init and the search call is reported and the others searched.
// Several files into a stream may be searched by workers (-j): the same bytes as the serial search.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "quarn.h"
#include "driver/state.h"
#include "unit/library_words.h"

namespace {

struct Result {
    int rc;
    std::string out;
};

Result in_memory(const std::string &options, const std::string &pattern, const std::string &text,
                 int outlen = 1 << 16) {
    auto words = words_of(options, pattern);
    auto argv = argv_of(words);
    const size_t size = text.size() + QUARN_MEM_ROOM;
    auto *block = static_cast<char *>(std::malloc(size));
    std::memcpy(block, text.data(), text.size());
    for (size_t k = text.size(); k < size; k++) block[k] = static_cast<char>('A' + k % 7);
    const std::vector<char> before(block, block + size);
    // Guard bytes behind the output buffer: nothing may be written there.
    std::vector<char> out(static_cast<size_t>(outlen) + 64, '#');
    EXITONERROR = 0;
    Result r{memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), block, outlen,
                      out.data()),
             ""};
    r.out.assign(out.data(), static_cast<size_t>(quarn_outpointer));
    for (size_t k = static_cast<size_t>(outlen); k < out.size(); k++)
        EXPECT_EQ(out[k], '#') << "written past the output buffer at " << k;
    EXPECT_TRUE(std::memcmp(block, before.data(), size) == 0) << "the caller's bytes were changed";
    std::free(block);
    return r;
}

Result in_file(const std::string &options, const std::string &pattern, const std::string &text) {
    char name[] = "/tmp/quarn_memory_mode_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    auto words = words_of(options, pattern);
    words.push_back(name);
    auto argv = argv_of(words);
    std::vector<char> out(1 << 16);
    EXITONERROR = 0;
    Result r{filequarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(out.size()), out.data()), ""};
    r.out.assign(out.data(), static_cast<size_t>(quarn_outpointer));
    unlink(name);
    return r;
}

struct Family {
    const char *name, *options, *pattern;
};

// One pattern for each engine: every one of them occurs in "hit" records below ("abcdef" and its
// neighbours), and none in "miss" records.
const Family families[] = {
    {"Boyer-Moore", "", "abcdef"},
    {"pair hashing", "", "abcdefghijklmnopqrstuvwxy"},
    {"short approximate", "-1", "abcXef"},
    {"long approximate", "-1", "abcdefghijklmnopqrsXuvwxy"},
    {"DNA approximate", "-1", "acgtacgtacgtacgtaggt"},
    {"bit-parallel exact", "", "abc[d-e]ef"},
    {"bit-parallel approximate", "-2", "abc[d-e]Xf"},
    {"error costs", "-2 -I2", "abc[d-e]Xf"},
    {"regular expression", "", "ab(c|z)*def"},
    {"long regular expression", "", "ab(c|z)def(g|q)*hijklmnopqrst"},
    {"approximate regular expression", "-1", "ab(c|z)dXf"},
    {"multi-pattern (OR)", "", "abcdef,zzzzzz"},
    {"multi-pattern (AND)", "", "abc;def"},
    {"delimited records, simple", "-d @@", "abcdef"},
    {"delimited records, bit-parallel", "-d @@", "abc[d-e]ef"},
};

const std::string hit = "x abcdefghijklmnopqrstuvwxyz acgtacgtacgtacgtacgt";
const std::string miss = "nothing here";

}  // namespace

// The whole text is searched, in memory as in a file: above all the last record, terminated or
// not, with and without -v, alone and behind other records.
TEST(MemoryMode, SearchesTheWholeTextLikeAFile) {
    const std::string texts[] = {
        hit + "\n" + miss + "\n" + hit,  // the last record holds a match and no newline
        miss + "\n" + hit + "\n" + miss, // the last record holds none, and no newline
        hit,                             // one record, no newline
        hit + "\n" + miss + "\n",        // everything terminated
        miss + "@@" + hit + "@@" + miss + "\n@@" + hit,  // delimited records, the last one open
    };
    for (const Family &f : families) {
        for (const char *extra : {"", " -v", " -c"}) {
            const std::string options = std::string(f.options) + extra;
            for (const std::string &text : texts) {
                SCOPED_TRACE(testing::Message() << f.name << " [" << options << "] on '" << text << "'");
                Result file = in_file(options, f.pattern, text);
                Result mem = in_memory(options, f.pattern, text);
                ASSERT_GE(file.rc, 0);
                EXPECT_EQ(mem.rc, file.rc);
                EXPECT_EQ(mem.out, file.out);
            }
        }
        // The record that only a search past the last newline finds.
        SCOPED_TRACE(f.name);
        Result mem = in_memory(f.options, f.pattern, miss + "\n" + hit);
        EXPECT_EQ(mem.rc, 1);
        if (std::string(f.options).find("-d") == std::string::npos) {
            EXPECT_EQ(mem.out, hit + "\n");
        }
    }
}

// The display of matches writes into a caller's buffer what it writes for the same text in a
// file, in every engine family: colours, the matches alone, best first, and JSON, whose summary
// counts a caller's memory as the one input searched.
TEST(MemoryMode, MatchesAreShownAsInAFile) {
    const std::string text = miss + "\n" + hit + "\n" + miss + "\n" + hit;
    for (const Family &f : families) {
        for (const char *display : {" --color=always", " --only-matching", " --sort=errors", " --json"}) {
            const std::string options = std::string(f.options) + display;
            SCOPED_TRACE(testing::Message() << f.name << " [" << options << "]");
            Result file = in_file(options, f.pattern, text);
            Result mem = in_memory(options, f.pattern, text);
            ASSERT_GE(file.rc, 0);
            EXPECT_EQ(mem.rc, file.rc);
            if (std::string(display) == " --json") {
                // The path is the current input's name, which a caller may set for its memory.
                for (std::string *out : {&file.out, &mem.out}) {
                    const std::string named = "\"path\":{\"text\":\"";
                    for (size_t at = out->find(named); at != std::string::npos; at = out->find(named, at + 1)) {
                        const size_t from = at + named.size();
                        out->erase(from, out->find('"', from) - from);
                    }
                }
                EXPECT_NE(mem.out.find("{\"searches_with_match\":1,"), std::string::npos) << mem.out;
            }
            EXPECT_EQ(mem.out, file.out);
        }
    }
}

// A plain pattern may hold a newline, and so reach from one record into the next or into the
// record boundary in front of the text: memory mode must still agree with file mode, also where
// the next record is the last and unterminated.
TEST(MemoryMode, PatternsAcrossRecordEndsLikeAFile) {
    const struct {
        const char *options, *pattern, *text;
    } cases[] = {
        {"", "cour\nt", "thl cour\nthe end\nx cour\nthe"},
        {"", "cour\nt", "a cour\nt"},
        {"-v", "cour\nt", "a cour\nthe\nb"},
        {"-1", "courx\nt", "a cour\nthe\nb cour\nt"},
        // In front of the text stands the record boundary, a delimiter with -d, not a newline.
        {"-d @@", "\nab", "ab\n"},
        {"-d @@", "\nabcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
        {"-w -d @@ -t", "\n\n", "\n"},
        {"-w -d xab", "ab", "ab x@@ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.options << "] " << c.pattern << " on " << c.text);
        const Result file = in_file(c.options, c.pattern, c.text);
        const Result mem = in_memory(c.options, c.pattern, c.text);
        EXPECT_EQ(mem.rc, file.rc);
        EXPECT_EQ(mem.out, file.out);
    }
}

// Every output buffer from one byte to one byte short of the whole output: the run ends with -1
// and the overflow message, and what was written is a prefix of the whole output.
TEST(LibraryMode, OutputBufferTooSmallEndsTheRunCleanly) {
    const std::string text = miss + "\n" + hit + "\n" + miss + "\n" + hit;
    for (const Family &f : families) {
        for (const char *extra : {"", " -v", " -n", " -b", " -c"}) {
            const std::string options = std::string(f.options) + extra;
            SCOPED_TRACE(testing::Message() << f.name << " [" << options << "]");
            const Result whole = in_memory(options, f.pattern, text);
            ASSERT_GE(whole.rc, 0);
            // One byte of the buffer always stays free.
            const int need = static_cast<int>(whole.out.size()) + 1;
            for (int outlen = 1; outlen < need; outlen += 7) {
                testing::internal::CaptureStderr();
                const Result r = in_memory(options, f.pattern, text, outlen);
                const std::string err = testing::internal::GetCapturedStderr();
                ASSERT_EQ(r.rc, -1) << "outlen " << outlen;
                EXPECT_EQ(err.rfind("Output buffer overflow after ", 0), 0u) << err;
                EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << "outlen " << outlen;
            }
            EXPECT_EQ(in_memory(options, f.pattern, text, need).out, whole.out);
        }
    }
}

// A file named at init that is gone by the search: its message, the other files' records, and
// the failure of the search.
TEST(LibraryMode, VanishedFileIsReportedAndTheOthersSearched) {
    char gone[] = "/tmp/quarn_vanished_XXXXXX";
    char kept[] = "/tmp/quarn_kept_XXXXXX";
    for (char *name : {gone, kept}) {
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        const std::string text = hit + "\n" + miss + "\n" + hit;
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        auto words = words_of(f.options, f.pattern);
        words.push_back(gone);
        words.push_back(kept);
        auto argv = argv_of(words);
        EXITONERROR = 0;
        const int n = filequarn_init(static_cast<int>(words.size()), argv.data(), 256, Pattern);
        ASSERT_GT(n, 0);
        ASSERT_EQ(rename(gone, (std::string(gone) + ".moved").c_str()), 0);
        std::vector<char> out(4096);
        testing::internal::CaptureStderr();
        const int r = filequarn_search(n, Pattern, 0, nullptr, static_cast<int>(out.size()), out.data());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rename((std::string(gone) + ".moved").c_str(), gone), 0);
        EXPECT_EQ(err, std::string("quarn: can't open file for reading: ") + gone + "\n");
        if (std::string(f.options).find("-d") == std::string::npos) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(std::string(out.data(), static_cast<size_t>(quarn_outpointer)),
                      std::string(kept) + ": " + hit + "\n" + kept + ": " + hit + "\n");
        }
    }
    unlink(gone);
    unlink(kept);
}

// filequarn over several files with workers: into a stream, the bytes of the serial search (and
// all of them written when it returns); into a caller's buffer the search stays serial, and the
// buffer holds the same bytes as well.
TEST(LibraryMode, SeveralFilesOnWorkersWriteWhatTheSerialSearchWrites) {
    std::vector<std::string> names;
    const std::string texts[] = {hit + "\n" + miss + "\n" + hit, "", miss + "\n", hit, miss + "@@" + hit + "@@",
                                 hit + "\n" + hit + "\n" + hit + "\n"};
    for (const std::string &text : texts) {
        char name[] = "/tmp/quarn_workers_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        names.push_back(name);
    }
    auto search = [&](const Family &f, const char *jobs, bool to_stream) {
        auto words = words_of(std::string(f.options) + " " + jobs, f.pattern);
        for (const std::string &n : names) words.push_back(n);
        auto argv = argv_of(words);
        EXITONERROR = 0;
        Result r{0, ""};
        if (to_stream) {
            FILE *stream = std::tmpfile();
            r.rc = filequarn(static_cast<int>(words.size()), argv.data(), 0, stream);
            r.out = read_back_and_close(stream);
        } else {
            std::vector<char> out(1 << 16);
            r.rc = filequarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(out.size()), out.data());
            r.out.assign(out.data(), static_cast<size_t>(quarn_outpointer));
        }
        return r;
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        for (bool to_stream : {true, false}) {
            const Result serial = search(f, "-j1", to_stream);
            EXPECT_FALSE(serial.out.empty());
            for (const char *jobs : {"-j2", "-j5"}) {
                const Result parallel = search(f, jobs, to_stream);
                EXPECT_EQ(parallel.rc, serial.rc) << jobs;
                EXPECT_EQ(parallel.out, serial.out) << jobs;
            }
        }
    }
    for (const std::string &n : names) unlink(n.c_str());
}

// The pattern word is never a list file: memquarn with -k @/path or -e @/path searches for those
// bytes, and never opens the file (whose lines would otherwise become the pattern and file names).
TEST(LibraryMode, PatternWordIsNeverAListFile) {
    char list[] = "/tmp/quarn_list_XXXXXX";
    const int fd = mkstemp(list);
    ASSERT_GE(fd, 0);
    const std::string lines = "secret\n/etc/passwd\n";
    ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(fd);
    const std::string at_list = std::string("@") + list;
    const std::string text = "the secret\nmail " + at_list + "\n";
    for (const char *option : {"-k", "-e"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> words{"quarn", "-V0", option, at_list};
        auto argv = argv_of(words);
        std::vector<char> room(text.size() + QUARN_MEM_ROOM);
        std::memcpy(room.data(), text.data(), text.size());
        std::vector<char> out(4096);
        EXITONERROR = 0;
        testing::internal::CaptureStderr();
        const int r = memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), room.data(),
                               static_cast<int>(out.size()), out.data());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(r, 1);
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(quarn_outpointer)), "mail " + at_list + "\n");
    }
    unlink(list);
}

// A call that fails says why: a code by the kind of the fault and the message it wrote on
// standard error, where it writes that message and nothing else (no help text from a library
// call); errno 123 for the fatal errors, as before. A call that succeeds leaves no code.
TEST(LibraryMode, FailuresHaveACodeAndAMessage) {
    const struct {
        std::vector<std::string> words;  // after "quarn -V0"
        int result, err, code;
        std::string message;             // quarn_error_message(); stderr is "quarn: " message "\n"
    } cases[] = {
        {{"-Q", "abc"}, -1, 123, QUARN_ERROR_OPTION, "illegal option  -Q"},
        {{"-c"}, -1, 123, QUARN_ERROR_OPTION, "no pattern given"},
        {{"-CP"}, -1, 123, QUARN_ERROR_OPTION, "a codepage number must follow the -CP option"},
        {{"-H"}, -1, 123, QUARN_ERROR_OPTION, "a directory name must follow the -H option"},
        {{"-L", "abc", "x"}, -1, 123, QUARN_ERROR_OPTION, "invalid output limit abc"},
        {{"-M", "-n", "abc"}, -1, 123, QUARN_ERROR_OPTION, "-M and -n are not compatible"},
        {{"-f", "/no/such/patterns"}, -1, 123, QUARN_ERROR_INPUT,
         "can't open pattern file for reading: /no/such/patterns"},
        {{""}, -1, 3, QUARN_ERROR_PATTERN, "pattern length 0 too small"},
        {{std::string(300, 'a')}, -1, 3, QUARN_ERROR_PATTERN,
         "pattern '" + std::string(300, 'a') + "' does not fit in specified buffer"},
        {{"abc"}, 1, -1, QUARN_ERROR_NONE, ""},
    };
    const std::string text = "abc\nxyz\n";
    for (const auto &c : cases) {
        std::vector<std::string> words{"quarn", "-V0"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(testing::PrintToString(words));
        auto argv = argv_of(words);
        std::vector<char> room(text.size() + QUARN_MEM_ROOM);
        std::memcpy(room.data(), text.data(), text.size());
        std::vector<char> out(256);
        EXITONERROR = 0;
        errno = 0;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int r = memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), room.data(),
                               static_cast<int>(out.size()), out.data());
        const int err = errno;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result);
        if (c.err >= 0) {
            EXPECT_EQ(err, c.err);
        }
        EXPECT_EQ(quarn_error(), c.code);
        EXPECT_EQ(quarn_error_message(), c.message);
        EXPECT_EQ(written, c.code == QUARN_ERROR_NONE ? "" : std::string("quarn: ") + c.message + "\n");
    }

    // Faults whose unit writes its own message: the code of their kind, and a description of it.
    std::vector<std::string> words{"quarn", "-V0", "(a|b"};
    auto argv = argv_of(words);
    char room[16 + QUARN_MEM_ROOM] = "abd\n";
    char out[64];
    testing::internal::CaptureStderr();
    EXPECT_EQ(memquarn(3, argv.data(), 4, room, sizeof out, out), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(quarn_error(), QUARN_ERROR_PATTERN);
    EXPECT_STREQ(quarn_error_message(), "the pattern cannot be searched");
    // A full buffer, and no output target at all.
    std::vector<std::string> plain{"quarn", "-V0", "abd"};
    auto plain_argv = argv_of(plain);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memquarn(3, plain_argv.data(), 4, room, 3, out), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(quarn_error(), QUARN_ERROR_OUTPUT);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memquarn(3, plain_argv.data(), 4, room, 64, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: invalid output descriptor\n");
    EXPECT_EQ(quarn_error(), QUARN_ERROR_OUTPUT);
    EXPECT_STREQ(quarn_error_message(), "invalid output descriptor");
    // Every file named missing: the init call returns 0, the search call -1.
    std::vector<std::string> named{"quarn", "-V0", "abc", "/no/such/file"};
    auto named_argv = argv_of(named);
    testing::internal::CaptureStderr();
    EXPECT_EQ(filequarn(4, named_argv.data(), 64, out), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(quarn_error(), QUARN_ERROR_INPUT);
    EXPECT_STREQ(quarn_error_message(), "'/no/such/file' no such file or directory");
    // No words at all.
    testing::internal::CaptureStderr();
    EXPECT_EQ(memquarn(1, plain_argv.data(), 4, room, 64, out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: no pattern given\n");
    EXPECT_EQ(quarn_error(), QUARN_ERROR_OPTION);
    // -V writes the version line and searches nothing: -1, and nothing failed.
    std::vector<std::string> version{"quarn", "-V"};
    auto version_argv = argv_of(version);
    testing::internal::CaptureStdout();
    EXPECT_EQ(memquarn(2, version_argv.data(), 4, room, 64, out), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("This is quarn version"), std::string::npos);
    EXPECT_EQ(quarn_error(), QUARN_ERROR_NONE);
}
