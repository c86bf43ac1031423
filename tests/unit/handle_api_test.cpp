// The handle calls of include/quarn.h: quarn_compile, quarn_scan_buffer, quarn_scan_fd,
// quarn_scan_path, quarn_free.
//
// Each pattern of every engine family is compiled once and scanned: the records equal those the
// same options give memquarn, with their numbers and offsets in the input and spans whose text
// lies in the record; refusals return NULL with a code and a message and print nothing; a
// callback that returns non-zero stops the search; sixteen threads scanning shared texts with a
// few dozen patterns at once get what one thread gets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quarn.h"
#include "unit/library_words.h"

namespace {

// Holds its own copies of a record's text and spans, so results can be compared after the scan has
// returned without using the pointers the callback was given.
struct Got {
    std::string text;
    long long number, offset;
    std::vector<quarn_span> spans;
};

// ctx must point to a std::vector<Got>. The text is copied by its length, so it needs no
// terminating zero, and returning 0 lets the search go on to the next record.
int collect(void *ctx, const quarn_record *r) {
    auto *out = static_cast<std::vector<Got> *>(ctx);
    out->push_back({std::string(r->text, r->length), r->number, r->offset,
                    std::vector<quarn_span>(r->spans, r->spans + r->nspans)});
    return 0;
}

// Builds an argument list from options and pattern, as a command line would have it. The caller
// owns the handle and gives it back with quarn_free; error and message may be left null.
quarn_pattern *compile(const std::string &options, const std::string &pattern, int *error = nullptr,
                       std::string *message = nullptr) {
    auto words = words_of(options, pattern);
    auto argv = argv_of(words);
    int e = 0;
    char text[256];
    quarn_pattern *p = quarn_compile(static_cast<int>(words.size()), argv.data(), &e, text, sizeof text);
    if (error) *error = e;
    if (message) *message = text;
    return p;
}

// What memquarn writes for the same options: the records, one after the other.
std::string printed(const std::string &options, const std::string &pattern, const std::string &text) {
    auto words = words_of("-V0 -h " + options, pattern);
    auto argv = argv_of(words);
    // memquarn takes a writable buffer, so it gets a private copy with QUARN_MEM_ROOM spare bytes
    // behind the text; the length passed is still that of the text alone.
    std::vector<char> in(text.size() + QUARN_MEM_ROOM);
    std::memcpy(in.data(), text.data(), text.size());
    std::vector<char> out(1 << 20);
    EXITONERROR = 0;
    memquarn(static_cast<int>(words.size()), argv.data(), static_cast<int>(text.size()), in.data(),
             static_cast<int>(out.size()), out.data());
    // The output's length comes from the global quarn_outpointer, not from a terminating zero, so
    // it is read directly after the call.
    return std::string(out.data(), static_cast<size_t>(quarn_outpointer));
}

const std::string kText =
    "the colour red\nno match here\ncolour and colour\na color of sorts\ncolr\n"
    "abc line\nthere is a way\nwhere was it\ncaf\xc3\xa9 colour\nthe end colour";

struct Case {
    const char *options, *pattern;
};
// Several tests share this table, so each entry must compile, and must keep its results when the
// text lies in read-only memory or is scanned by many threads.
const Case kCases[] = {
    {"", "colour"},           {"-1", "colour"},        {"", "col[o]ur"},    {"-2", "col[o]ur"},
    {"-2 -I2", "col[o]ur"},   {"", "col(o|ou)r"},       {"-1", "(there|where) (is|was)"},
    {"", "colour;red"},       {"", "colour,abc"},       {"-i", "COLOUR"},   {"-w", "colour"},
    {"-v", "colour"},         {"-x", "colr"},           {"-CPUTF8 -i", "CAFÉ"}, {"", "the#colour"},
};

TEST(HandleApi, RecordsAreThoseTheCommandLineWrites) {
    for (const Case &c : kCases) {
        quarn_pattern *p = compile(c.options, c.pattern);
        ASSERT_NE(p, nullptr) << c.options << " " << c.pattern;
        std::vector<Got> got;
        const long long n = quarn_scan_buffer(p, kText.data(), kText.size(), collect, &got);
        std::string joined;
        for (const Got &g : got) {
            // The record of the last line is expected to end in a newline that kText lacks, so a
            // closing newline is taken off before the comparison with the input.
            joined += g.text;
            // The record stands in the input at its offset, on its line.
            const std::string own = g.text.substr(0, g.text.size() - (g.text.back() == '\n' ? 1 : 0));
            EXPECT_EQ(kText.compare(static_cast<size_t>(g.offset), own.size(), own), 0) << c.pattern << ": " << g.text;
            long long line = 1;
            for (long long k = 0; k < g.offset; k++) line += kText[static_cast<size_t>(k)] == '\n';
            EXPECT_EQ(g.number, line) << c.pattern << ": " << g.text;
            // Spans lie in the record; -v records have none.
            if (std::strcmp(c.options, "-v") != 0) {
                // The exemption needs the options to be exactly "-v"; a new case that joins -v
                // with another option would still be required to have spans.
                EXPECT_FALSE(g.spans.empty()) << c.pattern << ": " << g.text;
            }
            // Spans are byte positions within the record's text, with end exclusive, and an empty
            // span fails.
            for (const quarn_span &s : g.spans) EXPECT_TRUE(s.start < s.end && s.end <= g.text.size());
        }
        EXPECT_EQ(n, static_cast<long long>(got.size())) << c.pattern;
        std::string expected = printed(c.options, c.pattern, kText);
        // memquarn may leave the last line as it is in the input, without a newline, so one is
        // added where it is missing to match the records of the handle.
        if (!expected.empty() && expected.back() != '\n') expected += '\n';
        EXPECT_EQ(joined, expected) << c.options << " " << c.pattern;
        quarn_free(p);
    }
}

// Numbers counted over long stretches without a record, a vector at a time: gaps of every length
// about the vector widths and their 255-step rounds, lines empty and long.
TEST(HandleApi, NumbersAcrossLongGaps) {
    std::string text;
    // The fixed seed gives the same text on every run. The shift drops the low bits, which in a
    // generator of this kind repeat after short periods.
    unsigned seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const size_t gaps[] = {0, 1, 31, 32, 33, 255 * 32 - 1, 255 * 32, 255 * 32 + 1, 255 * 64 + 17, 100000};
    for (size_t gap : gaps) {
        // The filler uses the letters 'a' to 't' and newlines. As 'u' is never drawn, it cannot
        // contain "colour", and only the planted lines match.
        const size_t until = text.size() + gap;
        while (text.size() < until) text += next() % 4 == 0 ? '\n' : static_cast<char>('a' + next() % 20);
        // The first newline ends the filler's last line, so "colour" stands on a line of its own
        // even after a gap of 0.
        text += "\ncolour\n";
    }
    quarn_pattern *p = compile("", "colour");
    ASSERT_NE(p, nullptr);
    std::vector<Got> got;
    ASSERT_EQ(quarn_scan_buffer(p, text.data(), text.size(), collect, &got), static_cast<long long>(std::size(gaps)));
    for (const Got &g : got) {
        long long line = 1;
        for (long long k = 0; k < g.offset; k++) line += text[static_cast<size_t>(k)] == '\n';
        EXPECT_EQ(g.number, line) << "at " << g.offset;
    }
    quarn_free(p);
}

TEST(HandleApi, SpansOfAnApproximateMatch) {
    quarn_pattern *p = compile("-1", "colour");
    std::vector<Got> got;
    const std::string text = "a color of sorts\n";
    ASSERT_EQ(quarn_scan_buffer(p, text.data(), text.size(), collect, &got), 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].spans.size(), 1u);
    // "colour" matches with its 'u' left out, and the span must cover just the five bytes from 2
    // up to 7, without the blanks around them.
    EXPECT_EQ(got[0].text.substr(got[0].spans[0].start, got[0].spans[0].end - got[0].spans[0].start), "color");
    EXPECT_EQ(got[0].spans[0].errors, 1);
    quarn_free(p);
}

