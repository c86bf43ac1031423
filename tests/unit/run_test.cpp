// The library entry points: memory mode with output into a caller's buffer, repeated searches
// with the same pattern, and a caller's file list.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quarn.h"
#include "driver/state.h"
#include "unit/library_words.h"

namespace {

// The caller's text with the documented room behind it, and guard bytes around both.
struct MemText {
    static constexpr int GUARD = 64;
    std::vector<char> store;
    int len;
    // The text starts at offset 64, followed by the room and the rear guard, all prefilled with
    // `~`. A 34-byte text thus fills offsets 64 to 97, and every other byte must still be `~`
    // after a search.
    explicit MemText(const std::string &text)
        : store(GUARD + text.size() + QUARN_MEM_ROOM + GUARD, '~'), len(static_cast<int>(text.size())) {
        std::memcpy(store.data() + GUARD, text.data(), text.size());
    }
    char *text() { return store.data() + GUARD; }
    // Nothing changed: not the text, not the room behind it, not the guards.
    bool unchanged(const std::string &text) const {
        for (int k = 0; k < GUARD; k++)
            if (store[static_cast<size_t>(k)] != '~') return false;
        if (std::memcmp(store.data() + GUARD, text.data(), text.size()) != 0) return false;
        // Room and rear guard share one fill byte, so a single loop from the end of the text
        // checks both.
        for (size_t k = GUARD + text.size(); k < store.size(); k++)
            if (store[k] != '~') return false;
        return true;
    }
};

}  // namespace

TEST(MemQuarn, RecordsIntoTheCallersBufferWithoutTouchingTheText) {
    EXITONERROR = 0;
    const std::string text = "alpha beta\ngamma delta\nbeta gamma\n";
    std::vector<std::string> words{"quarn", "-V0", "gamma"};
    auto argv = argv_of(words);
    MemText mem(text);
    char out[200];
    std::memset(out, '#', sizeof out);
    // The limit passed is 100 although the buffer has 200 bytes, so the second half, prefilled
    // with `#`, shows any write past the limit.
    int r = memquarn(static_cast<int>(words.size()), argv.data(), mem.len, mem.text(), 100, out);
    EXPECT_EQ(r, 2);
    // quarn_outpointer holds the number of bytes written, here 12 + 11 = 23. The output has no
    // terminator to rely on, so its length is taken from there.
    EXPECT_EQ(std::string(out, static_cast<size_t>(quarn_outpointer)), "gamma delta\nbeta gamma\n");
    for (size_t k = 100; k < sizeof out; k++) ASSERT_EQ(out[k], '#') << k;
    EXPECT_TRUE(mem.unchanged(text));

    // The same pattern again: nothing is recompiled, the counters start from 0.
    r = memquarn_search(static_cast<int>(std::strlen(Pattern)), Pattern, mem.len, mem.text(), 100, out);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(num_of_matched, 2);

    // Another pattern on the same text.
    char other[] = "alpha";
    // 5 is the length of "alpha" without its terminator.
    r = memquarn_search(5, other, mem.len, mem.text(), 100, out);
    EXPECT_EQ(r, 1);
    // The new output starts at the front of the buffer again and replaces the earlier records
    // instead of following them.
    EXPECT_EQ(std::string(out, static_cast<size_t>(quarn_outpointer)), "alpha beta\n");
    EXPECT_TRUE(mem.unchanged(text));
}

// The tables a pattern set or a long plain pattern is compiled into are built by the first
// search and serve every later search of the same pattern: each repeat finds the same records.
TEST(MemQuarn, RepeatedSearchesOfAPatternSetOrALongPatternKeepTheirTables) {
    EXITONERROR = 0;
    const std::string text = "alpha beta\ngamma delta\nbeta gamma\nthe lighthouse keeper counted waves\n";
    struct Case {
        std::vector<std::string> words;
        const char *records;
    } cases[] = {
        {{"quarn", "-V0", "-m", "delta\nalpha"}, "alpha beta\ngamma delta\n"},
        {{"quarn", "-V0", "beta;gamma"}, "beta gamma\n"},
        {{"quarn", "-V0", "lighthouse keeper counted"}, "the lighthouse keeper counted waves\n"},
    };
    for (Case &c : cases) {
        auto argv = argv_of(c.words);
        MemText mem(text);
        char out[200];
        int r = memquarn(static_cast<int>(c.words.size()), argv.data(), mem.len, mem.text(), sizeof out, out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(quarn_outpointer)), c.records) << c.words.back();
        for (int again = 0; again < 2; again++) {
            const int r2 = memquarn_search(static_cast<int>(std::strlen(Pattern)), Pattern, mem.len, mem.text(),
                                           sizeof out, out);
            EXPECT_EQ(r2, r) << c.words.back();
            EXPECT_EQ(std::string(out, static_cast<size_t>(quarn_outpointer)), c.records) << c.words.back();
        }
        EXPECT_TRUE(mem.unchanged(text));
    }
}

TEST(MemQuarn, FullOutputBufferEndsTheRunWithMinusOne) {
    EXITONERROR = 0;
    const std::string text = "gamma one\ngamma two\n";
    std::vector<std::string> words{"quarn", "-V0", "gamma"};
    auto argv = argv_of(words);
    MemText mem(text);
    char out[64];
    std::memset(out, '#', sizeof out);
    testing::internal::CaptureStderr();
    // Each record takes 10 bytes with its newline. The first fits into 15, the second would need
    // 20, so it is left out whole and not cut off at the limit.
    int r = memquarn(static_cast<int>(words.size()), argv.data(), mem.len, mem.text(), 15, out);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(std::string(out, static_cast<size_t>(quarn_outpointer)), "gamma one\n");
    // Only the start of the message is compared; what follows the `@` is left open.
    EXPECT_EQ(err.rfind("Output buffer overflow after 10 bytes @ ", 0), 0u) << err;
    for (size_t k = 15; k < sizeof out; k++) ASSERT_EQ(out[k], '#') << k;
    EXPECT_TRUE(mem.unchanged(text));
}

TEST(QuarnSearch, RefusedLengthsAndTargets) {
    EXITONERROR = 0;
    std::vector<std::string> words{"quarn", "-V0", "gamma"};
    auto argv = argv_of(words);
    // The return value is the length of the pattern placed in Pattern, 5 for "gamma". The searches
    // below take that buffer along with a length of their own.
    ASSERT_EQ(memquarn_init(static_cast<int>(words.size()), argv.data(), 256, Pattern), 5);
    // Only the first 6 bytes are passed as text, so more than QUARN_MEM_ROOM bytes of the array
    // lie behind them.
    char text[16 + QUARN_MEM_ROOM] = "gamma\n";
    char out[64];
    struct Case {
        int patlen;
        void *out;
        // An err of -1 means that errno is not checked for that row.
        int result, err;
        const char *message;
    } cases[] = {
        {0, out, -1, 3, "quarn: pattern length 0 too small\n"},
        {5, nullptr, -1, -1, "quarn: invalid output descriptor\n"},
    };
    for (const Case &c : cases) {
        // Cleared before each call, so that a value left by an earlier one cannot satisfy the
        // check.
        errno = 0;
        testing::internal::CaptureStderr();
        int r = memquarn_search(c.patlen, Pattern, 6, text, 64, c.out);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.result) << c.message;
        if (c.err >= 0) {
            EXPECT_EQ(errno, c.err) << c.message;
        }
        EXPECT_EQ(err, c.message);
    }
    // 256 is the buffer size given to memquarn_init above, and a pattern of that length is already
    // refused. The message repeats the pattern in full.
    std::string longpat(256, 'a');
    testing::internal::CaptureStderr();
    EXPECT_EQ(memquarn_search(256, longpat.data(), 6, text, 64, out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "quarn: pattern '" + longpat + "' too long\n");
}