TEST(HandleApi, RefusalsSayWhyAndPrintNothing) {
    struct Bad {
        const char *options, *pattern;
        int code;
    } bad[] = {{"-Q", "a", QUARN_ERROR_OPTION}, {"-9", "a", QUARN_ERROR_OPTION}, {"", "a(b", QUARN_ERROR_PATTERN},
               {"", "(a|b", QUARN_ERROR_PATTERN}, {"-L x", "a", QUARN_ERROR_OPTION}};
    for (const Bad &b : bad) {
        // Both streams are captured around the compile alone. Each capture is ended before the
        // next round starts one, since googletest allows only one at a time per stream.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int error = 0;
        std::string message;
        quarn_pattern *p = compile(b.options, b.pattern, &error, &message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << b.options << " " << b.pattern;
        EXPECT_EQ(p, nullptr) << b.options << " " << b.pattern;
        EXPECT_EQ(error, b.code) << b.options << " " << b.pattern;
        EXPECT_FALSE(message.empty()) << b.options << " " << b.pattern;
    }
    // The message is the command line's own.
    std::string message;
    // The result can be dropped: the loop above expects NULL for this same pattern, so there is no
    // handle to free.
    compile("", "a(b", nullptr, &message);
    EXPECT_EQ(message, "unmatched '(', ')' (use \\(, \\) to search for (, ))");
    // File names belong to quarn_scan_path.
    int error = 0;
    // The pattern goes in the place of the options here, so "file.txt" falls where a command line
    // has its file names.
    EXPECT_EQ(compile("colour", "file.txt", &error), nullptr);
    EXPECT_EQ(error, QUARN_ERROR_OPTION);
}

// The engines that read the caller's text where it lies read nothing behind it and write nothing
// into it: the text ends where an unmapped page begins, and is itself read-only.
TEST(HandleApi, ATextIsReadWhereItLiesAndNeverWritten) {
    std::string text;
    for (int k = 0; k < 40; k++) text += kText + "\n";
    text += kText;   // the last line without its newline
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages. The text has 40 * 134 + 133 = 5493 bytes, so with pages of 4096
    // bytes it takes 2, and the guard page is a third.
    const size_t pages = (text.size() + page - 1) / page;
    void *area = mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    char *const guard = static_cast<char *>(area) + pages * page;
    // The text is aligned to the end of its pages, not to their start, so the first byte behind it
    // is already in the guard page. With 4096-byte pages it starts at 8192 - 5493 = 2699.
    char *const at = guard - text.size();
    std::memcpy(at, text.data(), text.size());
    // The protection comes after the memcpy, which still had to write here. From now on a stray
    // write, or a read in the guard page, ends the program with a signal instead of a failed
    // expectation.
    ASSERT_EQ(mprotect(area, pages * page, PROT_READ), 0);
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    cases.push_back({"-2", "colour and colour#a color of sorts#colr"});   // longer than a word of positions
    cases.push_back({"", "(colour|color) (and|of) (colour|sorts)#(there|where) (is|was)"});
    for (const Case &c : cases) {
        quarn_pattern *p = compile(c.options, c.pattern);
        ASSERT_NE(p, nullptr) << c.options << " " << c.pattern;
        std::vector<Got> in_place, copied;
        // The same handle scans the guarded text and an ordinary copy, so any difference comes
        // from where the text lies.
        EXPECT_EQ(quarn_scan_buffer(p, at, text.size(), collect, &in_place),
                  quarn_scan_buffer(p, text.data(), text.size(), collect, &copied)) << c.pattern;
        ASSERT_EQ(in_place.size(), copied.size()) << c.pattern;
        for (size_t k = 0; k < copied.size(); k++) {
            EXPECT_EQ(in_place[k].text, copied[k].text) << c.pattern;
            EXPECT_EQ(in_place[k].number, copied[k].number) << c.pattern;
        }
        quarn_free(p);
    }
    munmap(area, (pages + 1) * page);
}

// Returns 0 for the first record and 1 for the second; ctx points to the int that counts the
// calls.
int stop_after_two(void *ctx, const quarn_record *) { return ++*static_cast<int *>(ctx) >= 2; }

TEST(HandleApi, ACallbackStopsTheSearch) {
    quarn_pattern *p = compile("", "colour");
    int seen = 0;
    // Four lines match, but the result is 2: the record at which the callback stopped is counted,
    // and no call follows it.
    EXPECT_EQ(quarn_scan_buffer(p, kText.data(), kText.size(), stop_after_two, &seen), 2);
    EXPECT_EQ(seen, 2);
    quarn_free(p);
}

TEST(HandleApi, DescriptorsAndPaths) {
    // An array, not a pointer to a literal, because mkstemp writes the final name over the X's.
    char name[] = "/tmp/quarn_handle_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
    quarn_pattern *p = compile("-1", "colour");
    std::vector<Got> by_buffer, by_fd, by_path;
    quarn_scan_buffer(p, kText.data(), kText.size(), collect, &by_buffer);
    // Writing left the file offset at the end, so it is set back to the first byte before the
    // descriptor is scanned.
    lseek(fd, 0, SEEK_SET);
    quarn_scan_fd(p, fd, collect, &by_fd);
    quarn_scan_path(p, name, collect, &by_path);
    ASSERT_EQ(by_fd.size(), by_buffer.size());
    ASSERT_EQ(by_path.size(), by_buffer.size());
    for (size_t k = 0; k < by_buffer.size(); k++) {
        EXPECT_EQ(by_fd[k].text, by_buffer[k].text);
        EXPECT_EQ(by_path[k].offset, by_buffer[k].offset);
    }
    // A file that cannot be opened gives -1, distinct from a count of 0, and quarn_error then
    // tells the reason.
    EXPECT_EQ(quarn_scan_path(p, "/nonexistent/file", collect, &by_path), -1);
    EXPECT_EQ(quarn_error(), QUARN_ERROR_INPUT);
    quarn_free(p);
    close(fd);
    // The name must last until quarn_scan_path has used it, so the file is removed only here.
    unlink(name);
}

TEST(HandleApi, ThreadsScanSharedTextsAtOnce) {
    std::vector<quarn_pattern *> patterns;
    for (const Case &c : kCases) patterns.push_back(compile(c.options, c.pattern));
    std::string big;
    for (int k = 0; k < 200; k++) big += kText + "\n";
    std::vector<std::vector<Got>> serial(patterns.size());
    // The expected records are collected by one thread before the others start, and are only read
    // from then on.
    for (size_t k = 0; k < patterns.size(); k++) quarn_scan_buffer(patterns[k], big.data(), big.size(), collect, &serial[k]);
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes only its own element, so no lock is needed.
    std::vector<int> faults(16, 0);
    for (int t = 0; t < 16; t++) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; round++)
                for (size_t k = 0; k < patterns.size(); k++) {
                    // Each thread starts at a different place in the list and wraps round, so
                    // different patterns run side by side. With 15 patterns, thread 3 begins at
                    // pattern 3 and reaches pattern 0 at k = 12.
                    const size_t which = (k + static_cast<size_t>(t)) % patterns.size();
                    std::vector<Got> got;
                    quarn_scan_buffer(patterns[which], big.data(), big.size(), collect, &got);
                    // A wrong number of records counts as one fault and skips the comparison,
                    // which would otherwise index past the shorter list.
                    if (got.size() != serial[which].size()) faults[static_cast<size_t>(t)]++;
                    else
                        for (size_t j = 0; j < got.size(); j++)
                            if (got[j].text != serial[which][j].text || got[j].offset != serial[which][j].offset)
                                faults[static_cast<size_t>(t)]++;
                }
        });
    }
    // All threads must have ended before their counters are read and the shared handles are freed.
    for (auto &th : threads) th.join();
    for (int t = 0; t < 16; t++) EXPECT_EQ(faults[static_cast<size_t>(t)], 0) << "thread " << t;
    for (quarn_pattern *p : patterns) quarn_free(p);
}

TEST(HandleApi, CompileAndFreeAgainAndAgain) {
    for (int k = 0; k < 200; k++) {
        // The remainders by 2 and 3 together run through all four pairs of options and pattern in
        // every six rounds: k = 0 is exact "colour", k = 1 is "col[o]ur" with -2, k = 3 is
        // "colour" with -2.
        quarn_pattern *p = compile(k % 2 ? "-2" : "", k % 3 ? "col[o]ur" : "colour");
        ASSERT_NE(p, nullptr);
        quarn_free(p);
    }
}

}  // namespace