TEST(FileQuarn, CallersListIsCompactedAndSearched) {
    EXITONERROR = 0;
    const char *name = "driver_test_input.txt";
    FILE *fp = std::fopen(name, "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("one gamma\ntwo\n", fp);
    std::fclose(fp);
    std::vector<std::string> words{"quarn", "-V0", "gamma", name};
    auto argv = argv_of(words);
    ASSERT_EQ(filequarn_init(static_cast<int>(words.size()), argv.data(), 256, Pattern), 5);
    char missing[] = "no_such_input.txt";
    // The list takes writable char pointers, so the constant name is copied into an array.
    char present[64];
    std::snprintf(present, sizeof present, "%s", name);
    // The missing name stands first, so the present one has to move from index 1 to index 0.
    char *list[] = {missing, present};
    char out[64];
    testing::internal::CaptureStderr();
    int r = filequarn_search(5, Pattern, 2, list, sizeof out, out);
    std::string err = testing::internal::GetCapturedStderr();
    // The missing file is reported on stderr but does not fail the call: the result still counts
    // the one record found in the other file.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(err, "quarn: 'no_such_input.txt' no such file or directory\n");
    EXPECT_EQ(Numfiles, 1);
    // Compares pointers, not text: the caller's own array is rearranged and the string is not
    // replaced by a copy.
    EXPECT_EQ(list[0], present);
    EXPECT_EQ(std::string(out, static_cast<size_t>(quarn_outpointer)), "one gamma\n");
    std::remove(name);
}

// Every engine family in memory mode: the text sits at the very start of its own allocation with
// exactly the documented room behind it, so the sanitizer build catches a read before the text or
// past the room; afterwards text and room hold what the caller put there, and the output stayed
// inside the caller's buffer.
TEST(MemQuarn, EveryEngineStaysInsideTheCallersBuffers) {
    EXITONERROR = 0;
    struct Case {
        std::vector<std::string> options;
        const char *pattern;
    } cases[] = {
        {{}, "gamma"},
        {{"-i"}, "GAMMA"},
        {{"-w"}, "beta"},
        {{"-x"}, "beta gamma"},
        {{"-v", "-c"}, "alpha"},
        {{"-n"}, "delta"},
        {{"-b", "-q"}, "delta"},
        {{"-1"}, "gamna"},
        {{"-2", "-n"}, "dleta"},
        {{"-1"}, "gammadeltaalphabetagammadelta"},
        {{"-d", ";"}, "beta"},
        {{"-d", "$", "-t"}, "beta"},
        {{}, "g[a-z]mma"},
        {{}, "ga(m)*a"},
        {{"-1"}, "ga(m|n)*a"},
        {{}, "gamma;delta"},
        {{}, "alpha,delta"},
        {{"-l"}, "gamma"},
    };
    // The first two texts end without a newline, so the last record has to be closed without
    // writing one into the caller's buffer. The third opens with empty lines, which puts record
    // ends at the very first bytes.
    const std::vector<std::string> texts = {"alpha beta\ngamma delta\nbeta gamma; delta\nbeta", "gamma",
                                            "\n\nbeta\n"};
    // Every text meets every option set, 3 times 18 runs. Matches are not compared with expected
    // output here, only the return value and the bounds of both buffers are.
    for (const std::string &text : texts) {
        for (const Case &c : cases) {
            std::vector<std::string> words{"quarn", "-V0"};
            // Options go before the pattern, which must stay last because the failure label below
            // reads it from words.back().
            words.insert(words.end(), c.options.begin(), c.options.end());
            words.push_back(c.pattern);
            auto argv = argv_of(words);
            const size_t size = text.size() + QUARN_MEM_ROOM;
            // A separate allocation of the exact size, unlike MemText with its guards: guard bytes
            // around the text would hide a stray read from the sanitizer, as they belong to the
            // same block.
            char *mem = static_cast<char *>(std::malloc(size));
            ASSERT_NE(mem, nullptr);
            std::memcpy(mem, text.data(), text.size());
            std::memset(mem + text.size(), '~', QUARN_MEM_ROOM);
            char out[300];
            std::memset(out, '#', sizeof out);
            testing::internal::CaptureStderr();
            int r = memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), mem, 200,
                             out);
            // Ends the capture and drops the text; messages are not part of this check.
            testing::internal::GetCapturedStderr();
            std::string where = words.back() + " on " + std::to_string(text.size()) + " bytes";
            // 0 is allowed, since several patterns find nothing in the shorter texts; a negative
            // result means the run failed.
            EXPECT_GE(r, 0) << where;
            EXPECT_EQ(std::memcmp(mem, text.data(), text.size()), 0) << where;
            for (size_t k = text.size(); k < size; k++) ASSERT_EQ(mem[k], '~') << where << " room byte " << k;
            EXPECT_LT(quarn_outpointer, 200) << where;
            for (size_t k = 200; k < sizeof out; k++) ASSERT_EQ(out[k], '#') << where;
            std::free(mem);
        }
    }
}

namespace {

// memquarn on `text` with the words after the program name, output into a stream; everything it
// wrote, on the stream and on standard output, and what it returned.
struct StreamRun {
    int result;
    std::string stream, standard_output;
};

StreamRun search_into_stream(std::vector<std::string> words, const std::string &text) {
    words.insert(words.begin(), "quarn");
    auto argv = argv_of(words);
    MemText mem(text);
    FILE *stream = std::tmpfile();
    EXITONERROR = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = memquarn(static_cast<int>(words.size()), argv.data(), mem.len, mem.text(), 0, stream);
    testing::internal::GetCapturedStderr();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    return {r, read_back_and_close(stream), out};
}

}  // namespace

// A call with an option and then one without it: the second writes what a first call without it
// writes (-V0 once kept every later call from writing its grand total).
TEST(Library, NoOptionOutlivesItsCall) {
    const std::string text = "Colour one\ncolour two\nthe color three\n@@colour four";
    const StreamRun plain = search_into_stream({"colour"}, text);
    ASSERT_EQ(plain.result, 2);
    ASSERT_NE((plain.stream + plain.standard_output).find("Grand Total: 2 match(es) found.\n"), std::string::npos);
    const std::vector<std::vector<std::string>> options = {
        {"-V0"}, {"-V5"}, {"-c"}, {"-n"}, {"-b", "-q"}, {"-u"}, {"-s"}, {"-v"}, {"-i"}, {"-ia"}, {"-i#"},
        {"-w"}, {"-x"}, {"-2"}, {"-2", "-I2"}, {"-p"}, {"-d", "@@"}, {"-d", "@@", "-t"}, {"-L", "1"},
        {"-A"}, {"-h"}, {"-g", "-A"}, {"-M"}, {"-O", "-A"}, {"-c", "-z"}, {"-P", "-m", "red"}, {"-k"},
        {"-CP437"}, {"-CPUTF8"}, {"-j1"}, {"-l"}, {"-B", "-y"}, {"-e"},
    };
    for (const auto &words : options) {
        std::vector<std::string> with = words;
        with.push_back("colour");
        search_into_stream(with, text);
        const StreamRun again = search_into_stream({"colour"}, text);
        EXPECT_EQ(again.result, plain.result) << testing::PrintToString(words);
        EXPECT_EQ(again.stream, plain.stream) << testing::PrintToString(words);
        EXPECT_EQ(again.standard_output, plain.standard_output) << testing::PrintToString(words);
    }
}

// The grand total belongs to the caller's output target, a stream or a buffer, and is never
// written to the process's standard output by a library call.
TEST(Library, GrandTotalGoesToTheCallersTarget) {
    const std::string text = "gamma one\ngamma two\n";
    const StreamRun into_stream = search_into_stream({"gamma"}, text);
    EXPECT_EQ(into_stream.result, 2);
    EXPECT_EQ(into_stream.stream, "gamma one\ngamma two\nGrand Total: 2 match(es) found.\n");
    EXPECT_EQ(into_stream.standard_output, "");

    const std::string records = "gamma one\ngamma two\n";
    const std::string whole = records + "Grand Total: 2 match(es) found.\n";
    struct Case {
        int outlen;
        int result;
        std::string written;
    } cases[] = {
        {static_cast<int>(whole.size()) + 1, 2, whole},          // all of it, one byte to spare
        {static_cast<int>(records.size()) + 1, -1, records},     // the records, not the total
        {static_cast<int>(records.size()) - 3, -1, "gamma one\n"},  // a failed search: no total
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outlen);
        std::vector<std::string> words{"quarn", "gamma"};
        auto argv = argv_of(words);
        MemText mem(text);
        std::vector<char> out(static_cast<size_t>(c.outlen));
        EXITONERROR = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int r = memquarn(static_cast<int>(words.size()), argv.data(), mem.len, mem.text(), c.outlen, out.data());
        const std::string err = testing::internal::GetCapturedStderr();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(quarn_outpointer)), c.written);
        EXPECT_EQ(err.rfind(c.result < 0 ? "Output buffer overflow after " : "", 0), 0u) << err;
    }
}
